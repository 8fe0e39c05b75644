// Reads the built deliverables' export and import tables: hosts bind to the exact
// decorated names and ordinals, and players' machines have only the system DLLs.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "TestBytes.h"

namespace {

struct PeImage {
    std::vector<unsigned char> bytes;
    const IMAGE_NT_HEADERS32* nt = nullptr;

    bool Load(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        if (bytes.size() < sizeof(IMAGE_DOS_HEADER))
            return false;
        auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
        if (dos->e_magic != IMAGE_DOS_SIGNATURE ||
            dos->e_lfanew + sizeof(IMAGE_NT_HEADERS32) > bytes.size())
            return false;
        nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(bytes.data() + dos->e_lfanew);
        return nt->Signature == IMAGE_NT_SIGNATURE &&
               nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC;
    }

    // File offset of a relative virtual address, or nullptr when no section holds it.
    const unsigned char* At(DWORD rva) const {
        auto section = IMAGE_FIRST_SECTION(nt);
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
            const DWORD size = std::max(section->Misc.VirtualSize, section->SizeOfRawData);
            if (rva >= section->VirtualAddress && rva < section->VirtualAddress + size) {
                const DWORD offset = rva - section->VirtualAddress + section->PointerToRawData;
                return offset < bytes.size() ? bytes.data() + offset : nullptr;
            }
        }
        return nullptr;
    }

    const IMAGE_DATA_DIRECTORY& Directory(int index) const {
        return nt->OptionalHeader.DataDirectory[index];
    }
};

std::set<std::string> ImportedDlls(const PeImage& pe) {
    std::set<std::string> names;
    const auto& dir = pe.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    auto desc = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(pe.At(dir.VirtualAddress));
    for (; desc && desc->Name != 0; ++desc)
        names.insert(Lower(reinterpret_cast<const char*>(pe.At(desc->Name))));
    return names;
}

// The DLLs every supported Windows has, and Wine provides.
const std::set<std::string> kSystemDlls = {
    "kernel32.dll", "user32.dll",  "gdi32.dll",    "advapi32.dll", "shell32.dll",
    "ws2_32.dll",   "wininet.dll", "comctl32.dll", "ole32.dll",    "oleaut32.dll",
    "msvcrt.dll",   "bcrypt.dll",  "shlwapi.dll"};

struct ImportCase {
    const char* name;
    const char* file;
    std::set<std::string> notImported; // system DLLs that are loaded at run time instead
};

class ImportsTest : public testing::TestWithParam<ImportCase> {};

TEST_P(ImportsTest, OnlySystemDlls) {
    PeImage pe;
    ASSERT_TRUE(pe.Load(std::string(RENOVIX_BIN_DIR) + GetParam().file));
    const auto dlls = ImportedDlls(pe);
    EXPECT_FALSE(dlls.empty());
    for (const auto& dll : dlls)
        EXPECT_TRUE(kSystemDlls.count(dll)) << GetParam().file << " imports " << dll;
    for (const auto& dll : GetParam().notImported)
        EXPECT_FALSE(dlls.count(dll)) << GetParam().file << " imports " << dll;
}

// comctl32 is no known DLL: imported, it would be looked for beside the window program
// first, so the program loads it from the system folder itself.
const ImportCase kImportCases[] = {
    {"Library", "Renovix.dll", {}},
    {"SignedLibrary", "signed/Renovix.dll", {}}, // the test flavour: the signed steps linked in
    {"ProgressWindow", "RenovixUI.exe", {"comctl32.dll"}},
    {"ConsoleHost", "renovix-host.exe", {}},
};

INSTANTIATE_TEST_SUITE_P(Deliverables, ImportsTest, testing::ValuesIn(kImportCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ExportsTest, ExactlyTheDecoratedNamesWithTheirOrdinals) {
    PeImage pe;
    ASSERT_TRUE(pe.Load(std::string(RENOVIX_BIN_DIR) + "Renovix.dll"));
    EXPECT_TRUE(pe.nt->FileHeader.Characteristics & IMAGE_FILE_DLL);
    EXPECT_EQ(IMAGE_FILE_MACHINE_I386, pe.nt->FileHeader.Machine);
    const auto& dir = pe.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    auto exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(pe.At(dir.VirtualAddress));
    ASSERT_NE(nullptr, exp);
    auto names = reinterpret_cast<const DWORD*>(pe.At(exp->AddressOfNames));
    auto ordinals = reinterpret_cast<const WORD*>(pe.At(exp->AddressOfNameOrdinals));
    std::vector<std::pair<std::string, DWORD>> seen;
    for (DWORD i = 0; i < exp->NumberOfNames; ++i)
        seen.emplace_back(reinterpret_cast<const char*>(pe.At(names[i])), exp->Base + ordinals[i]);
    const std::vector<std::pair<std::string, DWORD>> expected = {
        {"_GetNewUpdateModuleFileName@8", 1},
        {"_GetUpdateFailReason@0", 2},
        {"_StartFullUpdate@4", 4},
        {"_StartUpdate@4", 3},
    };
    EXPECT_EQ(expected, seen);
    EXPECT_EQ(4u, exp->NumberOfFunctions);
}

} // namespace
