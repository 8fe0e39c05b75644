// Whole updates through the built library, loaded as a host loads it, against the
// loopback server: results, failure reasons and every file's final bytes.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "E2eSupport.h"
#include "TestFiles.h"
#include "WindowProtocol.h"

namespace {

using e2e::Files;
using e2e::Listed;
using Digest = Listed::Digest;

constexpr char kPrefix[] = "/rel/";

// One file's expected bytes at the end; nullopt: it must not exist.
using Expected = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct PassCase {
    const char* name;
    Files local;
    Files served;
    std::vector<Listed> listed;
    int passes;
    bool ok;
    unsigned reason;
    Expected after;
    // Requests for a path over all passes, where it matters: {path, count}.
    std::vector<std::pair<std::string, size_t>> requests;
    std::vector<std::string> absentDirs = {};
    bool serveList = true;
};

const std::string kOld = "old bytes";
const std::string kNew = "new bytes, a little longer";

const PassCase kPassCases[] = {
    {"AllCurrent",
     {{"a.dat", kNew}, {"sub\\b.dat", "bee"}},
     {{"a.dat", kNew}, {"sub\\b.dat", "bee"}},
     {{"a.dat"}, {"sub\\b.dat"}},
     1,
     true,
     0,
     {{"a.dat", kNew}, {"sub\\b.dat", "bee"}},
     {{"/rel/a.dat", 0}, {"/rel/sub/b.dat", 0}}},
    {"MissingFile",
     {},
     {{"a.dat", kNew}},
     {{"a.dat"}},
     1,
     true,
     0,
     {{"a.dat", kNew}},
     {{"/rel/a.dat", 1}}},
    {"DifferingFileInSubdirectory",
     {{"sub\\deep\\b.dat", kOld}},
     {{"sub\\deep\\b.dat", kNew}},
     {{"sub\\deep\\b.dat"}},
     1,
     true,
     0,
     {{"sub\\deep\\b.dat", kNew}},
     {}},
    {"LowerCaseDigestMatches",
     {{"a.dat", kNew}},
     {{"a.dat", kNew}},
     {{"a.dat", Digest::ServedLower}},
     1,
     true,
     0,
     {{"a.dat", kNew}},
     {{"/rel/a.dat", 0}}},
    {"EmptyDigestFetchedEveryPass",
     {{"a.dat", kNew}},
     {{"a.dat", kNew}},
     {{"a.dat", Digest::Literal, ""}},
     2,
     true,
     0,
     {{"a.dat", kNew}},
     {{"/rel/a.dat", 2}}},
    {"MissingSubdirectoryIsNotCreated",
     {{"a.dat", kOld}},
     {{"a.dat", kNew}, {"nodir\\x.dat", kNew}},
     {{"a.dat"}, {"nodir\\x.dat"}, {"c.dat"}},
     1,
     false,
     4097,
     {{"a.dat", kNew}, {"nodir\\x.dat", std::nullopt}, {"c.dat", std::nullopt}},
     {{"/rel/c.dat", 0}},
     {"nodir"}},
    {"ServedFileDoesNotMatchItsDigest",
     {{"a.dat", kOld}},
     {{"a.dat", "<html>proxy error</html>"}},
     {{"a.dat", Digest::Literal, "00112233445566778899AABBCCDDEEFF"}},
     1,
     false,
     4097,
     {{"a.dat", kOld}},
     {}},
    {"ListMissingOnServer",
     {{"a.dat", kOld}},
     {},
     {},
     1,
     false,
     4101,
     {{"a.dat", kOld}},
     {},
     {},
     false},
};

class PassTest : public testing::TestWithParam<PassCase> {};

TEST_P(PassTest, BringsFolderInLine) {
    const PassCase& c = GetParam();
    loopback::LoopbackServer server;
    if (c.serveList)
        e2e::ServeRelease(server, kPrefix, c.served, c.listed);
    const std::string dir = e2e::MakeGameFolder(c.name, c.local);
    bool ok = false;
    unsigned reason = 0;
    {
        e2e::Library lib(dir);
        ASSERT_TRUE(lib.Loaded());
        for (int i = 0; i < c.passes; ++i)
            ok = lib.StartUpdate(server.Url(kPrefix));
        reason = lib.FailReason();
    }
    EXPECT_EQ(c.ok, ok);
    EXPECT_EQ(c.reason, reason);
    for (const auto& [name, bytes] : c.after) {
        std::string actual;
        const bool exists = ReadWholeFile(dir + name, actual);
        EXPECT_EQ(bytes.has_value(), exists) << name;
        if (bytes && exists) {
            EXPECT_EQ(*bytes, actual) << name;
        }
    }
    for (const std::string& d : c.absentDirs)
        EXPECT_FALSE(FileExists(dir + d)) << d;
    for (const auto& [path, count] : c.requests)
        EXPECT_EQ(count, e2e::RequestsFor(server, path)) << path;
    for (const std::string& f : ListFiles(dir))
        EXPECT_EQ(std::string::npos, f.find(".tmp")) << f;
}

INSTANTIATE_TEST_SUITE_P(Table, PassTest, testing::ValuesIn(kPassCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace

namespace {

std::string BuiltLibraryBytes() {
    std::string bytes;
    ReadWholeFile(BinDir() + "Renovix.dll", bytes);
    return bytes;
}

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

const LibraryNameCase kLibraryNameCases[] = {
    {"Capitals", "RENOVIX.DLL", true},
    {"WithCharactersAfter", "renovix.dll.next", true},
    {"MixedCase", "ReNoViX.dLl", true},
    {"InSubdirectory", "sub\\Renovix.dll", false},
};

class LibraryNameTest : public testing::TestWithParam<LibraryNameCase> {};

TEST_P(LibraryNameTest, NewCopyGoesToTemporaryFileNotOverTheLibrary) {
    const LibraryNameCase& c = GetParam();
    loopback::LoopbackServer server;
    const std::string newLibrary = "a new library " + std::string(c.name);
    e2e::ServeRelease(server, kPrefix, {{c.listedName, newLibrary}, {"later.dat", kNew}},
                      {{c.listedName}, {"later.dat"}});
    const std::string dir = e2e::MakeGameFolder(std::string("libname-") + c.name, {{"sub\\x", ""}});
    e2e::Library lib(dir);
    ASSERT_TRUE(lib.Loaded());
    const bool ok = lib.StartUpdate(server.Url(kPrefix));
    std::string own;
    ReadWholeFile(dir + "Renovix.dll", own);
    EXPECT_EQ(BuiltLibraryBytes(), own);
    if (c.isLibrary) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(4099u, lib.FailReason());
        const std::string path = lib.NewModulePath();
        EXPECT_TRUE(StartsWithNewInTempFolder(path)) << path;
        std::string bytes;
        EXPECT_TRUE(ReadWholeFile(path, bytes));
        EXPECT_EQ(newLibrary, bytes);
        EXPECT_EQ(0u, e2e::RequestsFor(server, "/rel/later.dat")); // the pass stopped there
        DeleteFileA(path.c_str());
    } else {
        EXPECT_TRUE(ok);
        EXPECT_EQ("", lib.NewModulePath());
        std::string bytes;
        EXPECT_TRUE(ReadWholeFile(dir + c.listedName, bytes));
        EXPECT_EQ(newLibrary, bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LibraryNameTest, testing::ValuesIn(kLibraryNameCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(NewModuleTest, SecondCopyGoesToANewerFileAndTheOlderStays) {
    loopback::LoopbackServer server;
    e2e::ServeRelease(server, kPrefix, {{"Renovix.dll", "first"}}, {{"Renovix.dll"}});
    const std::string dir = e2e::MakeGameFolder("newmodule-twice", {});
    e2e::Library lib(dir);
    EXPECT_FALSE(lib.StartUpdate(server.Url(kPrefix)));
    const std::string first = lib.NewModulePath();
    e2e::ServeRelease(server, kPrefix, {{"Renovix.dll", "second"}}, {{"Renovix.dll"}});
    EXPECT_FALSE(lib.StartUpdate(server.Url(kPrefix)));
    EXPECT_EQ(4099u, lib.FailReason());
    const std::string second = lib.NewModulePath();
    EXPECT_NE(first, second);
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(first, bytes));
    EXPECT_EQ("first", bytes);
    EXPECT_TRUE(ReadWholeFile(second, bytes));
    EXPECT_EQ("second", bytes);

    // The buffer must hold the path and its terminator: a size equal to the length fails
    // and leaves the buffer alone.
    std::string buffer(second.size() + 1, '#');
    EXPECT_FALSE(lib.NewModuleFileName(&buffer[0], static_cast<unsigned>(second.size())));
    EXPECT_EQ(std::string(second.size() + 1, '#'), buffer);
    EXPECT_TRUE(lib.NewModuleFileName(&buffer[0], static_cast<unsigned>(second.size() + 1)));
    EXPECT_EQ(second + '\0', buffer);
    DeleteFileA(first.c_str());
    DeleteFileA(second.c_str());
}

TEST(NewModuleTest, DamagedCopyIsNeverOfferedForInstall) {
    loopback::LoopbackServer server;
    e2e::ServeRelease(server, kPrefix, {{"Renovix.dll", "truncated libr"}},
                      {{"Renovix.dll", Digest::Literal, Md5Hex("the whole library")}});
    const std::string dir = e2e::MakeGameFolder("newmodule-damaged", {});
    e2e::Library lib(dir);
    EXPECT_FALSE(lib.StartUpdate(server.Url(kPrefix)));
    EXPECT_EQ(4097u, lib.FailReason());
    const std::string path = lib.NewModulePath();
    std::string bytes = "x";
    EXPECT_TRUE(ReadWholeFile(path, bytes)) << path;
    EXPECT_EQ("", bytes); // the empty temporary file stays, named by the path
    DeleteFileA(path.c_str());
}

} // namespace

namespace {

// Serves `path` slowly: the header and a first piece, a pause long enough for the test to
// press Cancel, then the rest in small pieces, so that the download asks again.
loopback::Script SlowBody(const std::string& body) {
    const std::string response = loopback::OkResponse(body);
    const size_t headerEnd = response.find("\r\n\r\n") + 4;
    const size_t first = headerEnd + 100;
    return loopback::Script()
        .Send(response.substr(0, first))
        .Pause(1500)
        .Drip(response.substr(first), 64, 40);
}

// Presses Cancel once the server has seen a request for `path`.
class CancelWhenRequested {
  public:
    CancelWhenRequested(loopback::LoopbackServer& server, std::string path)
        : thread_([this, &server, path] {
              while (!stop_ && e2e::RequestsFor(server, path) == 0)
                  Sleep(20);
              if (!stop_) {
                  Sleep(200);
                  clicked_ = e2e::ClickCancel();
              }
          }) {}
    ~CancelWhenRequested() {
        stop_ = true;
        thread_.join();
    }
    bool Clicked() const { return clicked_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> clicked_{false};
    std::thread thread_;
};

TEST(CancelTest, DuringTheThirdFileKeepsTheFirstTwo) {
    loopback::LoopbackServer server;
    const std::string big(64 * 1024, 'z');
    e2e::ServeRelease(server, kPrefix,
                      {{"1.dat", "one"}, {"2.dat", "two"}, {"3.dat", big}, {"4.dat", "four"}},
                      {{"1.dat"}, {"2.dat"}, {"3.dat"}, {"4.dat"}});
    server.SetOverride("/rel/3.dat", SlowBody(big));
    const std::string dir = e2e::MakeGameFolder("cancel-third", {{"3.dat", kOld}});
    e2e::Library lib(dir);
    bool ok = true;
    {
        CancelWhenRequested cancel(server, "/rel/3.dat");
        ok = lib.StartUpdate(server.Url(kPrefix));
        EXPECT_TRUE(cancel.Clicked());
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(4097u, lib.FailReason());
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(dir + "1.dat", bytes));
    EXPECT_EQ("one", bytes);
    EXPECT_TRUE(ReadWholeFile(dir + "2.dat", bytes));
    EXPECT_EQ("two", bytes);
    EXPECT_TRUE(ReadWholeFile(dir + "3.dat", bytes));
    EXPECT_EQ(kOld, bytes);
    EXPECT_FALSE(FileExists(dir + "3.dat.tmp"));
    EXPECT_FALSE(FileExists(dir + "4.dat"));
    EXPECT_EQ(0u, e2e::RequestsFor(server, "/rel/4.dat"));
}

TEST(CancelTest, DuringTheListDownload) {
    loopback::LoopbackServer server;
    std::string list = e2e::EncryptList(e2e::ListText({{"a.dat", Md5Hex(kNew)}}));
    list += std::string(64 * 1024 - list.size(), '\0'); // long enough to be slow
    server.SetOverride("/rel/KVR.S", SlowBody(list));
    const std::string dir = e2e::MakeGameFolder("cancel-list", {});
    e2e::Library lib(dir);
    {
        CancelWhenRequested cancel(server, "/rel/KVR.S");
        EXPECT_FALSE(lib.StartUpdate(server.Url(kPrefix)));
        EXPECT_TRUE(cancel.Clicked());
    }
    EXPECT_EQ(4101u, lib.FailReason());
    EXPECT_FALSE(FileExists(dir + "KVR.S"));
}

struct BaseUrlCase {
    const char* name;
    std::string suffix;   // appended to http://127.0.0.1:port
    std::string listPath; // the request path the list is fetched from
};

const BaseUrlCase kBaseUrlCases[] = {
    {"TrailingSlash", "/rel/", "/rel/KVR.S"},
    {"NoTrailingSlash", "/rel", "/rel/KVR.S"},
    {"RootOnly", "", "/KVR.S"},
};

class BaseUrlTest : public testing::TestWithParam<BaseUrlCase> {};

TEST_P(BaseUrlTest, ListUrlGetsExactlyOneSlash) {
    const BaseUrlCase& c = GetParam();
    loopback::LoopbackServer server;
    const std::string prefix = c.listPath.substr(0, c.listPath.size() - 5);
    e2e::ServeRelease(server, prefix, {{"a.dat", kNew}}, {{"a.dat"}});
    const std::string dir = e2e::MakeGameFolder(std::string("baseurl-") + c.name, {});
    e2e::Library lib(dir);
    EXPECT_TRUE(lib.StartUpdate(server.Url("") + c.suffix));
    EXPECT_EQ(1u, e2e::RequestsFor(server, c.listPath));
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(dir + "a.dat", bytes));
    EXPECT_EQ(kNew, bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, BaseUrlTest, testing::ValuesIn(kBaseUrlCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(BaseUrlTest, TrailingBackslashStillGetsASlash) {
    loopback::LoopbackServer server;
    const std::string dir = e2e::MakeGameFolder("baseurl-backslash", {});
    e2e::Library lib(dir);
    lib.StartUpdate(server.Url("/rel\\"));
    const auto requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    // The list name follows a "/" after the backslash, whatever the URL canonicaliser
    // makes of the backslash itself.
    const std::string line = requests[0].substr(0, requests[0].find("\r\n"));
    EXPECT_NE(std::string::npos, line.find("/KVR.S HTTP/1.1")) << line;
    EXPECT_EQ(std::string::npos, line.find("\\KVR.S")) << line;
}

TEST(BaseUrlTest, EmptyBaseUrlFailsTheListDownload) {
    const std::string dir = e2e::MakeGameFolder("baseurl-empty", {});
    e2e::Library lib(dir);
    EXPECT_FALSE(lib.StartUpdate(""));
    EXPECT_EQ(4101u, lib.FailReason());
}

// The list URL's directory part must fit 255 characters for a file's address to be formed.
struct LongBaseCase {
    const char* name;
    size_t length;
    bool ok;
    unsigned reason;
};

const LongBaseCase kLongBaseCases[] = {
    {"Length254", 254, true, 0},
    {"Length255", 255, false, 4098},
};

class LongBaseUrlTest : public testing::TestWithParam<LongBaseCase> {};

TEST_P(LongBaseUrlTest, DirectoryPartCapacity) {
    const LongBaseCase& c = GetParam();
    loopback::LoopbackServer server;
    std::string base = server.Url("/");
    base += std::string(c.length - base.size(), 'p');
    const std::string prefix = base.substr(base.find('/', 7)) + "/";
    e2e::ServeRelease(server, prefix, {{"a.dat", kNew}}, {{"a.dat"}});
    const std::string dir = e2e::MakeGameFolder(std::string("longbase-") + c.name, {});
    e2e::Library lib(dir);
    EXPECT_EQ(c.ok, lib.StartUpdate(base));
    EXPECT_EQ(c.reason, lib.FailReason());
    EXPECT_EQ(1u, e2e::RequestsFor(server, prefix + "KVR.S"));
    EXPECT_EQ(c.ok, FileExists(dir + "a.dat"));
}

INSTANTIATE_TEST_SUITE_P(Table, LongBaseUrlTest, testing::ValuesIn(kLongBaseCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ListTest, UnreadableListFailsWith4100) {
    loopback::LoopbackServer server;
    server.ServeFile("/rel/KVR.S", std::string(300, '\x5a'));
    const std::string dir = e2e::MakeGameFolder("list-garbage", {{"a.dat", kOld}});
    e2e::Library lib(dir);
    EXPECT_FALSE(lib.StartUpdate(server.Url(kPrefix)));
    EXPECT_EQ(4100u, lib.FailReason());
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(dir + "a.dat", bytes));
    EXPECT_EQ(kOld, bytes);
}

TEST(ListTest, EachPassComparesAgainstItsOwnListOnly) {
    loopback::LoopbackServer server;
    e2e::ServeRelease(
        server, kPrefix,
        {{"1.dat", "1"}, {"2.dat", "2"}, {"3.dat", "3"}, {"4.dat", "4"}, {"5.dat", "5"}},
        {{"1.dat"}, {"2.dat"}, {"3.dat"}, {"4.dat"}, {"5.dat"}});
    const std::string dir = e2e::MakeGameFolder("list-two-passes", {});
    e2e::Library lib(dir);
    EXPECT_TRUE(lib.StartUpdate(server.Url(kPrefix)));
    // The next release changes 1.dat; an entry kept from the first list would fetch it
    // back to its old bytes.
    e2e::ServeRelease(server, kPrefix, {{"1.dat", "1 new"}, {"2.dat", "2"}, {"3.dat", "3"}},
                      {{"1.dat"}, {"2.dat"}, {"3.dat"}});
    EXPECT_TRUE(lib.StartUpdate(server.Url(kPrefix)));
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(dir + "1.dat", bytes));
    EXPECT_EQ("1 new", bytes);
    EXPECT_EQ(2u, e2e::RequestsFor(server, "/rel/1.dat"));
    EXPECT_EQ(1u, e2e::RequestsFor(server, "/rel/5.dat"));
}

TEST(FailReasonTest, KeptAcrossALaterSuccessfulPass) {
    loopback::LoopbackServer server;
    e2e::ServeRelease(server, kPrefix, {{"a.dat", kNew}}, {{"a.dat"}});
    const std::string dir = e2e::MakeGameFolder("reason-kept", {});
    e2e::Library lib(dir);
    EXPECT_EQ(0u, lib.FailReason());
    EXPECT_FALSE(lib.StartUpdate(server.Url("/missing/")));
    EXPECT_EQ(4101u, lib.FailReason());
    EXPECT_TRUE(lib.StartUpdate(server.Url(kPrefix)));
    EXPECT_EQ(4101u, lib.FailReason());
}

} // namespace

namespace {

// What the real progress window shows, read from its controls while the pass runs.
struct Shown {
    std::string status, file, counter;
    bool operator==(const Shown& o) const {
        return status == o.status && file == o.file && counter == o.counter;
    }
};

std::string ControlText(HWND window, int id) {
    char text[300] = {};
    SendMessageA(GetDlgItem(window, id), WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    return text;
}

class WindowWatcher {
  public:
    WindowWatcher()
        : thread_([this] {
              while (!stop_) {
                  HWND window = FindWindowA(nullptr, RENOVIX_UI_TITLE);
                  const bool whole = window && GetDlgItem(window, IDC_STATUS) &&
                                     GetDlgItem(window, IDC_FILENAME) &&
                                     GetDlgItem(window, IDC_COUNTER);
                  if (whole) {
                      // Read against the order the library writes (status, file, counter):
                      // a text read later is never older than one read before it.
                      Shown s;
                      s.counter = ControlText(window, IDC_COUNTER);
                      s.file = ControlText(window, IDC_FILENAME);
                      s.status = ControlText(window, IDC_STATUS);
                      // A window torn down while it was read says nothing: a control
                      // already gone reads as empty, and the library never sends an
                      // empty status.
                      if (IsWindow(window) && GetDlgItem(window, IDC_COUNTER) &&
                          !s.status.empty()) {
                          std::lock_guard<std::mutex> lock(mutex_);
                          if (seen_.empty() || !(seen_.back() == s))
                              seen_.push_back(s);
                      }
                  }
                  Sleep(2);
              }
          }) {}
    ~WindowWatcher() {
        stop_ = true;
        thread_.join();
    }
    std::vector<Shown> Seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

  private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Shown> seen_;
    std::thread thread_;
};

// Holds back a body long enough for the watcher to see the file's status.
loopback::Script Delayed(const std::string& body) {
    return loopback::Script().Pause(400).Send(loopback::OkResponse(body));
}

TEST(WindowTest, ShowsEveryFileWithItsStatusAndCounter) {
    loopback::LoopbackServer server;
    e2e::ServeRelease(server, kPrefix, {{"a.dat", "same"}, {"b.dat", "bee"}, {"c.dat", "sea"}},
                      {{"a.dat"}, {"b.dat"}, {"c.dat"}});
    server.SetOverride("/rel/b.dat", Delayed("bee"));
    server.SetOverride("/rel/c.dat", Delayed("sea"));
    const std::string dir = e2e::MakeGameFolder("window-texts", {{"a.dat", "same"}});
    e2e::Library lib(dir);
    std::vector<Shown> seen;
    {
        WindowWatcher watcher;
        EXPECT_TRUE(lib.StartUpdate(server.Url(kPrefix)));
        seen = watcher.Seen();
    }
    // Placeholders first, then every state the pass goes through, in order; the watcher
    // may miss short ones but must never see anything else.
    const std::vector<Shown> expected = {
        {"Status", "Harnwick.sys", "1 / 8"}, {"Check Update", "", "1 / 1"},
        {"Check Update", "a.dat", "1 / 3"},  {"Check Update", "b.dat", "2 / 3"},
        {"Downloading", "b.dat", "2 / 3"},   {"Check Update", "c.dat", "3 / 3"},
        {"Downloading", "c.dat", "3 / 3"}};
    // Each status goes out as three texts, status first: the watcher may catch the
    // window between them.
    std::vector<Shown> steps = {expected[0]};
    for (size_t i = 1; i < expected.size(); ++i) {
        const Shown& from = expected[i - 1];
        const Shown& to = expected[i];
        steps.push_back({to.status, from.file, from.counter});
        steps.push_back({to.status, to.file, from.counter});
        steps.push_back(to);
    }
    size_t at = 0;
    for (const Shown& s : seen) {
        while (at < steps.size() && !(steps[at] == s))
            ++at;
        ASSERT_LT(at, steps.size())
            << "unexpected or out of order: " << s.status << " | " << s.file << " | " << s.counter;
    }
    // The slow downloads stay up long enough to be seen for sure.
    for (const Shown& want : {expected[4], expected[6]})
        EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), want)) << want.file;
}

} // namespace
