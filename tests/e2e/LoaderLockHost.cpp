// A library whose DllMain runs a whole update, as a game's plug-in might: StartUpdate
// called while the system holds the loader lock, which keeps every new thread from
// starting. The base URL comes from RENOVIX_LOADER_LOCK_URL; LoaderLockOutcome tells what
// the call answered, once the load has returned.
#include <windows.h>
#include <winsock2.h>

#include "Renovix.h"

namespace {

constexpr DWORD kUrlCapacity = 1024;
constexpr int kNotCalled = -1;

int g_result = kNotCalled;
unsigned g_reason = 0;

void UpdateUnderTheLoaderLock() {
    char url[kUrlCapacity] = {};
    const DWORD n = GetEnvironmentVariableA("RENOVIX_LOADER_LOCK_URL", url, kUrlCapacity);
    if (n == 0 || n >= kUrlCapacity)
        return;
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return;
    g_result = StartUpdate(url) & 0xFF;
    g_reason = GetUpdateFailReason();
    WSACleanup();
}

} // namespace

// StartUpdate's low byte, or -1 when it was not called; `reason` what followed it.
extern "C" __declspec(dllexport) int LoaderLockOutcome(unsigned* reason) {
    *reason = g_reason;
    return g_result;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD why, LPVOID) {
    if (why == DLL_PROCESS_ATTACH)
        UpdateUnderTheLoaderLock();
    return TRUE;
}
