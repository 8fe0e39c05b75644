"""A release published behind a caching edge (Varnish in front of an nginx origin), the way
a CDN sits in front of a publisher's server, updated through renovix-host under Wine.
The edge is docs/edge.vcl rendered by the command in its own header. The list's
time-to-live is 1 s and runs out by the clock; the manifest's and the files' are longer, so
the edge holds them until they are purged, which stands in for their time-to-live running
out and is what a publisher does when uploading them."""

import os
import pathlib
import re
import socket
import sys
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import renovix_harness as h  # noqa: E402

LIST_TTL = "1s"
MANIFEST_TTL = "1h"  # outlives the list's: the edge pairs an old manifest with a new list
EDGE_WAIT_SECONDS = 60  # guard only: the edge's list turns over within LIST_TTL
POLL_SECONDS = 0.2
STORAGE = "malloc,32m"
REASON_4097 = ("update failed: 4097 ReasonFileDownloadFailed: a listed file could not be "
               "downloaded or did not match its listed digest")

# Three releases: a.pak changes each time, b.pak never.
RELEASES = {n: {"a.pak": bytes([n]) * 100000, "b.pak": b"b" * 5000} for n in (1, 2, 3)}
REASON_4100 = "4100"


def http_get(port, path):
    """The library's exact request; answers (status line, body)."""
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(h.library_request(path))
        data = b""
        while True:
            head, sep, body = data.partition(b"\r\n\r\n")
            if sep:
                m = re.search(rb"\r\ncontent-length: *(\d+)", head, re.I)
                if m and len(body) >= int(m.group(1)):
                    return head.split(b"\r\n")[0], body[:int(m.group(1))]
            piece = s.recv(65536)
            if not piece:
                return head.split(b"\r\n")[0], body
            data += piece


class CacheEdge(unittest.TestCase):
    def setUp(self):
        name = self.id().rsplit(".", 1)[-1]
        self.work = h.fresh_dir(h.env_path("EDGE_WORK") / name)
        self.origin = self.work / "origin"
        h.run([h.TOP / "scripts" / "nginx-fixture.sh", "start", self.origin, "1"])
        self.addCleanup(h.run, [h.TOP / "scripts" / "nginx-fixture.sh", "stop", self.origin])
        self.origin_port = int((self.origin / "port").read_text())
        self.www = self.origin / "www" / "rel"
        self.www.mkdir()
        self.start_edge()
        build = h.env_path("BIN_DIR")
        self.dll = (build / "Renovix.dll").read_bytes()
        self.game = self.work / "game"
        self.host_files = {n: (build / n).read_bytes()
                           for n in ("renovix-host.exe", "Renovix.dll", "Splash.Jpg")}
        h.write_files(self.game, self.host_files)
        self.url = f"http://127.0.0.1:{self.edge_port}/rel/"

    def start_edge(self):
        # docs/edge.vcl as its header says to render it, with this origin and these lives.
        vcl = h.render_edge_vcl(self.work, self.origin_port, LIST_TTL, MANIFEST_TTL)
        self.edge_dir = self.work / "edge"
        pid_file = self.work / "edge.pid"
        h.run([h.env_path("VARNISHD"), "-n", self.edge_dir, "-j", "none", "-a", "127.0.0.1:0",
               "-T", "127.0.0.1:0", "-f", vcl, "-s", STORAGE,
               "-P", pid_file])
        self.addCleanup(self.stop_edge, int(pid_file.read_text()))
        listen = self.varnishadm("debug.listen_address")
        self.edge_port = int(listen.split()[-1])

    def stop_edge(self, pid):
        try:
            os.kill(pid, 15)
        except ProcessLookupError:
            return
        for _ in range(100):
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.05)

    def varnishadm(self, *command):
        return h.run([h.env_path("VARNISHADM"), "-n", self.edge_dir, *command]).stdout

    def purge(self, *names):
        for n in names:
            self.varnishadm("ban", "req.url", "==", "/rel/" + n)

    def upload(self, files):
        """As a publisher's upload: each file appears whole, under its final name."""
        for name, data in files.items():
            part = self.www / (name + ".part")
            part.write_bytes(data)
            part.rename(self.www / name)

    def packed_list(self, release):
        """The list of a release, packed by the shipped Linux tool in a staging folder."""
        stage = h.fresh_dir(self.work / "stage")
        h.write_files(stage, {**release, "Renovix.dll": self.dll})
        return h.pack_release(h.env_path("LIST_TOOL"), stage)

    def wait_for_edge(self, name, served):
        deadline = time.monotonic() + EDGE_WAIT_SECONDS
        while time.monotonic() < deadline:
            status, body = http_get(self.edge_port, "/rel/" + name)
            if body == served:
                return
            time.sleep(POLL_SECONDS)
        self.fail(f"the edge never served the new {name}")

    def wait_for_edge_list(self, listed):
        self.wait_for_edge("KVR.S", listed)

    def origin_requests(self):
        log = (self.origin / "logs" / "access.log").read_text()
        return re.findall(r'"GET (\S+) HTTP', log)

    def run_pass(self, code, says):
        before = len(self.origin_requests())
        r = h.run_windows(self.game / "renovix-host.exe", self.url, cwd=self.game)
        self.assertEqual(code & 0xFF, r.returncode, r.stdout)
        self.assertIn(says, r.stdout)
        return self.origin_requests()[before:]

    def assert_folder(self, release):
        files = h.snapshot(self.game)
        files.pop("KVR.S", None)
        expected = {**self.host_files, **release}
        self.assertEqual(sorted(expected), sorted(files))  # no .tmp left, nothing missing
        for n, data in expected.items():
            self.assertTrue(files[n] == data, f"{n} is not the expected copy")

    def publish_first(self):
        self.upload({**RELEASES[1], "Renovix.dll": self.dll})
        self.upload({"KVR.S": self.packed_list(RELEASES[1])})
        fetched = self.run_pass(0, "files match " + self.url)
        # The files on several connections, in any order.
        self.assertEqual(["/rel/KVR.S", "/rel/a.pak", "/rel/b.pak"],
                         fetched[:1] + sorted(fetched[1:]))
        self.assert_folder(RELEASES[1])

    def test_old_files_at_the_edge_keep_the_folder_whole_until_they_expire(self):
        self.publish_first()
        # Release 2 on the origin, files first and the list last, nothing purged.
        listed = self.packed_list(RELEASES[2])
        self.upload(RELEASES[2])
        self.upload({"KVR.S": listed})
        self.wait_for_edge_list(listed)
        # The edge serves the new list and its hour-old a.pak: the download does not match
        # the listed digest, the pass stops with the reason, and a.pak stays as it was.
        fetched = self.run_pass(4097, REASON_4097)
        self.assertNotIn("/rel/a.pak", fetched)
        self.assert_folder(RELEASES[1])
        # Once the edge's copies are gone, the next pass completes the folder.
        self.varnishadm("ban", "req.url", "~", ".")
        fetched = self.run_pass(0, "files match " + self.url)
        self.assertIn("/rel/a.pak", fetched)
        self.assertNotIn("/rel/b.pak", fetched)  # unchanged: never downloaded again
        self.assert_folder(RELEASES[2])

    def test_files_then_purge_then_list_never_fails_a_pass(self):
        self.publish_first()
        listed = self.packed_list(RELEASES[2])
        self.upload(RELEASES[2])
        self.purge("a.pak")
        self.upload({"KVR.S": listed})
        self.wait_for_edge_list(listed)
        fetched = self.run_pass(0, "files match " + self.url)
        self.assertIn("/rel/a.pak", fetched)
        self.assert_folder(RELEASES[2])

    def test_list_before_files_fails_until_the_files_arrive(self):
        self.publish_first()
        listed = self.packed_list(RELEASES[2])
        self.upload({"KVR.S": listed})  # the wrong order
        self.purge("a.pak")
        self.wait_for_edge_list(listed)
        self.run_pass(4097, REASON_4097)
        self.assert_folder(RELEASES[1])
        self.upload(RELEASES[2])
        self.purge("a.pak")
        self.run_pass(0, "files match " + self.url)
        self.assert_folder(RELEASES[2])


class SignedCacheEdge(CacheEdge):
    """Signed releases through the same edge, with the test flavour of the library (built
    with the test key) beside renovix-host and the shipped Linux tool signing."""

    def setUp(self):
        super().setUp()
        self.dll = (h.env_path("BIN_DIR") / "signed" / "Renovix.dll").read_bytes()
        self.host_files["Renovix.dll"] = self.dll
        h.write_files(self.game, {"Renovix.dll": self.dll})
        self.key = self.work / "release.key"
        self.key.write_text("renovix-release-secret-key 1\n" + os.environ["TEST_RELEASE_SEED"] + "\n")
        self.key.chmod(0o600)

    def signed_release(self, n):
        """Release n's list and manifest, packed and signed in a staging folder."""
        stage = h.fresh_dir(self.work / "stage")
        h.write_files(stage, {**RELEASES[n], "Renovix.dll": self.dll})
        h.run([h.env_path("LIST_TOOL"), "pack", stage, "-o", stage / "KVR.S",
               "--sign-key", self.key, "--release", str(n)])
        return (stage / "KVR.S").read_bytes(), (stage / "KVR.S.sig").read_bytes()

    def publish(self, n):
        """Files first, the changed one purged, then the list, then its manifest."""
        listed, manifest = self.signed_release(n)
        self.upload(RELEASES[n])
        self.purge("a.pak")
        self.upload({"KVR.S": listed})
        self.upload({"KVR.S.sig": manifest})
        return listed, manifest

    def assert_signed_folder(self, n):
        files = h.snapshot(self.game)
        self.assertEqual(f"{n}\n".encode(), files.pop("KVR.S.release"))
        for staged in ("KVR.S", "KVR.S.sig"):
            files.pop(staged)
        expected = {**self.host_files, **RELEASES[n]}
        self.assertEqual(sorted(expected), sorted(files))
        for name, data in expected.items():
            self.assertTrue(files[name] == data, f"{name} is not release {n}'s")

    def test_releases_published_back_to_back_never_pair_across_publishes(self):
        self.publish(1)
        fetched = self.run_pass(0, "files match " + self.url)
        self.assertEqual("/rel/KVR.S.sig", fetched[0])
        self.assertTrue(re.fullmatch(r"/rel/KVR\.S\?sha256=[0-9a-f]{64}", fetched[1]), fetched)
        self.assert_signed_folder(1)
        for n in (2, 3):
            listed, manifest = self.publish(n)
            # The edge's list turns over; its manifest is still the last release's. Asked
            # by that manifest's digest, the list is the last release's too: nothing to do.
            self.wait_for_edge_list(listed)
            r = h.run_windows(self.game / "renovix-host.exe", self.url, cwd=self.game)
            self.assertNotIn(REASON_4100, r.stdout)
            self.assertEqual(0, r.returncode, r.stdout)
            self.assert_signed_folder(n - 1)
            # Once the manifest turns over too, the new release.
            self.purge("KVR.S.sig")
            self.wait_for_edge("KVR.S.sig", manifest)
            fetched = self.run_pass(0, "files match " + self.url)
            self.assertIn("/rel/a.pak", fetched)
            self.assert_signed_folder(n)

    # The unsigned cases of the base class run once, there.
    test_old_files_at_the_edge_keep_the_folder_whole_until_they_expire = None
    test_files_then_purge_then_list_never_fails_a_pass = None
    test_list_before_files_fails_until_the_files_arrive = None


if __name__ == "__main__":
    unittest.main()
