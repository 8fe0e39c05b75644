// ReadUpdateList through real files under Windows file semantics, and lists made by the
// Windows list tool read back by the library.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "ListTestSupport.h"
#include "ScopedHandle.h"
#include "TestFiles.h"
#include "list/ListCrypt.h"
#include "list/Manifest.h"
#include "list/PlayerNames.h"
#include "list/UpdateList.h"

namespace {

using listtest::Bytes;
namespace fs = std::filesystem;
using listtest::Entries;
using listtest::Flatten;

// Drives the library's list reader and the Windows list tool against real files in temporary
// folders and compares what comes back. The table tests build a file from encrypted text or raw
// bytes, read it with ReadUpdateList and check the ok flag and the flattened entries. The tool
// tests run the tool as a child process and hand its output files to the library's own parsers.
// The fixtures that read lists register the list algorithms in SetUp, before a test body encrypts
// or reads. The last table compares name keys with what the file system does with the same names.
Bytes EncryptedList(const std::string& text, std::string_view phrase = kDefaultListPassPhrase) {
    const unsigned char iv[kListIvSize] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0xFF, 0xFE, 0, 1, 2, 3};
    Bytes file;
    // A failed encryption is recorded as a test failure but does not stop the caller, which goes
    // on with whatever the buffer holds.
    EXPECT_TRUE(EncryptUpdateList(iv, reinterpret_cast<const unsigned char*>(text.data()),
                                  text.size(), file, phrase));
    return file;
}

class UpdateListFixture {
  protected:
    void Reset() { RegisterListAlgorithms(); }
};

// How a row's bytes become the file: None creates no file, Raw writes them unchanged, Text
// encrypts them with the default pass phrase and TextOtherPhrase with a different one.
enum class Content { None, Raw, Text, TextOtherPhrase };

struct ReadCase {
    const char* name;
    Content content;
    std::string bytes; // raw bytes, or the plaintext to encrypt
    bool ok;
    // Expected even when ok is false: entries read before the failure stay in the result, so a
    // caller must look at ok and not at whether entries came back.
    Entries entries;
};

// The raw rows stop just short of the 16-byte IV and exactly at its end. A list is ok only with
// its closing empty line: "a,1\nb,2\nc" yields a and b, drops the unfinished c and reports
// failure. A refused name ends the reading, so in the "..\\evil.dll" row the valid c,4 after it is
// not returned either.
const ReadCase kReadCases[] = {
    {"MissingFile", Content::None, "", false, {}},
    {"EmptyFile", Content::Raw, "", false, {}},
    {"FifteenBytes", Content::Raw, std::string(15, 'x'), false, {}},
    {"OnlyIv", Content::Raw, std::string(16, 'x'), false, {}},
    {"TwoEntries",
     Content::Text,
     "a.dll,0123456789ABCDEF0123456789ABCDEF\r\nsub\\b.txt,ff\r\n\r\n",
     true,
     {{"a.dll", "0123456789ABCDEF0123456789ABCDEF"}, {"sub\\b.txt", "ff"}}},
    {"EndMarkerOnly", Content::Text, "\r\n\r\n", true, {}},
    {"NoEndMarkerKeepsLfLines", Content::Text, "a,1\nb,2\nc", false, {{"a", "1"}, {"b", "2"}}},
    {"RefusedNameKeepsEarlierEntries",
     Content::Text,
     "a,1\r\nb,2\r\n..\\evil.dll,3\r\nc,4\r\n\r\n",
     false,
     {{"a", "1"}, {"b", "2"}}},
    {"DriveNameKeepsEarlierEntries",
     Content::Text,
     "a,1\r\nC:\\evil.dll,3\r\n\r\n",
     false,
     {{"a", "1"}}},
    {"OverlongNameKeepsEarlierEntries",
     Content::Text,
     "a,1\r\n" + std::string(260, 'n') + ",2\r\n\r\n",
     false,
     {{"a", "1"}}},
    {"WrongPassPhrase", Content::TextOtherPhrase, "a,1\r\n\r\n", false, {}},
};

class ReadUpdateListTest : public testing::TestWithParam<ReadCase>, protected UpdateListFixture {
  protected:
    void SetUp() override { Reset(); }
};

TEST_P(ReadUpdateListTest, Reads) {
    const ReadCase& c = GetParam();
    TempDir dir(c.name);
    const fs::path path = dir.path() / "KVR.S";
    switch (c.content) {
    case Content::None:
        // The path is left without a file, so the read has nothing to open.
        break;
    case Content::Raw:
        listtest::WriteBytes(path, listtest::ToBytes(c.bytes));
        break;
    case Content::Text:
        listtest::WriteBytes(path, EncryptedList(c.bytes));
        break;
    case Content::TextOtherPhrase:
        listtest::WriteBytes(path, EncryptedList(c.bytes, "Other Lanterns!"));
        break;
    }
    const ListRead read = ReadUpdateList(path.string().c_str());
    EXPECT_EQ(c.ok, read.ok);
    // The ok flag has been checked by now, so a wrong pass phrase must still be reported as a
    // failure; just the comparison of entries is skipped.
    if (c.content == Content::TextOtherPhrase)
        return; // whatever noise the LF bytes cut out is of no interest
    EXPECT_EQ(c.entries, Flatten(read.entries));
}

// The row name becomes part of the test name, so names must be unique in the table and made of
// letters and digits for googletest to accept them.
INSTANTIATE_TEST_SUITE_P(Table, ReadUpdateListTest, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& i) { return i.param.name; });

struct SharingCase {
    const char* name;
    DWORD access; // of the other opener
    DWORD share;
    bool ok;
};

// Windows checks sharing both ways: each opener's share mode must allow the access the other has.
// The first row shuts the library out by sharing nothing. In the second the other opener does
// allow readers, so the expected failure means that the library's own open does not tolerate a
// writer. Two readers that both share reading get along.
const SharingCase kSharingCases[] = {
    {"ReaderWithoutSharing", GENERIC_READ, 0, false},
    {"WriterSharingRead", GENERIC_WRITE, FILE_SHARE_READ, false},
    {"ReaderSharingRead", GENERIC_READ, FILE_SHARE_READ, true},
};

class SharingTest : public testing::TestWithParam<SharingCase>, protected UpdateListFixture {
  protected:
    void SetUp() override { Reset(); }
};

TEST_P(SharingTest, OpenElsewhere) {
    const SharingCase& c = GetParam();
    TempDir dir(c.name);
    const fs::path path = dir.path() / "KVR.S";
    listtest::WriteBytes(path, EncryptedList("a,1\r\n\r\n"));
    // Held until the test ends, so the file is still open elsewhere while ReadUpdateList runs. It
    // is declared after dir and therefore closed before dir is destroyed.
    const ScopedHandle other(CreateFileA(path.string().c_str(), c.access, c.share, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(other) << GetLastError();
    const ListRead read = ReadUpdateList(path.string().c_str());
    EXPECT_EQ(c.ok, read.ok);
    EXPECT_EQ((c.ok ? Entries{{"a", "1"}} : Entries{}), Flatten(read.entries));
}

INSTANTIATE_TEST_SUITE_P(Table, SharingTest, testing::ValuesIn(kSharingCases),
                         [](const testing::TestParamInfo<SharingCase>& i) { return i.param.name; });

class ListFilesTest : public testing::Test, protected UpdateListFixture {
  protected:
    void SetUp() override { Reset(); }
};

// The second list repeats the name a with another value. The result must hold a,9 in its own
// place, with nothing carried over from or merged with the first read.
TEST_F(ListFilesTest, EachReadReturnsOnlyItsOwnEntries) {
    TempDir dir("TwoReadsAppend");
    const fs::path first = dir.path() / "first.S";
    const fs::path second = dir.path() / "second.S";
    listtest::WriteBytes(first, EncryptedList("a,1\r\nb,2\r\n\r\n"));
    listtest::WriteBytes(second, EncryptedList("c,3\r\na,9\r\nd,4\r\n\r\n"));
    const ListRead one = ReadUpdateList(first.string().c_str());
    const ListRead two = ReadUpdateList(second.string().c_str());
    ASSERT_TRUE(one.ok);
    ASSERT_TRUE(two.ok);
    EXPECT_EQ((Entries{{"a", "1"}, {"b", "2"}}), Flatten(one.entries));
    EXPECT_EQ((Entries{{"c", "3"}, {"a", "9"}, {"d", "4"}}), Flatten(two.entries));
}

// ---- the Windows list tool ------------------------------------------------------------

std::string WindowsPath(std::string unixPath) {
    for (char& c : unixPath) {
        if (c == '/')
            c = '\\';
    }
    // A path that starts at the root is taken as a Unix path and put on Z:, the drive Wine maps to
    // the Unix root by default. "/build/tool.exe" becomes "Z:\\build\\tool.exe", while
    // "C:/build/tool.exe" only gets its slashes turned.
    return unixPath.rfind('\\', 0) == 0 ? "Z:" + unixPath : unixPath;
}

// Runs the list tool built for Windows and answers its exit code.
DWORD RunListTool(const std::string& arguments, std::string* output = nullptr) {
    const std::string exe = WindowsPath(RENOVIX_LIST_TOOL_EXE);
    const ChildResult r = RunChild(QuoteArg(exe) + " " + arguments);
    if (!r.started) {
        ADD_FAILURE() << "cannot start " << exe << ": " << GetLastError();
        // Matches none of the exit codes the tests expect (0, 2, 3 and 9), so the caller's own
        // check fails as well.
        return 0xFFFFFFFF;
    }
    EXPECT_FALSE(r.timedOut) << r.output;
    if (output != nullptr)
        *output = r.output;
    return r.exitCode;
}

void WriteText(const fs::path& path, const std::string& content) {
    // Names such as "sub\\b.txt" need their folder made first.
    fs::create_directories(path.parent_path());
    listtest::WriteBytes(path, listtest::ToBytes(content));
}

TEST_F(ListFilesTest, ToolPackReadsBack) {
    TempDir dir("ToolPackReadsBack");
    const fs::path release = dir.path() / "release";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.dll", "hello"}, {"Renovix.dll", "library"}, {"empty.bin", ""}, {"sub\\b.txt", "b"}};
    for (const auto& [name, content] : files)
        WriteText(release / name, content);
    // A file with the list's own name lies in the folder being packed; the expected entries below
    // do not contain it.
    WriteText(release / "KVR.S", "an older list, left out");
    const fs::path list = dir.path() / "KVR.S";

    // The paths are quoted because a temporary folder's path may contain spaces. The list goes
    // beside the release folder, not into it.
    const std::string pack = "pack \"" + release.string() + "\" -o \"" + list.string() + "\"";
    ASSERT_EQ(0u, RunListTool(pack));
    const ListRead first = ReadUpdateList(list.string().c_str());
    ASSERT_TRUE(first.ok);
    // The library's own copy last, so that a pass stopping for it has placed the rest.
    const Entries expected = {{"a.dll", Md5Hex("hello")},
                              {"empty.bin", Md5Hex("")},
                              {"sub\\b.txt", Md5Hex("b")},
                              {"Renovix.dll", Md5Hex("library")}};
    EXPECT_EQ(expected, Flatten(first.entries));

    // A second pack replaces the list in place, with a fresh IV.
    const Bytes before = listtest::ReadBytes(list);
    ASSERT_EQ(0u, RunListTool(pack));
    const Bytes after = listtest::ReadBytes(list);
    // The release has not changed, so the new list must be as long as the old one even though its
    // IV differs.
    EXPECT_EQ(before.size(), after.size());
    // The IV is stored in the first kListIvSize bytes, so comparing just these shows that the
    // second pack did not reuse it.
    EXPECT_NE(Bytes(before.begin(), before.begin() + kListIvSize),
              Bytes(after.begin(), after.begin() + kListIvSize));
    const ListRead second = ReadUpdateList(list.string().c_str());
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(expected, Flatten(second.entries));
}

// With renovix.dll.old in the release folder the tool must refuse with exit code 3, and the list
// already at the output path must keep its bytes.
TEST_F(ListFilesTest, ToolRefusalLeavesListUntouched) {
    TempDir dir("ToolRefusal");
    const fs::path release = dir.path() / "release";
    WriteText(release / "a.dll", "hello");
    WriteText(release / "renovix.dll.old", "old library");
    const fs::path list = dir.path() / "KVR.S";
    WriteText(list, "previous list");
    EXPECT_EQ(3u, RunListTool("pack \"" + release.string() + "\" -o \"" + list.string() + "\""));
    EXPECT_EQ(listtest::ToBytes("previous list"), listtest::ReadBytes(list));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
        ++entries;
    // The two are the release folder and KVR.S. The iterator does not go into subfolders, so a
    // file left beside the list would make it three.
    EXPECT_EQ(2u, entries) << "a temporary file was left behind";
}

// The Windows build of the signing commands, and the manifest it writes read back by the
// library's own parser and signature check.
TEST_F(ListFilesTest, ToolSignsAndVerifies) {
    TempDir dir("ToolSigns");
    const fs::path release = dir.path() / "release";
    WriteText(release / "a.dll", "hello");
    WriteText(release / "sub\\b.txt", "b");
    const fs::path keys = dir.path() / "keys";
    // This time the list is written into the release folder itself, and the manifest must still
    // name just the two release files.
    const fs::path list = release / "KVR.S";
    const std::string keygen = "keygen -o \"" + keys.string() + "\"";
    ASSERT_EQ(0u, RunListTool(keygen));
    const Bytes secret = listtest::ReadBytes(keys / "release.key");
    EXPECT_EQ(2u, RunListTool(keygen)); // never over an existing key
    // The exit code alone would not show that the key survived, so its bytes are compared with
    // those read before the second run.
    EXPECT_EQ(secret, listtest::ReadBytes(keys / "release.key"));
    ASSERT_EQ(0u, RunListTool("pack \"" + release.string() + "\" -o \"" + list.string() +
                              "\" --sign-key \"" + (keys / "release.key").string() +
                              "\" --release 12"));

    // Signing puts the manifest next to the list, under the list's name with .sig added.
    const Bytes sig = listtest::ReadBytes(release / "KVR.S.sig");
    Manifest m;
    ASSERT_EQ(ManifestStatus::Ok, ParseManifest(sig.data(), sig.size(), m).status);
    EXPECT_EQ(12u, m.release);
    // Stops the test here on a wrong count, because the next line reads the second element.
    ASSERT_EQ(2u, m.files.size());
    EXPECT_EQ("sub\\b.txt", m.files[1].name);
    const Bytes pub = listtest::ReadBytes(keys / "release.pub");
    ReleaseKeySet keySet;
    // The last byte of the key file is left off; the text before it is the setting the parser is
    // given.
    ASSERT_TRUE(ParseReleaseKeySetting(std::string(pub.begin(), pub.end() - 1), keySet));
    // The signature covers the manifest and the digest check below ties the list to that manifest.
    // Both must hold before the list counts as signed.
    EXPECT_EQ(ReleaseCheck::Ok, CheckManifestSignature(sig.data(), sig.size(), m, keySet));
    const Bytes listBytes = listtest::ReadBytes(list);
    EXPECT_EQ(ReleaseCheck::Ok, CheckListDigest(m, listBytes.data(), listBytes.size()));

    const std::string verify =
        "verify \"" + list.string() + "\" --pub \"" + (keys / "release.pub").string() + "\"";
    EXPECT_EQ(0u, RunListTool(verify));
    // The new content has the same length as the old one, so a comparison of sizes would not
    // notice the change. The list and its signature are untouched, and verify must answer 9
    // because of the file alone.
    WriteText(release / "a.dll", "hellO");
    EXPECT_EQ(9u, RunListTool(verify));
}

// What the access list of `path` lets in: "" when it is exactly one entry, all access for
// this process's user, and takes nothing from the folder; otherwise what is wrong.
std::string OwnerOnlyProblem(const std::string& path) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
        return "no token";
    const ScopedHandle token(raw);
    // Large enough for the TOKEN_USER structure and the longest SID, which takes 68 bytes. The sid
    // pointer below points into this buffer.
    unsigned char user[256];
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, user, sizeof(user), &size))
        return "no user";
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
    PACL dacl = nullptr;
    // Owns the memory that dacl and its entries point into, so it is freed only after the last
    // look at them. The returns above the checks leave before it has been allocated.
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return "no access list read";
    std::string problem;
    ACE_HEADER* ace = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // A null access list grants everyone full access, unlike an empty one, which grants nothing.
    if (dacl == nullptr)
        problem = "null access list";
    else if (dacl->AceCount != 1 || !GetAce(dacl, 0, reinterpret_cast<void**>(&ace)) ||
             ace->AceType != ACCESS_ALLOWED_ACE_TYPE ||
             !EqualSid(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, sid)) {
        // Each entry is added as type:SID:mask for the failure message. Full access for the system
        // account would read "0:S-1-5-18:2032127".
        problem = std::to_string(dacl->AceCount) + " entries, not the user's one:";
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            ACE_HEADER* e = nullptr;
            if (!GetAce(dacl, i, reinterpret_cast<void**>(&e)))
                continue;
            char* text = nullptr;
            if (ConvertSidToStringSidA(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(e)->SidStart,
                                       &text)) {
                problem += " " + std::to_string(e->AceType) + ":" + text + ":" +
                           std::to_string(reinterpret_cast<ACCESS_ALLOWED_ACE*>(e)->Mask);
                // ConvertSidToStringSidA allocates the text with LocalAlloc, so each round of the
                // loop frees its own.
                LocalFree(text);
            }
        }
    } else if (reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask != FILE_ALL_ACCESS)
        problem = "the user's entry is not all access";
    else if (!GetSecurityDescriptorControl(sd, &control, &revision) ||
             !(control & SE_DACL_PROTECTED))
        problem = "inherits from the folder";
    LocalFree(sd);
    return problem;
}

// Wine's ntdll exports wine_get_version and the one in Windows does not. Every process has ntdll
// loaded, so its handle can be looked up without loading or releasing anything.
bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The secret key is the user's alone, by an access list of its own; when the tool could
// not make it so, it says so, and only then. Wine keeps no access list given to a file it
// creates (it reads back one made from the Unix mode: SYSTEM and the user), so there the
// tool must say so.
TEST_F(ListFilesTest, KeygenSecretIsTheOwnersAlone) {
    TempDir dir("KeygenOwnerOnly");
    const fs::path keys = dir.path() / "keys";
    std::string output;
    ASSERT_EQ(0u, RunListTool("keygen -o \"" + keys.string() + "\"", &output));
    const std::string problem = OwnerOnlyProblem((keys / "release.key").string());
    const bool said = output.find("release.key is not its owner's alone") != std::string::npos;
    // Checks both directions: a key that others can reach must be reported, and a key that is the
    // user's alone must not be.
    EXPECT_EQ(!problem.empty(), said) << problem << "\n" << output;
    // On Windows the list itself must be right. Without this, a tool that failed to restrict the
    // key but admitted it would pass.
    if (!UnderWine()) {
        EXPECT_EQ("", problem);
    }
    // The public key keeps the folder's list: anyone may read it.
    EXPECT_NE("", OwnerOnlyProblem((keys / "release.pub").string()));
}

// ---- the file system's letter case -----------------------------------------------------

struct KeyRow {
    const char* name;
    std::string a, b; // in the Western code page
    bool oneFile;
};

// The accented pair differs by 0x20 like ASCII letters (E9 and C9), but y with diaeresis differs
// by 0x60 (FF and 9F), so simple arithmetic on bytes would miss it. The sharp s literal is split
// because in "\xDFe" the e would be read as another hex digit.
const KeyRow kKeyRows[] = {
    {"AsciiCase", "Data\\A.bin", "data/a.BIN", true},
    {"AccentedLetters", "caf\xE9.dat", "CAF\xC9.DAT", true},
    {"YWithDiaeresis", "\xFF", "\x9F", true},
    {"SharpSIsNoDoubleS",
     "stra\xDF"
     "e",
     "STRASSE", false},
    {"DotlessIsNoI", "i", "\xCD", false},
    {"OtherLetters", "a", "b", false},
    {"Empty", "", "", true},
};

class PlayerKeyRows : public testing::TestWithParam<KeyRow> {};

// The key is what the file system does: two names with one key open one file.
TEST_P(PlayerKeyRows, OneKeyIsOneFile) {
    if (GetACP() != 1252)
        GTEST_SKIP() << "the rows are Western code page bytes; this system uses " << GetACP();
    const KeyRow& r = GetParam();
    EXPECT_EQ(r.oneFile, PlayerListNameKey(r.a) == PlayerListNameKey(r.b));
    // The key comparison above covers every row. Rows that are empty or contain a folder stop
    // here, because they are not plain file names that can be created directly in the test folder.
    if (r.a.empty() || r.a.find_first_of("\\/") != std::string::npos)
        return;
    const std::string dir = FreshTempDir(std::string("player-key-") + r.name);
    // If both names mean one file, the second write replaces the first and reading a gives "b". If
    // they are two files, a still holds "a".
    ASSERT_TRUE(WriteWholeFile(dir + r.a, "a"));
    ASSERT_TRUE(WriteWholeFile(dir + r.b, "b"));
    std::string got;
    ASSERT_TRUE(ReadWholeFile(dir + r.a, got));
    EXPECT_EQ(r.oneFile ? "b" : "a", got) << "the file system itself";
    RemoveTree(dir);
}

INSTANTIATE_TEST_SUITE_P(Table, PlayerKeyRows, testing::ValuesIn(kKeyRows),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
