// fault-pass-runner BASE_URL: one update pass of the library's core, without the progress
// window, for the folder this program lies in. For lists so long that the window's
// status messages would dominate the time. Prints the outcome, the pass's duration and
// the process's peak memory; exit code 0 or the failure reason, as renovix-host.
#include <winsock2.h>

#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <string>

#include "ModulePath.h"
#include "UpdatePass.h"
#include "list/ListCrypt.h"

namespace {

// No window; keeps the counter's total, which is the number of entries the pass walked.
class CountingProgress final : public ProgressSink {
  public:
    void SetStatus(ProgressStatus, const char*, int, int m) override { total = m; }
    void BeginTransfer() override {}
    void ShowTransfer(int64_t, int64_t) override {}
    bool CancelRequested() override { return false; }
    int total = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fault-pass-runner BASE_URL\n");
        return 1;
    }
    const std::string dir = ModuleDirectory(nullptr);
    if (dir.empty())
        return 2;
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return 2;
    RegisterListAlgorithms();
    CountingProgress progress;
    const DWORD start = GetTickCount();
    const PassOutcome outcome = RunUpdatePass(PassContext{dir, progress}, argv[1]);
    const bool ok = outcome.ok;
    const DWORD ms = GetTickCount() - start;
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    std::printf("entries %u, %s %lu, %lu ms, peak working set %lu KiB, peak pagefile %lu KiB\n",
                static_cast<unsigned>(progress.total), ok ? "ok" : "failed",
                static_cast<unsigned long>(outcome.reason), static_cast<unsigned long>(ms),
                static_cast<unsigned long>(pmc.PeakWorkingSetSize / 1024),
                static_cast<unsigned long>(pmc.PeakPagefileUsage / 1024));
    std::fflush(stdout);
    WSACleanup();
    return ok ? 0 : static_cast<int>(outcome.reason);
}
