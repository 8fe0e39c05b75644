"""Renovix.lib as MSVC's linker sees it: the members read back with llvm-readobj, and a host
compiled for the MSVC ABI, linked by lld-link against it and run under Wine."""

import re
import sys
import unittest

sys.path.insert(0, str(__import__("pathlib").Path(__file__).resolve().parents[1] / "support"))
import renovix_harness as h  # noqa: E402

# The exports as the DLL has them, in name order: decorated name and ordinal.
EXPORTS = [("_GetNewUpdateModuleFileName@8", 1), ("_GetUpdateFailReason@0", 2),
           ("_StartFullUpdate@4", 4), ("_StartUpdate@4", 3)]

# Bits of msvc-host.exe's exit code.
HOST_FAULTS = {1: "StartUpdate bound to another export", 2: "GetUpdateFailReason bound wrongly",
               4: "GetNewUpdateModuleFileName bound wrongly",
               8: "GetUpdateFailReason answered nonzero", 16: "GetNewUpdateModuleFileName failed",
               32: "StartFullUpdate bound wrongly"}


def readobj_members(text):
    """The import members of llvm-readobj's archive dump, as dicts of their fields."""
    members = []
    for block in text.split("\nFile: ")[1:]:
        fields = {"File": block.splitlines()[0].strip(), "Symbol": []}
        for line in block.splitlines()[1:]:
            key, _, value = line.partition(": ")
            if key == "Symbol":
                fields["Symbol"].append(value.strip())
            elif key:
                fields[key.strip()] = value.strip()
        if fields.get("Format", "").startswith("COFF-import-file"):
            members.append(fields)
    return members


class MsvcImportLibrary(unittest.TestCase):
    def test_members_import_decorated_names_from_the_dll(self):
        out = h.run([h.env_path("LLVM_READOBJ"), h.env_path("MSVC_IMPLIB")]).stdout
        members = readobj_members(out)
        self.assertEqual(len(EXPORTS), len(members), out)
        for (name, _), member in zip(EXPORTS, members):
            with self.subTest(name):
                self.assertEqual("Renovix.dll", member["File"])
                self.assertEqual("code", member["Type"])
                # "name": import by the symbol name unchanged. "noprefix" or "undecorate"
                # would import StartUpdate@4 or StartUpdate, which the DLL does not export.
                self.assertEqual("name", member["Name type"])
                self.assertEqual(["__imp_" + name, name], member["Symbol"])

    def test_lld_linked_host_binds_every_export(self):
        exe = h.env_path("MSVC_HOST")
        imports = h.run([h.env_path("LLVM_READOBJ"), "--coff-imports", exe]).stdout
        blocks = {m.group(1): m.group(2) for m in
                  re.finditer(r"Name: (\S+)\n(.*?)\n\}", imports, re.S)}
        self.assertIn("Renovix.dll", blocks, imports)
        bound = re.findall(r"Symbol: (\S+) \((\d+)\)", blocks["Renovix.dll"])
        # The hints carry the ordinals of the .def.
        self.assertEqual([(n, str(o)) for n, o in EXPORTS], bound)

        r = h.run_windows(exe, cwd=exe.parent)
        faults = [text for bit, text in HOST_FAULTS.items() if r.returncode & bit]
        self.assertEqual(0, r.returncode, f"{faults}\n{r.stdout}")


if __name__ == "__main__":
    unittest.main()
