"""Rewrites a zip archive so that it depends only on the files' names, bytes and modes:
entries in sorted order, each with the same fixed time, deflated at one level, no extra
fields. CPack's own archive stores each file's time on disk, so two builds of the same
source would differ."""

import os
import sys
import zipfile

FIXED_TIME = (1980, 1, 1, 0, 0, 0)  # the earliest time a zip entry can hold
LEVEL = 9
UNIX = 3  # "made by" system: the modes below are Unix modes


def rewrite(path):
    with zipfile.ZipFile(path) as source:
        entries = [(i, b"" if i.is_dir() else source.read(i)) for i in source.infolist()]
    entries.sort(key=lambda e: e[0].filename)
    temporary = path + ".fixed"
    with zipfile.ZipFile(temporary, "w") as target:
        for info, data in entries:
            fixed = zipfile.ZipInfo(info.filename, FIXED_TIME)
            fixed.create_system = UNIX
            mode = info.external_attr >> 16
            if info.is_dir():
                fixed.external_attr = (0o40755 << 16) | 0x10  # and the DOS folder bit
                target.writestr(fixed, b"")
                continue
            fixed.external_attr = (0o100755 if mode & 0o111 else 0o100644) << 16
            fixed.compress_type = zipfile.ZIP_DEFLATED
            target.writestr(fixed, data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=LEVEL)
    os.replace(temporary, path)


if __name__ == "__main__":
    for name in sys.argv[1:]:
        rewrite(name)
