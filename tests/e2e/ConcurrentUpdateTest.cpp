// Hosts that die or overlap: a host killed in the middle of a large download, two hosts
// in one game folder at once (a player starting the game twice), and a second host that
// waits for a first one that is then killed.
#include <gtest/gtest.h>

#include <windows.h>

#include "E2eSupport.h"
#include "FaultSupport.h"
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
constexpr DWORD kStartTimeoutMs = 60000;    // until the big download is under way
constexpr DWORD kHostBoundMs = 90000;       // one host, big file included
constexpr DWORD kBlockedCheckMs = 1500;     // a waiting host stays silent this long

std::string Pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 13 + i / 4093 + seed) & 0xFF);
    return s;
}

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
        dir_ = faults::MakeHostFolder(name, old);
        e2e::ServeRelease(server_, kPrefix, served, listed);
        const std::string response = loopback::OkResponse(Release()[1].newBytes);
        const size_t header = response.find("\r\n\r\n") + 4;
        server_.SetOverride(kBigPath, Script()
                                          .Send(response.substr(0, header))
                                          .Drip(response.substr(header), kDripPiece, kDripPauseMs));
    }

    bool StartHost(faults::Child& host) {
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

    // A killed host leaves its progress window behind; the next host would find it.
    void KillHost(faults::Child& host) {
        host.Kill();
        EXPECT_EQ(1, faults::EndOrphanedWindows(host.Pid()));
    }

    loopback::LoopbackServer server_;
    std::string dir_;
};

std::string Get(const std::string& path) {
    return "GET " + path + " HTTP/1.1";
}

// The host dies with the big file half received: the file keeps its old bytes, the .tmp of
// the killed run may stay until the next run, which completes the update and clears it.
TEST_F(ConcurrentUpdateTest, HostKilledMidDownloadThenSecondRunCompletes) {
    Prepare("killed-mid-download");
    faults::Child host;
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
// and asks for the list only.
TEST_F(ConcurrentUpdateTest, SecondHostWaitsForTheFirst) {
    Prepare("two-hosts");
    faults::Child first, second;
    const DWORD start = GetTickCount();
    ASSERT_TRUE(StartHost(first));
    ASSERT_TRUE(WaitForPartialBigFile(1)) << first.Output();
    ASSERT_TRUE(StartHost(second));
    const DWORD secondStarted = GetTickCount() - start;
    EXPECT_TRUE(first.Wait(kHostBoundMs));
    EXPECT_TRUE(second.Wait(kHostBoundMs));
    faults::RecordRow(
        "TwoHostsOneFolder", "both exit 0, second ends after first, asks for the list only",
        "exit " + std::to_string(first.ExitCode()) + " and " + std::to_string(second.ExitCode()) +
            ", second started at " + std::to_string(secondStarted / 1000.0).substr(0, 4) +
            " s, ended " +
            std::to_string((second.EndTick() - first.EndTick()) / 1000.0).substr(0, 4) +
            " s after the first; " + std::to_string(e2e::RequestsFor(server_, "/rel/KVR.S")) +
            " list, " + std::to_string(e2e::RequestsFor(server_, kBigPath)) + " big.dat requests",
        (GetTickCount() - start) / 1000.0);
    EXPECT_EQ(0u, first.ExitCode()) << first.Output();
    EXPECT_EQ(0u, second.ExitCode()) << second.Output();
    EXPECT_GE(second.EndTick(), first.EndTick());
    ExpectAllCurrentAndNoTemp();
    // The second host's only request comes after all of the first's.
    const std::vector<std::string> expected = {Get("/rel/KVR.S"), Get("/rel/a.dat"), Get(kBigPath),
                                               Get("/rel/c.dat"), Get("/rel/KVR.S")};
    EXPECT_EQ(expected, RequestLines());
}

// The first host is killed while the second waits for it: its lock is abandoned, and the
// second takes it and completes the update.
TEST_F(ConcurrentUpdateTest, KilledFirstHostDoesNotBlockTheSecond) {
    Prepare("killed-first-host");
    faults::Child first, second;
    ASSERT_TRUE(StartHost(first));
    ASSERT_TRUE(WaitForPartialBigFile(1)) << first.Output();
    ASSERT_TRUE(StartHost(second));
    EXPECT_FALSE(second.Wait(kBlockedCheckMs));
    EXPECT_EQ(1u, e2e::RequestsFor(server_, "/rel/KVR.S")); // the second one waits
    KillHost(first);
    const DWORD killed = GetTickCount();
    EXPECT_TRUE(second.Wait(kHostBoundMs));
    const DWORD ms = GetTickCount() - killed;
    faults::RecordRow("KilledFirstHostWhileSecondWaits", "second exit 0, all new, no .tmp",
                      "second exit " + std::to_string(second.ExitCode()) + ", " +
                          faults::DescribeStates(dir_, Release()) + ", " +
                          std::to_string(faults::TempLeftovers(dir_).size()) + " .tmp",
                      ms / 1000.0);
    EXPECT_EQ(0u, second.ExitCode()) << second.Output();
    ExpectAllCurrentAndNoTemp();
    EXPECT_EQ(2u, e2e::RequestsFor(server_, kBigPath)); // the first never placed it
}

} // namespace
