// Imports comctl32 the way the window program once did, and leaves the marker
// "probe-ran.marker" in its own folder when it runs. Beside a planted comctl32.dll it shows
// that the plant is taken; planted as RenovixUI.exe it shows whether it was started.
#include <windows.h>

#include <commctrl.h>

#include <cstring>

int main() {
    InitCommonControls();
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    char* slash = n > 0 && n < MAX_PATH ? std::strrchr(path, '\\') : nullptr;
    static const char kMarker[] = "probe-ran.marker";
    if (slash == nullptr || static_cast<size_t>(slash + 1 - path) + sizeof kMarker > MAX_PATH)
        return 1;
    std::memcpy(slash + 1, kMarker, sizeof kMarker);
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    CloseHandle(file);
    return 0;
}
