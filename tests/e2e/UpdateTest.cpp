// Whole update passes of the library's core in the test process, the window double standing
// in for the window, against the loopback server: results, failure reasons, what the
// exports keep, the requests made and every file's final bytes. What needs the real library
// and the real window (cancel, what the window shows, the new-module buffer) is in
// WindowUpdateTest.cpp.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>

#include "E2eSupport.h"
#include "TestFiles.h"

namespace {

using e2e::Files;
using e2e::Listed;
using Digest = Listed::Digest;

// Checks the updater from the outside: a test serves a release, makes a game folder, runs
// StartUpdate on it, and then looks at the return value, the stored reason, the server's request
// log and the files on disk. Most of the cases are rows of tables that feed parameterised tests,
// so a new case is usually a new row. The server and the folder belong to one test and are torn
// down with it, and the release has to be served before the pass that reads it.
constexpr char kPrefix[] = "/rel/";

// These stand above the tables that copy them, because objects in one file that are initialised at
// run time are set up in order of definition.
const std::string kOld = "old bytes";
const std::string kNew = "new bytes, a little longer";
// A request count for a file after one that failed: it may have been asked for on another
// connection before the failure was known (it is never placed).
constexpr size_t kMaybeOnce = static_cast<size_t>(-1);

// One row of the pass table, built by name so that each row reads as what it is.
struct PassCase {
    // One file's expected bytes at the end; nullopt: it must not exist.
    using Expected = std::vector<std::pair<std::string, std::optional<std::string>>>;
    using Counts = std::vector<std::pair<std::string, size_t>>;

    // Keeps the pointer and not a copy, so the name has to outlive the table; the rows pass string
    // literals.
    explicit PassCase(const char* n) : name(n) {}
    // The files in the game folder before the first pass. Like the other setters it returns the
    // row itself, so that calls chain; the finished row is then copied into the table.
    PassCase& Local(Files f) {
        local = std::move(f);
        return *this;
    }
    PassCase& Serves(Files f) {
        served = std::move(f);
        return *this;
    }
    PassCase& Lists(std::vector<Listed> l) {
        listed = std::move(l);
        return *this;
    }
    // The test then serves nothing at all, neither the list nor any file.
    PassCase& NoListServed() {
        serveList = false;
        return *this;
    }
    PassCase& Passes(int n) {
        passes = n;
        return *this;
    }
    // Sets the result and the reason together, so a row can't expect a failure and still keep
    // ReasonNone.
    PassCase& Fails(RenovixFailReason r) {
        ok = false;
        reason = r;
        return *this;
    }
    // Only the files named here are checked; another file left in the folder goes unnoticed unless
    // its name contains ".tmp".
    PassCase& After(Expected e) {
        after = std::move(e);
        return *this;
    }
    // Requests for a path over all passes, where it matters.
    PassCase& Requests(Counts c) {
        requests = std::move(c);
        return *this;
    }
    // Adds one folder per call, where the setters that take a list replace what was set before.
    PassCase& NoDirectory(std::string d) {
        absentDirs.push_back(std::move(d));
        return *this;
    }

    const char* name;
    Files local, served;
    std::vector<Listed> listed;
    // The defaults describe a single successful pass over a served list, so a row states only what
    // differs from that.
    bool serveList = true;
    int passes = 1;
    bool ok = true;
    RenovixFailReason reason = ReasonNone;
    Expected after;
    Counts requests;
    std::vector<std::string> absentDirs;
};

// Listed names use backslashes and request paths use slashes: "sub\\b.dat" is counted as
// "/rel/sub/b.dat". In FolderPartIsAFile, a.dat is placed first, blocker\x.dat is given up without
// a request because its folder can't be made, and c.dat may be requested once but must not appear
// on disk.
const PassCase kPassCases[] = {
    PassCase("AllCurrent")
        .Local({{"a.dat", kNew}, {"sub\\b.dat", "bee"}})
        .Serves({{"a.dat", kNew}, {"sub\\b.dat", "bee"}})
        .Lists({{"a.dat"}, {"sub\\b.dat"}})
        .After({{"a.dat", kNew}, {"sub\\b.dat", "bee"}})
        .Requests({{"/rel/a.dat", 0}, {"/rel/sub/b.dat", 0}}),
    PassCase("MissingFile")
        .Serves({{"a.dat", kNew}})
        .Lists({{"a.dat"}})
        .After({{"a.dat", kNew}})
        .Requests({{"/rel/a.dat", 1}}),
    PassCase("DifferingFileInSubdirectory")
        .Local({{"sub\\deep\\b.dat", kOld}})
        .Serves({{"sub\\deep\\b.dat", kNew}})
        .Lists({{"sub\\deep\\b.dat"}})
        .After({{"sub\\deep\\b.dat", kNew}}),
    PassCase("LowerCaseDigestMatches")
        .Local({{"a.dat", kNew}})
        .Serves({{"a.dat", kNew}})
        .Lists({{"a.dat", Digest::ServedLower}})
        .After({{"a.dat", kNew}})
        .Requests({{"/rel/a.dat", 0}}),
    PassCase("EmptyDigestFetchedEveryPass")
        .Local({{"a.dat", kNew}})
        .Serves({{"a.dat", kNew}})
        .Lists({{"a.dat", Digest::Literal, ""}})
        .Passes(2)
        .After({{"a.dat", kNew}})
        .Requests({{"/rel/a.dat", 2}}),
    // A release that adds folders: each is made, one part after another.
    PassCase("MissingSubdirectoriesAreCreated")
        .Local({{"a.dat", kOld}})
        .Serves({{"a.dat", kNew}, {"nodir\\x.dat", kNew}, {"new\\deep\\y.dat", "why"}})
        .Lists({{"a.dat"}, {"nodir\\x.dat"}, {"new\\deep\\y.dat"}})
        .After({{"a.dat", kNew}, {"nodir\\x.dat", kNew}, {"new\\deep\\y.dat", "why"}}),
    // The folders made for a file that does not come go again.
    PassCase("FoldersOfAFailedFileAreRemoved")
        .Serves({{"a.dat", kNew}})
        .Lists({{"a.dat"}, {"gone\\deep\\x.dat", Digest::Literal, Md5Hex("x")}})
        .Fails(ReasonFileDownloadFailed)
        .After({{"a.dat", kNew}})
        .NoDirectory("gone"),
    // A file where the folder should be is left alone, and nothing after it is placed.
    PassCase("FolderPartIsAFile")
        .Local({{"a.dat", kOld}, {"blocker", kOld}})
        .Serves({{"a.dat", kNew}, {"blocker\\x.dat", kNew}, {"c.dat", kNew}})
        .Lists({{"a.dat"}, {"blocker\\x.dat"}, {"c.dat"}})
        .Fails(ReasonFileDownloadFailed)
        .After({{"a.dat", kNew}, {"blocker", kOld}, {"c.dat", std::nullopt}})
        .Requests({{"/rel/blocker/x.dat", 0}, {"/rel/c.dat", kMaybeOnce}}),
    PassCase("ServedFileDoesNotMatchItsDigest")
        .Local({{"a.dat", kOld}})
        .Serves({{"a.dat", "<html>proxy error</html>"}})
        .Lists({{"a.dat", Digest::Literal, "00112233445566778899AABBCCDDEEFF"}})
        .Fails(ReasonFileDownloadFailed)
        .After({{"a.dat", kOld}}),
    PassCase("ListMissingOnServer")
        .Local({{"a.dat", kOld}})
        .NoListServed()
        .Fails(ReasonListDownloadFailed)
        .After({{"a.dat", kOld}}),
};

class PassTest : public testing::TestWithParam<PassCase> {};

// Runs one row: its passes all use the same updater, folder and server, and the checks look at the
// state after the last of them.
TEST_P(PassTest, BringsFolderInLine) {
    const PassCase& c = GetParam();
    loopback::LoopbackServer server;
    if (c.serveList)
        e2e::ServeRelease(server, kPrefix, c.served, c.listed);
    const TempDir game = e2e::MakeGameFolder(c.name, c.local);
    const std::string& dir = game.str();
    e2e::InProcessUpdater updater(dir);
    bool ok = false;
    // Only the last pass's result is kept, while the request counts below add up over all passes.
    for (int i = 0; i < c.passes; ++i)
        ok = updater.StartUpdate(server.Url(kPrefix));
    EXPECT_EQ(c.ok, ok);
    EXPECT_EQ(static_cast<unsigned>(c.reason), updater.Reason());
    for (const auto& [name, bytes] : c.after) {
        std::string actual;
        const bool exists = ReadWholeFile(dir + name, actual);
        EXPECT_EQ(bytes.has_value(), exists) << name;
        // A file that is wrongly there or wrongly missing has already been reported by the check
        // above, so bytes are compared only when there are two sides to compare.
        if (bytes && exists) {
            EXPECT_EQ(*bytes, actual) << name;
        }
    }
    for (const std::string& d : c.absentDirs)
        EXPECT_FALSE(FileExists(dir + d)) << d;
    for (const auto& [path, count] : c.requests) {
        // kMaybeOnce is a marker and not a count: it accepts zero or one request, but not two.
        if (count == kMaybeOnce) {
            EXPECT_GE(1u, e2e::RequestsFor(server, path)) << path;
        } else {
            EXPECT_EQ(count, e2e::RequestsFor(server, path)) << path;
        }
    }
    // Holds for failed passes too: no name in the folder may contain ".tmp" once the passes are
    // over.
    for (const std::string& f : ListFiles(dir))
        EXPECT_EQ(std::string::npos, f.find(".tmp")) << f;
}

// The row's name becomes part of the test's name, so it has to be unique in its table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, PassTest, testing::ValuesIn(kPassCases),
                         [](const auto& i) { return std::string(i.param.name); });

std::string BuiltLibraryBytes() {
    std::string bytes;
    ReadWholeFile(BinDir() + "Renovix.dll", bytes);
    return bytes;
}

// True for a path in the user's temporary folder whose file name begins with "NEW". The length is
// tested first, since compare throws when its start lies past the end of the string. With a folder
// of "C:\T\" the prefix is looked for at index 5. The folder is matched without regard to case,
// the prefix exactly.
bool StartsWithNewInTempFolder(const std::string& path) {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string folder = temp;
    return path.size() > folder.size() + 3 && _strnicmp(path.c_str(), temp, folder.size()) == 0 &&
           path.compare(folder.size(), 3, "NEW") == 0;
}

struct LibraryNameCase {
    const char* name;
    std::string listedName;
    bool isLibrary; // taken for a new copy of the library
};

// The rows fix the rule for names: case doesn't matter, characters after the library's name don't
// matter, but a folder in front makes it an ordinary file.
const LibraryNameCase kLibraryNameCases[] = {
    {"Capitals", "RENOVIX.DLL", true},
    {"WithCharactersAfter", "renovix.dll.next", true},
    {"MixedCase", "ReNoViX.dLl", true},
    {"InSubdirectory", "sub\\Renovix.dll", false},
};

class LibraryNameTest : public testing::TestWithParam<LibraryNameCase> {};

// Lists a second file, later.dat, after the library, so that the request log shows whether the
// pass went on past the new copy.
TEST_P(LibraryNameTest, NewCopyGoesToTemporaryFileNotOverTheLibrary) {
    const LibraryNameCase& c = GetParam();
    loopback::LoopbackServer server;
    const std::string newLibrary = "a new library " + std::string(c.name);
    e2e::ServeRelease(server, kPrefix, {{c.listedName, newLibrary}, {"later.dat", kNew}},
                      {{c.listedName}, {"later.dat"}});
    const TempDir game = e2e::MakeGameFolder(std::string("libname-") + c.name, {{"sub\\x", ""}});
    const std::string& dir = game.str();
    e2e::InProcessUpdater updater(dir);
    const bool ok = updater.StartUpdate(server.Url(kPrefix));
    std::string own;
    ReadWholeFile(dir + "Renovix.dll", own);
    // Checked for every row: the library in the game folder must still hold the bytes of the built
    // one, whichever way the listed name was taken.
    EXPECT_EQ(BuiltLibraryBytes(), own);
    const std::string path = updater.Outcome().newModulePath;
    if (c.isLibrary) {
        // A new copy that arrived whole still makes StartUpdate return false. The reason tells
        // this apart from a real failure, and the path says where the copy is.
        EXPECT_FALSE(ok);
        EXPECT_EQ(static_cast<unsigned>(ReasonNewModuleDownloaded), updater.FailReason());
        EXPECT_EQ(path, updater.NewModulePath());
        EXPECT_TRUE(StartsWithNewInTempFolder(path)) << path;
        std::string bytes;
        EXPECT_TRUE(ReadWholeFile(path, bytes));
        EXPECT_EQ(newLibrary, bytes);
        EXPECT_EQ(0u, e2e::RequestsFor(server, "/rel/later.dat")); // the pass stopped there
        // The copy lies outside the game folder, so removing that folder would not remove it.
        DeleteFileA(path.c_str());
    } else {
        // For sub\Renovix.dll the pass succeeds, gives no module path and places the file under
        // its listed name.
        EXPECT_TRUE(ok);
        EXPECT_EQ("", path);
        std::string bytes;
        EXPECT_TRUE(ReadWholeFile(dir + c.listedName, bytes));
        EXPECT_EQ(newLibrary, bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LibraryNameTest, testing::ValuesIn(kLibraryNameCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The listed digest belongs to a different text than the one served, as after a download cut
// short. The pass must end with the ordinary download failure and not with
// ReasonNewModuleDownloaded.
TEST(NewModuleTest, DamagedCopyIsNeverOfferedForInstall) {
    loopback::LoopbackServer server;
    e2e::ServeRelease(server, kPrefix, {{"Renovix.dll", "truncated libr"}},
                      {{"Renovix.dll", Digest::Literal, Md5Hex("the whole library")}});
    const TempDir game = e2e::MakeGameFolder("newmodule-damaged", {});
    e2e::InProcessUpdater updater(game.str());
    EXPECT_FALSE(updater.StartUpdate(server.Url(kPrefix)));
    EXPECT_EQ(static_cast<unsigned>(ReasonFileDownloadFailed), updater.FailReason());
    EXPECT_EQ("", updater.Outcome().newModulePath); // a path is given only for a verified copy
    EXPECT_EQ("", updater.NewModulePath());
}

struct BaseUrlCase {
    const char* name;
    std::string suffix;   // appended to http://127.0.0.1:port
    std::string listPath; // the request path the list is fetched from
};

// The first two rows expect the same list path, so a slash is added only where the base URL lacks
// one.
const BaseUrlCase kBaseUrlCases[] = {
    {"TrailingSlash", "/rel/", "/rel/KVR.S"},
    {"NoTrailingSlash", "/rel", "/rel/KVR.S"},
    {"RootOnly", "", "/KVR.S"},
};

class BaseUrlTest : public testing::TestWithParam<BaseUrlCase> {};

TEST_P(BaseUrlTest, ListUrlGetsExactlyOneSlash) {
    const BaseUrlCase& c = GetParam();
    loopback::LoopbackServer server;
    // Cuts off "KVR.S", five characters, to get the folder the release is served from:
    // "/rel/KVR.S" gives "/rel/" and "/KVR.S" gives "/".
    const std::string prefix = c.listPath.substr(0, c.listPath.size() - 5);
    e2e::ServeRelease(server, prefix, {{"a.dat", kNew}}, {{"a.dat"}});
    const TempDir game = e2e::MakeGameFolder(std::string("baseurl-") + c.name, {});
    e2e::InProcessUpdater updater(game.str());
    EXPECT_TRUE(updater.StartUpdate(server.Url("") + c.suffix));
    EXPECT_EQ(1u, e2e::RequestsFor(server, c.listPath));
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(game / "a.dat", bytes));
    EXPECT_EQ(kNew, bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, BaseUrlTest, testing::ValuesIn(kBaseUrlCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(BaseUrlTest, TrailingBackslashStillGetsASlash) {
    loopback::LoopbackServer server;
    const TempDir game = e2e::MakeGameFolder("baseurl-backslash", {});
    e2e::InProcessUpdater updater(game.str());
    // The result is not checked, because nothing is served here; the test is about the address
    // that was asked for.
    updater.StartUpdate(server.Url("/rel\\"));
    const auto requests = server.Requests();
    // An assertion that ends the test, since requests[0] is read next.
    ASSERT_EQ(1u, requests.size());
    // The list name follows a "/" after the backslash, whatever the URL canonicaliser
    // makes of the backslash itself.
    const std::string line = requests[0].substr(0, requests[0].find("\r\n"));
    EXPECT_NE(std::string::npos, line.find("/KVR.S HTTP/1.1")) << line;
    EXPECT_EQ(std::string::npos, line.find("\\KVR.S")) << line;
}

TEST(BaseUrlTest, EmptyBaseUrlFailsTheListDownload) {
    const TempDir game = e2e::MakeGameFolder("baseurl-empty", {});
    e2e::InProcessUpdater updater(game.str());
    EXPECT_FALSE(updater.StartUpdate(""));
    EXPECT_EQ(static_cast<unsigned>(ReasonListDownloadFailed), updater.FailReason());
}

// A base URL that names another scheme is refused before anything is requested, even with
// a plain HTTP server listening on the port it names.
struct ForeignSchemeCase {
    const char* name;
    const char* scheme;
};

const ForeignSchemeCase kForeignSchemeCases[] = {
    {"Https", "https"},
    {"HttpsInCapitals", "HTTPS"},
    {"Ftp", "ftp"},
};

class ForeignSchemeTest : public testing::TestWithParam<ForeignSchemeCase> {};

TEST_P(ForeignSchemeTest, NothingIsRequested) {
    loopback::LoopbackServer server;
    e2e::ServeRelease(server, kPrefix, {{"a.dat", kNew}}, {{"a.dat"}});
    const TempDir game = e2e::MakeGameFolder(std::string("scheme-") + GetParam().name, {});
    // Taken before the pass and compared afterwards, so a file added to or removed from the folder
    // shows up.
    const auto before = ListFiles(game.str());
    e2e::InProcessUpdater updater(game.str());
    std::string url = server.Url(kPrefix);
    // Replaces the four characters "http" and leaves the rest, so the address still points at the
    // live server. An empty request log then shows that the scheme was refused, not that the
    // server was out of reach.
    url.replace(0, 4, GetParam().scheme); // "http://127.0.0.1:port/..." with its scheme
    EXPECT_FALSE(updater.StartUpdate(url));
    EXPECT_EQ(static_cast<unsigned>(ReasonListDownloadFailed), updater.FailReason());
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(before, ListFiles(game.str()));
}

INSTANTIATE_TEST_SUITE_P(Table, ForeignSchemeTest, testing::ValuesIn(kForeignSchemeCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The list URL's directory part must fit 255 characters for a file's address to be formed.
struct LongBaseCase {
    const char* name;
    // The length of the base URL as passed in, without the slash that gets added to it.
    size_t length;
    bool ok;
    RenovixFailReason reason;
};

// With its added slash, a base of 254 characters gives a directory part of 255, which just fits;
// one of 255 gives 256 and is refused.
const LongBaseCase kLongBaseCases[] = {
    {"Length254", 254, true, ReasonNone},
    {"Length255", 255, false, ReasonFileUrlInvalid},
};

class LongBaseUrlTest : public testing::TestWithParam<LongBaseCase> {};

// Pads the path with a run of one letter until the whole URL has the wanted length, so the result
// doesn't depend on how many digits the port has.
TEST_P(LongBaseUrlTest, DirectoryPartCapacity) {
    const LongBaseCase& c = GetParam();
    loopback::LoopbackServer server;
    std::string base = server.Url("/");
    base += std::string(c.length - base.size(), 'p');
    const std::string prefix = base.substr(base.find('/', 7)) + "/";
    e2e::ServeRelease(server, prefix, {{"a.dat", kNew}}, {{"a.dat"}});
    const TempDir game = e2e::MakeGameFolder(std::string("longbase-") + c.name, {});
    e2e::InProcessUpdater updater(game.str());
    EXPECT_EQ(c.ok, updater.StartUpdate(base));
    EXPECT_EQ(static_cast<unsigned>(c.reason), updater.Reason());
    // Holds for both rows: the list itself is fetched even from the longer base, and the failure
    // comes only when a file's address is needed.
    EXPECT_EQ(1u, e2e::RequestsFor(server, prefix + "KVR.S"));
    EXPECT_EQ(c.ok, FileExists(game / "a.dat"));
}

INSTANTIATE_TEST_SUITE_P(Table, LongBaseUrlTest, testing::ValuesIn(kLongBaseCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Puts bytes that are no valid list directly at the list's path, so the download succeeds and
// reading it fails. That has its own reason, apart from ReasonListDownloadFailed, and the local
// file stays as it was.
TEST(ListTest, UnreadableListFailsWithListUnreadable) {
    loopback::LoopbackServer server;
    server.ServeFile("/rel/KVR.S", std::string(300, '\x5a'));
    const TempDir game = e2e::MakeGameFolder("list-garbage", {{"a.dat", kOld}});
    e2e::InProcessUpdater updater(game.str());
    EXPECT_FALSE(updater.StartUpdate(server.Url(kPrefix)));
    EXPECT_EQ(static_cast<unsigned>(ReasonListUnreadable), updater.FailReason());
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(game / "a.dat", bytes));
    EXPECT_EQ(kOld, bytes);
}

// Runs two passes with one updater, the second against a shorter list, to show that nothing of the
// first list is carried over.
TEST(ListTest, EachPassComparesAgainstItsOwnListOnly) {
    loopback::LoopbackServer server;
    e2e::ServeRelease(
        server, kPrefix,
        {{"1.dat", "1"}, {"2.dat", "2"}, {"3.dat", "3"}, {"4.dat", "4"}, {"5.dat", "5"}},
        {{"1.dat"}, {"2.dat"}, {"3.dat"}, {"4.dat"}, {"5.dat"}});
    const TempDir game = e2e::MakeGameFolder("list-two-passes", {});
    e2e::InProcessUpdater updater(game.str());
    EXPECT_TRUE(updater.StartUpdate(server.Url(kPrefix)));
    // The next release changes 1.dat; an entry kept from the first list would fetch it
    // back to its old bytes.
    e2e::ServeRelease(server, kPrefix, {{"1.dat", "1 new"}, {"2.dat", "2"}, {"3.dat", "3"}},
                      {{"1.dat"}, {"2.dat"}, {"3.dat"}});
    EXPECT_TRUE(updater.StartUpdate(server.Url(kPrefix)));
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(game / "1.dat", bytes));
    EXPECT_EQ("1 new", bytes);
    // The server's log covers both passes. 1.dat is fetched in each, as it was first missing and
    // then changed, which makes two.
    EXPECT_EQ(2u, e2e::RequestsFor(server, "/rel/1.dat"));
    // 5.dat is fetched in the first pass only; the second list no longer names it.
    EXPECT_EQ(1u, e2e::RequestsFor(server, "/rel/5.dat"));
}

// A successful pass does not reset the stored reason, so FailReason says nothing about whether the
// latest pass worked; the return value of StartUpdate does.
TEST(FailReasonTest, KeptAcrossALaterSuccessfulPass) {
    loopback::LoopbackServer server;
    e2e::ServeRelease(server, kPrefix, {{"a.dat", kNew}}, {{"a.dat"}});
    const TempDir game = e2e::MakeGameFolder("reason-kept", {});
    e2e::InProcessUpdater updater(game.str());
    // Nothing stored before the first pass (ctest runs each case in a process of its own).
    if (!e2e::PassesRanInThisProcess()) {
        EXPECT_EQ(static_cast<unsigned>(ReasonNone), updater.FailReason());
    }
    // Nothing is served under "/missing/", so this pass fails at the list and stores the reason
    // that the checks below expect to find twice.
    EXPECT_FALSE(updater.StartUpdate(server.Url("/missing/")));
    EXPECT_EQ(static_cast<unsigned>(ReasonListDownloadFailed), updater.FailReason());
    EXPECT_TRUE(updater.StartUpdate(server.Url(kPrefix)));
    EXPECT_EQ(static_cast<unsigned>(ReasonListDownloadFailed), updater.FailReason());
}

} // namespace
