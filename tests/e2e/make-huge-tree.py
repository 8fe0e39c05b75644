#!/usr/bin/env python3
"""The 100,000-file game folder of ListFaultTest.HundredThousandCurrentEntries, made on
the Linux side (through Wine the same files take minutes), and its list's plain text.

    make-huge-tree.py make DIR     DIR/game/dNNN/fNNNNN.dat, all alike; DIR/list.txt
    make-huge-tree.py remove DIR
"""
import hashlib
import os
import shutil
import sys

ENTRIES = 100000
DIRS = 1000  # few files a folder keep Wine's name lookups short
CONTENT = b"the same few bytes in every file"


def make(root):
    shutil.rmtree(root, ignore_errors=True)
    game = os.path.join(root, "game")
    for d in range(DIRS):
        os.makedirs(os.path.join(game, "d%03d" % d))
    digest = hashlib.md5(CONTENT).hexdigest().upper()
    lines = []
    for i in range(ENTRIES):
        sub, name = "d%03d" % (i % DIRS), "f%05d.dat" % i
        with open(os.path.join(game, sub, name), "wb") as f:
            f.write(CONTENT)
        lines.append("%s\\%s,%s\r\n" % (sub, name, digest))
    lines.append("\r\n")
    with open(os.path.join(root, "list.txt"), "w", newline="") as f:
        f.write("".join(lines))
    print("huge tree: %d files in %s" % (ENTRIES, game))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("make", "remove"):
        sys.exit(__doc__)
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        shutil.rmtree(sys.argv[2], ignore_errors=True)


if __name__ == "__main__":
    main()
