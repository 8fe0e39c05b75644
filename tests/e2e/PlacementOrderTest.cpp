// Whole passes in-process against the loopback server, about files placed while the walk
// goes on: a file whose placement fails stops the pass with nothing after it placed, a
// name listed twice (or whose temporary name is listed) is judged after the earlier fetch,
// and many small files share one connection.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>

#include "ChildProcess.h"
#include "E2eSupport.h"
#include "FaultSupport.h"
#include "TestFiles.h"
#include "UpdatePass.h"
#include "list/ListCrypt.h"
#include "progress/ProgressWindow.h"

namespace {

using e2e::Listed;
using Expected = std::vector<std::pair<std::string, std::optional<std::string>>>;

constexpr char kPrefix[] = "/rel/";

PassOutcome Pass(const std::string& dir, const loopback::LoopbackServer& server) {
    RegisterListAlgorithms();
    ProgressWindow noWindow(nullptr);
    return RunUpdatePass(PassContext{dir, noWindow}, server.Url(kPrefix).c_str());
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

TEST(PlacementOrder, ManySmallFilesShareOneConnection) {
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
    const std::string dir = FreshTempDir("placement-many");
    const PassOutcome outcome = Pass(dir, server);
    EXPECT_TRUE(outcome.ok) << outcome.reason;
    ExpectFiles(dir, after);
    ASSERT_EQ(1u, server.ConnectionCount()) << "the list and every file on one connection";
    EXPECT_EQ(61u, server.Connections()[0].requests.size());
}

} // namespace
