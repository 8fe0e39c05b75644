// The pacing of check texts as the window receives them: the window double records what
// the library's window sink sends, on a clock the test holds still or moves, and for whole
// passes against the loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "LoopbackServer.h"
#include "ProgressWindowDouble.h"
#include "TestFiles.h"
#include "UpdatePass.h"
#include "WindowProtocol.h"
#include "list/ListCrypt.h"
#include "progress/ProgressWindow.h"
#include "progress/StatusSchedule.h"

namespace {

using window_double::ProgressWindowDouble;

constexpr DWORD kShowWaitMs = 10000; // a bound for a failing case, not a speed
// The status texts the window shows, byte for byte.
constexpr char kCheckText[] = "Check Update";
constexpr char kDownloadingText[] = "Downloading";

std::atomic<uint64_t> g_now{0};
uint64_t TestClock() {
    return g_now.load();
}

struct Shown {
    std::vector<std::string> status, file, counter;
};

Shown Record(const ProgressWindowDouble& window) {
    return {window.Texts(IDC_STATUS), window.Texts(IDC_FILENAME), window.Texts(IDC_COUNTER)};
}

// ---------------------------------------------------------------------------------------
// The sink on its own, on a clock that stands still unless the test moves it.

class PacedSink : public ::testing::Test {
  protected:
    void SetUp() override { g_now = 1000; }
    ProgressWindowDouble window_;
};

// Whatever else the sink is asked to show, a waiting check text goes out first.
enum class Next { Downloading, OtherStatus, BeginTransfer, ShowTransfer, CancelQuery, Flush, End };

struct NextRow {
    const char* name;
    Next next;
    std::vector<std::string> files; // the file texts the window received, in order
};

const std::vector<NextRow>& NextRows() {
    static const std::vector<NextRow> rows = {
        {"Downloading", Next::Downloading, {"a", "b", "b"}},
        {"OtherStatus", Next::OtherStatus, {"a", "b", "lock"}},
        {"BeginTransfer", Next::BeginTransfer, {"a", "b"}},
        {"ShowTransfer", Next::ShowTransfer, {"a", "b"}},
        {"CancelQuery", Next::CancelQuery, {"a", "b"}},
        {"Flush", Next::Flush, {"a", "b"}},
        {"SinkEnds", Next::End, {"a", "b"}},
    };
    return rows;
}

class WaitingText : public PacedSink, public ::testing::WithParamInterface<size_t> {};

TEST_P(WaitingText, GoesOutBeforeAnythingElse) {
    const NextRow& row = NextRows()[GetParam()];
    {
        ProgressWindow sink(window_.Handle(), TestClock);
        sink.SetStatus(ProgressStatus::Check, "a", 1, 3);
        sink.SetStatus(ProgressStatus::Check, "b", 2, 3);
        ASSERT_EQ(window_.Texts(IDC_FILENAME), std::vector<std::string>{"a"}) << "b waits";
        switch (row.next) {
        case Next::Downloading:
            sink.SetStatus(ProgressStatus::Downloading, "b", 2, 3);
            break;
        case Next::OtherStatus:
            sink.SetStatus(ProgressStatus::Waiting, "lock", 0, 0);
            break;
        case Next::BeginTransfer:
            sink.BeginTransfer();
            break;
        case Next::ShowTransfer:
            sink.BeginTransfer();
            sink.ShowTransfer(1, 2);
            break;
        case Next::CancelQuery:
            EXPECT_FALSE(sink.CancelRequested());
            break;
        case Next::Flush:
            sink.Flush();
            break;
        case Next::End:
            break;
        }
        if (row.next != Next::End) {
            EXPECT_EQ(window_.Texts(IDC_FILENAME), row.files) << "before the call returned";
        }
    }
    const Shown shown = Record(window_);
    EXPECT_EQ(shown.file, row.files);
    EXPECT_EQ(shown.counter.size(), row.files.size());
    EXPECT_EQ(shown.counter.at(1), "2 / 3");
}

INSTANTIATE_TEST_SUITE_P(Calls, WaitingText, ::testing::Range<size_t>(0, NextRows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(NextRows()[info.param].name);
                         });

// Nothing more comes, and the clock moves on: the waiting text goes out by itself.
TEST_F(PacedSink, WaitingTextGoesOutOnceDueWithoutAnotherCall) {
    ProgressWindow sink(window_.Handle(), TestClock);
    sink.SetStatus(ProgressStatus::Check, "a", 1, 2);
    g_now += kCheckTextIntervalMs - 1;
    sink.SetStatus(ProgressStatus::Check, "b", 2, 2);
    ASSERT_EQ(window_.Texts(IDC_FILENAME), std::vector<std::string>{"a"});
    g_now += 1;
    const DWORD start = GetTickCount();
    // The counter is the last of a status's three texts.
    while (window_.Texts(IDC_COUNTER).size() < 2 && GetTickCount() - start < kShowWaitMs)
        Sleep(5);
    EXPECT_EQ(window_.Texts(IDC_FILENAME), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(window_.Texts(IDC_COUNTER), (std::vector<std::string>{"1 / 2", "2 / 2"}));
}

TEST_F(PacedSink, EveryDownloadingGoesOutWithItsCounter) {
    {
        ProgressWindow sink(window_.Handle(), TestClock);
        for (int i = 1; i <= 50; ++i) {
            const std::string name = "f" + std::to_string(i);
            sink.SetStatus(ProgressStatus::Check, name.c_str(), i, 50);
            sink.SetStatus(ProgressStatus::Downloading, name.c_str(), i, 50);
        }
    }
    std::vector<std::string> status, counter;
    for (int i = 1; i <= 50; ++i) {
        status.insert(status.end(), {kCheckText, kDownloadingText});
        const std::string c = std::to_string(i) + " / 50";
        counter.insert(counter.end(), {c, c});
    }
    EXPECT_EQ(window_.Texts(IDC_STATUS), status);
    EXPECT_EQ(window_.Texts(IDC_COUNTER), counter);
}

// A sink handed on keeps its waiting text; the one it came from sends nothing.
TEST_F(PacedSink, AMovedSinkStillSendsTheWaitingText) {
    {
        ProgressWindow first(window_.Handle(), TestClock);
        first.SetStatus(ProgressStatus::Check, "a", 1, 2);
        first.SetStatus(ProgressStatus::Check, "b", 2, 2);
        ProgressWindow second(std::move(first));
        first.SetStatus(ProgressStatus::Downloading, "lost", 9, 9);
        EXPECT_EQ(window_.Texts(IDC_FILENAME), std::vector<std::string>{"a"});
    }
    EXPECT_EQ(window_.Texts(IDC_FILENAME), (std::vector<std::string>{"a", "b"}));
}

TEST_F(PacedSink, WithoutAWindowNothingIsSentAndNobodyCancels) {
    window_.SetCancel(true);
    {
        ProgressWindow none(nullptr, TestClock);
        none.SetStatus(ProgressStatus::Check, "a", 1, 2);
        none.SetStatus(ProgressStatus::Check, "b", 2, 2);
        none.BeginTransfer();
        EXPECT_FALSE(none.CancelRequested());
    }
    EXPECT_TRUE(window_.Texts(IDC_FILENAME).empty());
    EXPECT_EQ(window_.CancelQueries(), 0);
}

// ---------------------------------------------------------------------------------------
// Whole passes: the pass calls the sink for every entry, the window gets fewer texts.

constexpr char kPrefix[] = "/rel/";

std::string EntryName(size_t i) {
    return "f" + std::to_string(i) + ".dat";
}

// One letter per listed file: C current, O outdated.
struct PassRow {
    const char* name;
    std::string entries;
};

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

const std::vector<PassRow>& PassRows() {
    static const std::vector<PassRow> rows = {
        {"AllCurrent", Repeat('C', 300)},
        {"OneCurrent", "C"},
        {"OutdatedInTheMiddle", Repeat('C', 100) + "O" + Repeat('C', 100)},
        {"AllOutdated", "OOOOO"},
        {"FirstOutdated", "O" + Repeat('C', 50)},
        {"LastOutdated", Repeat('C', 50) + "O"},
        {"OutdatedRuns", "CCOOCCCOCO"},
    };
    return rows;
}

class PacedPass : public ::testing::Test {
  protected:
    // Serves the release and prepares the folder: current files hold the served bytes,
    // outdated ones old bytes.
    std::string Prepare(const std::string& name, const std::string& entries) {
        RegisterListAlgorithms();
        e2e::Files served;
        std::vector<e2e::Listed> listed;
        const std::string dir = FreshTempDir("pacing-" + name);
        for (size_t i = 0; i < entries.size(); ++i) {
            const std::string bytes = "bytes of " + EntryName(i + 1);
            served.emplace_back(EntryName(i + 1), bytes);
            listed.emplace_back(EntryName(i + 1));
            EXPECT_TRUE(WriteWholeFile(dir + EntryName(i + 1), entries[i] == 'C' ? bytes : "old"));
        }
        e2e::ServeRelease(server_, kPrefix, served, listed);
        return dir;
    }
    loopback::LoopbackServer server_;
    ProgressWindowDouble window_;
};

// Every status the pass gives, as (status, file, counter), in its order.
struct Status {
    std::string status, file, counter;
    bool operator==(const Status& o) const {
        return status == o.status && file == o.file && counter == o.counter;
    }
};

std::vector<Status> Received(const ProgressWindowDouble& window) {
    const Shown shown = Record(window);
    std::vector<Status> statuses;
    for (size_t i = 0; i < shown.status.size(); ++i)
        statuses.push_back({shown.status[i], i < shown.file.size() ? shown.file[i] : "?",
                            i < shown.counter.size() ? shown.counter[i] : "?"});
    EXPECT_EQ(shown.file.size(), shown.status.size());
    EXPECT_EQ(shown.counter.size(), shown.status.size());
    return statuses;
}

std::vector<Status> Given(const std::string& entries) {
    std::vector<Status> all;
    const std::string total = std::to_string(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string counter = std::to_string(i + 1) + " / " + total;
        all.push_back({kCheckText, EntryName(i + 1), counter});
        if (entries[i] == 'O')
            all.push_back({kDownloadingText, EntryName(i + 1), counter});
    }
    return all;
}

// With the clock standing still only the first check text goes out at once; every other
// waits and is replaced, and goes out only ahead of its file's download or at the end.
std::vector<Status> ExpectedOnAStillClock(const std::string& entries) {
    std::vector<Status> expected;
    const std::vector<Status> all = Given(entries);
    for (size_t i = 0; i < all.size(); ++i) {
        const bool first = i == 0;
        const bool beforeDownload = i + 1 < all.size() && all[i + 1].status == kDownloadingText;
        const bool download = all[i].status == kDownloadingText;
        const bool last = i + 1 == all.size();
        if (first || beforeDownload || download || last)
            expected.push_back(all[i]);
    }
    return expected;
}

class PacedPassRows : public PacedPass, public ::testing::WithParamInterface<size_t> {};

TEST_P(PacedPassRows, OnAStillClockTheWindowGetsOnlyWhatMatters) {
    const PassRow& row = PassRows()[GetParam()];
    const std::string dir = Prepare(row.name, row.entries);
    PassOutcome outcome;
    {
        ProgressWindow sink(window_.Handle(), TestClock);
        outcome = RunUpdatePass(PassContext{dir, sink}, server_.Url(kPrefix).c_str());
    }
    EXPECT_TRUE(outcome.ok) << outcome.reason;
    EXPECT_EQ(Received(window_), ExpectedOnAStillClock(row.entries));
}

INSTANTIATE_TEST_SUITE_P(Lists, PacedPassRows, ::testing::Range<size_t>(0, PassRows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(PassRows()[info.param].name);
                         });

// On the real clock: what the window gets is what the pass gave, in its order, with every
// download and the text before it, and the last text last.
TEST_F(PacedPass, OnTheRealClockNothingIsLostThatMatters) {
    const std::string entries = Repeat('C', 1500) + "O" + Repeat('C', 1500) + "OO" + "C";
    const std::string dir = Prepare("real-clock", entries);
    PassOutcome outcome;
    {
        ProgressWindow sink(window_.Handle());
        outcome = RunUpdatePass(PassContext{dir, sink}, server_.Url(kPrefix).c_str());
    }
    EXPECT_TRUE(outcome.ok) << outcome.reason;
    const std::vector<Status> all = Given(entries);
    const std::vector<Status> got = Received(window_);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), all.back());
    size_t at = 0;
    for (const Status& s : got) {
        while (at < all.size() && !(all[at] == s))
            ++at;
        ASSERT_LT(at, all.size()) << "out of order or never given: " << s.status << " " << s.file;
        ++at;
    }
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].status != kDownloadingText)
            continue;
        const auto it = std::find(got.begin(), got.end(), all[i]);
        ASSERT_NE(it, got.end()) << all[i].file;
        ASSERT_NE(it, got.begin());
        EXPECT_EQ(*(it - 1), all[i - 1]) << "the check text before " << all[i].file;
    }
}

} // namespace
