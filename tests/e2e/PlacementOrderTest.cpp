// Whole passes in-process against the loopback server, about files placed while the walk
// goes on: a file whose placement fails stops the pass with nothing after it placed, a
// name listed twice (or whose temporary name is listed) is judged after the earlier fetch,
// many small files share a few kept connections, and with several connections in flight
// files are still placed in list order and a failure or cancel stops as with one.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "ChildProcess.h"
#include "E2eSupport.h"
#include "FaultSupport.h"
#include "ProgressWindowDouble.h"
#include "TestFiles.h"
#include "UpdatePass.h"
#include "list/ListCrypt.h"
#include "list/ListName.h"
#include "progress/ProgressWindow.h"

namespace {

using e2e::Listed;
using Expected = std::vector<std::pair<std::string, std::optional<std::string>>>;

constexpr char kPrefix[] = "/rel/";

PassOutcome Pass(const std::string& dir, const loopback::LoopbackServer& server,
                 size_t connections = kFetchConnections) {
    RegisterListAlgorithms();
    ProgressWindow noWindow(nullptr);
    PassContext context{dir, noWindow};
    context.connections = connections;
    return RunUpdatePass(context, server.Url(kPrefix).c_str());
}

// The files' bytes; and no temporary file but those listed.
void ExpectFiles(const std::string& dir, const Expected& files) {
    for (const std::string& left : faults::TempLeftovers(dir)) {
        bool listed = false;
        for (const auto& f : files)
            listed = listed || _stricmp(left.c_str(), f.first.c_str()) == 0;
        EXPECT_TRUE(listed) << left;
    }
    for (const auto& [name, bytes] : files) {
        std::string actual;
        const bool exists = ReadWholeFile(dir + name, actual);
        EXPECT_EQ(bytes.has_value(), exists) << name;
        if (bytes && exists) {
            EXPECT_EQ(*bytes, actual) << name;
        }
    }
}

TEST(PlacementOrder, AFailedPlacementStopsThePassWithNothingAfterItPlaced) {
    loopback::LoopbackServer server;
    const e2e::Files served = {
        {"a.dat", "new a"}, {"b.dat", "new b"}, {"c.dat", "new c"}, {"d.dat", "new d"}};
    e2e::ServeRelease(server, kPrefix, served, {{"a.dat"}, {"b.dat"}, {"c.dat"}, {"d.dat"}});
    const std::string dir = FreshTempDir("placement-held");
    for (const char* name : {"a.dat", "b.dat", "c.dat", "d.dat"})
        ASSERT_TRUE(WriteWholeFile(dir + name, std::string("old ") + name[0]));
    faults::Child holder; // the game holds b.dat: its download completes, its rename fails
    ASSERT_TRUE(
        holder.Start(QuoteArg(BinDir() + "file-holder.exe") + " " + QuoteArg(dir + "b.dat"), dir));
    ASSERT_TRUE(holder.WaitForOutput("held", 30000)) << holder.Output();
    const PassOutcome outcome = Pass(dir, server);
    holder.CloseInput();
    ASSERT_TRUE(holder.Wait(30000));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(ReasonFileDownloadFailed, outcome.reason);
    // c.dat may have been asked for while b.dat was being placed; it is never placed.
    ExpectFiles(dir,
                {{"a.dat", "new a"}, {"b.dat", "old b"}, {"c.dat", "old c"}, {"d.dat", "old d"}});
    EXPECT_EQ(1u, e2e::RequestsFor(server, "/rel/b.dat"));
}

struct RepeatRow {
    const char* name;
    e2e::Files local;
    e2e::Files served;
    std::vector<Listed> listed;
    std::vector<std::pair<std::string, size_t>> requests;
    Expected after;
    RenovixFailReason reason = ReasonNone;
};

const RepeatRow kRepeatRows[] = {
    {"SameNameAfterItsFetch",
     {{"a.dat", "old"}},
     {{"a.dat", "new"}},
     {{"a.dat"}, {"b.dat", Listed::Digest::Literal, Md5Hex("b")}, {"a.dat"}},
     {{"/rel/a.dat", 1}},
     {{"a.dat", "new"}, {"b.dat", "b"}}},
    {"OtherLettersAfterTheFetch",
     {},
     {{"a.dat", "new"}},
     {{"a.dat"}, {"A.DAT", Listed::Digest::Literal, Md5Hex("new")}},
     {{"/rel/a.dat", 1}, {"/rel/A.DAT", 0}},
     {{"a.dat", "new"}}},
    // A name that is another's download temporary: the list is refused before any fetch.
    {"TemporaryNameListedToo",
     {{"x.dat.tmp", "a file that happens to have that name"}},
     {{"x.dat", "new x"}, {"x.dat.tmp", "new x.tmp"}},
     {{"x.dat"}, {"x.dat.tmp"}},
     {{"/rel/x.dat", 0}, {"/rel/x.dat.tmp", 0}},
     {{"x.dat", std::nullopt}, {"x.dat.tmp", "a file that happens to have that name"}},
     ReasonListUnreadable},
};

class RepeatTest : public testing::TestWithParam<RepeatRow> {};

TEST_P(RepeatTest, JudgedAfterTheEarlierFetch) {
    const RepeatRow& row = GetParam();
    loopback::LoopbackServer server;
    e2e::Files served = row.served;
    served.emplace_back("b.dat", "b");
    e2e::ServeRelease(server, kPrefix, served, row.listed);
    const std::string dir = FreshTempDir(std::string("placement-") + row.name);
    for (const auto& [name, bytes] : row.local)
        ASSERT_TRUE(WriteWholeFile(dir + name, bytes));
    const PassOutcome outcome = Pass(dir, server);
    EXPECT_EQ(row.reason == ReasonNone, outcome.ok);
    EXPECT_EQ(row.reason, outcome.reason);
    for (const auto& [path, count] : row.requests)
        EXPECT_EQ(count, e2e::RequestsFor(server, path)) << path;
    ExpectFiles(dir, row.after);
}

INSTANTIATE_TEST_SUITE_P(Rows, RepeatTest, testing::ValuesIn(kRepeatRows),
                         [](const auto& i) { return std::string(i.param.name); });

struct ShareRow {
    const char* name;
    size_t connections;
    size_t most; // connections the server sees at most
};

const ShareRow kShareRows[] = {
    {"OneConnection", 1, 1},
    // The walk's own (the list's) and one per lane; each carries many files.
    {"SeveralConnections", kFetchConnections, kFetchConnections + 1},
};

class ShareTest : public testing::TestWithParam<ShareRow> {};

TEST_P(ShareTest, ManySmallFilesShareKeptConnections) {
    const ShareRow& row = GetParam();
    loopback::LoopbackServer server;
    e2e::Files served;
    std::vector<Listed> listed;
    Expected after;
    for (int i = 0; i < 60; ++i) {
        const std::string name = "s" + std::to_string(i) + ".dat";
        served.emplace_back(name, std::string(4096, static_cast<char>('a' + i % 26)) + name);
        listed.emplace_back(name);
        after.emplace_back(name, served.back().second);
    }
    e2e::ServeRelease(server, kPrefix, served, listed);
    const std::string dir = FreshTempDir(std::string("placement-many-") + row.name);
    const PassOutcome outcome = Pass(dir, server, row.connections);
    EXPECT_TRUE(outcome.ok) << outcome.reason;
    ExpectFiles(dir, after);
    const std::vector<loopback::ConnectionRecord> connections = server.Connections();
    ASSERT_GE(row.most, connections.size());
    size_t requests = 0;
    for (const loopback::ConnectionRecord& c : connections)
        requests += c.requests.size();
    EXPECT_EQ(61u, requests) << "the list and every file once";
    for (const auto& [name, bytes] : served)
        EXPECT_EQ(1u, e2e::RequestsFor(server, e2e::UrlPath(kPrefix, name))) << name;
    if (row.connections == 1) {
        EXPECT_EQ(61u, connections[0].requests.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ShareTest, testing::ValuesIn(kShareRows),
                         [](const auto& i) { return std::string(i.param.name); });

// Several files in flight at once, answers held until the test lets them go: what is
// placed, requested and left behind is what one connection would give.
enum class Held { Right, Wrong }; // the held answer's body: the listed one, or other bytes

struct LanesRow {
    const char* name;
    std::map<int, Held> held; // by file: answers held until every one of them is reached
    bool allRequested;        // and until every file was asked for (later ones done meanwhile)
    bool cancel;              // the player cancels while they are held
    size_t acceptAtOnce;      // the server's bound on open connections (0: none)
    int placed;               // files before this one are new afterwards, the rest old
    std::vector<int> unrequested;
    RenovixFailReason reason = ReasonNone;
};

constexpr int kLaneFiles = 8;

const LanesRow kLanesRows[] = {
    // The first file's answer comes last: the others wait, complete, for it.
    {"LaterFilesFinishFirst", {{0, Held::Right}}, true, false, 0, kLaneFiles, {}},
    {"FailureInTheMiddleWhileLaterFilesAreDone",
     {{2, Held::Wrong}},
     true,
     false,
     0,
     2,
     {},
     ReasonFileDownloadFailed},
    {"FailureInTheMiddleWhileLaterFilesAreInFlight",
     {{2, Held::Wrong}, {3, Held::Right}, {4, Held::Right}, {5, Held::Right}},
     false,
     false,
     0,
     2,
     {},
     ReasonFileDownloadFailed},
    // Every connection holds an answer when the player cancels: nothing after is asked for.
    {"CancelWithSeveralInFlight",
     {{2, Held::Right}, {3, Held::Right}, {4, Held::Right}, {5, Held::Right}},
     false,
     true,
     0,
     2,
     {6, 7},
     ReasonFileDownloadFailed},
    // Further connections are turned away: the walk's own fetches what they could not.
    {"ServerTakesOneConnection", {}, false, false, 1, kLaneFiles, {}},
};

class LanesTest : public testing::TestWithParam<LanesRow> {};

std::string LaneFile(int i) {
    return "f" + std::to_string(i) + ".dat";
}

TEST_P(LanesTest, PlacedAsOneConnectionWouldPlace) {
    const LanesRow& row = GetParam();
    loopback::LoopbackServer server;
    server.AcceptAtOnce(row.acceptAtOnce);
    e2e::Files served;
    std::vector<Listed> listed;
    const std::string dir = FreshTempDir(std::string("placement-lanes-") + row.name);
    for (int i = 0; i < kLaneFiles; ++i) {
        served.emplace_back(LaneFile(i), "new " + LaneFile(i));
        listed.emplace_back(LaneFile(i));
        ASSERT_TRUE(WriteWholeFile(dir + LaneFile(i), "old " + LaneFile(i)));
    }
    e2e::ServeRelease(server, kPrefix, served, listed);
    std::vector<std::shared_ptr<loopback::Gate>> gates;
    for (const auto& [i, kind] : row.held) {
        gates.push_back(std::make_shared<loopback::Gate>());
        const std::string body = (kind == Held::Right ? "new " : "bad ") + LaneFile(i);
        server.SetOverride(e2e::UrlPath(kPrefix, LaneFile(i)),
                           loopback::Script().Hold(gates.back()).Send(loopback::OkResponse(body)));
    }

    RegisterListAlgorithms();
    window_double::ProgressWindowDouble window;
    PassOutcome outcome;
    std::thread pass([&] {
        PassContext context{dir, window};
        outcome = RunUpdatePass(context, server.Url(kPrefix).c_str());
    });
    bool reached = true;
    for (const auto& gate : gates)
        reached = gate->WaitReached(30000) && reached;
    for (int waited = 0; row.allRequested && waited < 30000; waited += 20) {
        size_t asked = 0;
        for (int i = 0; i < kLaneFiles; ++i)
            asked += e2e::RequestsFor(server, e2e::UrlPath(kPrefix, LaneFile(i)));
        if (asked == kLaneFiles)
            break;
        Sleep(20);
    }
    // While the answers are held, nothing from the first held file on is in place.
    const int firstHeld = row.held.empty() ? kLaneFiles : row.held.begin()->first;
    for (int i = firstHeld; i < kLaneFiles; ++i) {
        std::string bytes;
        EXPECT_TRUE(ReadWholeFile(dir + LaneFile(i), bytes));
        EXPECT_EQ("old " + LaneFile(i), bytes) << "placed early";
    }
    if (row.cancel)
        window.SetCancel(true);
    for (const auto& gate : gates)
        gate->Open();
    pass.join();
    ASSERT_TRUE(reached);

    EXPECT_EQ(row.reason, outcome.reason);
    EXPECT_EQ(row.reason == ReasonNone, outcome.ok);
    Expected after;
    for (int i = 0; i < kLaneFiles; ++i)
        after.emplace_back(LaneFile(i), (i < row.placed ? "new " : "old ") + LaneFile(i));
    ExpectFiles(dir, after);
    EXPECT_TRUE(faults::TempLeftovers(dir).empty());
    // Each file asked for once at most, in the very bytes one connection sends.
    std::string listRequest;
    for (const std::string& r : server.Requests())
        if (r.rfind(loopback::GetLine(e2e::UrlPath(kPrefix, kListFileName)), 0) == 0)
            listRequest = r;
    ASSERT_FALSE(listRequest.empty());
    const std::string listPath = e2e::UrlPath(kPrefix, kListFileName);
    for (int i = 0; i < kLaneFiles; ++i) {
        const std::string path = e2e::UrlPath(kPrefix, LaneFile(i));
        const bool unrequested =
            std::find(row.unrequested.begin(), row.unrequested.end(), i) != row.unrequested.end();
        const size_t count = e2e::RequestsFor(server, path);
        if (unrequested) {
            EXPECT_EQ(0u, count) << path;
        } else if (i < row.placed || row.held.count(i) > 0) {
            EXPECT_EQ(1u, count) << path;
        } else {
            EXPECT_GE(1u, count) << path;
        }
        std::string expected = listRequest;
        expected.replace(4, listPath.size(), path);
        for (const std::string& r : server.Requests())
            if (r.rfind(loopback::GetLine(path), 0) == 0) {
                EXPECT_EQ(expected, r);
            }
    }
    if (row.acceptAtOnce > 0) {
        EXPECT_LE(1u, server.Turned()) << "a further connection was tried";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, LanesTest, testing::ValuesIn(kLanesRows),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
