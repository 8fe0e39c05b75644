// Local hardening, as whole passes of the core against the loopback server: names Windows
// reads as another file, a device or a stream; the new library's private folder; links
// planted where a download writes; the list's size cap and lines with empty names; blanks
// in the request target; and the bounded wait for the folder's lock. Every row checks the
// game folder, the folder beside it and the pass's own temporary folder afterwards:
// nothing changes but what the row expects, and nothing is left behind.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

#include "E2eSupport.h"
#include "FaultSupport.h"
#include "HardeningSupport.h"
#include "ProgressWindowDouble.h"
#include "ScopedHandle.h"
#include "TestFiles.h"
#include "UpdatePass.h"
#include "WindowProtocol.h"
#include "base/Ascii.h"
#include "http/Download.h"
#include "list/ListCrypt.h"
#include "pass/UpdateLock.h"
#include "progress/ProgressWindow.h"

namespace {

using harden::Changes;
using harden::LockHolder;
using harden::Snapshot;
using loopback::HttpResponse;
using loopback::Script;

constexpr char kPrefix[] = "/rel/";
constexpr char kListPath[] = "/rel/KVR.S";
constexpr char kVictimBytes[] = "outside the game folder";
const std::string kAnyDigest = "0123456789ABCDEF0123456789ABCDEF";

// A pass's view of the disk: the game folder, a folder beside it with a file that links
// may point at, and the temporary folder the pass is given.
class HardeningTest : public testing::Test {
  protected:
    void SetUp() override {
        RegisterListAlgorithms();
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/')
                c = '-';
        char temp[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, temp);
        // A link left by an earlier run is removed, never followed.
        harden::RemoveTreeNoFollow(std::string(temp) + "renovix-tests\\harden-" + name + "\\");
        root_ = FreshTempDir("harden-" + name);
        game_ = root_ + "game\\";
        outside_ = root_ + "outside\\";
        temp_ = root_ + "temp\\";
        for (const std::string& d : {game_, outside_, temp_})
            ASSERT_TRUE(CreateDirectoryA(d.c_str(), nullptr)) << d;
        ASSERT_TRUE(WriteWholeFile(Victim(), kVictimBytes));
    }
    void TearDown() override { harden::RemoveTreeNoFollow(root_); }

    std::string Victim() const { return outside_ + "victim.txt"; }

    void Before() {
        game0_ = harden::Take(game_);
        outside0_ = harden::Take(outside_);
        temp0_ = harden::Take(temp_);
    }

    PassOutcome Run(ProgressSink& progress, const std::string& baseUrl = {}) {
        harden::TempFolderOverride temp(temp_);
        const std::string url = baseUrl.empty() ? server_.Url(kPrefix) : baseUrl;
        PassContext context{game_, progress};
        context.module = library_;
        return RunUpdatePass(context, url.c_str());
    }
    PassOutcome Run() {
        ProgressWindow noWindow(nullptr);
        return Run(noWindow);
    }

    std::vector<std::string> RequestLines() const {
        std::vector<std::string> lines;
        for (const std::string& r : server_.Requests())
            lines.push_back(r.substr(0, r.find("\r\n")));
        return lines;
    }

    // The game folder changed by exactly `changes` (as Differences words them), nothing
    // beside it changed, and the temporary folder is as it was.
    void ExpectFolders(const Changes& changes) {
        EXPECT_EQ(changes, harden::Differences(game0_, harden::Take(game_)));
        EXPECT_EQ(Changes{}, harden::Differences(outside0_, harden::Take(outside_)));
        EXPECT_EQ(Changes{}, harden::Differences(temp0_, harden::Take(temp_)));
    }

    void ServeList(const std::vector<std::pair<std::string, std::string>>& entries) {
        server_.ServeFile(kListPath, e2e::EncryptList(e2e::ListText(entries)));
    }

    loopback::LoopbackServer server_;
    std::string root_, game_, outside_, temp_;
    Snapshot game0_, outside0_, temp0_;
    HMODULE library_ = nullptr; // the library's own module as the pass is told it
};

// ---- names Windows would misread --------------------------------------------------------

struct NameRow {
    const char* name;
    std::string listed;
    std::string listedFirst = {}; // another entry, before b.dat
};

// Each sits between two files that differ: a scan that refused it late would have placed
// b.dat already. Before, "con" ended the pass with 4097 after b.dat was placed, and
// "data\aux.txt" hung the update until the host was killed.
const NameRow kNameRows[] = {
    {"Con", "con"},
    {"AuxInFolder", "data\\aux.txt"},
    {"NulWithExtension", "NUL.txt"},
    {"Com1InFolder", "data\\COM1.log"},
    {"StreamOfAListedFile", "b.dat:evil"},
    {"TrailingDot", "c.dat."},
    {"TrailingBlank", "c.dat "},
    {"LibraryAfterCurrentFolder", ".\\Renovix.dll"},
    {"TempTwinOfAListedFile", "b.dat.tmp"},
    {"TempOfTheList", "KVR.S.tmp"},
    // Bytes Windows cannot hold in a name: before, the pass asked for the file and ended
    // with 4097.
    {"ControlByte", "a\x01.dat"},
    {"Star", "a*.dat"},
    {"LessThan", "a<b.dat"},
    {"Pipe", "a|b.dat"},
    {"Quote", "a\".dat"},
    {"Question", "a?.dat"},
    {"Clock", "clock$"},
    {"DoubledSeparator", "data\\\\c.dat"},
    // One file by the file system's letter case, not by ASCII's: é and É in the Western
    // code page.
    {"TempTwinBeyondAscii", "\xC9.DAT.tmp", "\xE9.dat"},
};

class NameRowTest : public HardeningTest, public testing::WithParamInterface<NameRow> {};

TEST_P(NameRowTest, RefusesTheListBeforeAnything) {
    const NameRow& row = GetParam();
    ASSERT_TRUE(CreateDirectoryA((game_ + "data").c_str(), nullptr));
    ASSERT_TRUE(WriteWholeFile(game_ + "b.dat", "old b"));
    ASSERT_TRUE(WriteWholeFile(game_ + "c.dat", "old c"));
    server_.ServeFile("/rel/b.dat", "new b");
    server_.ServeFile("/rel/c.dat", "new c");
    std::vector<std::pair<std::string, std::string>> entries = {
        {"b.dat", Md5Hex("new b")}, {row.listed, kAnyDigest}, {"c.dat", Md5Hex("new c")}};
    if (!row.listedFirst.empty())
        entries.insert(entries.begin(), {row.listedFirst, kAnyDigest});
    ServeList(entries);
    Before();
    const PassOutcome o = Run();
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(ReasonListUnreadable, o.reason);
    EXPECT_EQ(std::vector<std::string>{loopback::GetLine(kListPath)}, RequestLines());
    ExpectFolders({"added KVR.S"});
    faults::RecordRow(
        std::string("Name:") + row.name, "4100, only the list asked for",
        std::to_string(o.reason) + ", " + std::to_string(RequestLines().size()) + " request(s)", 0);
}

INSTANTIATE_TEST_SUITE_P(Table, NameRowTest, testing::ValuesIn(kNameRows),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- files told apart by what they are ----------------------------------------------------

// A listed name that reaches a file of the library's own, or the file of another listed
// name, under another spelling (a short name, another hard link) refuses the list before
// anything is written: only the list itself was asked for and placed. (Before, a hard-linked
// pair ended the pass with 4097 once the first was placed: the hashing held the second open.)
enum class Alias {
    ShortNameOfTheReleaseStore, // the release store's 8.3 name
    ShortNameOfTheLibrary,      // the library's own 8.3 name
    HardLinkToTheLibrary,       // another link to the library's file
    ShortNameOfAListedFile,     // a listed file once more by its 8.3 name
    HardLinkedPair,             // two listed names, one file
};

struct AliasRow {
    const char* name;
    Alias alias;
};

const AliasRow kAliasRows[] = {
    {"ShortNameOfTheReleaseStore", Alias::ShortNameOfTheReleaseStore},
    {"ShortNameOfTheLibrary", Alias::ShortNameOfTheLibrary},
    {"HardLinkToTheLibrary", Alias::HardLinkToTheLibrary},
    {"ShortNameOfAListedFile", Alias::ShortNameOfAListedFile},
    {"HardLinkedPair", Alias::HardLinkedPair},
};

// The 8.3 name the file system gives `name` in `dir`; empty when it gives none other.
std::string ShortNameOf(const std::string& dir, const std::string& name) {
    char shortPath[MAX_PATH] = {};
    const DWORD n = GetShortPathNameA((dir + name).c_str(), shortPath, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return {};
    const std::string path(shortPath, n);
    const std::string shortName = path.substr(path.find_last_of('\\') + 1);
    return EqualsIgnoringAsciiCase(shortName, name) ? std::string() : shortName;
}

constexpr char kLongLibrary[] = "Renovix-Library.dll";

class AliasRowTest : public HardeningTest, public testing::WithParamInterface<AliasRow> {};

TEST_P(AliasRowTest, RefusesTheListBeforeAnything) {
    const AliasRow& row = GetParam();
    ASSERT_TRUE(WriteWholeFile(game_ + "b.dat", "old b"));
    ASSERT_TRUE(WriteWholeFile(game_ + "KVR.S.release", "50\n"));
    ASSERT_TRUE(WriteWholeFile(game_ + "gamedata-large.pak", "old pak"));
    server_.ServeFile("/rel/b.dat", "new b");
    // The library of the pass: a copy in the game folder under a name longer than 8.3,
    // loaded once the names are made.
    ASSERT_TRUE(
        CopyFileA((BinDir() + "Renovix.dll").c_str(), (game_ + kLongLibrary).c_str(), FALSE));
    std::vector<std::string> listed;
    switch (row.alias) {
    case Alias::ShortNameOfTheReleaseStore:
        listed = {ShortNameOf(game_, "KVR.S.release")};
        break;
    case Alias::ShortNameOfTheLibrary:
        listed = {ShortNameOf(game_, kLongLibrary)};
        break;
    case Alias::HardLinkToTheLibrary:
        if (CreateHardLinkA((game_ + "link.dll").c_str(), (game_ + kLongLibrary).c_str(), nullptr))
            listed = {"link.dll"};
        break;
    case Alias::ShortNameOfAListedFile:
        listed = {"gamedata-large.pak", ShortNameOf(game_, "gamedata-large.pak")};
        break;
    case Alias::HardLinkedPair:
        if (CreateHardLinkA((game_ + "twin.pak").c_str(), (game_ + "gamedata-large.pak").c_str(),
                            nullptr))
            listed = {"gamedata-large.pak", "twin.pak"};
        break;
    }
    if (listed.empty() || listed.back().empty())
        GTEST_SKIP() << "this file system made no other name here: " << GetLastError();
    const HMODULE library = LoadLibraryA((game_ + kLongLibrary).c_str());
    ASSERT_NE(nullptr, library);
    library_ = library;
    std::vector<std::pair<std::string, std::string>> entries = {{"b.dat", Md5Hex("new b")}};
    for (const std::string& name : listed) {
        entries.emplace_back(name, Md5Hex("the attacker's bytes"));
        server_.ServeFile("/rel/" + name, "the attacker's bytes");
    }
    ServeList(entries);
    Before();
    const PassOutcome o = Run();
    library_ = nullptr;
    FreeLibrary(library);
    EXPECT_EQ(ReasonListUnreadable, o.reason);
    EXPECT_TRUE(o.newModulePath.empty()) << o.newModulePath;
    EXPECT_EQ(std::vector<std::string>{loopback::GetLine(kListPath)}, RequestLines());
    ExpectFolders({"added KVR.S"});
    faults::RecordRow(
        std::string("Identity:") + row.name + " (" + listed.back() + ")",
        "4100, only the list asked for",
        std::to_string(o.reason) + ", " + std::to_string(RequestLines().size()) + " request(s)", 0);
}

INSTANTIATE_TEST_SUITE_P(Table, AliasRowTest, testing::ValuesIn(kAliasRows),
                         [](const auto& i) { return std::string(i.param.name); });

// A name listed twice, in another letter case and with the other slash, is one file and
// no clash. When the second spelling has another digest it is fetched again, once the
// first download is in place: the second write never meets the first's temporary file.
struct TwiceRow {
    const char* name;
    std::string secondBody; // what the second spelling lists and is served
    std::vector<std::string> requests;
    std::string placed; // data\b.dat afterwards
};

const TwiceRow kTwiceRows[] = {
    {"SameDigest", "new b", {"GET /rel/KVR.S HTTP/1.1", "GET /rel/data/b.dat HTTP/1.1"}, "new b"},
    {"AnotherDigest",
     "newer b",
     {"GET /rel/KVR.S HTTP/1.1", "GET /rel/data/b.dat HTTP/1.1", "GET /rel/DATA/B.DAT HTTP/1.1"},
     "newer b"},
};

class TwiceRowTest : public HardeningTest, public testing::WithParamInterface<TwiceRow> {};

TEST_P(TwiceRowTest, ANameListedTwiceIsNoClash) {
    const TwiceRow& row = GetParam();
    ASSERT_TRUE(CreateDirectoryA((game_ + "data").c_str(), nullptr));
    ASSERT_TRUE(WriteWholeFile(game_ + "data\\b.dat", "old b"));
    server_.ServeFile("/rel/data/b.dat", "new b");
    server_.ServeFile("/rel/DATA/B.DAT", row.secondBody);
    ServeList({{"data\\b.dat", Md5Hex("new b")}, {"DATA/B.DAT", Md5Hex(row.secondBody)}});
    Before();
    const PassOutcome o = Run();
    EXPECT_TRUE(o.ok) << o.reason;
    EXPECT_EQ(row.requests, RequestLines());
    std::string placed;
    EXPECT_TRUE(ReadWholeFile(game_ + "data\\b.dat", placed));
    EXPECT_EQ(row.placed, placed);
    ExpectFolders({"added KVR.S", "changed data\\b.dat"});
}

INSTANTIATE_TEST_SUITE_P(Table, TwiceRowTest, testing::ValuesIn(kTwiceRows),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- what earlier passes left behind -------------------------------------------------------

// A killed pass leaves "<listed name>.tmp" files; the next pass removes those of its
// listed names before its walk, whether their files are current or not, and nothing else.
struct LeftoverRow {
    const char* name;
    std::string leftover; // planted before the pass
    bool removed;         // gone afterwards
};

const LeftoverRow kLeftoverRows[] = {
    {"OfACurrentFile", "c.dat.tmp", true},
    {"OfAnOutdatedFile", "b.dat.tmp", true},
    {"InAFolderInOtherCase", "data\\D.DAT.TMP", true},
    {"OfAnUnlistedName", "other.dat.tmp", false},
    {"AFolderOfThatName", "c.dat.tmp\\", false},
    {"OfTheListItself", "KVR.S.tmp", true}, // the list's download replaces it
};

class LeftoverRowTest : public HardeningTest, public testing::WithParamInterface<LeftoverRow> {};

TEST_P(LeftoverRowTest, OnlyThoseOfListedNamesAreRemoved) {
    const LeftoverRow& row = GetParam();
    ASSERT_TRUE(CreateDirectoryA((game_ + "data").c_str(), nullptr));
    ASSERT_TRUE(WriteWholeFile(game_ + "b.dat", "old b"));
    ASSERT_TRUE(WriteWholeFile(game_ + "c.dat", "current c"));
    ASSERT_TRUE(WriteWholeFile(game_ + "data\\d.dat", "current d"));
    if (row.leftover.back() == '\\')
        ASSERT_TRUE(CreateDirectoryA((game_ + row.leftover).c_str(), nullptr));
    else
        ASSERT_TRUE(WriteWholeFile(game_ + row.leftover, "half a body"));
    server_.ServeFile("/rel/b.dat", "new b");
    ServeList({{"b.dat", Md5Hex("new b")},
               {"c.dat", Md5Hex("current c")},
               {"data\\d.dat", Md5Hex("current d")}});
    Before();
    const PassOutcome o = Run();
    EXPECT_TRUE(o.ok) << o.reason;
    Changes changes = {"added KVR.S", "changed b.dat"};
    std::string planted = row.leftover;
    if (planted.back() == '\\')
        planted.pop_back();
    if (row.removed)
        changes.insert("removed " + planted);
    ExpectFolders(changes);
    faults::RecordRow(std::string("Leftover:") + row.name,
                      row.removed ? "removed by the next pass" : "left alone",
                      FileExists(game_ + planted) ? "still there" : "gone", 0);
}

INSTANTIATE_TEST_SUITE_P(Table, LeftoverRowTest, testing::ValuesIn(kLeftoverRows),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- the new library's copy -------------------------------------------------------------

// Cancels once the pass says it is downloading a file, so the list itself goes through.
class CancelFileDownload final : public ProgressSink {
  public:
    void SetStatus(ProgressStatus status, const char*, int, int) override {
        downloading_ = status == ProgressStatus::Downloading;
    }
    void BeginTransfer() override {}
    void ShowTransfer(int64_t, int64_t) override {}
    bool CancelRequested() override { return downloading_; }

  private:
    bool downloading_ = false;
};

enum class Serve { Whole, WrongDigest, Missing, Truncated, Cancelled };

struct CopyRow {
    const char* name;
    Serve serve;
};

const CopyRow kFailedCopyRows[] = {
    {"WrongDigest", Serve::WrongDigest},
    {"NotOnTheServer", Serve::Missing},
    {"Truncated", Serve::Truncated},
    {"Cancelled", Serve::Cancelled},
};

class FailedCopyTest : public HardeningTest, public testing::WithParamInterface<CopyRow> {};

// No path for the host, and no folder or file left in the temporary folder.
TEST_P(FailedCopyTest, LeavesNothing) {
    const std::string library = "a new library, " + std::string(64 * 1024, 'L');
    const Serve serve = GetParam().serve;
    if (serve == Serve::Truncated)
        server_.SetOverride("/rel/Renovix.dll",
                            Script().SendTruncated(loopback::OkResponse(library), 1000));
    else if (serve != Serve::Missing)
        server_.ServeFile("/rel/Renovix.dll", library);
    ServeList({{"Renovix.dll", Md5Hex(serve == Serve::WrongDigest ? "another" : library)}});
    Before();
    CancelFileDownload cancelling;
    ProgressWindow noWindow(nullptr);
    const PassOutcome o = Run(serve == Serve::Cancelled ? static_cast<ProgressSink&>(cancelling)
                                                        : static_cast<ProgressSink&>(noWindow));
    EXPECT_EQ(ReasonFileDownloadFailed, o.reason);
    EXPECT_EQ("", o.newModulePath);
    ExpectFolders({"added KVR.S"});
}

INSTANTIATE_TEST_SUITE_P(Table, FailedCopyTest, testing::ValuesIn(kFailedCopyRows),
                         [](const auto& i) { return std::string(i.param.name); });

bool IsWellKnownGroup(PSID sid) {
    for (const char* text : {"S-1-1-0", "S-1-5-11", "S-1-5-32-545", "S-1-5-4"}) {
        PSID known = nullptr;
        if (!ConvertStringSidToSidA(text, &known))
            continue;
        const bool same = EqualSid(sid, known) != FALSE;
        LocalFree(known);
        if (same)
            return true;
    }
    return false;
}

// The access list of `path` lets in nobody but named accounts: no Everyone, no Users.
std::string GroupsLetIn(const std::string& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return "no access list";
    std::string groups;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) ||
            ace->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        if (IsWellKnownGroup(sid))
            groups += "group ";
    }
    if (dacl == nullptr)
        groups = "null access list";
    LocalFree(sd);
    return groups;
}

TEST_F(HardeningTest, VerifiedCopyWaitsInAPrivateFolder) {
    const std::string library = "a new library";
    server_.ServeFile("/rel/Renovix.dll", library);
    ServeList({{"Renovix.dll", Md5Hex(library)}, {"later.dat", kAnyDigest}});
    Before();
    const PassOutcome o = Run();
    EXPECT_EQ(ReasonNewModuleDownloaded, o.reason);
    // temp\NEW<16 hex digits>\NEW.tmp
    ASSERT_EQ(temp_.size() + 3 + 16 + 1 + 7, o.newModulePath.size()) << o.newModulePath;
    EXPECT_EQ(0, o.newModulePath.compare(0, temp_.size() + 3, temp_ + "NEW"));
    const std::string folder = o.newModulePath.substr(0, temp_.size() + 3 + 16);
    EXPECT_EQ(std::string::npos, folder.find_first_not_of("0123456789abcdef", temp_.size() + 3));
    EXPECT_EQ("\\NEW.tmp", o.newModulePath.substr(folder.size()));
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(o.newModulePath, bytes));
    EXPECT_EQ(library, bytes);
    EXPECT_EQ("", GroupsLetIn(folder));
    const Snapshot temp = harden::Take(temp_);
    EXPECT_EQ((Snapshot{{folder.substr(temp_.size()), "<dir>"},
                        {o.newModulePath.substr(temp_.size()), library}}),
              temp);
    EXPECT_EQ(Changes{"added KVR.S"}, harden::Differences(game0_, harden::Take(game_)));
    EXPECT_EQ((std::vector<std::string>{loopback::GetLine(kListPath),
                                        loopback::GetLine("/rel/Renovix.dll")}),
              RequestLines());
}

// Two copies in one process: two folders, the older one left for its host.
TEST_F(HardeningTest, EachCopyGetsAFolderOfItsOwn) {
    ServeList({{"Renovix.dll", Md5Hex("first")}});
    server_.ServeFile("/rel/Renovix.dll", "first");
    const PassOutcome first = Run();
    ServeList({{"Renovix.dll", Md5Hex("second")}});
    server_.ServeFile("/rel/Renovix.dll", "second");
    const PassOutcome second = Run();
    EXPECT_EQ(ReasonNewModuleDownloaded, first.reason);
    EXPECT_EQ(ReasonNewModuleDownloaded, second.reason);
    EXPECT_NE(first.newModulePath.substr(0, first.newModulePath.rfind('\\')),
              second.newModulePath.substr(0, second.newModulePath.rfind('\\')));
    std::string a, b;
    EXPECT_TRUE(ReadWholeFile(first.newModulePath, a));
    EXPECT_TRUE(ReadWholeFile(second.newModulePath, b));
    EXPECT_EQ("first", a);
    EXPECT_EQ("second", b);
}

// ---- earlier runs' copies ------------------------------------------------------------------

// What an earlier run left in the temporary folder before a pass fetches a new library: a
// folder of the library's own making goes, anything that only looks like one stays.
enum class Leftover {
    Copy,
    DownloadTemporary,
    Empty,
    Plain, // the folder as named, with a NEW.tmp in it
    FileByThatName,
    ForeignFile,
    Subfolder,
    FolderIsALink,
    CopyIsALink,
    HeldOpen,
    CopyHeldOpen,
    OtherOwner,
};

struct EarlierRow {
    const char* name;
    Leftover leftover;
    std::string folder; // in the temporary folder
    bool removed;
    bool fresh = false;  // written just now, as a copy another host has not moved yet
    bool window = false; // a window program's folder (its program, its picture), not a copy
};

const std::string kEarlier = "NEW0123456789abcdef";
const std::string kEarlierWindow = "RenovixUI-0123456789abcdef";
constexpr uint64_t kADay100ns = 24ULL * 60 * 60 * 10000000;

// Sets an entry's times `age` (in 100 ns) into the past, the entry itself, not a link's
// target.
bool AgeEntry(const std::string& path, uint64_t age) {
    const ScopedHandle entry(
        CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const uint64_t then =
        ((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) - age;
    const FILETIME t{static_cast<DWORD>(then), static_cast<DWORD>(then >> 32)};
    return entry && SetFileTime(entry.get(), &t, &t, &t);
}

const EarlierRow kEarlierRows[] = {
    {"EarlierCopy", Leftover::Copy, kEarlier, true},
    {"KilledDownload", Leftover::DownloadTemporary, kEarlier, true},
    {"EmptyFolder", Leftover::Empty, kEarlier, true},
    // Another process's copy whose host has not moved it yet.
    {"WrittenJustNow", Leftover::Copy, kEarlier, false, true},
    {"FifteenDigits", Leftover::Plain, "NEW0123456789abcde", false},
    {"SeventeenDigits", Leftover::Plain, "NEW0123456789abcdef0", false},
    {"UpperCaseDigits", Leftover::Plain, "NEW0123456789ABCDEF", false},
    {"NotAHexDigit", Leftover::Plain, "NEW0123456789abcdeg", false},
    {"OtherPrefix", Leftover::Plain, "NEX0123456789abcdef", false},
    {"AFileByThatName", Leftover::FileByThatName, kEarlier, false},
    {"AnotherFileInside", Leftover::ForeignFile, kEarlier, false},
    {"AFolderInside", Leftover::Subfolder, kEarlier, false},
    {"FolderIsALink", Leftover::FolderIsALink, kEarlier, false},
    {"CopyIsALink", Leftover::CopyIsALink, kEarlier, false},
    {"HeldByAPassStillWriting", Leftover::HeldOpen, kEarlier, false},
    {"CopyHeldOpen", Leftover::CopyHeldOpen, kEarlier, false},
    {"OwnedBySomebodyElse", Leftover::OtherOwner, kEarlier, false},
    // What a killed host's window program leaves: the program ends with its host, but its
    // folder stays. A host still running holds its window's folder.
    {"WindowOfAKilledHost", Leftover::Copy, kEarlierWindow, true, false, true},
    {"WindowFolderEmpty", Leftover::Empty, kEarlierWindow, true, false, true},
    {"WindowMadeJustNow", Leftover::Copy, kEarlierWindow, false, true, true},
    {"WindowOfARunningHost", Leftover::HeldOpen, kEarlierWindow, false, false, true},
    {"WindowProgramRunning", Leftover::CopyHeldOpen, kEarlierWindow, false, false, true},
    {"WindowFolderWithAnotherFile", Leftover::ForeignFile, kEarlierWindow, false, false, true},
    {"WindowPrefixOtherCase", Leftover::Copy, "renovixui-0123456789abcdef", false, false, true},
};

class EarlierCopyTest : public HardeningTest, public testing::WithParamInterface<EarlierRow> {};

TEST_P(EarlierCopyTest, OnlyTheLibrarysOwnFolderGoes) {
    const EarlierRow& row = GetParam();
    const std::string folder = temp_ + row.folder;
    const std::string copy = folder + (row.window ? "\\RenovixUI.exe" : "\\NEW.tmp");
    const std::string earlierLibrary = "an earlier run's library";
    if (row.window && row.leftover != Leftover::Empty) {
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
        ASSERT_TRUE(WriteWholeFile(folder + "\\Splash.jpg", "an earlier run's picture"));
    }
    ScopedHandle held;
    if (row.leftover == Leftover::FileByThatName) {
        ASSERT_TRUE(WriteWholeFile(folder, earlierLibrary));
    } else if (row.leftover == Leftover::FolderIsALink) {
        ASSERT_TRUE(CreateDirectoryA((outside_ + "copy").c_str(), nullptr));
        ASSERT_TRUE(WriteWholeFile(outside_ + "copy\\NEW.tmp", earlierLibrary));
        if (!harden::MakeSymbolicLink(folder, outside_ + "copy", harden::LinkKind::Folder))
            GTEST_SKIP() << "no folder link here";
    } else if (!row.window || row.leftover == Leftover::Empty) {
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    }
    switch (row.leftover) {
    case Leftover::Copy:
    case Leftover::Plain:
    case Leftover::HeldOpen:
    case Leftover::CopyHeldOpen:
    case Leftover::OtherOwner:
        ASSERT_TRUE(WriteWholeFile(copy, earlierLibrary));
        break;
    case Leftover::DownloadTemporary:
        ASSERT_TRUE(WriteWholeFile(copy + ".tmp", "half a libr"));
        break;
    case Leftover::ForeignFile:
        ASSERT_TRUE(WriteWholeFile(copy, earlierLibrary));
        ASSERT_TRUE(WriteWholeFile(folder + "\\notes.txt", "somebody's notes"));
        break;
    case Leftover::Subfolder:
        ASSERT_TRUE(WriteWholeFile(copy, earlierLibrary));
        ASSERT_TRUE(CreateDirectoryA((folder + "\\sub").c_str(), nullptr));
        break;
    case Leftover::CopyIsALink:
        if (!harden::MakeSymbolicLink(copy, Victim(), harden::LinkKind::File))
            GTEST_SKIP() << "no file link here";
        // As for a download's leftover in the game folder: Wine shows a link to a file as a
        // plain file, and deleting it there deletes its target.
        if (!harden::IsReparsePoint(copy))
            GTEST_SKIP() << "a link to a file shows as a plain file here, and deleting it "
                            "deletes its target";
        break;
    case Leftover::Empty:
    case Leftover::FileByThatName:
    case Leftover::FolderIsALink:
        break;
    }
    // An earlier run's, a day old: the library leaves younger ones to their hosts.
    if (!row.fresh) {
        ASSERT_TRUE(AgeEntry(folder, kADay100ns)) << GetLastError();
    }
    if (row.leftover == Leftover::HeldOpen) {
        // As a pass that is still downloading holds its own folder.
        held.reset(CreateFileA(folder.c_str(), FILE_LIST_DIRECTORY,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        ASSERT_TRUE(held);
    } else if (row.leftover == Leftover::CopyHeldOpen) {
        held.reset(CreateFileA(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               0, nullptr));
        ASSERT_TRUE(held);
    } else if (row.leftover == Leftover::OtherOwner) {
        PSID system = nullptr;
        ASSERT_TRUE(ConvertStringSidToSidA("S-1-5-18", &system));
        const DWORD set =
            SetNamedSecurityInfoA(const_cast<char*>(folder.c_str()), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION, system, nullptr, nullptr, nullptr);
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        const bool changed =
            set == ERROR_SUCCESS &&
            GetNamedSecurityInfoA(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                  &owner, nullptr, nullptr, nullptr, &sd) == ERROR_SUCCESS &&
            owner != nullptr && EqualSid(owner, system);
        LocalFree(sd);
        LocalFree(system);
        if (!changed)
            GTEST_SKIP() << "the folder's owner cannot be changed here: " << set;
    }

    const std::string library = "a new library";
    server_.ServeFile("/rel/Renovix.dll", library);
    ServeList({{"Renovix.dll", Md5Hex(library)}});
    Before();
    const PassOutcome o = Run();
    held.reset();
    ASSERT_EQ(ReasonNewModuleDownloaded, o.reason);

    // The temporary folder afterwards: what was there, less the earlier folder if it went,
    // and the new copy's folder.
    Snapshot expected = temp0_;
    if (row.removed)
        for (auto i = expected.begin(); i != expected.end();)
            i = i->first.compare(0, row.folder.size(), row.folder) == 0 ? expected.erase(i)
                                                                        : std::next(i);
    const std::string fresh = o.newModulePath.substr(temp_.size());
    expected[fresh.substr(0, fresh.rfind('\\'))] = "<dir>";
    expected[fresh] = library;
    const Snapshot after = harden::Take(temp_);
    EXPECT_EQ(expected, after);
    EXPECT_EQ(Changes{}, harden::Differences(outside0_, harden::Take(outside_)));
    std::string victim;
    EXPECT_TRUE(ReadWholeFile(Victim(), victim));
    EXPECT_EQ(kVictimBytes, victim);
    faults::RecordRow(std::string("Earlier:") + row.name, row.removed ? "removed" : "left alone",
                      after.count(row.folder) ? "left alone" : "removed", 0);
}

INSTANTIATE_TEST_SUITE_P(Table, EarlierCopyTest, testing::ValuesIn(kEarlierRows),
                         [](const auto& i) { return std::string(i.param.name); });

// A list URL that cannot form the file's address: nothing is made in the temporary folder.
TEST_F(HardeningTest, CopyWithAnUnusableUrlMakesNothing) {
    const std::string host = server_.Url("");
    const std::string path = "/" + std::string(255 - host.size() - 1, 'p');
    ASSERT_EQ(255u, (host + path).size());
    server_.ServeFile(path + "/KVR.S",
                      e2e::EncryptList(e2e::ListText({{"Renovix.dll", kAnyDigest}})));
    Before();
    ProgressWindow noWindow(nullptr);
    const PassOutcome o = Run(noWindow, host + path);
    EXPECT_EQ(ReasonFileUrlInvalid, o.reason);
    EXPECT_EQ("", o.newModulePath);
    ExpectFolders({"added KVR.S"});
}

// Another name for the library's own file is the library: it is never written over, and
// the copy goes to the private folder like any other. The library here is a copy loaded
// from the game folder into this process.

// ---- links where a download writes -------------------------------------------------------

enum class Plant {
    FolderLink,
    NestedFolderLink,
    FileLink,
    TempFileLink,
    TempHardLink,
    ListTempHardLink
};

struct LinkRow {
    const char* name;
    Plant plant;
    std::string listed; // besides b.dat, listed first
};

const LinkRow kLinkRows[] = {
    {"FolderIsALink", Plant::FolderLink, "data\\x.dat"},
    {"FolderBelowIsALink", Plant::NestedFolderLink, "sub\\deep\\x.dat"},
    {"TargetIsALink", Plant::FileLink, "x.dat"},
    {"TemporaryFileIsALink", Plant::TempFileLink, "x.dat"},
    {"TemporaryFileIsAHardLink", Plant::TempHardLink, "x.dat"},
    {"ListTemporaryFileIsAHardLink", Plant::ListTempHardLink, "x.dat"},
};

class LinkRowTest : public HardeningTest, public testing::WithParamInterface<LinkRow> {};

TEST_P(LinkRowTest, NothingIsWrittenThroughIt) {
    const LinkRow& row = GetParam();
    using harden::LinkKind;
    bool made = false;
    std::string link;
    switch (row.plant) {
    case Plant::FolderLink:
        link = game_ + "data";
        made = harden::MakeSymbolicLink(link, outside_.substr(0, outside_.size() - 1),
                                        LinkKind::Folder);
        break;
    case Plant::NestedFolderLink:
        ASSERT_TRUE(CreateDirectoryA((game_ + "sub").c_str(), nullptr));
        link = game_ + "sub\\deep";
        made = harden::MakeSymbolicLink(link, outside_.substr(0, outside_.size() - 1),
                                        LinkKind::Folder);
        break;
    case Plant::FileLink:
        link = game_ + "x.dat";
        made = harden::MakeSymbolicLink(link, Victim(), LinkKind::File);
        break;
    case Plant::TempFileLink:
        link = game_ + "x.dat.tmp";
        made = harden::MakeSymbolicLink(link, Victim(), LinkKind::File);
        break;
    case Plant::TempHardLink:
        link = game_ + "x.dat.tmp";
        made = CreateHardLinkA(link.c_str(), Victim().c_str(), nullptr) != FALSE;
        break;
    case Plant::ListTempHardLink:
        link = game_ + "KVR.S.tmp";
        made = CreateHardLinkA(link.c_str(), Victim().c_str(), nullptr) != FALSE;
        break;
    }
    if (!made)
        GTEST_SKIP() << "this platform made no link at " << link;
    // Wine shows a link to a folder as a reparse point, and a link to a file as a plain
    // file: only what shows as a link can be refused; the rest must not be written through.
    const bool shownAsLink = harden::IsReparsePoint(link);
    const bool folderRow = row.plant == Plant::FolderLink || row.plant == Plant::NestedFolderLink;
    if (folderRow) {
        ASSERT_TRUE(shownAsLink) << "a link to a folder that does not show as one";
    }
    const bool refused = folderRow || (row.plant == Plant::FileLink && shownAsLink);
    // A link that shows as a plain file cannot be told from a killed run's leftover, which
    // the download deletes; Wine's delete then removes the link's target, not the link.
    if (row.plant == Plant::TempFileLink && !shownAsLink)
        GTEST_SKIP() << "a link to a file shows as a plain file here, and deleting it deletes "
                        "its target";

    ASSERT_TRUE(WriteWholeFile(game_ + "b.dat", "old b"));
    server_.ServeFile("/rel/b.dat", "new b");
    server_.ServeFile(e2e::UrlPath(kPrefix, row.listed), "new x");
    ServeList({{"b.dat", Md5Hex("new b")}, {row.listed, Md5Hex("new x")}});
    Before();
    const PassOutcome o = Run();

    std::vector<std::string> requests = {loopback::GetLine(kListPath),
                                         loopback::GetLine("/rel/b.dat")};
    Changes changes = {"added KVR.S", "changed b.dat"};
    if (refused) {
        EXPECT_EQ(ReasonFileDownloadFailed, o.reason);
    } else {
        EXPECT_TRUE(o.ok) << o.reason;
        requests.push_back(loopback::GetLine(e2e::UrlPath(kPrefix, row.listed)));
        std::string bytes;
        EXPECT_TRUE(ReadWholeFile(game_ + row.listed, bytes));
        EXPECT_EQ("new x", bytes);
        EXPECT_FALSE(harden::IsReparsePoint(game_ + row.listed));
        if (row.plant == Plant::FileLink) {
            changes.insert("changed x.dat"); // the link replaced, not written through
        } else {
            changes.insert("added x.dat");
            changes.insert("removed " + link.substr(game_.size()));
        }
    }
    std::vector<std::string> lines = RequestLines();
    if (lines.size() > 1 && requests.size() > 1) {
        std::sort(lines.begin() + 1, lines.end()); // the files on several connections
        std::sort(requests.begin() + 1, requests.end());
    }
    EXPECT_EQ(requests, lines);
    std::string victim;
    EXPECT_TRUE(ReadWholeFile(Victim(), victim));
    EXPECT_EQ(kVictimBytes, victim);
    ExpectFolders(changes);
    faults::RecordRow(
        std::string("Link:") + row.name,
        "nothing written through; refused (4097) where it shows as a link",
        std::string(shownAsLink ? "shown as a link, " : "shown as a plain file, ") +
            (o.ok ? "placed, the link not written through" : std::to_string(o.reason)),
        0);
}

INSTANTIATE_TEST_SUITE_P(Table, LinkRowTest, testing::ValuesIn(kLinkRows),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- bounds ------------------------------------------------------------------------------

constexpr size_t kListCap = 64u * 1024 * 1024;

TEST_F(HardeningTest, ListLongerThanTheCapIsNotRead) {
    server_.ServeFile(kListPath, std::string(kListCap + 1, '\0'));
    Before();
    const PassOutcome o = Run();
    EXPECT_EQ(ReasonListDownloadFailed, o.reason);
    EXPECT_EQ(std::vector<std::string>{loopback::GetLine(kListPath)}, RequestLines());
    ExpectFolders({}); // no list, no KVR.S.tmp
}

// At the cap the list is read: a short list padded after its end marker.
TEST_F(HardeningTest, ListAtTheCapIsRead) {
    server_.ServeFile("/rel/b.dat", "new b");
    std::string text = e2e::ListText({{"b.dat", Md5Hex("new b")}});
    text += std::string(kListCap - kListIvSize - text.size(), 'x');
    server_.ServeFile(kListPath, e2e::EncryptList(text));
    Before();
    const PassOutcome o = Run();
    EXPECT_TRUE(o.ok) << o.reason;
    ExpectFolders({"added KVR.S", "added b.dat"});
}

// The cap is the list's: a listed file may be longer.
TEST_F(HardeningTest, FilesAreNotCapped) {
    const std::string big(kListCap + 1, 'b');
    server_.ServeFile("/rel/big.dat", big);
    ServeList({{"big.dat", Md5Hex(big)}});
    Before();
    const PassOutcome o = Run();
    EXPECT_TRUE(o.ok) << o.reason;
    ExpectFolders({"added KVR.S", "added big.dat"});
}

// Lines with an empty name are no entries: the pass never asks for the folder itself.
TEST_F(HardeningTest, EmptyLinesAskForNothing) {
    server_.ServeFile("/rel/b.dat", "new b");
    server_.ServeFile("/rel/c.dat", "new c");
    server_.ServeFile(kListPath,
                      e2e::EncryptList("b.dat," + Md5Hex("new b") + "\n\n\n,ffff\nc.dat," +
                                       Md5Hex("new c") + "\n\r\n\r\n"));
    Before();
    const PassOutcome o = Run();
    EXPECT_TRUE(o.ok) << o.reason;
    std::vector<std::string> lines = RequestLines();
    if (lines.size() > 1)
        std::sort(lines.begin() + 1, lines.end()); // the files on several connections
    EXPECT_EQ(
        (std::vector<std::string>{loopback::GetLine(kListPath), loopback::GetLine("/rel/b.dat"),
                                  loopback::GetLine("/rel/c.dat")}),
        lines);
    ExpectFolders({"added KVR.S", "added b.dat", "added c.dat"});
}

// ---- the request target ------------------------------------------------------------------

struct TargetRow {
    const char* name;
    std::string pathAndQuery; // after the host
    std::string target;       // in the request line
};

const TargetRow kTargetRows[] = {
    {"RequestLineInTheQuery", "/a?b HTTP/1.0 x", "/a?b%20HTTP/1.0%20x"},
    // The platform's URL code encodes the path's blanks itself, not the query's.
    {"BlanksInPathAndQuery", "/a b?c d", "/a%20b?c%20d"},
};

class RequestTargetTest : public HardeningTest, public testing::WithParamInterface<TargetRow> {};

std::string RequestFor(const std::string& target) {
    return "GET " + target +
           " HTTP/1.1\r\n"
           "Host:127.0.0.1\r\n"
           "Accept:*/*\r\n"
           "User-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
           "Connection:Keep-Alive\r\n"
           "\r\n";
}

// Listed names as the pass asks for them: the server gets exactly the listed name back
// when it decodes the target. Before, "c%41.bin" went as it stands and a server read it
// as cA.bin; "a#1.bin" asked for "a".
struct ListedTargetRow {
    const char* name;
    std::string listed;
    std::string target; // below /rel/
};

const ListedTargetRow kListedTargetRows[] = {
    {"EscapeLookalike", "c%41.bin", "c%2541.bin"},
    {"Fragment", "a#1.bin", "a%231.bin"},
    {"Blanks", "my file .bin", "my%20file%20.bin"},
    {"HighByte", "caf\xE9.bin", "caf%E9.bin"},
    {"Brackets", "[x]{y}^`.bin", "%5Bx%5D%7By%7D%5E%60.bin"},
    {"InAFolder", "data\\a;b=c+d.bin", "data/a;b=c+d.bin"},
};

class ListedTargetTest : public HardeningTest,
                         public testing::WithParamInterface<ListedTargetRow> {};

TEST_P(ListedTargetTest, AsksForExactlyTheListedName) {
    const ListedTargetRow& row = GetParam();
    ASSERT_TRUE(CreateDirectoryA((game_ + "data").c_str(), nullptr));
    server_.ServeFile(kPrefix + row.target, "body");
    ServeList({{row.listed, Md5Hex("body")}});
    Before();
    const PassOutcome o = Run();
    EXPECT_TRUE(o.ok) << o.reason;
    EXPECT_EQ((std::vector<std::string>{RequestFor(kListPath), RequestFor(kPrefix + row.target)}),
              server_.Requests());
    ExpectFolders({"added KVR.S", "added " + row.listed});
    faults::RecordRow(std::string("Name:Target:") + row.name, "asked for " + row.target,
                      RequestLines().size() == 2 ? RequestLines()[1] : "no request", 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ListedTargetTest, testing::ValuesIn(kListedTargetRows),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_P(RequestTargetTest, BlanksAreEncoded) {
    const TargetRow& row = GetParam();
    ProgressWindow noWindow(nullptr);
    const std::string target = game_ + "file.bin";
    EXPECT_EQ(DownloadResult::Failed, DownloadFile(server_.Url(row.pathAndQuery).c_str(),
                                                   target.c_str(), nullptr, noWindow));
    const std::string expected = "GET " + row.target +
                                 " HTTP/1.1\r\n"
                                 "Host:127.0.0.1\r\n"
                                 "Accept:*/*\r\n"
                                 "User-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
                                 "Connection:Keep-Alive\r\n"
                                 "\r\n";
    EXPECT_EQ(std::vector<std::string>{expected}, server_.Requests());
}

INSTANTIATE_TEST_SUITE_P(Table, RequestTargetTest, testing::ValuesIn(kTargetRows),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- the folder's lock -------------------------------------------------------------------

enum class Holder { None, Forever, ReleasesOnceWaiting, AbandonsOnceWaiting, NameTaken };

struct LockRow {
    const char* name;
    Holder holder;
    bool acquired;
    std::vector<std::string> statuses;
};

const LockRow kLockRows[] = {
    {"Free", Holder::None, true, {}},
    {"HeldThroughTheWait", Holder::Forever, false, {"Waiting"}},
    {"ReleasedWhileWaiting", Holder::ReleasesOnceWaiting, true, {"Waiting"}},
    {"AbandonedWhileWaiting", Holder::AbandonsOnceWaiting, true, {"Waiting"}},
    // Not a mutex under that name: there is no lock, and no waiting for one either.
    {"NameTakenByAnEvent", Holder::NameTaken, false, {}},
};

constexpr DWORD kShortWaitMs = 1500; // the wait of the row that runs out
constexpr DWORD kLongWaitMs = 60000; // rows that end their wait themselves
constexpr DWORD kWaitingSeenWithinMs = 30000;

class LockRowTest : public HardeningTest, public testing::WithParamInterface<LockRow> {};

TEST_P(LockRowTest, WaitsInItsOwnWindow) {
    const LockRow& row = GetParam();
    window_double::ProgressWindowDouble window;
    std::unique_ptr<LockHolder> holder;
    HANDLE squatter = nullptr;
    if (row.holder == Holder::NameTaken) {
        squatter = CreateEventA(nullptr, TRUE, FALSE, UpdateLock::NameFor(game_).c_str());
        ASSERT_NE(nullptr, squatter);
    } else if (row.holder != Holder::None) {
        holder = std::make_unique<LockHolder>(game_);
        ASSERT_TRUE(holder->Held());
    }
    // Ends the holder's hold once the waiting status is up.
    std::thread ender;
    if (row.holder == Holder::ReleasesOnceWaiting || row.holder == Holder::AbandonsOnceWaiting) {
        ender = std::thread([&] {
            const DWORD start = GetTickCount();
            while (window.Texts(IDC_STATUS).empty() &&
                   GetTickCount() - start < kWaitingSeenWithinMs)
                Sleep(10);
            holder->Stop(row.holder == Holder::ReleasesOnceWaiting ? LockHolder::End::Release
                                                                   : LockHolder::End::Abandon);
        });
    }
    bool acquired = false;
    {
        UpdateLock lock(game_);
        acquired = WaitForUpdateLock(lock, window,
                                     row.holder == Holder::Forever ? kShortWaitMs : kLongWaitMs);
        if (ender.joinable())
            ender.join();
        // Held means held: another lock of the same folder cannot have it now.
        if (acquired) {
            UpdateLock second(game_);
            std::thread other([&] { EXPECT_FALSE(second.Acquire(0)); });
            other.join();
        }
    }
    if (squatter != nullptr)
        CloseHandle(squatter);
    EXPECT_EQ(row.acquired, acquired);
    EXPECT_EQ(row.statuses, window.Texts(IDC_STATUS));
}

INSTANTIATE_TEST_SUITE_P(Table, LockRowTest, testing::ValuesIn(kLockRows),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
