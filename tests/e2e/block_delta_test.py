"""An outdated file brought up to date by its changed blocks, from the servers a publisher
uses: nginx (several ranges in one request), the Varnish edge of docs/edge.vcl (which
refuses several ranges with 416, so one range at a time), and Python's http.server (no
Range support: the whole file). Through renovix-host under Wine; the pass's traces come
from Wine's debug log."""

import hashlib
import http.server
import os
import pathlib
import random
import re
import socketserver
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import renovix_harness as h  # noqa: E402

SIZE = 3 * 1024 * 1024 + 123  # indexed (1 MiB or more), 4 KiB blocks, a short last one
STORAGE = "malloc,64m"


def scattered(data, seed, pieces=3, length=5000):
    """`data` with `pieces` runs of other bytes at scattered places."""
    rng = random.Random(seed)
    out = bytearray(data)
    for k in range(pieces):
        at = (k + 1) * len(data) // (pieces + 1) + rng.randrange(4096)
        out[at:at + length] = rng.randbytes(length)
    return bytes(out)


def run_host(game, url):
    """renovix-host with the pass's traces shown in Wine's log."""
    env = dict(os.environ, RENOVIX_WINEDEBUG="+debugstr")
    with tempfile.TemporaryFile() as out:
        r = subprocess.run([str(h.WINE_RUN), str(game / "renovix-host.exe"), url], cwd=game,
                           stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                           env=env, timeout=180)
        out.seek(0)
        r.stdout = out.read().decode(errors="replace")
    return r


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class BlockDelta(unittest.TestCase):
    def setUp(self):
        name = self.id().rsplit(".", 1)[-1]
        self.work = h.fresh_dir(h.env_path("DELTA_WORK") / name)
        self.origin = self.work / "origin"
        self.www = self.origin / "www" / "rel"
        self.www.mkdir(parents=True)
        build = h.env_path("BIN_DIR")
        self.game = self.work / "game"
        self.host_files = {n: (build / n).read_bytes()
                           for n in ("renovix-host.exe", "Renovix.dll", "Splash.Jpg")}
        h.write_files(self.game, self.host_files)
        rng = random.Random(self.id())
        self.new = rng.randbytes(SIZE)
        self.old = scattered(self.new, 1)
        (self.www / "big.pak").write_bytes(self.new)
        (self.www / "small.dat").write_bytes(b"s" * 5000)
        (self.game / "small.dat").write_bytes(b"s" * 5000)  # current: only big.pak comes
        (self.game / "big.pak").write_bytes(self.old)

    def pack(self, *extra):
        h.run([h.env_path("LIST_TOOL"), "pack", self.www, "-o", self.www / "KVR.S", *extra])
        return self.www / "KVR.S.blocks" / hashlib.md5(self.new).hexdigest()

    def nginx(self):
        h.run([h.TOP / "scripts" / "nginx-fixture.sh", "start", self.origin, "1"])
        self.addCleanup(h.run, [h.TOP / "scripts" / "nginx-fixture.sh", "stop", self.origin])
        return int((self.origin / "port").read_text())

    def origin_log(self):
        """(path, status, body bytes) of each request the origin answered."""
        log = (self.origin / "logs" / "access.log").read_text()
        return [(m[0], int(m[1]), int(m[2]))
                for m in re.findall(r'"GET (\S+) HTTP/1\.\d" (\d+) (\d+)', log)]

    def assert_updated(self, r, url):
        self.assertEqual(0, r.returncode, r.stdout)
        self.assertIn("files match " + url, r.stdout)
        self.assertTrue((self.game / "big.pak").read_bytes() == self.new, "big.pak differs")
        self.assertEqual(b"s" * 5000, (self.game / "small.dat").read_bytes())
        self.assertEqual([], sorted(p.name for p in self.game.iterdir() if p.suffix == ".tmp"))

    def came(self, r):
        """What the pass traced about how each fetched file came (only big.pak is)."""
        return re.findall(r'OutputDebugStringA "((?:blocks|whole|resumed)[^"]*)"', r.stdout)

    def test_nginx_sends_the_changed_runs_in_one_multipart_answer(self):
        index = self.pack()
        port = self.nginx()
        url = f"http://127.0.0.1:{port}/rel/"
        r = run_host(self.game, url)
        self.assert_updated(r, url)
        log = self.origin_log()
        big = [e for e in log if e[0] == "/rel/big.pak"]
        self.assertEqual([206], [e[1] for e in big], (log, self.came(r)))  # three runs, one request
        self.assertLess(big[0][2], 8 * 4096 + 4096)  # the runs, their part headers
        self.assertIn(("/rel/KVR.S.blocks/" + index.name, 200, index.stat().st_size), log)
        came = self.came(r)
        self.assertEqual(1, len(came), r.stdout)
        self.assertRegex(came[0], r"^blocks: local \d+, fetched \d+ bytes")

    def test_without_an_index_the_file_comes_whole(self):
        self.pack("--no-blocks")
        port = self.nginx()
        url = f"http://127.0.0.1:{port}/rel/"
        r = run_host(self.game, url)
        self.assert_updated(r, url)
        big = [e for e in self.origin_log() if e[0] == "/rel/big.pak"]
        self.assertEqual([(200, SIZE)], [(e[1], e[2]) for e in big])
        self.assertRegex(self.came(r)[0], r"^whole, .*not by blocks: no index")

    def test_an_index_of_other_bytes_ends_in_one_whole_download(self):
        index = self.pack()
        # The index of the old copy under the new file's name, its digest made to fit:
        # every block is found locally, and the file built is the old one.
        other = self.work / "other"
        h.write_files(other, {"big.pak": self.old})
        h.run([h.env_path("LIST_TOOL"), "pack", other, "-o", other / "KVR.S"])
        forged = bytearray((other / "KVR.S.blocks" / hashlib.md5(self.old).hexdigest()).read_bytes())
        forged[24:40] = hashlib.md5(self.new).digest()
        index.write_bytes(bytes(forged))
        port = self.nginx()
        url = f"http://127.0.0.1:{port}/rel/"
        r = run_host(self.game, url)
        self.assert_updated(r, url)
        big = [e for e in self.origin_log() if e[0] == "/rel/big.pak"]
        self.assertEqual([(200, SIZE)], [(e[1], e[2]) for e in big])  # once, whole
        self.assertRegex(self.came(r)[0], r"^whole, .*not by blocks: .*did not match")

    def test_edge_refuses_several_ranges_and_serves_them_one_at_a_time(self):
        self.pack()
        origin_port = self.nginx()
        vcl = h.render_edge_vcl(self.work, origin_port, "1s", "1s")
        pid_file = self.work / "edge.pid"
        edge_dir = self.work / "edge"
        h.run([h.env_path("VARNISHD"), "-n", edge_dir, "-j", "none", "-a", "127.0.0.1:0",
               "-T", "127.0.0.1:0", "-f", vcl, "-s", STORAGE, "-P", pid_file])
        self.addCleanup(lambda: os.kill(int(pid_file.read_text()), 15))
        listen = h.run([h.env_path("VARNISHADM"), "-n", edge_dir, "debug.listen_address"]).stdout
        url = f"http://127.0.0.1:{int(listen.split()[-1])}/rel/"
        r = run_host(self.game, url)
        self.assert_updated(r, url)
        came = self.came(r)
        self.assertRegex(came[0], r"^blocks: local \d+, fetched \d+ bytes")
        self.assertIn("one range at a time", came[0])

    def signed(self):
        """Packs the release signed with the test key; the game gets the library flavour
        that requires releases signed by it."""
        key = self.work / "release.key"
        key.write_text("renovix-release-secret-key 1\n" + os.environ["SIGNED_SEED"] + "\n")
        key.chmod(0o600)
        h.run([h.env_path("LIST_TOOL"), "pack", self.www, "-o", self.www / "KVR.S",
               "--sign-key", key])
        (self.game / "Renovix.dll").write_bytes(
            (h.env_path("BIN_DIR") / "signed" / "Renovix.dll").read_bytes())
        self.host_files["Renovix.dll"] = (self.game / "Renovix.dll").read_bytes()
        return self.www / "KVR.S.blocks" / hashlib.md5(self.new).hexdigest()

    def test_signed_blocks_come_from_an_index_its_record_names(self):
        self.signed()
        port = self.nginx()
        url = f"http://127.0.0.1:{port}/rel/"
        r = run_host(self.game, url)
        self.assert_updated(r, url)
        self.assertRegex(self.came(r)[0], r"^blocks: local \d+, fetched \d+ bytes")
        self.assertIn("/rel/KVR.S.blocks.sig", [e[0] for e in self.origin_log()])

    def test_signed_an_index_other_than_its_record_gives_is_refused(self):
        index = self.signed()
        forged = bytearray(index.read_bytes())
        forged[-1] ^= 1  # a sum changed: the size its record gives, another SHA-256
        index.write_bytes(bytes(forged))
        port = self.nginx()
        url = f"http://127.0.0.1:{port}/rel/"
        r = run_host(self.game, url)
        self.assert_updated(r, url)
        self.assertRegex(self.came(r)[0], r"^whole, .*not by blocks: an index other than its record")
        big = [e for e in self.origin_log() if e[0] == "/rel/big.pak"]
        self.assertEqual([(200, SIZE)], [(e[1], e[2]) for e in big])

    def test_signed_without_a_record_of_indexes_never_asks_for_one(self):
        self.signed()
        (self.www / "KVR.S.blocks.sig").unlink()
        port = self.nginx()
        url = f"http://127.0.0.1:{port}/rel/"
        r = run_host(self.game, url)
        self.assert_updated(r, url)
        paths = [e[0] for e in self.origin_log()]
        self.assertFalse([p for p in paths if p.startswith("/rel/KVR.S.blocks/")], paths)
        self.assertEqual(["whole"], [c.split(",")[0] for c in self.came(r)])

    def test_a_server_without_ranges_gives_the_whole_file(self):
        self.pack()
        root = self.origin / "www"
        handler = lambda *a, **k: QuietHandler(*a, directory=str(root), **k)  # noqa: E731
        server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), handler)
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        url = f"http://127.0.0.1:{server.server_address[1]}/rel/"
        r = run_host(self.game, url)
        self.assert_updated(r, url)
        self.assertRegex(self.came(r)[0], r"^whole, .*not by blocks: the server sent the whole file")


if __name__ == "__main__":
    unittest.main()
