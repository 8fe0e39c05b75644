"""renovix-host as a studio's scripts and a player's launcher meet it: its help and usage
errors, its exit codes (distinct in the 8 bits that reach a Linux parent), why a pass
failed, and the hand-over of a new library from the release, end to end under Wine."""

import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import renovix_harness as h  # noqa: E402

EXIT_USAGE = 64
EXIT_NO_LIBRARY = 69
REASON_LIST_DOWNLOAD_FAILED = 4101
DOS_STUB_TEXT = b"This program cannot be run in DOS mode"


def new_library_folders():
    """The NEW<hex> folders in the temporary folder of the desk's Wine prefix."""
    r = h.run_windows("cmd", "/c", "dir", "/b", "/ad", "%TEMP%\\NEW*")
    return sorted(line.strip() for line in r.stdout.splitlines() if line.startswith("NEW"))


def another_build(dll):
    """The same library with its DOS stub's text changed: a valid DLL of another digest,
    as a new release's library is."""
    at = dll.index(DOS_STUB_TEXT)
    return dll[:at] + DOS_STUB_TEXT.upper() + dll[at + len(DOS_STUB_TEXT):]


class Host(unittest.TestCase):
    def setUp(self):
        name = self.id().rsplit(".", 1)[-1]
        self.work = h.fresh_dir(h.env_path("HOST_WORK") / name)
        build = h.env_path("BIN_DIR")
        self.dll = (build / "Renovix.dll").read_bytes()
        self.host_files = {n: (build / n).read_bytes()
                           for n in ("renovix-host.exe", "Renovix.dll", "Splash.Jpg")}
        self.game = self.work / "game"
        h.write_files(self.game, self.host_files)

    def host(self, *args, cwd=None):
        return h.run_windows(self.game / "renovix-host.exe", *args, cwd=cwd or self.game)

    def test_help_usage_and_load_errors_have_codes_of_their_own(self):
        alone = self.work / "alone"
        h.write_files(alone, {"renovix-host.exe": self.host_files["renovix-host.exe"]})
        # name, arguments, folder, exit code, text in the output
        rows = [
            ("Help", ["--help"], self.game, 0, "usage: renovix-host"),
            ("ShortHelp", ["-h"], self.game, 0, "usage: renovix-host"),
            ("Version", ["--version"], self.game, 0, "renovix-host "),
            ("UnknownOption", ["--fast", "http://127.0.0.1:1/"], self.game, EXIT_USAGE,
             "unknown option --fast"),
            ("NoUrl", [], self.game, EXIT_USAGE, "no BASE_URL given"),
            ("NoLibrary", ["http://127.0.0.1:1/"], alone, EXIT_NO_LIBRARY, "cannot load"),
        ]
        for name, args, folder, code, says in rows:
            with self.subTest(name):
                r = h.run_windows(folder / "renovix-host.exe", *args, cwd=folder)
                self.assertEqual(code, r.returncode, r.stdout)
                self.assertIn(says, r.stdout)
        # The load error carries the system's text, not a bare number.
        r = h.run_windows(alone / "renovix-host.exe", "http://127.0.0.1:1/", cwd=alone)
        self.assertRegex(r.stdout, r"cannot load .*Renovix\.dll: [A-Za-z].* \(error \d+\)")

    def test_a_failed_pass_says_why(self):
        www = self.work / "www"
        h.write_files(www, {"empty/.keep": b""})
        with h.LoopbackServer(www) as server:
            # name, base URL, exit code (low 8 bits), line in the output, requests sent
            rows = [
                ("Https", server.url("/rel/").replace("http://", "https://"),
                 REASON_LIST_DOWNLOAD_FAILED & 0xFF,
                 "why: Base URL refused: only http:// is supported", 0),
                ("ListNotOnTheServer", server.url("/none/"), REASON_LIST_DOWNLOAD_FAILED & 0xFF,
                 "why: Download failed: " + server.url("/none/KVR.S") + " (HTTP status 404)", 1),
                ("NothingListens", "http://127.0.0.1:1/rel/", REASON_LIST_DOWNLOAD_FAILED & 0xFF,
                 "why: Download failed: http://127.0.0.1:1/rel/KVR.S (connection refused", 0),
            ]
            for name, url, code, says, requests in rows:
                with self.subTest(name):
                    before = h.snapshot(self.game)
                    r = self.host(url)
                    self.assertEqual(code, r.returncode, r.stdout)
                    self.assertIn(says, r.stdout)
                    self.assertEqual(requests, len(server.take_requests()))
                    self.assertEqual(before, h.snapshot(self.game))

    def test_a_new_library_is_put_in_place_and_the_pass_run_again(self):
        www = self.work / "www" / "rel"
        new_dll = another_build(self.dll)
        release = {"a.pak": b"a" * 5000, "data/b.pak": b"b" * 7000, "Renovix.dll": new_dll}
        h.write_files(www, release)
        h.pack_release(h.env_path("LIST_TOOL"), www)
        before = new_library_folders()
        with h.LoopbackServer(www.parent) as server:
            r = self.host(server.url("/rel/"))
            self.assertEqual(0, r.returncode, r.stdout)
            self.assertIn("update failed: 4099", r.stdout)
            self.assertIn("new library in place", r.stdout)
            self.assertIn("files match", r.stdout)
            # Once more: nothing to do, and no second hand-over.
            r = self.host(server.url("/rel/"))
            self.assertEqual(0, r.returncode, r.stdout)
            self.assertNotIn("update failed", r.stdout)
        files = h.snapshot(self.game)
        files.pop("KVR.S", None)
        self.assertEqual(sorted({**self.host_files, **release}), sorted(files))
        for name, data in {**self.host_files, **release}.items():
            self.assertTrue(files[name] == data, f"{name} is not the release's copy")
        # Its folder went with it (and the library may have removed older ones).
        self.assertEqual([], sorted(set(new_library_folders()) - set(before)))


if __name__ == "__main__":
    unittest.main()
