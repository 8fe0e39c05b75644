"""The progress window on a Wine prefix as a stock "wineboot -i" leaves it, without Wine's
own fonts copied in, as many players have it: the same geometry, every control inside the
window. The test desks carry Wine's fonts, so the other window tests never see this."""

import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import renovix_harness as h  # noqa: E402

WINE_FONTS = pathlib.Path("/usr/share/wine/fonts")
GEOMETRY_CASES = ":".join([
    "RunningProgram.IsCentredOnTheDesktopAtItsFixedSize",
    "RunningProgram.ControlsComeUpWithTheirPlaceholdersInsideTheWindow",
    "RunningProgram.SplashAreaIsMovedAndSized",
])
RUN_SECONDS = 300


def desk_environment():
    """The environment of the desk ctest gave this case, as cmake/wine-run.sh reads it."""
    desks = pathlib.Path(os.environ.get("RENOVIX_DESKS_DIR", h.env_path("WIN_BUILD") / "desks"))
    desk = re.match(r"id:([^,]+)", os.environ.get("CTEST_RESOURCE_GROUP_0_DESK", "id:shared"))
    env = dict(os.environ)
    for line in (desks / desk.group(1) / "env").read_text().splitlines():
        m = re.match(r"export (\w+)='(.*)'$", line)
        if m:
            env[m.group(1)] = m.group(2)
    return env


class StockPrefix(unittest.TestCase):
    def test_the_window_is_whole_without_wines_fonts(self):
        work = h.fresh_dir(h.env_path("STOCK_WORK"))
        prefix = work / "prefix"
        h.run([h.TOP / "scripts" / "desks.sh", "bare", h.env_path("WIN_BUILD"), prefix])
        fonts = prefix / "drive_c" / "windows" / "Fonts"
        if WINE_FONTS.is_dir():
            self.assertEqual([], [f.name for f in WINE_FONTS.iterdir() if (fonts / f.name).exists()])
        env = {**desk_environment(), "WINEPREFIX": str(prefix)}
        try:
            with tempfile.TemporaryFile() as out:
                r = subprocess.run(["wine", h.env_path("PROGRAM_TEST"),
                                    f"--gtest_filter={GEOMETRY_CASES}"],
                                   env=env, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.STDOUT, timeout=RUN_SECONDS)
                out.seek(0)
                output = out.read().decode(errors="replace")
        finally:
            subprocess.run(["wineserver", "-k"], env=env, timeout=60, check=False)
        self.assertEqual(0, r.returncode, output)
        self.assertIn("[  PASSED  ] 3 tests", output)


if __name__ == "__main__":
    unittest.main()
