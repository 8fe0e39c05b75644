// loader-lock-runner DLL URL: loads DLL (a library whose DllMain runs StartUpdate on URL)
// and prints what that call answered, "result=R reason=N". A process of its own: while
// the load runs, no thread of the process can start, a test's loopback server's included.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    if (!SetEnvironmentVariableA("RENOVIX_LOADER_LOCK_URL", argv[2]))
        return 3;
    const HMODULE host = LoadLibraryExA(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (host == nullptr) {
        std::printf("load failed %lu\n", GetLastError());
        return 4;
    }
    using OutcomeFn = int (*)(unsigned*);
    const auto outcome = reinterpret_cast<OutcomeFn>(
        reinterpret_cast<void*>(GetProcAddress(host, "LoaderLockOutcome")));
    if (outcome == nullptr)
        return 5;
    unsigned reason = 0;
    const int result = outcome(&reason);
    std::printf("result=%d reason=%u\n", result, reason);
    std::fflush(stdout);
    FreeLibrary(host);
    return 0;
}
