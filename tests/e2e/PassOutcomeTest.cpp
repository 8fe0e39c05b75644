// What a pass hands back and what the library keeps of it: the reason of every way a pass
// ends, a pass cut short by an exception at each of its steps, and the stored reason and
// new-module path across passes. In-process, against the loopback server.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <optional>
#include <stdexcept>

#include "E2eSupport.h"
#include "State.h"
#include "TestFiles.h"
#include "UpdatePass.h"
#include "list/ListCrypt.h"
#include "progress/ProgressWindow.h"

namespace {

constexpr char kPrefix[] = "/rel/";
const std::string kOld = "old bytes";
const std::string kNew = "new bytes, a little longer";

// No window. Throws from the chosen call, so that a pass meets an exception where a real
// window or an allocation could raise one.
class ThrowingProgress final : public ProgressSink {
  public:
    enum class Call { None, Status, BeginTransfer, CancelQuery };
    explicit ThrowingProgress(Call when) : when_(when) {}

    void SetStatus(ProgressStatus, const char*, int, int) override { Maybe(Call::Status); }
    void BeginTransfer() override { Maybe(Call::BeginTransfer); }
    void ShowTransfer(int64_t, int64_t) override {}
    bool CancelRequested() override {
        Maybe(Call::CancelQuery);
        return false;
    }

  private:
    void Maybe(Call c) {
        if (c == when_)
            throw std::runtime_error("cut short");
    }
    Call when_;
};

struct InterruptRow {
    const char* name;
    ThrowingProgress::Call call;    // or:
    std::optional<PassStep> atStep; // the pass throws as it enters this step
    RenovixFailReason reason;
};

const InterruptRow kInterruptRows[] = {
    {"EnteringTheListDownload", ThrowingProgress::Call::None, PassStep::ListDownload,
     ReasonListDownloadFailed},
    {"WindowFailsDuringTheListDownload", ThrowingProgress::Call::BeginTransfer, std::nullopt,
     ReasonListDownloadFailed},
    {"EnteringTheListRead", ThrowingProgress::Call::None, PassStep::ListRead, ReasonListUnreadable},
    {"EnteringTheWalk", ThrowingProgress::Call::None, PassStep::Walk, ReasonFileDownloadFailed},
    {"WindowFailsOnTheFirstStatus", ThrowingProgress::Call::Status, std::nullopt,
     ReasonFileDownloadFailed},
    // The list's body is the first to ask.
    {"WindowFailsOnTheCancelQuestion", ThrowingProgress::Call::CancelQuery, std::nullopt,
     ReasonListDownloadFailed},
};

class InterruptedPassTest : public testing::TestWithParam<InterruptRow> {};

TEST_P(InterruptedPassTest, EndsWithTheReasonOfItsStep) {
    const InterruptRow& row = GetParam();
    RegisterListAlgorithms();
    loopback::LoopbackServer server;
    e2e::ServeRelease(server, kPrefix, {{"a.dat", kNew}}, {{"a.dat"}});
    const TempDir folder(std::string("outcome-") + row.name);
    const std::string& dir = folder.str();
    ASSERT_TRUE(WriteWholeFile(dir + "a.dat", kOld));

    ThrowingProgress progress(row.call);
    PassContext context{dir, progress};
    if (row.atStep) {
        const PassStep cut = *row.atStep;
        context.onStep = [cut](PassStep step) {
            if (step == cut)
                throw std::bad_alloc();
        };
    }
    const PassOutcome outcome = RunUpdatePass(context, server.Url(kPrefix).c_str());
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(row.reason, outcome.reason);
    EXPECT_TRUE(outcome.newModulePath.empty());
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(dir + "a.dat", bytes));
    EXPECT_EQ(kOld, bytes) << "a cut pass places nothing half";
    for (const std::string& f : ListFiles(dir))
        EXPECT_EQ(std::string::npos, f.find(".tmp")) << f;
}

INSTANTIATE_TEST_SUITE_P(Steps, InterruptedPassTest, testing::ValuesIn(kInterruptRows),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(PassOutcome, EmptyModuleDirectoryFailsBeforeAnything) {
    loopback::LoopbackServer server;
    e2e::ServeRelease(server, kPrefix, {{"a.dat", kNew}}, {{"a.dat"}});
    ThrowingProgress progress(ThrowingProgress::Call::Status); // no status may be shown
    std::vector<PassStep> steps;
    PassContext context{"", progress};
    context.onStep = [&steps](PassStep s) { steps.push_back(s); };
    const PassOutcome outcome = RunUpdatePass(context, server.Url(kPrefix).c_str());
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(ReasonNoModuleDirectory, outcome.reason);
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(0u, server.ConnectionCount());
}

TEST(PassOutcome, StepsComeInOrder) {
    RegisterListAlgorithms();
    loopback::LoopbackServer server;
    e2e::ServeRelease(server, kPrefix, {{"a.dat", kNew}}, {{"a.dat"}});
    const TempDir folder("outcome-steps");
    const std::string& dir = folder.str();
    ThrowingProgress progress(ThrowingProgress::Call::None);
    std::vector<PassStep> steps;
    PassContext context{dir, progress};
    context.onStep = [&steps](PassStep s) { steps.push_back(s); };
    const PassOutcome outcome = RunUpdatePass(context, server.Url(kPrefix).c_str());
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(ReasonNone, outcome.reason);
    EXPECT_EQ((std::vector<PassStep>{PassStep::ListDownload, PassStep::ListRead, PassStep::Walk}),
              steps);
}

// The window goes without its pause only after a pass that showed nothing but checks: one
// with a file to fetch shows it, whether the fetch works or not.
TEST(PassOutcome, OnlyAPassWithSomethingToFetchShowsWork) {
    RegisterListAlgorithms();
    const struct {
        const char* name;
        std::string local;
        bool served;
        bool showedWork;
    } cases[] = {
        {"AllCurrent", kNew, true, false},
        {"OneToFetch", kOld, true, true},
        {"OneThatCannotBeFetched", kOld, false, true},
    };
    for (const auto& c : cases) {
        loopback::LoopbackServer server;
        if (c.served)
            e2e::ServeRelease(server, kPrefix, {{"a.dat", kNew}}, {{"a.dat"}});
        else
            e2e::ServeRelease(
                server, kPrefix, {},
                {{"a.dat", e2e::Listed::Digest::Literal, "0123456789ABCDEF0123456789ABCDEF"}});
        const TempDir folder(std::string("outcome-shown-") + c.name);
        ASSERT_TRUE(WriteWholeFile(folder.str() + "a.dat", c.local));
        ProgressWindow noWindow(nullptr);
        PassContext context{folder.str(), noWindow};
        const PassOutcome outcome = RunUpdatePass(context, server.Url(kPrefix).c_str());
        EXPECT_EQ(c.served, outcome.ok) << c.name;
        EXPECT_EQ(c.showedWork, noWindow.ShowedWork()) << c.name;
    }
}

// What the exports answer after a sequence of outcomes.
struct StoreRow {
    const char* name;
    std::vector<PassOutcome> outcomes;
    unsigned reason;
    std::string newModulePath;
};

PassOutcome Ok() {
    PassOutcome o;
    o.ok = true;
    return o;
}
PassOutcome Failed(RenovixFailReason r, std::string path = {}) {
    PassOutcome o;
    o.reason = r;
    o.newModulePath = std::move(path);
    return o;
}

// State is process-wide and never reset, so each row runs in the order given and starts
// from what the rows before it left: the table reads as one process's history.
const StoreRow kStoreRows[] = {
    {"NothingYet", {}, 0, ""},
    {"SuccessStoresNothing", {Ok()}, 0, ""},
    {"FailureStoresItsReason", {Failed(ReasonListDownloadFailed)}, ReasonListDownloadFailed, ""},
    {"LaterSuccessKeepsIt", {Ok(), Ok()}, ReasonListDownloadFailed, ""},
    {"NewModuleStoresItsPath",
     {Failed(ReasonNewModuleDownloaded, "C:\\t\\NEW1.tmp")},
     ReasonNewModuleDownloaded,
     "C:\\t\\NEW1.tmp"},
    {"FailedCopyStillNamesItsFile",
     {Failed(ReasonFileDownloadFailed, "C:\\t\\NEW2.tmp")},
     ReasonFileDownloadFailed,
     "C:\\t\\NEW2.tmp"},
    {"PathKeptWhenLaterPassesHaveNone",
     {Failed(ReasonListUnreadable), Ok()},
     ReasonListUnreadable,
     "C:\\t\\NEW2.tmp"},
};

TEST(StoredOutcome, FollowsTheHistoryOfPasses) {
    for (const StoreRow& row : kStoreRows) {
        for (const PassOutcome& o : row.outcomes)
            StoreOutcome(o);
        EXPECT_EQ(row.reason, FailReason()) << row.name;
        EXPECT_EQ(row.newModulePath, NewModulePath()) << row.name;
    }
}

} // namespace
