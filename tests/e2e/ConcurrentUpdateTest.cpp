// Hosts that die or overlap: a host killed in the middle of a large download, two hosts
// in one game folder at once (a player starting the game twice), and a second host that
// waits for a first one that is then killed.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "E2eSupport.h"
#include "FaultSupport.h"
#include "ScopedHandle.h"
#include "TestBytes.h"
#include "TestFiles.h"

namespace {

using faults::FileState;
using faults::ListedFile;
using loopback::Script;

constexpr char kPrefix[] = "/rel/";
constexpr char kBigPath[] = "/rel/big.dat";
constexpr size_t kBigSize = 4 * 1024 * 1024;
constexpr size_t kDripPiece = 64 * 1024;
constexpr unsigned kDripPauseMs = 150;      // the big file takes about 10 s
constexpr size_t kKillAfterBytes = 1 << 20; // in the .tmp before the kill
// The first host is killed this far into the big file after the second started: long
// after an unlocked second host would have asked for the list (a few seconds of drip).
constexpr size_t kKillWhileSecondWaitsBytes = 2 << 20;
constexpr DWORD kStartTimeoutMs = 60000;     // until the big download is under way
constexpr DWORD kHostBoundMs = 90000;        // one host, big file included
constexpr DWORD kWindowEndsWithinMs = 30000; // a killed host's window, after the kill

const std::vector<ListedFile>& Release() {
    static const std::vector<ListedFile> files = {
        {"a.dat", "old a", "new a, before the big one"},
        {"big.dat", Pattern(256 * 1024, 1), Pattern(kBigSize, 2)},
        {"c.dat", "old c", "new c, after the big one"},
    };
    return files;
}

class ConcurrentUpdateTest : public testing::Test {
  protected:
    void Prepare(const std::string& name) {
        std::vector<std::pair<std::string, std::string>> old;
        e2e::Files served;
        std::vector<e2e::Listed> listed;
        for (const ListedFile& f : Release()) {
            old.emplace_back(f.name, f.oldBytes);
            served.emplace_back(f.name, f.newBytes);
            listed.emplace_back(f.name);
        }
        folder_ = std::make_unique<TempDir>(faults::MakeHostFolder(name, old));
        dir_ = folder_->str();
        e2e::ServeRelease(server_, kPrefix, served, listed);
        const std::string response = loopback::OkResponse(Release()[1].newBytes);
        const size_t header = response.find("\r\n\r\n") + 4;
        server_.SetOverride(kBigPath, Script()
                                          .Send(response.substr(0, header))
                                          .Drip(response.substr(header), kDripPiece, kDripPauseMs));
    }

    bool StartHost(ChildProcess& host) {
        return host.Start(faults::HostCommand(dir_, server_.Url(kPrefix)), dir_);
    }

    // Waits until the big file's ".tmp" holds at least `bytes`.
    bool WaitForPartialBigFile(size_t bytes) {
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < kStartTimeoutMs) {
            if (TempSize() >= bytes)
                return true;
            Sleep(20);
        }
        return false;
    }

    size_t TempSize() const {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExA((dir_ + "big.dat.tmp").c_str(), GetFileExInfoStandard, &data))
            return 0;
        return data.nFileSizeLow;
    }

    void ExpectAllCurrentAndNoTemp() {
        for (const ListedFile& f : Release())
            EXPECT_EQ(FileState::New, faults::StateOf(dir_, f)) << f.name;
        const auto leftovers = faults::TempLeftovers(dir_);
        EXPECT_TRUE(leftovers.empty()) << leftovers[0];
    }

    // The request lines in order of arrival.
    std::vector<std::string> RequestLines() const {
        std::vector<std::string> lines;
        for (const std::string& r : server_.Requests())
            lines.push_back(r.substr(0, r.find("\r\n")));
        return lines;
    }

    // A killed host's progress window ends with it: the next host would find it.
    void KillHost(ChildProcess& host) {
        host.Kill();
        EXPECT_TRUE(faults::WaitForWindowsToEnd(host.Pid(), kWindowEndsWithinMs));
        EXPECT_EQ(0, faults::EndOrphanedWindows(host.Pid()));
    }

    loopback::LoopbackServer server_;
    std::unique_ptr<TempDir> folder_;
    std::string dir_;
};

// The host dies with the big file half received: the file keeps its old bytes, the .tmp of
// the killed run may stay until the next run, which completes the update and clears it.
TEST_F(ConcurrentUpdateTest, HostKilledMidDownloadThenSecondRunCompletes) {
    Prepare("killed-mid-download");
    ChildProcess host;
    ASSERT_TRUE(StartHost(host));
    ASSERT_TRUE(WaitForPartialBigFile(kKillAfterBytes)) << host.Output();
    KillHost(host);
    const size_t partial = TempSize();
    const std::string afterKill = faults::DescribeStates(dir_, Release());
    EXPECT_EQ(FileState::New, faults::StateOf(dir_, Release()[0]));
    EXPECT_EQ(FileState::Old, faults::StateOf(dir_, Release()[1]));
    EXPECT_EQ(FileState::Old, faults::StateOf(dir_, Release()[2]));
    EXPECT_GE(partial, kKillAfterBytes);
    EXPECT_LT(partial, kBigSize);

    server_.ClearOverride(kBigPath);
    const faults::HostRun second = faults::RunHost(dir_, server_.Url(kPrefix), kHostBoundMs);
    faults::RecordRow(
        "HostKilledMidDownload", "big.dat old after the kill; second run exit 0, all new, no .tmp",
        "after kill: " + afterKill + ", " + std::to_string(partial) +
            " bytes in big.dat.tmp; second run exit " + std::to_string(second.exitCode) + ", " +
            faults::DescribeStates(dir_, Release()) + ", " +
            std::to_string(faults::TempLeftovers(dir_).size()) + " .tmp",
        second.ms / 1000.0);
    EXPECT_FALSE(second.timedOut);
    EXPECT_EQ(0u, second.exitCode) << second.output;
    ExpectAllCurrentAndNoTemp();
    EXPECT_EQ(2u, e2e::RequestsFor(server_, kBigPath));
    EXPECT_EQ(1u, e2e::RequestsFor(server_, "/rel/a.dat")); // current after the first run
}

// Two hosts in one folder: the second waits for the first, then finds every file current
// and asks for the list only. The folder lock means that the second pass begins only once
// the first has placed its last file; the folder is looked at the moment the second host's
// list request arrives.
TEST_F(ConcurrentUpdateTest, SecondHostWaitsForTheFirst) {
    Prepare("two-hosts");
    struct Seen {
        std::mutex mutex;
        size_t listRequests = 0;
        std::string atSecondList; // the folder when the second host asked for the list
    };
    const auto seen = std::make_shared<Seen>();
    server_.OnRequest([seen, dir = dir_](const std::string& request) {
        if (request.rfind(loopback::GetLine("/rel/KVR.S"), 0) != 0)
            return;
        std::lock_guard<std::mutex> lock(seen->mutex);
        if (++seen->listRequests != 2)
            return;
        // The second host's own list download has its ".tmp" open by now.
        size_t leftovers = 0;
        for (const std::string& f : faults::TempLeftovers(dir))
            leftovers += f == "KVR.S.tmp" ? 0 : 1;
        seen->atSecondList =
            faults::DescribeStates(dir, Release()) + "; " + std::to_string(leftovers) + " .tmp";
    });
    ChildProcess first, second;
    const DWORD start = GetTickCount();
    ASSERT_TRUE(StartHost(first));
    ASSERT_TRUE(WaitForPartialBigFile(1)) << first.Output();
    ASSERT_TRUE(StartHost(second));
    EXPECT_TRUE(first.Wait(kHostBoundMs));
    EXPECT_TRUE(second.Wait(kHostBoundMs));
    std::string seenAtSecondList;
    {
        std::lock_guard<std::mutex> lock(seen->mutex);
        seenAtSecondList = seen->atSecondList;
    }
    faults::RecordRow("TwoHostsOneFolder",
                      "both exit 0; at the second's list request: all new, no .tmp; list only",
                      "exit " + std::to_string(first.ExitCode()) + " and " +
                          std::to_string(second.ExitCode()) +
                          "; at the second's list request: " + seenAtSecondList + "; " +
                          std::to_string(e2e::RequestsFor(server_, "/rel/KVR.S")) + " list, " +
                          std::to_string(e2e::RequestsFor(server_, kBigPath)) + " big.dat requests",
                      (GetTickCount() - start) / 1000.0);
    EXPECT_EQ(0u, first.ExitCode()) << first.Output();
    EXPECT_EQ(0u, second.ExitCode()) << second.Output();
    EXPECT_EQ("a.dat new, big.dat new, c.dat new; 0 .tmp", seenAtSecondList);
    ExpectAllCurrentAndNoTemp();
    // The second host's only request comes after all of the first's.
    const std::vector<std::string> expected = {
        loopback::GetLine("/rel/KVR.S"), loopback::GetLine("/rel/a.dat"),
        loopback::GetLine(kBigPath), loopback::GetLine("/rel/c.dat"),
        loopback::GetLine("/rel/KVR.S")};
    std::vector<std::string> lines = RequestLines();
    if (lines.size() == expected.size())
        std::sort(lines.begin() + 1, lines.begin() + 4); // the files on several connections
    EXPECT_EQ(expected, lines);
}

// The first host is killed while the second waits for it: its lock is abandoned, and the
// second takes it and completes the update. The second asks for nothing while the first
// lives: whether the first still lives is asked at the moment each list request arrives.
TEST_F(ConcurrentUpdateTest, KilledFirstHostDoesNotBlockTheSecond) {
    Prepare("killed-first-host");
    ChildProcess first, second;
    ASSERT_TRUE(StartHost(first));
    // Whether the first host still lives, asked at the moment each list request arrives.
    auto firstProcess = std::make_shared<ScopedHandle>();
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), first.Process(), GetCurrentProcess(),
                                firstProcess->out(), SYNCHRONIZE, FALSE, 0));
    const auto listWhileFirstAlive = std::make_shared<std::atomic<int>>(0);
    server_.OnRequest([firstProcess, listWhileFirstAlive](const std::string& request) {
        if (request.rfind(loopback::GetLine("/rel/KVR.S"), 0) == 0 &&
            WaitForSingleObject(firstProcess->get(), 0) == WAIT_TIMEOUT)
            ++*listWhileFirstAlive;
    });
    ASSERT_TRUE(WaitForPartialBigFile(1)) << first.Output();
    ASSERT_TRUE(StartHost(second));
    ASSERT_TRUE(WaitForPartialBigFile(kKillWhileSecondWaitsBytes)) << first.Output();
    KillHost(first);
    EXPECT_TRUE(second.Wait(kHostBoundMs));
    faults::RecordRow("KilledFirstHostWhileSecondWaits",
                      "second asks nothing before the kill; exit 0, all new, no .tmp",
                      std::to_string(*listWhileFirstAlive - 1) +
                          " list requests of the second before the kill; second exit " +
                          std::to_string(second.ExitCode()) + ", " +
                          faults::DescribeStates(dir_, Release()) + ", " +
                          std::to_string(faults::TempLeftovers(dir_).size()) + " .tmp",
                      0);
    EXPECT_EQ(1, listWhileFirstAlive->load()) << "only the first host's list while it lived";
    EXPECT_EQ(0u, second.ExitCode()) << second.Output();
    ExpectAllCurrentAndNoTemp();
    EXPECT_EQ(2u, e2e::RequestsFor(server_, kBigPath)); // the first never placed it
    // In the log: the first host's three requests (and c.dat's, asked for on a further
    // connection while big.dat came), then the second's whole pass from the list on, its
    // files on several connections in any order.
    std::vector<std::string> lines = RequestLines();
    const auto secondList =
        std::find(lines.begin() + 1, lines.end(), loopback::GetLine("/rel/KVR.S"));
    ASSERT_TRUE(secondList != lines.end());
    std::vector<std::string> firstHost(lines.begin(), secondList);
    std::vector<std::string> secondHost(secondList, lines.end());
    if (firstHost.size() == 4 && firstHost.back() == loopback::GetLine("/rel/c.dat"))
        firstHost.pop_back();
    EXPECT_EQ(
        (std::vector<std::string>{loopback::GetLine("/rel/KVR.S"), loopback::GetLine("/rel/a.dat"),
                                  loopback::GetLine(kBigPath)}),
        firstHost);
    std::sort(secondHost.begin() + 1, secondHost.end());
    EXPECT_EQ(
        (std::vector<std::string>{loopback::GetLine("/rel/KVR.S"), loopback::GetLine(kBigPath),
                                  loopback::GetLine("/rel/c.dat")}),
        secondHost);
}

} // namespace
