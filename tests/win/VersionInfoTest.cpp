// The version a studio, an installer or a support desk reads from a shipped binary: every
// Windows deliverable, the progress window inside the library too, carries the project's
// version in its VERSIONINFO resource, and both tools print it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestFiles.h"

#ifndef RENOVIX_EXPECTED_VERSION
#error "RENOVIX_EXPECTED_VERSION is the project version, from CMake"
#endif

namespace {

// Checks the version carried by the built binaries in two table-driven tests. The first loads a
// binary's version resource into a VersionInfo and compares its numbers and its strings with the
// project version; the program embedded in the library is first written to a temporary file, since
// the version functions work on a path. The second runs the command-line tools and compares their
// exit code and complete output. Both take the expected value from RENOVIX_EXPECTED_VERSION,
// parsed into numbers for the fixed part and used as it is for the text.
struct Version {
    unsigned major = 0, minor = 0, patch = 0;
};

Version Expected() {
    Version v;
    // All three numbers must be read. With fewer the failure is recorded and the missing parts
    // stay 0.
    EXPECT_EQ(3, std::sscanf(RENOVIX_EXPECTED_VERSION, "%u.%u.%u", &v.major, &v.minor, &v.patch))
        << RENOVIX_EXPECTED_VERSION;
    return v;
}

// The library loaded as data only: no attach, no code run.
class DataModule {
  public:
    explicit DataModule(const std::string& path)
        : module_(LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
    ~DataModule() {
        if (module_)
            FreeLibrary(module_);
    }
    // Copying is ruled out because two owners of one handle would free the library twice.
    DataModule(const DataModule&) = delete;
    DataModule& operator=(const DataModule&) = delete;
    HMODULE get() const { return module_; }

  private:
    HMODULE module_;
};

// Writes the progress window program that the library carries into `path`.
bool ExtractEmbeddedProgram(const std::string& path) {
    DataModule dll(BinDir() + "Renovix.dll");
    if (!dll.get())
        return false;
    // Each step is tried only if the one before it succeeded, so a single null check on bytes
    // covers a resource that is absent or cannot be loaded.
    HRSRC info = FindResourceA(dll.get(), "UPDATEUI", "UI");
    HGLOBAL data = info ? LoadResource(dll.get(), info) : nullptr;
    const void* bytes = data ? LockResource(data) : nullptr;
    if (!bytes)
        return false;
    // The size is passed explicitly because a program contains zero bytes, at which a plain C
    // string would end. The copy is made while dll still keeps the library mapped.
    const std::string copy(static_cast<const char*>(bytes), SizeofResource(dll.get(), info));
    return WriteWholeFile(path, copy);
}

struct VersionInfo {
    // Set once the fixed part has been read. The strings may still be empty then, if the resource
    // names no translation.
    bool present = false;
    VS_FIXEDFILEINFO fixed = {};
    std::string fileVersion, productVersion, originalName;
};

std::string StringValue(std::vector<char>& block, WORD language, WORD codePage, const char* name) {
    char query[64];
    // Strings are filed under language and code page, four hex digits each: 0x0409 and 0x04B0 give
    // "\\StringFileInfo\\040904b0\\FileVersion".
    std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", language, codePage, name);
    void* value = nullptr;
    UINT length = 0;
    // The marker equals no expected value, so a missing string shows up by name in the failed
    // comparison.
    if (!VerQueryValueA(block.data(), query, &value, &length) || length == 0)
        return "<missing>";
    return std::string(static_cast<const char*>(value), length - 1); // length counts the NUL
}

VersionInfo ReadVersionInfo(const std::string& path) {
    VersionInfo info;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    // No version resource gives size 0 and leaves present false, which is what the
    // UnversionedHelper row expects.
    if (size == 0)
        return info;
    std::vector<char> block(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data()))
        return info;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
        return info;
    info.present = true;
    // Copied by value, because the pointer leads into block, which is gone when the function
    // returns.
    info.fixed = *static_cast<const VS_FIXEDFILEINFO*>(value);
    struct Translation {
        WORD language, codePage;
    };
    if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length) ||
        length < sizeof(Translation))
        return info;
    // Just the first translation is used, so the strings are checked in one language.
    const Translation t = *static_cast<const Translation*>(value);
    info.fileVersion = StringValue(block, t.language, t.codePage, "FileVersion");
    info.productVersion = StringValue(block, t.language, t.codePage, "ProductVersion");
    info.originalName = StringValue(block, t.language, t.codePage, "OriginalFilename");
    return info;
}

struct ResourceCase {
    const char* name;
    const char* file; // in the bin folder; nullptr: the program embedded in the library
    // This and fileType are not looked at when carriesVersion is false.
    const char* originalName;
    DWORD fileType;
    bool carriesVersion;
};

const ResourceCase kResourceCases[] = {
    {"Library", "Renovix.dll", "Renovix.dll", VFT_DLL, true},
    {"ProgressWindow", "RenovixUI.exe", "RenovixUI.exe", VFT_APP, true},
    {"EmbeddedProgressWindow", nullptr, "RenovixUI.exe", VFT_APP, true},
    {"ConsoleHost", "renovix-host.exe", "renovix-host.exe", VFT_APP, true},
    {"ListTool", "renovix-list.exe", "renovix-list.exe", VFT_APP, true},
    // A test helper that ships nowhere: the reader must see that it has none.
    {"UnversionedHelper", "dll-loader.exe", nullptr, 0, false},
};

class VersionResourceTest : public testing::TestWithParam<ResourceCase> {};

TEST_P(VersionResourceTest, CarriesTheProjectVersion) {
    const ResourceCase& c = GetParam();
    std::string path = BinDir() + (c.file ? c.file : "");
    if (!c.file) {
        // Replaces the bare folder path built above, which names no file when the row has none.
        path = FreshTempDir("version-embedded") + "RenovixUI.exe";
        ASSERT_TRUE(ExtractEmbeddedProgram(path));
    }
    const VersionInfo info = ReadVersionInfo(path);
    ASSERT_EQ(c.carriesVersion, info.present) << path;
    if (!c.carriesVersion)
        return;
    const Version v = Expected();
    EXPECT_EQ(VS_FFI_SIGNATURE, info.fixed.dwSignature);
    // MAKELONG takes the low word first, so the major number lands in the high word. Version 2.5.1
    // gives 0x00020005 here and 0x00010000 in the next line, where the unused fourth number is 0.
    EXPECT_EQ(MAKELONG(v.minor, v.major), info.fixed.dwFileVersionMS);
    EXPECT_EQ(MAKELONG(0, v.patch), info.fixed.dwFileVersionLS);
    EXPECT_EQ(info.fixed.dwFileVersionMS, info.fixed.dwProductVersionMS);
    EXPECT_EQ(info.fixed.dwFileVersionLS, info.fixed.dwProductVersionLS);
    EXPECT_EQ(c.fileType, info.fixed.dwFileType);
    // The mask tells which flag bits are valid; none of those, such as debug or prerelease, may be
    // set.
    EXPECT_EQ(0u, info.fixed.dwFileFlags & info.fixed.dwFileFlagsMask);
    EXPECT_EQ(RENOVIX_EXPECTED_VERSION, info.fileVersion);
    EXPECT_EQ(RENOVIX_EXPECTED_VERSION, info.productVersion);
    EXPECT_EQ(c.originalName, info.originalName);
}

INSTANTIATE_TEST_SUITE_P(Binaries, VersionResourceTest, testing::ValuesIn(kResourceCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct PrintCase {
    const char* name;
    const char* program;
    const char* args;
    unsigned long exitCode;
    std::string output; // exactly, standard output and error together
};

// The lines end in "\r\n" because the comparison is with the bytes the program wrote, and any
// extra output would fail it too.
const PrintCase kPrintCases[] = {
    {"ConsoleHost", "renovix-host.exe", "--version", 0,
     "renovix-host " RENOVIX_EXPECTED_VERSION "\r\n"},
    {"ListTool", "renovix-list.exe", "--version", 0,
     "renovix-list " RENOVIX_EXPECTED_VERSION "\r\n"},
};

class VersionPrintTest : public testing::TestWithParam<PrintCase> {};

TEST_P(VersionPrintTest, PrintsTheProjectVersion) {
    const PrintCase& c = GetParam();
    const ChildResult r = RunChild(QuoteArg(BinDir() + c.program) + " " + c.args);
    // Without a started process the exit code and output below would mean nothing.
    ASSERT_TRUE(r.started);
    EXPECT_EQ(c.exitCode, r.exitCode);
    EXPECT_EQ(c.output, r.output);
}

INSTANTIATE_TEST_SUITE_P(Programs, VersionPrintTest, testing::ValuesIn(kPrintCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
