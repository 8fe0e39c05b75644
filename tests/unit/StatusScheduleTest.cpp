/*
 * Plays scripted events with made-up times through a StatusSchedule and compares the texts that
 * come out, with no thread or real clock. Window turns each event into schedule calls, records
 * what is shown and reports each showing back through Sent, from which the schedule times the next
 * one. A check text may be held and later replaced, while other texts go out at once, after any
 * held one. The table rows cover single situations, and a long run checks the spacing and order of
 * the output.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "progress/StatusSchedule.h"

namespace {

// What the window side does with the schedule, with the times given: a tick is a turn of the
// thread that sends waiting texts.
struct Event {
    // Check offers a text that may be held, Other is a text that must go out, and End releases
    // what is still held. Tick and End carry no file name of their own.
    enum Kind { Check, Other, Tick, End } kind;
    uint64_t at;
    const char* file;
};

class Window {
  public:
    explicit Window(uint64_t intervalMs) : schedule_(intervalMs) {}
    void Apply(const Event& e) {
        StatusText held;
        switch (e.kind) {
        case Event::Check:
            // On false nothing is shown now; the text can still come out later through TakeDue or
            // TakeHeld, unless a newer check replaces it.
            if (schedule_.OfferCheck(e.file, 1, 1))
                Show(e.file, e.at);
            break;
        case Event::Other:
            // The held check must go before the new text, or the output would be out of order: a
            // shown, b held, then D(2, "B") gives a, b, B.
            if (schedule_.TakeHeld(held))
                Show(held.fileName, e.at);
            Show(e.file, e.at);
            break;
        case Event::Tick:
            // Unlike TakeHeld, TakeDue is given the time and yields the held text only once the
            // interval has passed.
            if (schedule_.TakeDue(e.at, held))
                Show(held.fileName, e.at);
            break;
        case Event::End:
            if (schedule_.TakeHeld(held))
                Show(held.fileName, e.at);
            break;
        }
    }
    const std::vector<std::string>& Shown() const { return shown_; }
    const std::vector<uint64_t>& Times() const { return times_; }

  private:
    void Show(const std::string& file, uint64_t at) {
        shown_.push_back(file);
        times_.push_back(at);
        // Other texts report here too, so they restart the interval: after D(0, "A"), a check held
        // at 10 is still not due at 29.
        schedule_.Sent(at);
    }
    StatusSchedule schedule_;
    std::vector<std::string> shown_;
    std::vector<uint64_t> times_;
};

Event C(uint64_t at, const char* file) {
    return {Event::Check, at, file};
}
Event D(uint64_t at, const char* file) {
    return {Event::Other, at, file};
}
Event T(uint64_t at) {
    return {Event::Tick, at, ""};
}
const Event kEnd{Event::End, 0, ""};

struct PacerRow {
    const char* name;
    std::vector<Event> events;
    std::vector<std::string> shown;
    // Last and defaulted, so a row can leave it out. The times in the rows are written for an
    // interval of 30 ms.
    uint64_t interval = kCheckTextIntervalMs;
};

const std::vector<PacerRow>& PacerRows() {
    // A local static is built on first call, so the rows exist when the suite registration below
    // asks for their number during static initialization. In DueTickThenQuickCheckWaitsAgain, b
    // goes out at 30, so at 59 only 29 ms have passed and c waits for the end.
    static const std::vector<PacerRow> rows = {
        {"FirstCheckGoesAtOnce", {C(0, "a"), kEnd}, {"a"}},
        {"QuickChecksCollapseToTheLast",
         {C(0, "a"), C(5, "b"), C(10, "c"), C(29, "d"), kEnd},
         {"a", "d"}},
        {"CheckAtTheIntervalGoesAtOnce", {C(0, "a"), C(30, "b"), kEnd}, {"a", "b"}},
        {"LateCheckTakesTheWaitingOnesPlace",
         {C(0, "a"), C(10, "b"), C(31, "c"), kEnd},
         {"a", "c"}},
        {"WaitingCheckGoesOnceDue", {C(0, "a"), C(10, "b"), T(30), kEnd}, {"a", "b"}},
        {"NotBeforeItsTime", {C(0, "a"), C(10, "b"), T(29), C(29, "c"), kEnd}, {"a", "c"}},
        {"DueTickThenQuickCheckWaitsAgain",
         {C(0, "a"), C(10, "b"), T(30), C(40, "c"), T(59), kEnd},
         {"a", "b", "c"}},
        {"DownloadingTakesTheWaitingCheckFirst",
         {C(0, "a"), C(1, "b"), D(2, "B"), kEnd},
         {"a", "b", "B"}},
        {"EveryDownloadingGoes",
         {C(0, "a"), D(0, "A"), C(1, "b"), D(1, "B"), C(2, "c"), D(2, "C"), kEnd},
         {"a", "A", "b", "B", "c", "C"}},
        {"DownloadingRestartsTheInterval",
         {D(0, "A"), C(10, "b"), T(29), C(35, "c"), kEnd},
         {"A", "c"}},
        {"LastCheckAfterADownloadGoesAtTheEnd", {D(0, "A"), C(1, "b"), kEnd}, {"A", "b"}},
        {"NothingWaitingNothingAtTheEnd", {D(0, "A"), kEnd, kEnd}, {"A"}},
        {"TickWithNothingWaiting", {T(100), kEnd}, {}},
        {"ClockGoingBackCountsAsDue", {C(100, "a"), C(50, "b"), T(50), kEnd}, {"a", "b"}},
        {"ZeroIntervalSendsOnEveryTurn",
         {C(0, "a"), C(0, "b"), T(0), C(0, "c"), T(0), kEnd},
         {"a", "b", "c"},
         0},
    };
    return rows;
}

class Pacer : public ::testing::TestWithParam<size_t> {};

TEST_P(Pacer, ShowsWhatItShould) {
    const PacerRow& row = PacerRows()[GetParam()];
    Window window(row.interval);
    for (const Event& e : row.events)
        window.Apply(e);
    EXPECT_EQ(window.Shown(), row.shown);
}

INSTANTIATE_TEST_SUITE_P(Rows, Pacer, ::testing::Range<size_t>(0, PacerRows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             // GoogleTest needs these names to be unique and made of letters,
                             // digits or underscores, so row names must be too.
                             return std::string(PacerRows()[info.param].name);
                         });

// A check every millisecond for a second: one text per interval, the last one at the end.
TEST(Pacer, LongRunOfChecksKeepsToTheInterval) {
    constexpr int kChecks = 1000;
    Window window(kCheckTextIntervalMs);
    std::vector<std::string> names;
    for (int i = 0; i < kChecks; ++i)
        names.push_back("f" + std::to_string(i));
    for (int i = 0; i < kChecks; ++i) {
        // The tick comes before the check of the same millisecond, so a held text that has become
        // due goes out before the new check can replace it.
        window.Apply(T(static_cast<uint64_t>(i)));
        window.Apply(C(static_cast<uint64_t>(i), names[i].c_str()));
    }
    window.Apply(kEnd);
    const auto& shown = window.Shown();
    const auto& times = window.Times();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), names.back());
    // With 30 ms, 1000 / 30 is 33, so 33 to 35 texts pass. The 2 extra allow for the first text at
    // time 0 and the one released at the end.
    EXPECT_LE(shown.size(), size_t{kChecks / kCheckTextIntervalMs + 2});
    EXPECT_GE(shown.size(), size_t{kChecks / kCheckTextIntervalMs});
    // The last time is left out because it may come from kEnd, whose time is 0 and not a reading
    // that follows the others.
    for (size_t i = 1; i + 1 < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], kCheckTextIntervalMs) << i;
    // Never a name out of order.
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_LT(std::stoi(shown[i - 1].substr(1)), std::stoi(shown[i].substr(1)));
}

} // namespace
