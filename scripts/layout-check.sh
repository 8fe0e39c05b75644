#!/usr/bin/env python3
"""Checks the README's Layout tree against the files git tracks: every folder it names
exists, every tracked folder is named (but those below a folder of data, such as the fuzz
corpora), and the first line names every top-level file."""
import os
import subprocess
import sys

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
try:
    files = subprocess.run(["git", "-C", top, "ls-files"], check=True, capture_output=True,
                           text=True).stdout.split("\n")
except (OSError, subprocess.CalledProcessError):
    print("layout-check: not a git checkout, nothing to compare")
    sys.exit(77)
# Folders whose subfolders are data, one per case, named in the README by the folder alone.
DATA_FOLDERS = ("fuzz/corpus/",)

files = [f for f in files if f]
tracked = set()
for f in files:
    d = os.path.dirname(f)
    while d:
        tracked.add(d + "/")
        d = os.path.dirname(d)
top_files = {f for f in files if "/" not in f}

readme = open(os.path.join(top, "README.md"), encoding="utf-8").read().split("\n")
start = readme.index("## Layout")
begin = readme.index("```", start) + 1
end = readme.index("```", begin)
block = readme[begin:end]

listed = set()
parent = ""
named_files = set()
for i, line in enumerate(block):
    if i == 0:
        named_files = {n.strip() for n in line.split(",")}
        continue
    if not line.strip() or line.startswith(" " * 30):
        continue  # a description's continuation
    indented = line.startswith("  ")
    words = line.split()
    # A line names folders up to its first word that is not one.
    names = []
    for w in words:
        if not w.endswith("/"):
            break
        names.append(w)
    if not names:
        continue
    for n in names:
        if indented:
            listed.add(parent + n)
        else:
            listed.add(n)
    if not indented:
        parent = names[-1]

problems = []
for d in sorted(listed - tracked):
    problems.append(f"README's layout names {d}, which git does not track")
for d in sorted(tracked - listed):
    covered = any(d.startswith(f) and f in listed for f in DATA_FOLDERS)
    # A folder above a named one needs no line of its own (src/ above src/client/...).
    above = any(l.startswith(d) for l in listed)
    if not covered and not above:
        problems.append(f"{d} is tracked but missing from README's layout")
for f in sorted(top_files - named_files):
    problems.append(f"top-level file {f} is missing from the first line of README's layout")
for f in sorted(named_files - top_files):
    problems.append(f"README's layout names top-level file {f}, which git does not track")
for p in problems:
    print("layout-check:", p)
sys.exit(1 if problems else 0)
