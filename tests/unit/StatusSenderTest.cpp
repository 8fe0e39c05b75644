// The status sender with its thread, on a clock the test holds still or moves, showing into
// a record: what goes out, in which order, and on whose thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "progress/StatusSender.h"

namespace {

constexpr auto kShowWait = std::chrono::seconds(10); // a bound for a failing case, not a speed

std::atomic<uint64_t> g_now{0};
uint64_t TestClock() {
    return g_now.load();
}

uint64_t RealClock() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// What was shown, as "status:file" with the thread it was shown on; and whether two calls
// ever overlapped.
class Record {
  public:
    StatusSender::Show Sink() {
        return [this](const StatusText& text) {
            if (inside_.fetch_add(1) != 0)
                overlapped_ = true;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                shown_.push_back(Name(text));
                threads_.push_back(std::this_thread::get_id());
            }
            inside_.fetch_sub(1);
        };
    }
    static std::string Name(const StatusText& text) {
        return std::string(ProgressStatusText(text.status)) + ":" + text.fileName;
    }
    std::vector<std::string> Shown() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return shown_;
    }
    std::thread::id ThreadOf(size_t i) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_.at(i);
    }
    bool WaitFor(size_t count) const {
        const auto until = std::chrono::steady_clock::now() + kShowWait;
        while (Shown().size() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Shown().size() >= count;
    }
    bool Overlapped() const { return overlapped_; }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> shown_;
    std::vector<std::thread::id> threads_;
    std::atomic<int> inside_{0};
    std::atomic<bool> overlapped_{false};
};

StatusText Check(const char* file) {
    return {ProgressStatus::Check, file, 1, 3};
}
StatusText Downloading(const char* file) {
    return {ProgressStatus::Downloading, file, 1, 3};
}
StatusText Waiting() {
    return {ProgressStatus::Waiting, "", 1, 1};
}

// After two check texts on a still clock (the first out, the second waiting), one more call;
// what has been shown once it returns, and once the sender has ended.
enum class Then { Downloading, Waiting, LaterCheck, Flush, Stop, End };

struct ThenRow {
    const char* name;
    Then then;
    std::vector<std::string> onReturn;
    std::vector<std::string> atTheEnd;
};

const ThenRow kThenRows[] = {
    {"DownloadingAfterTheWaitingCheck",
     Then::Downloading,
     {"Check Update:a", "Check Update:b", "Downloading:b"},
     {"Check Update:a", "Check Update:b", "Downloading:b"}},
    {"WaitingAfterTheWaitingCheck",
     Then::Waiting,
     {"Check Update:a", "Check Update:b", "Waiting:"},
     {"Check Update:a", "Check Update:b", "Waiting:"}},
    {"ALaterCheckTakesItsPlace",
     Then::LaterCheck,
     {"Check Update:a"},
     {"Check Update:a", "Check Update:c"}},
    {"FlushSendsItNow",
     Then::Flush,
     {"Check Update:a", "Check Update:b"},
     {"Check Update:a", "Check Update:b"}},
    {"StoppedItStillGoesAtTheEnd",
     Then::Stop,
     {"Check Update:a"},
     {"Check Update:a", "Check Update:b"}},
    {"TheEndSendsIt", Then::End, {"Check Update:a"}, {"Check Update:a", "Check Update:b"}},
};

class ThenTest : public testing::TestWithParam<ThenRow> {};

TEST_P(ThenTest, TheWaitingCheckGoesOutFirstOrAtTheEnd) {
    const ThenRow& row = GetParam();
    g_now = 1000;
    Record record;
    {
        StatusSender sender(record.Sink(), TestClock);
        sender.Offer(Check("a"));
        sender.Offer(Check("b"));
        ASSERT_EQ(record.Shown(), std::vector<std::string>{"Check Update:a"}) << "b waits";
        switch (row.then) {
        case Then::Downloading:
            sender.Offer(Downloading("b"));
            break;
        case Then::Waiting:
            sender.Offer(Waiting());
            break;
        case Then::LaterCheck:
            sender.Offer(Check("c"));
            break;
        case Then::Flush:
            sender.Flush();
            break;
        case Then::Stop:
            sender.Stop();
            break;
        case Then::End:
            break;
        }
        EXPECT_EQ(record.Shown(), row.onReturn);
    }
    EXPECT_EQ(record.Shown(), row.atTheEnd);
    EXPECT_FALSE(record.Overlapped());
}

INSTANTIATE_TEST_SUITE_P(Rows, ThenTest, testing::ValuesIn(kThenRows),
                         [](const auto& i) { return std::string(i.param.name); });

// Nothing more comes and the clock moves on: the waiting text goes out by itself, from the
// sender's thread; the first went out on the caller's.
TEST(StatusSender, TheWaitingCheckGoesOutOnceDueFromItsOwnThread) {
    g_now = 1000;
    Record record;
    StatusSender sender(record.Sink(), TestClock);
    sender.Offer(Check("a"));
    g_now += kCheckTextIntervalMs - 1;
    sender.Offer(Check("b"));
    ASSERT_EQ(record.Shown().size(), 1u);
    g_now += 1;
    ASSERT_TRUE(record.WaitFor(2));
    EXPECT_EQ(record.Shown(), (std::vector<std::string>{"Check Update:a", "Check Update:b"}));
    EXPECT_EQ(record.ThreadOf(0), std::this_thread::get_id());
    EXPECT_NE(record.ThreadOf(1), std::this_thread::get_id());
}

// A sender whose thread has ended sends a check that must wait at once: nothing would
// send it later.
TEST(StatusSender, AfterStopAWaitingCheckGoesOutAtOnce) {
    g_now = 1000;
    Record record;
    StatusSender sender(record.Sink(), TestClock);
    sender.Offer(Check("a"));
    sender.Stop();
    sender.Offer(Check("b"));
    EXPECT_EQ(record.Shown(), (std::vector<std::string>{"Check Update:a", "Check Update:b"}));
}

// On the real clock with a short interval, the caller and the thread both send: what goes
// out is what was offered, in its order, one at a time, with every download and the check
// text before it, and the last text last.
TEST(StatusSender, OnTheRealClockNothingThatMattersIsLostOrReordered) {
    Record record;
    std::vector<std::string> offered;
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i)
        names.push_back("f" + std::to_string(i));
    {
        StatusSender sender(record.Sink(), RealClock, 1);
        for (size_t i = 0; i < names.size(); ++i) {
            const StatusText check{ProgressStatus::Check, names[i], static_cast<int>(i), 0};
            sender.Offer(check);
            offered.push_back(Record::Name(check));
            if (i % 250 == 7) {
                const StatusText download{ProgressStatus::Downloading, names[i],
                                          static_cast<int>(i), 0};
                sender.Offer(download);
                offered.push_back(Record::Name(download));
            }
        }
    }
    const std::vector<std::string> shown = record.Shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), offered.back());
    EXPECT_FALSE(record.Overlapped());
    size_t at = 0;
    for (const std::string& s : shown) {
        while (at < offered.size() && offered[at] != s)
            ++at;
        ASSERT_LT(at, offered.size()) << "out of order or never offered: " << s;
        ++at;
    }
    for (size_t i = 1; i < offered.size(); ++i) {
        if (offered[i].rfind("Downloading:", 0) != 0)
            continue;
        const auto it = std::find(shown.begin(), shown.end(), offered[i]);
        ASSERT_NE(it, shown.end()) << offered[i];
        ASSERT_NE(it, shown.begin());
        EXPECT_EQ(*(it - 1), offered[i - 1]) << "the check text before " << offered[i];
    }
}

} // namespace
