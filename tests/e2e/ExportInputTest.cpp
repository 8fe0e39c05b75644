// Bad input to the exports, in the host's own process: each call returns cleanly with
// false and a failure reason, and the library goes on working afterwards.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "E2eSupport.h"
#include "FaultSupport.h"
#include "TestFiles.h"

namespace {

// Both the folder ServeRelease publishes under and the base URL of a good pass, so the two must
// stay the same string.
constexpr char kPrefix[] = "/rel/";
const std::string kNew = "new bytes";

// One bad URL and the reason it must end with. The URL is a function because some rows need the
// address of a server that exists only once the test runs.
struct UrlCase {
    const char* name;
    std::function<std::string(const loopback::LoopbackServer&)> url;
    unsigned reason;
};

// Rows built on s.Url reach the loopback server and fail on what they ask for; the others never
// name it. In the byte rows each \x escape is followed by another escape or by a character that is
// no hex digit, since a hex digit there would be read into the escape.
const UrlCase kUrlCases[] = {
    {"TenThousandCharacters",
     [](const loopback::LoopbackServer& s) { return s.Url("/") + std::string(10000, 'u'); },
     ReasonListDownloadFailed},
    {"TenThousandCharacterHost",
     [](const loopback::LoopbackServer&) { return "http://" + std::string(10000, 'h') + "/"; },
     ReasonListDownloadFailed},
    {"BytesOutsideAsciiInThePath",
     [](const loopback::LoopbackServer& s) { return s.Url("/\xE9t\xE9\xFF\x80/"); },
     ReasonListDownloadFailed},
    {"BytesOutsideAsciiInTheHost",
     [](const loopback::LoopbackServer&) { return std::string("http://\xE9\xFF\x81/"); },
     ReasonListDownloadFailed},
    {"OnlySlash", [](const loopback::LoopbackServer&) { return std::string("/"); },
     ReasonListDownloadFailed},
    {"FormatDirectives",
     [](const loopback::LoopbackServer&) { return std::string("http://%s%n%s%n:%d/%s%n/"); },
     ReasonListDownloadFailed},
    {"PortOutOfRange",
     [](const loopback::LoopbackServer&) { return std::string("http://127.0.0.1:99999999999/"); },
     ReasonListDownloadFailed},
    {"LineBreakInThePath",
     [](const loopback::LoopbackServer& s) { return s.Url("/rel/\r\nX-Injected: 1\r\n/"); },
     ReasonListDownloadFailed},
};

class ExportUrlTest : public testing::TestWithParam<UrlCase> {};

// Two passes on one loaded library: first the bad URL, then the good one, so state left over from
// the failure would show in the second.
TEST_P(ExportUrlTest, FailsCleanlyAndTheLibraryGoesOn) {
    const UrlCase& c = GetParam();
    loopback::LoopbackServer server;
    e2e::ServeRelease(server, kPrefix, {{"a.dat", kNew}}, {{"a.dat"}});
    // The folder starts without a.dat, so its absence after the bad URL and its presence after the
    // good one both mean something.
    const TempDir game = e2e::MakeGameFolder(std::string("export-") + c.name, {});
    const std::string& dir = game.str();
    e2e::Library lib(dir);
    ASSERT_TRUE(lib.Loaded());
    const std::string url = c.url(server);
    const DWORD start = GetTickCount();
    const bool ok = lib.StartUpdate(url);
    // Read before the second StartUpdate below, so that it belongs to the bad URL.
    const unsigned reason = lib.FailReason();
    // Recorded ahead of the expectations, so the row shows what was seen whether or not they hold.
    // Milliseconds become seconds: 1500 gives 1.5.
    faults::RecordRow(std::string("StartUpdate:") + c.name, "false, " + std::to_string(c.reason),
                      std::string(ok ? "true" : "false") + ", " + std::to_string(reason),
                      (GetTickCount() - start) / 1000.0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(c.reason, reason);
    // A line break in the URL never becomes a header line of its own.
    for (const std::string& r : server.Requests())
        EXPECT_EQ(std::string::npos, r.find("\r\nX-Injected")) << r;
    EXPECT_FALSE(FileExists(dir + "a.dat"));
    // The same library, in the same process, still updates.
    EXPECT_TRUE(lib.StartUpdate(server.Url(kPrefix)));
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(dir + "a.dat", bytes));
    EXPECT_EQ(kNew, bytes);
}

// The row's name becomes the test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, ExportUrlTest, testing::ValuesIn(kUrlCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The size is what the export is told; the real buffer behind it is MAX_PATH bytes in every row.
struct BufferCase {
    const char* name;
    bool nullBuffer;
    unsigned size;
};

const BufferCase kBufferCases[] = {
    {"SizeZero", false, 0},
    {"NullBufferSizeZero", true, 0},
    {"NullBufferWithSize", true, MAX_PATH},
};

class ExportBufferTest : public testing::TestWithParam<BufferCase> {};

// Before and after a new copy of the library was fetched: false, and the buffer untouched.
TEST_P(ExportBufferTest, RefusedWithoutTouchingTheBuffer) {
    const BufferCase& c = GetParam();
    loopback::LoopbackServer server;
    e2e::ServeRelease(server, kPrefix, {{"Renovix.dll", "a newer library"}}, {{"Renovix.dll"}});
    const TempDir game = e2e::MakeGameFolder(std::string("export-buffer-") + c.name, {});
    e2e::Library lib(game.str());
    ASSERT_TRUE(lib.Loaded());
    std::string seen;
    // Pass 0 asks before any update. Pass 1 asks after StartUpdate has fetched the newer
    // Renovix.dll, a pass that itself answers false with a reason of its own.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            EXPECT_FALSE(lib.StartUpdate(server.Url(kPrefix)));
            EXPECT_EQ(4099u, lib.FailReason());
        }
        // Made and filled afresh in each pass, so a write is blamed on the right one. Only
        // SizeZero hands it over; the null rows pass no pointer at all.
        char buffer[MAX_PATH];
        std::memset(buffer, '#', sizeof buffer);
        const bool ok = lib.NewModuleFileName(c.nullBuffer ? nullptr : buffer, c.size);
        // An empty path fits any buffer of at least one byte; none of these is one.
        EXPECT_FALSE(ok) << "pass " << pass;
        EXPECT_EQ(std::string(sizeof buffer, '#'), std::string(buffer, sizeof buffer));
        seen += std::string(pass ? ", " : "") + (ok ? "true" : "false");
    }
    faults::RecordRow(std::string("GetNewUpdateModuleFileName:") + c.name,
                      "false before and after a new copy", seen, 0);
    // The refused calls must not lose the new copy's path: a proper request still gets it. The
    // test then deletes that file itself.
    const std::string path = lib.NewModulePath();
    EXPECT_FALSE(path.empty());
    DeleteFileA(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, ExportBufferTest, testing::ValuesIn(kBufferCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The whole 32-bit result, as a host that declares the booleans BOOL reads it: exactly 0 on
// false and 1 on true, with nothing left in the upper bits.
struct RegisterRow {
    const char* name;
    bool goodPass;       // a pass that succeeds, or one whose list is not there
    unsigned bufferSize; // for GetNewUpdateModuleFileName afterwards
    // Compared for equality, not for truth: a nonzero value other than 1 fails a TRUE row.
    BOOL started, named;
};

// The good release lists only a.dat, so no new library copy is fetched; the name call still
// answers TRUE, because the empty path fits the buffer.
const RegisterRow kRegisterRows[] = {
    {"FailedPassAndNoBuffer", false, 0, FALSE, FALSE},
    {"GoodPassAndABuffer", true, MAX_PATH, TRUE, TRUE},
};

class ExportRegisterTest : public testing::TestWithParam<RegisterRow> {};

TEST_P(ExportRegisterTest, AnswersInTheWholeRegister) {
    const RegisterRow& row = GetParam();
    loopback::LoopbackServer server;
    e2e::ServeRelease(server, kPrefix, {{"a.dat", kNew}}, {{"a.dat"}});
    const TempDir game = e2e::MakeGameFolder(std::string("export-register-") + row.name, {});
    // Loaded by hand rather than through e2e::Library, so that the exports can be called with BOOL
    // results.
    const HMODULE module = LoadLibraryA((game.str() + "Renovix.dll").c_str());
    ASSERT_NE(nullptr, module);
    using StartFn = BOOL(__stdcall*)(const char*);
    using NameFn = BOOL(__stdcall*)(char*, unsigned);
    // 32-bit __stdcall names end in the bytes of their arguments: 4 for one pointer, 8 for a
    // pointer and an unsigned. A changed signature changes the name, and the lookup gives null.
    const auto start = reinterpret_cast<StartFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "_StartUpdate@4")));
    const auto name = reinterpret_cast<NameFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "_GetNewUpdateModuleFileName@8")));
    ASSERT_TRUE(start != nullptr && name != nullptr);
    // The temporary URL string lives until the call returns, so its c_str() is good for the call.
    // Nothing is served under "/nothing-here/", so that pass gets no list.
    const BOOL started = start(server.Url(row.goodPass ? kPrefix : "/nothing-here/").c_str());
    char buffer[MAX_PATH] = {};
    const BOOL named = name(buffer, row.bufferSize);
    // Only after the last call, as both function pointers die with the module; and Windows won't
    // delete the DLL's file while it is loaded.
    FreeLibrary(module);
    char seen[64] = {};
    // All eight digits are printed so that stray upper bits show: a true with a leftover byte
    // would read 0x00000101, not 0x00000001.
    snprintf(seen, sizeof seen, "0x%08lX, 0x%08lX", static_cast<unsigned long>(started),
             static_cast<unsigned long>(named));
    faults::RecordRow(std::string("WholeRegister:") + row.name,
                      row.goodPass ? "0x00000001, 0x00000001" : "0x00000000, 0x00000000", seen, 0);
    EXPECT_EQ(row.started, started) << seen;
    EXPECT_EQ(row.named, named) << seen;
}

INSTANTIATE_TEST_SUITE_P(Table, ExportRegisterTest, testing::ValuesIn(kRegisterRows),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
