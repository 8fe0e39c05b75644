// fault-pass-runner BASE_URL: one update pass of the library's core, without the progress
// window, for the folder this program lies in. For lists so long that the window's
// status messages would dominate the time. Prints the outcome, the pass's duration and
// the process's peak memory; exit code 0 or the failure reason, as renovix-host.
#include <winsock2.h>

#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <string>

#include "State.h"
#include "UpdatePass.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fault-pass-runner BASE_URL\n");
        return 1;
    }
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return 2;
    std::string dir(path, n);
    dir.erase(dir.find_last_of('\\') + 1);
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return 2;
    RegisterCryptoAlgorithms();
    g_moduleDirectory = dir;
    const DWORD start = GetTickCount();
    const bool ok = RunUpdatePass(argv[1]);
    const DWORD ms = GetTickCount() - start;
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    std::printf("entries %u, %s %lu, %lu ms, peak working set %lu KiB, peak pagefile %lu KiB\n",
                static_cast<unsigned>(updateList.size()), ok ? "ok" : "failed",
                ok ? 0ul : static_cast<unsigned long>(g_failReason), static_cast<unsigned long>(ms),
                static_cast<unsigned long>(pmc.PeakWorkingSetSize / 1024),
                static_cast<unsigned long>(pmc.PeakPagefileUsage / 1024));
    std::fflush(stdout);
    WSACleanup();
    return ok ? 0 : static_cast<int>(g_failReason);
}
