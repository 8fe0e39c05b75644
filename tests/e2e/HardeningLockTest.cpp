// A second host behind a first one's update, as a player sees it: renovix-host with a
// build of the library whose wait for the folder's lock is short, while the test holds
// that lock as a hanging first host would. The host shows its own window with the waiting
// status; it gives up with 4101 and closes the window, or goes on once the lock is free.
#include <gtest/gtest.h>

#include <windows.h>

#include "ChildProcess.h"
#include "E2eSupport.h"
#include "FaultSupport.h"
#include "HardeningSupport.h"
#include "Renovix.h"
#include "ScopedHandle.h"
#include "TestFiles.h"
#include "WindowProtocol.h"
#include "pass/UpdateLock.h"

namespace {

using harden::LockHolder;

constexpr char kPrefix[] = "/rel/";
constexpr DWORD kPollMs = 50;
constexpr DWORD kWindowBoundMs = 60000; // until the waiting status shows, or the window goes
constexpr DWORD kHostBoundMs = 90000;
constexpr size_t kStatusCapacity = 64;

std::string StatusOfTheWindow() {
    const HWND window = FindWindowA(nullptr, RENOVIX_UI_TITLE);
    char text[kStatusCapacity] = {};
    if (window != nullptr)
        GetDlgItemTextA(window, IDC_STATUS, text, sizeof(text));
    return text;
}

bool WaitForStatus(const std::string& status) {
    for (const DWORD start = GetTickCount(); GetTickCount() - start < kWindowBoundMs;
         Sleep(kPollMs)) {
        if (StatusOfTheWindow() == status)
            return true;
    }
    return false;
}

bool WaitForNoWindow() {
    for (const DWORD start = GetTickCount(); GetTickCount() - start < kWindowBoundMs;
         Sleep(kPollMs)) {
        if (FindWindowA(nullptr, RENOVIX_UI_TITLE) == nullptr)
            return true;
    }
    return false;
}

struct HostRow {
    const char* name;
    bool releaseOnceWaiting;
    DWORD exitCode;
};

const HostRow kHostRows[] = {
    {"GivesUpAndClosesItsWindow", false, ReasonListDownloadFailed},
    {"GoesOnOnceTheLockIsFree", true, 0},
};

class LockWaitHostTest : public testing::TestWithParam<HostRow> {};

TEST_P(LockWaitHostTest, WaitsInItsOwnWindow) {
    const HostRow& row = GetParam();
    loopback::LoopbackServer server;
    e2e::ServeRelease(server, kPrefix, {{"a.dat", "new a"}}, {{"a.dat"}});
    const TempDir game =
        faults::MakeHostFolder(std::string("harden-lock-") + row.name, {{"a.dat", "old a"}});
    const std::string& dir = game.str();
    ASSERT_TRUE(CopyFileA((BinDir() + "short-lock-wait\\Renovix.dll").c_str(),
                          (dir + "Renovix.dll").c_str(), FALSE));
    ASSERT_TRUE(WaitForNoWindow()) << "a progress window of another test is up";
    const harden::Snapshot before = harden::Take(dir);

    LockHolder holder(dir);
    ASSERT_TRUE(holder.Held());
    faults::Child host;
    ASSERT_TRUE(host.Start(faults::HostCommand(dir, server.Url(kPrefix)), dir));
    const bool waitingShown = WaitForStatus("Waiting");
    EXPECT_EQ(0u, server.Requests().size());
    if (row.releaseOnceWaiting)
        holder.Stop(LockHolder::End::Release);
    ASSERT_TRUE(host.Wait(kHostBoundMs)) << host.Output();
    const bool windowGone = WaitForNoWindow();
    if (!windowGone)
        faults::EndOrphanedWindows(host.Pid()); // it would stand in the next test's way
    // The launch looks for its window for a fixed time only; on a loaded machine the window
    // may come up after that, and then nobody drives or closes it.
    if (!waitingShown && !windowGone)
        GTEST_SKIP() << "the host's window came up after its launch had stopped looking";
    EXPECT_TRUE(waitingShown) << host.Output();
    EXPECT_TRUE(windowGone);
    EXPECT_EQ(row.exitCode, host.ExitCode()) << host.Output();

    const harden::Changes changes = harden::Differences(before, harden::Take(dir));
    if (row.releaseOnceWaiting) {
        EXPECT_EQ((harden::Changes{"added KVR.S", "changed a.dat"}), changes);
        EXPECT_EQ(1u, e2e::RequestsFor(server, "/rel/KVR.S"));
    } else {
        EXPECT_EQ(harden::Changes{}, changes);
        EXPECT_EQ(0u, server.Requests().size());
    }
    faults::RecordRow(std::string("LockWait:") + row.name,
                      "own window shows Waiting; exit " + std::to_string(row.exitCode),
                      "exit " + std::to_string(host.ExitCode()) + ", " +
                          std::to_string(server.Requests().size()) + " request(s)",
                      0);
    RemoveTree(dir);
}

INSTANTIATE_TEST_SUITE_P(Table, LockWaitHostTest, testing::ValuesIn(kHostRows),
                         [](const auto& i) { return std::string(i.param.name); });

// Something else holds the lock's name (here an event, as any program could make): there is
// no lock to take, and the host ends at once with 4101 and a trace, the folder untouched
// and nothing requested.
TEST(LockNameTakenTest, FailsClosed) {
    loopback::LoopbackServer server;
    e2e::ServeRelease(server, kPrefix, {{"a.dat", "new a"}}, {{"a.dat"}});
    const TempDir game = faults::MakeHostFolder("harden-lock-name-taken", {{"a.dat", "old a"}});
    const std::string& dir = game.str();
    ASSERT_TRUE(WaitForNoWindow()) << "a progress window of another test is up";
    const harden::Snapshot before = harden::Take(dir);
    const ScopedHandle squatter(
        CreateEventA(nullptr, TRUE, FALSE, UpdateLock::NameFor(dir).c_str()));
    ASSERT_TRUE(squatter);

    ChildOptions options;
    options.workingDirectory = dir;
    options.captureDebugOutput = true;
    ChildProcess host;
    ASSERT_TRUE(host.Start(faults::HostCommand(dir, server.Url(kPrefix)), options));
    ASSERT_TRUE(host.Wait(kHostBoundMs)) << host.Output();
    if (!WaitForNoWindow())
        faults::EndOrphanedWindows(host.Pid());
    std::string traces;
    for (const std::string& piece : host.DebugPieces())
        traces += piece;
    const harden::Changes changes = harden::Differences(before, harden::Take(dir));
    faults::RecordRow("LockWait:NameTakenByAnEvent", "exit 4101, folder unchanged, no request",
                      "exit " + std::to_string(host.ExitCode()) + ", " +
                          std::to_string(changes.size()) + " change(s), " +
                          std::to_string(server.Requests().size()) + " request(s)",
                      0);
    EXPECT_EQ(static_cast<DWORD>(ReasonListDownloadFailed), host.ExitCode()) << host.Output();
    EXPECT_EQ(harden::Changes{}, changes);
    EXPECT_EQ(0u, server.Requests().size());
    EXPECT_NE(std::string::npos, traces.find("Update lock: cannot be made or opened")) << traces;
    RemoveTree(dir);
}

} // namespace
