#!/usr/bin/env python3
"""Fails when a source file includes one from a layer above its own, or when includes form a loop.

The library's folders, bottom to top (an include may go to its own layer or a lower one):
  common/ and include/ < base/ < list/ < ahead/ < delta/ < http/ < progress/ < pass/ < the root
(exports, update pass, state). common/ and include/ serve the window program and the
hosts as well, so they include nothing of the library. The window program may include
only common/ and include/; the tools may include anything but each other.

A loop is looked for among units (a header and its .cpp count as one): an include loop
between files of one layer is a climb the layer order cannot see.

  check-includes.py [ROOT]      check the tree at ROOT (default: the repository)
  check-includes.py --self-test check the checker against small trees it writes
"""
import os
import re
import sys
import tempfile

LIBRARY = "src/client/Renovix/Renovix"
LAYERS = ["base", "list", "ahead", "delta", "http", "progress", "pass"]  # between the shared and the root
# Made by the build, not in the tree.
GENERATED = {"RenovixVersion.h"}
SOURCE_SUFFIXES = (".h", ".cpp", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)

# Areas outside the library: (folder, rank). Rank orders what may include what.
SHARED = [("src/client/common", "common"), ("src/client/Renovix/include", "include")]
PROGRAMS = [("src/client/RenovixUI", "window program")]
TOOLS_ROOT = "src/tools"


class Area:
    def __init__(self, name, rank, may_include_library, tool=None):
        self.name = name
        self.rank = rank
        self.may_include_library = may_include_library
        self.tool = tool


def area_of(rel):
    """The area of a repository-relative path, or None when it is not checked."""
    for folder, name in SHARED:
        if rel.startswith(folder + "/"):
            return Area(name, 0, False)
    for folder, name in PROGRAMS:
        if rel.startswith(folder + "/"):
            return Area(name, 0, False)
    if rel.startswith(LIBRARY + "/"):
        inner = rel[len(LIBRARY) + 1 :]
        top = inner.split("/", 1)[0] if "/" in inner else ""
        if top in LAYERS:
            return Area(top + "/", 1 + LAYERS.index(top), True)
        if top == "":
            return Area("root", 1 + len(LAYERS), True)
        return None
    if rel.startswith(TOOLS_ROOT + "/"):
        tool = rel[len(TOOLS_ROOT) + 1 :].split("/", 1)[0]
        return Area("tool " + tool, 2 + len(LAYERS), True, tool)
    return None


def sources(root):
    found = []
    for base in [LIBRARY, TOOLS_ROOT] + [f for f, _ in SHARED + PROGRAMS]:
        for here, _, files in os.walk(os.path.join(root, base)):
            for name in files:
                if name.endswith(SOURCE_SUFFIXES):
                    found.append(os.path.relpath(os.path.join(here, name), root))
    return sorted(set(found))


def resolve(root, rel, target):
    """The file an include names: beside the includer, in the library (folder-qualified), or
    in the shared folders, as the build's include paths find it. None when none has it."""
    candidates = [os.path.join(os.path.dirname(rel), target), os.path.join(LIBRARY, target)]
    candidates += [os.path.join(folder, target) for folder, _ in SHARED]
    for c in candidates:
        c = os.path.normpath(c)
        if os.path.isfile(os.path.join(root, c)):
            return c
    return None


def unit_of(rel):
    return os.path.splitext(rel)[0]


def find_loop(edges):
    """One loop among units as a list of units, or None."""
    state = {}
    stack = []

    def visit(u):
        state[u] = 1
        stack.append(u)
        for v in sorted(edges.get(u, ())):
            if state.get(v) == 1:
                return stack[stack.index(v) :] + [v]
            if v not in state:
                loop = visit(v)
                if loop:
                    return loop
        stack.pop()
        state[u] = 2
        return None

    for u in sorted(edges):
        if u not in state:
            loop = visit(u)
            if loop:
                return loop
    return None


def check(root):
    problems = []
    edges = {}
    for rel in sources(root):
        here = area_of(rel)
        if here is None:
            continue
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for target in INCLUDE.findall(text):
            if os.path.basename(target) in GENERATED:
                continue
            found = resolve(root, rel, target)
            if found is None:
                problems.append(f'{rel}: includes "{target}", which is in none of the checked folders')
                continue
            there = area_of(found)
            if there is None:
                problems.append(f'{rel}: includes "{target}" from outside the checked folders')
                continue
            is_library = found.startswith(LIBRARY + "/")
            if is_library and not here.may_include_library:
                problems.append(f'{rel} ({here.name}) includes the library\'s "{target}"')
            elif there.tool is not None and there.tool != here.tool:
                problems.append(f'{rel} ({here.name}) includes "{target}" of {there.name}')
            elif there.rank > here.rank:
                problems.append(
                    f'{rel} ({here.name}) includes "{target}" from {there.name}, a layer above')
            if unit_of(found) != unit_of(rel):
                edges.setdefault(unit_of(rel), set()).add(unit_of(found))
    loop = find_loop(edges)
    if loop:
        problems.append("include loop: " + " -> ".join(loop))
    return problems


def self_test():
    """Small trees, each with the fault it must find (or none)."""
    lib = LIBRARY
    rows = [
        ("DownwardIsFine", {f"{lib}/http/A.h": '#include "base/B.h"\n', f"{lib}/base/B.h": ""}, 0),
        ("SameLayerIsFine", {f"{lib}/list/A.cpp": '#include "list/B.h"\n', f"{lib}/list/B.h": ""}, 0),
        ("Climb", {f"{lib}/base/A.h": '#include "http/B.h"\n', f"{lib}/http/B.h": ""}, 1),
        ("ClimbToTheRoot", {f"{lib}/progress/A.cpp": '#include "State.h"\n', f"{lib}/State.h": ""}, 1),
        ("SharedIncludesTheLibrary",
         {"src/client/common/A.cpp": '#include "base/B.h"\n', f"{lib}/base/B.h": ""}, 1),
        ("WindowProgramIncludesTheLibrary",
         {"src/client/RenovixUI/A.cpp": '#include "progress/B.h"\n', f"{lib}/progress/B.h": ""}, 1),
        ("LibraryIncludesATool",
         {f"{lib}/A.cpp": '#include "../../../tools/t/B.h"\n', "src/tools/t/B.h": ""}, 1),
        ("ToolUsesTheLibrary", {"src/tools/t/A.cpp": '#include "pass/B.h"\n', f"{lib}/pass/B.h": ""}, 0),
        ("LoopBetweenUnits",
         {"src/tools/t/A.cpp": '#include "B.h"\n', "src/tools/t/A.h": "",
          "src/tools/t/B.h": '#include "A.h"\n'}, 1),
        ("LoopInOneLayer",
         {f"{lib}/list/A.h": '#include "list/B.h"\n', f"{lib}/list/B.h": '#include "list/A.h"\n'}, 1),
        ("OwnHeaderIsNoLoop", {f"{lib}/base/A.cpp": '#include "base/A.h"\n', f"{lib}/base/A.h": ""}, 0),
        ("Unresolved", {f"{lib}/base/A.cpp": '#include "Missing.h"\n'}, 1),
        ("Generated", {"src/tools/t/A.cpp": '#include "RenovixVersion.h"\n'}, 0),
        ("SystemIncludeIgnored", {f"{lib}/base/A.cpp": "#include <windows.h>\n"}, 0),
    ]
    failed = 0
    for name, files, expected in rows:
        with tempfile.TemporaryDirectory() as root:
            for rel, text in files.items():
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(text)
            got = check(root)
            if len(got) != expected:
                failed += 1
                print(f"self-test {name}: expected {expected} problem(s), got {got}")
    print(f"check-includes self-test: {len(rows) - failed} of {len(rows)} trees judged right")
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print("check-includes: an include goes up a layer or round a loop (see the script's head)")
        return 1
    print(f"check-includes: {len(sources(root))} files, every include downward, no loop")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
