"""The release archive as a studio gets it: made by cpack as make dist makes it, unpacked,
its files checked, its CMake package found by host projects of several kinds, and the
sample host built against it and run under Wine against a loopback release."""

import filecmp
import os
import pathlib
import re
import struct
import sys
import unittest
import zipfile
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import renovix_harness as h  # noqa: E402

VERSION = os.environ.get("RENOVIX_VERSION", "")
WORK = h.env_path("DIST_WORK")
ARCHIVE_NAME = f"renovix-{VERSION}-win32"
PE_MACHINE_I386 = 0x14C
PE_FILE_DLL = 0x2000
ELF_MACHINE_X86_64 = 62


def archive_root():
    return WORK / "unpacked" / ARCHIVE_NAME


# ---- what a file is ----------------------------------------------------------------------

def pe_kind(data):
    if data[:2] != b"MZ":
        return None
    at = struct.unpack_from("<I", data, 0x3C)[0]
    if data[at:at + 4] != b"PE\0\0":
        return None
    machine, _, _, _, _, _, characteristics = struct.unpack_from("<HHIIIHH", data, at + 4)
    if machine != PE_MACHINE_I386:
        return "pe-other"
    return "pe-dll" if characteristics & PE_FILE_DLL else "pe-exe"


def kind_of(data):
    if data.startswith(b"\x7fELF"):
        return "elf-x86-64" if struct.unpack_from("<H", data, 18)[0] == ELF_MACHINE_X86_64 \
            else "elf-other"
    if data.startswith(b"!<arch>\n"):
        return "ar"
    if data.startswith(b"\xff\xd8\xff"):
        return "jpeg"
    if data.startswith(b"\x89PNG\r\n\x1a\n"):
        return "png"
    return pe_kind(data) or "text"


# path in the archive, what it is, the source it is a copy of (relative to the top or the
# build tree), and whether it must be executable when unpacked on Linux.
EXPECTED_FILES = [
    ("CHANGELOG.md", "text", "top:CHANGELOG.md", False),
    ("LICENSE", "text", "top:LICENSE", False),
    ("README.md", "text", "build:package/README.md", False),
    ("THIRD-PARTY-NOTICES.txt", "text", "top:docs/release/THIRD-PARTY-NOTICES.txt", False),
    ("docs/publishing.md", "text", "top:docs/publishing.md", False),
    ("bin/Renovix.dll", "pe-dll", "build:bin/Renovix.dll", False),
    ("bin/Renovix.dll.debug", "pe-dll", "build:bin/Renovix.dll.debug", False),
    ("bin/Splash.Jpg", "jpeg", "top:assets/Splash.jpg", False),
    ("bin/renovix-host.exe", "pe-exe", "build:bin/renovix-host.exe", True),
    ("bin/renovix-host.exe.debug", "pe-exe", "build:bin/renovix-host.exe.debug", False),
    ("bin/renovix-list.exe", "pe-exe", "build:bin/renovix-list.exe", True),
    ("bin/renovix-list.exe.debug", "pe-exe", "build:bin/renovix-list.exe.debug", False),
    ("docs/edge.vcl", "text", "top:docs/edge.vcl", False),
    ("docs/progress-window.png", "png", "top:docs/progress-window.png", False),
    ("include/Renovix.h", "text", "top:src/client/Renovix/include/Renovix.h", False),
    ("lib/Renovix.lib", "ar", "build:lib/Renovix.lib", False),
    ("lib/cmake/Renovix/RenovixConfig.cmake", "text", None, False),
    ("lib/cmake/Renovix/RenovixConfigVersion.cmake", "text", None, False),
    ("lib/libRenovix.dll.a", "ar", "build:lib/libRenovix.dll.a", False),
    ("linux/renovix-list", "elf-x86-64", None, True),
    ("linux/renovix-list.debug", "elf-x86-64", None, False),
]

# Stripped binaries: the objdump that reads them, and a function that the debugger must
# place in its source file through the debug file alone. Sources are named below a fixed
# root, whichever folder the tree was built in.
MAPPED_TOP = pathlib.PurePosixPath("/renovix")
LIBRARY_SOURCE = "src/client/Renovix/Renovix/Exports.cpp"
LIST_TOOL_SOURCE = "src/tools/renovix-list/ListTool.cpp"
STRIPPED = [
    ("bin/Renovix.dll", "MINGW_OBJDUMP", "StartUpdateWhole@4", LIBRARY_SOURCE),
    ("bin/renovix-host.exe", "MINGW_OBJDUMP", "main", "src/tools/renovix-host/main.cpp"),
    ("bin/renovix-list.exe", "MINGW_OBJDUMP", "RunListTool", LIST_TOOL_SOURCE),
    ("linux/renovix-list", "NATIVE_OBJDUMP", "RunListTool", LIST_TOOL_SOURCE),
]

# What the Linux list tool may need on a studio's machine.
LINUX_LIBRARIES = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"}


def section_names(objdump, path):
    out = h.run([objdump, "-h", path]).stdout
    return re.findall(r"^\s*\d+\s+(\S+)\s", out, re.M)


class Archive(unittest.TestCase):
    def test_is_made_by_cpack(self):
        """Fixture: the archive, made as make dist makes it, and unpacked."""
        package = h.fresh_dir(WORK / "package")
        h.run([h.env_path("CPACK"), "-G", "ZIP", "--config", h.env_path("CPACK_CONFIG"),
               "-B", package])
        zip_path = package / f"{ARCHIVE_NAME}.zip"
        self.assertTrue(zip_path.is_file(), list(package.iterdir()))
        unpacked = h.fresh_dir(WORK / "unpacked")
        h.run([h.env_path("CMAKE"), "-E", "tar", "xf", zip_path], cwd=unpacked)
        self.assertTrue(archive_root().is_dir())

    def test_holds_exactly_the_release_files(self):
        zip_path = WORK / "package" / f"{ARCHIVE_NAME}.zip"
        with zipfile.ZipFile(zip_path) as z:
            infos = {i.filename: i for i in z.infolist() if not i.is_dir()}
        prefix = ARCHIVE_NAME + "/"
        self.assertTrue(all(n.startswith(prefix) for n in infos), sorted(infos))
        self.assertEqual(sorted(p for p, *_ in EXPECTED_FILES),
                         sorted(n[len(prefix):] for n in infos))
        top, build = h.TOP, h.env_path("BUILD_DIR")
        for path, kind, source, executable in EXPECTED_FILES:
            with self.subTest(path):
                data = (archive_root() / path).read_bytes()
                self.assertEqual(kind, kind_of(data))
                if source:
                    base, _, rel = source.partition(":")
                    original = (top if base == "top" else build) / rel
                    self.assertTrue(data == original.read_bytes(), f"differs from {original}")
                mode = infos[prefix + path].external_attr >> 16
                self.assertEqual(executable, bool(mode & 0o111), oct(mode))

    def test_binaries_are_stripped_beside_their_debug_files(self):
        for path, objdump_var, function, source in STRIPPED:
            with self.subTest(path):
                objdump = h.env_path(objdump_var)
                binary = archive_root() / path
                debug = binary.with_name(binary.name + ".debug")
                sections = section_names(objdump, binary)
                self.assertEqual([], [s for s in sections if s.startswith(".debug")])
                self.assertIn(".gnu_debuglink", sections)
                self.assertIn("no symbols", h.run([objdump.with_name(
                    objdump.name.replace("objdump", "nm")), binary], check=False).stdout)
                self.assertIn(".debug_info", section_names(objdump, debug))
                # The link names the debug file and carries its CRC, which debuggers check.
                link = WORK / "debuglink.bin"
                h.run([objdump.with_name(objdump.name.replace("objdump", "objcopy")),
                       "--dump-section", f".gnu_debuglink={link}", binary, WORK / "scratch.bin"])
                name, _, rest = link.read_bytes().partition(b"\0")
                self.assertEqual(debug.name.encode(), name)
                crc = struct.unpack_from("<I", link.read_bytes(), len(link.read_bytes()) - 4)[0]
                self.assertEqual(zlib.crc32(debug.read_bytes()), crc)
                where = h.run([h.env_path("GDB"), "-batch", "-nx", "-ex", f"info line {function}",
                               binary]).stdout
                self.assertIn(f'of "{MAPPED_TOP / source}" starts at address', where)

    def test_names_no_build_folder_and_no_link_time(self):
        # Paths of this checkout (the real one too, through a linked build/deps) in any
        # file, or a PE header's link time, make every rebuild a new library for players.
        folders = {str(h.TOP), str(h.TOP.resolve()), str(h.env_path("BUILD_DIR")),
                   str((h.TOP / "build" / "deps").resolve())}
        for path, kind, *_ in EXPECTED_FILES:
            with self.subTest(path):
                data = (archive_root() / path).read_bytes()
                for folder in folders:
                    self.assertNotIn(folder.encode(), data)
                if kind.startswith("pe-"):
                    at = struct.unpack_from("<I", data, 0x3C)[0]
                    self.assertEqual(0, struct.unpack_from("<I", data, at + 8)[0])

    def test_notices_carry_the_terms_of_the_linked_libraries(self):
        # Verbatim from the sources the libraries were built from: an upgrade of either
        # without a new notice fails here.
        src = h.TOP / "build" / "deps" / "src"
        notices = (archive_root() / "THIRD-PARTY-NOTICES.txt").read_text()
        sha512 = (src / "libsodium-1.0.18" / "src" / "libsodium" / "crypto_hash" / "sha512" /
                  "cp" / "hash_sha512_cp.c").read_text()
        terms = {"libsodium": (src / "libsodium-1.0.18" / "LICENSE").read_text(),
                 "libsodium's SHA-2": sha512[:sha512.index("*/") + 2],
                 "libtomcrypt": (src / "libtomcrypt-1.18.2" / "LICENSE").read_text()}
        for name, text in terms.items():
            with self.subTest(name):
                self.assertIn(text, notices)

    def test_library_binds_window_and_url_calls_on_first_use(self):
        # Loading the library costs a host neither user32 nor WinINet; both are bound once
        # an update starts. A window call made through a dllimport pointer, or one missing
        # from the delay lists, would bring them back at load.
        library = archive_root() / "bin" / "Renovix.dll"
        table = h.run([h.env_path("MINGW_OBJDUMP"), "-p", library]).stdout
        at_load = {name.upper() for name in re.findall(r"DLL Name: (\S+)", table)}
        self.assertIn("KERNEL32.DLL", at_load)
        self.assertEqual(set(), at_load & {"USER32.DLL", "WININET.DLL"})
        data = library.read_bytes()
        for later in (b"USER32.dll\0", b"WININET.dll\0"):
            self.assertIn(later, data)

    def test_linux_tool_runs_on_older_c_libraries(self):
        """CI images run glibc 2.28 (Debian 10, RHEL 8) or 2.31 (Ubuntu 20.04): the tool may ask for no
        symbol version above that, nor for a library beyond the C library's own."""
        tool = archive_root() / "linux" / "renovix-list"
        dynamic = h.run(["readelf", "-d", tool]).stdout
        needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]", dynamic))
        self.assertEqual(set(), needed - LINUX_LIBRARIES)
        # A static program has no dynamic symbols at all: objdump says so and asks for none.
        table = h.run([h.env_path("NATIVE_OBJDUMP"), "-T", tool], check=False)
        versions = re.findall(r"\bGLIBC_(\d+)\.(\d+)(?:\.\d+)?\b", table.stdout)
        if needed:
            self.assertEqual(0, table.returncode, table.stdout)
            self.assertTrue(versions, table.stdout)
        else:
            self.assertIn("not a dynamic object", table.stdout)
        too_new = sorted({f"GLIBC_{a}.{b}" for a, b in versions if (int(a), int(b)) > (2, 28)})
        self.assertEqual([], too_new, table.stdout)
        self.assertNotIn("arc4random", table.stdout)
        symbols = h.run(["readelf", "--dyn-syms", "-W", tool]).stdout
        self.assertNotIn("__asan", symbols)
        self.assertNotIn("__ubsan", symbols)
        self.assertEqual(f"renovix-list {VERSION}\n", h.run([tool, "--version"]).stdout)


# ---- the same archive from another build folder --------------------------------------------

# A first build of the shipped files on a loaded machine; it takes half the run's jobs, as
# the other tests of the phase run beside it.
SECOND_TREE_TIMEOUT = 1500


def cmake_cache(build, name):
    text = (build / "CMakeCache.txt").read_text()
    found = re.search(rf"^{name}:\w+=(.*)$", text, re.M)
    return found.group(1) if found else ""


class Reproducible(unittest.TestCase):
    def test_a_second_build_folder_gives_the_same_archive(self):
        # The shipped files alone, from the same source configured into another folder with
        # the first tree's settings; kept between runs, so that a run rebuilds only what
        # changed. The first tree's archive is made here too, beside the fixture's.
        first = h.env_path("BUILD_DIR")
        second = WORK / "second-tree"
        settings = [f"-D{n}={cmake_cache(first, n)}"
                    for n in ("CMAKE_BUILD_TYPE", "ReleasePublicKey", "ListPassPhrase")]
        h.run([h.env_path("CMAKE"), "-S", h.TOP, "-B", second, "-G", "Ninja",
               f"-DCMAKE_TOOLCHAIN_FILE={h.TOP / 'cmake' / 'mingw-i686.cmake'}",
               "-DBUILD_TESTING=OFF", *settings])
        h.run([h.env_path("CMAKE"), "--build", second, "--target", "renovix_dist_files",
               "-j", str(max(1, int(os.environ.get("JOBS", "8")) // 2))],
              timeout=SECOND_TREE_TIMEOUT)
        archives = []
        for tree, out in ((first, WORK / "repro-first"), (second, WORK / "repro-second")):
            h.fresh_dir(out)
            h.run([h.env_path("CPACK"), "-G", "ZIP", "--config", tree / "CPackConfig.cmake",
                   "-B", out])
            archives.append(out / f"{ARCHIVE_NAME}.zip")
        a, b = (p.read_bytes() for p in archives)
        if a != b:
            with zipfile.ZipFile(archives[0]) as za, zipfile.ZipFile(archives[1]) as zb:
                names = sorted(set(za.namelist()) | set(zb.namelist()))
                differ = [n for n in names if n not in za.namelist() or
                          n not in zb.namelist() or za.read(n) != zb.read(n)]
            self.fail(f"the archives differ; entries: {differ or 'none (times or order)'}")
        self.assertTrue(filecmp.cmp(archives[0], archives[1], shallow=False))


# ---- find_package(Renovix) from host projects ----------------------------------------------

def probe_args(kind):
    if kind == "mingw":
        return [f"-DCMAKE_TOOLCHAIN_FILE={h.TOP / 'cmake' / 'mingw-i686.cmake'}"]
    if kind == "msvc":
        # clang-cl stands in for cl: CMake sees an MSVC-style compiler. No MSVC C runtime is
        # here, so the probe only configures.
        return ["-DCMAKE_SYSTEM_NAME=Windows", "-DCMAKE_SYSTEM_PROCESSOR=X86",
                f"-DCMAKE_C_COMPILER={h.env_path('CLANG_CL')}",
                "-DCMAKE_C_COMPILER_TARGET=i686-pc-windows-msvc",
                f"-DCMAKE_LINKER={h.env_path('LLD_LINK')}",
                f"-DCMAKE_AR={h.env_path('LLVM_LIB')}",
                "-DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY"]
    return []  # this machine's own 64-bit compiler


# name, consumer, requested version, found, import library (relative to the archive)
CONFIG_CASES = [
    ("MinGW", "mingw", "1.0", True, "lib/libRenovix.dll.a"),
    ("MinGWExactVersion", "mingw", f"{VERSION} EXACT", True, "lib/libRenovix.dll.a"),
    ("MsvcStyleCompiler", "msvc", "1.0", True, "lib/Renovix.lib"),
    ("NewerMinorRequested", "mingw", "1.1", False, None),
    ("NextMajorRequested", "mingw", "2.0", False, None),
    ("OlderMajorRequested", "mingw", "0.9", False, None),
    ("SixtyFourBitConsumer", "native", "1.0", False, None),
]


class PackageConfig(unittest.TestCase):
    def test_finds_the_library_for_each_kind_of_host(self):
        for name, kind, version, found, implib in CONFIG_CASES:
            with self.subTest(name):
                build = h.fresh_dir(WORK / "probe" / name)
                probe = pathlib.Path(__file__).parent / "probe"
                r = h.run([h.env_path("CMAKE"), "-S", probe, "-B", build,
                           "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={archive_root()}",
                           f"-DPROBE_VERSION={version}", *probe_args(kind)], check=False)
                self.assertEqual(0, r.returncode, r.stdout)
                seen = dict(re.findall(r"^-- probe: (\w+)=(.*)$", r.stdout, re.M))
                self.assertEqual("TRUE" if found else "FALSE", seen.get("found"), r.stdout)
                if not found:
                    continue
                root = archive_root()
                self.assertEqual(str(root / implib), seen["implib"])
                self.assertEqual(str(root / "bin" / "Renovix.dll"), seen["location"])
                self.assertEqual(str(root / "include"), seen["include"])
                runtime = [root / "bin" / "Renovix.dll", root / "bin" / "Splash.Jpg"]
                self.assertEqual(";".join(map(str, runtime)), seen["runtime"])
                self.assertEqual("SHARED_LIBRARY", seen["type"])


# ---- the sample host -----------------------------------------------------------------------

def example_build():
    return WORK / "example-build"


class ExampleHost(unittest.TestCase):
    def test_builds_against_the_archive(self):
        """Fixture: examples/host configured and built as a studio would."""
        build = h.fresh_dir(example_build())
        h.run([h.env_path("CMAKE"), "-S", h.TOP / "examples" / "host", "-B", build, "-G", "Ninja",
               f"-DCMAKE_TOOLCHAIN_FILE={h.TOP / 'cmake' / 'mingw-i686.cmake'}",
               f"-DCMAKE_PREFIX_PATH={archive_root()}"])
        h.run([h.env_path("CMAKE"), "--build", build])
        for name in ("example-host.exe", "Renovix.dll", "Splash.Jpg"):
            self.assertTrue((build / name).is_file(), name)
        # Bound through the import library to the decorated names, and to system DLLs only.
        imports = h.run([h.env_path("MINGW_OBJDUMP"), "-p", build / "example-host.exe"]).stdout
        dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", imports)}
        self.assertEqual({"renovix.dll", "kernel32.dll", "msvcrt.dll", "ws2_32.dll"}, dlls)
        for export in ("_StartUpdate@4", "_GetUpdateFailReason@0",
                       "_GetNewUpdateModuleFileName@8"):
            self.assertRegex(imports, r"\s" + re.escape(export) + r"\n")

    def test_builds_with_a_conventional_toolchain_file(self):
        # Such a file looks for packages only below the toolchain's root: the archive's
        # folder then needs naming, as its README says, and CMAKE_PREFIX_PATH finds nothing.
        toolchain = WORK / "conventional-mingw.cmake"
        toolchain.write_text("\n".join([
            "set(CMAKE_SYSTEM_NAME Windows)", "set(CMAKE_SYSTEM_PROCESSOR i686)",
            "set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)",
            "set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)",
            "set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)",
            "set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)",
            "set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)",
            "set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)",
            "set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)",
            "set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)", ""]))
        root = archive_root()
        cases = [
            # name, how the archive is named, found
            ("PrefixPathAlone", f"-DCMAKE_PREFIX_PATH={root}", False),
            ("PackageFolder", f"-DRenovix_DIR={root / 'lib' / 'cmake' / 'Renovix'}", True),
        ]
        for name, where, found in cases:
            with self.subTest(name):
                build = h.fresh_dir(WORK / "conventional" / name)
                r = h.run([h.env_path("CMAKE"), "-S", h.TOP / "examples" / "host", "-B", build,
                           "-G", "Ninja", f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", where],
                          check=False)
                self.assertEqual(0 if found else 1, r.returncode, r.stdout)
                if not found:
                    self.assertIn("Renovix", r.stdout)
                    continue
                h.run([h.env_path("CMAKE"), "--build", build])
                imports = h.run([h.env_path("MINGW_OBJDUMP"), "-p",
                                 build / "example-host.exe"]).stdout
                dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", imports)}
                self.assertEqual({"renovix.dll", "kernel32.dll", "msvcrt.dll", "ws2_32.dll"},
                                 dlls)

    def test_updates_a_folder_from_a_loopback_release(self):
        build = example_build()
        work = h.fresh_dir(WORK / "example-run")
        www = work / "www"
        dll = (build / "Renovix.dll").read_bytes()
        release = {"settings.ini": b"engine settings v2\r\n",
                   "textures.pak": bytes(range(256)) * 1200,
                   "data/level1.pak": b"level one, second edition",
                   "music.ogg": b"m" * 70000,
                   "Renovix.dll": dll}
        h.write_files(www / "rel", release)
        # Packed with the archive's own Linux tool, read by the archive's DLL.
        h.pack_release(archive_root() / "linux" / "renovix-list", www / "rel")
        game = work / "game"
        host = {"example-host.exe": (build / "example-host.exe").read_bytes(),
                "Renovix.dll": dll, "Splash.Jpg": (build / "Splash.Jpg").read_bytes()}
        h.write_files(game, {**host, "settings.ini": release["settings.ini"],
                             "textures.pak": b"old textures", "data/level1.pak": b"old"})
        steps = [
            # name, base URL path, exit code (low 8 bits), output, requested paths, folder
            ("OutdatedFolder", "/rel/", 0, "files match {url}",
             ["/rel/KVR.S", "/rel/data/level1.pak", "/rel/music.ogg", "/rel/textures.pak"],
             {**host, **release}),
            ("CurrentFolder", "/rel/", 0, "files match {url}", ["/rel/KVR.S"],
             {**host, **release}),
            ("NoRelease", "/none/", 4101 & 0xFF, "update failed: 4101", ["/none/KVR.S"],
             {**host, **release}),
        ]
        with h.LoopbackServer(www) as server:
            for name, path, code, says, requested, folder in steps:
                with self.subTest(name):
                    url = server.url(path)
                    r = h.run_windows(game / "example-host.exe", url, cwd=game)
                    self.assertEqual(code, r.returncode, r.stdout)
                    self.assertIn(says.format(url=url), r.stdout)
                    # The list first, then the files, on several connections in any order.
                    taken = server.take_requests()
                    self.assertEqual([h.library_request(p) for p in requested[:1]], taken[:1])
                    self.assertEqual(sorted(h.library_request(p) for p in requested[1:]),
                                     sorted(taken[1:]))
                    files = h.snapshot(game)
                    files.pop("KVR.S", None)
                    self.assertEqual(sorted(folder), sorted(files))
                    for n, data in folder.items():
                        self.assertTrue(files[n] == data, n)


if __name__ == "__main__":
    unittest.main()
