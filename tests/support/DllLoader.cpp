// Loads a library, starts and ends one thread, calls its read-only exports and unloads
// it: what a host does that never updates. Prints what the exports answered.
//   dll-loader PATH
#include <windows.h>

#include <cstdio>

#include "Renovix.h"
#include "ScopedHandle.h"

namespace {

DWORD WINAPI Idle(LPVOID) {
    return 0;
}

template <typename Fn> Fn Proc(HMODULE m, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 1;
    HMODULE m = LoadLibraryA(argv[1]);
    if (!m) {
        std::printf("load failed %lu\n", GetLastError());
        return 2;
    }
    const ScopedHandle t(CreateThread(nullptr, 0, Idle, nullptr, 0, nullptr));
    if (t)
        WaitForSingleObject(t.get(), INFINITE);
    auto reason = Proc<RenovixGetUpdateFailReasonFn>(m, RENOVIX_PROC_GET_FAIL_REASON);
    auto newModule = Proc<RenovixGetNewUpdateModuleFileNameFn>(m, RENOVIX_PROC_GET_NEW_MODULE);
    if (!reason || !newModule)
        return 3;
    char buffer[4] = {'x', 'y', 'z', '\0'};
    const unsigned zeroSize = newModule(buffer, 0) & 0xFF;
    const bool zeroSizeUntouched = buffer[0] == 'x';
    const unsigned oneSize = newModule(buffer, 1) & 0xFF;
    std::printf("reason=%u size0=%u untouched=%d size1=%u empty=%d\n", reason(), zeroSize,
                zeroSizeUntouched ? 1 : 0, oneSize, buffer[0] == '\0' ? 1 : 0);
    std::fflush(stdout);
    FreeLibrary(m);
    return 0;
}
