// StartUpdate called from a DllMain, under the loader lock: no thread the library starts
// can run until the load returns, so every piece of work a thread would take is done on
// the calling thread, and the update ends as it would anywhere else.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>

#include "ChildProcess.h"
#include "E2eSupport.h"
#include "FaultSupport.h"
#include "HardeningSupport.h"
#include "TestFiles.h"

namespace {

constexpr char kPrefix[] = "/rel/";
constexpr char kHostDll[] = "loader-lock-host.dll";
constexpr DWORD kLoadBoundMs = 120000;       // a hang, not a speed: the process ends then
constexpr size_t kBigSize = 3 * 1024 * 1024; // more than one receive buffer: the writer's work

std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 4093) & 0xFF);
    return bytes;
}

TEST(LoaderLock, StartUpdateFromADllMainFinishes) {
    loopback::LoopbackServer server;
    const std::string big = Pattern(kBigSize);
    e2e::ServeRelease(server, kPrefix, {{"a.dat", "new a"}, {"big.dat", big}, {"c.dat", "c"}},
                      {{"a.dat"}, {"big.dat"}, {"c.dat"}});
    const TempDir game = e2e::MakeGameFolder("loader-lock", {{"a.dat", "old a"}, {"c.dat", "c"}});
    const std::string& dir = game.str();
    ASSERT_TRUE(CopyFileA((BinDir() + kHostDll).c_str(), (dir + kHostDll).c_str(), FALSE));
    const harden::Snapshot before = harden::Take(dir);

    ChildOptions options;
    options.workingDirectory = dir;
    options.timeoutMs = kLoadBoundMs;
    const ChildResult r =
        RunChild(QuoteArg(BinDir() + "loader-lock-runner.exe") + " " + QuoteArg(dir + kHostDll) +
                     " " + QuoteArg(server.Url(kPrefix)),
                 options);
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut) << "StartUpdate under the loader lock did not return";
    // The runner unloads the library right away, while the threads given back end.
    EXPECT_EQ(0u, r.exitCode) << r.output;
    int result = -1;
    unsigned reason = 0;
    std::sscanf(r.output.c_str(), "result=%d reason=%u", &result, &reason);

    const harden::Changes changes = harden::Differences(before, harden::Take(dir));
    faults::RecordRow("LoaderLock:StartUpdateFromDllMain", "true, a.dat and big.dat placed",
                      std::string(result == 1 ? "true" : "false") + ", reason " +
                          std::to_string(reason) + ", " + std::to_string(changes.size()) +
                          " change(s)",
                      0);
    std::string requests;
    for (const std::string& request : server.Requests())
        requests += request.substr(0, request.find("\r\n")) + "\n";
    EXPECT_EQ(1, result) << r.output << "requests:\n" << requests;
    EXPECT_EQ((harden::Changes{"added KVR.S", "changed a.dat", "added big.dat"}), changes);
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(dir + "big.dat", bytes));
    EXPECT_TRUE(bytes == big);
}

} // namespace
