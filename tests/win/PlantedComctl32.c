/* A stand-in for comctl32.dll, planted beside a program: when it is loaded it leaves the
   marker "comctl32-loaded.marker" in its own folder. It exports what a caller of the
   common controls asks for, so that a program that takes it still runs. */
#include <windows.h>

#include <string.h>

static const char kMarker[] = "comctl32-loaded.marker";

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        char path[MAX_PATH] = {0};
        const DWORD n = GetModuleFileNameA(instance, path, MAX_PATH);
        char* slash = n > 0 && n < MAX_PATH ? strrchr(path, '\\') : NULL;
        if (slash != NULL && (size_t)(slash + 1 - path) + sizeof kMarker <= MAX_PATH) {
            memcpy(slash + 1, kMarker, sizeof kMarker);
            HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
            if (file != INVALID_HANDLE_VALUE)
                CloseHandle(file);
        }
    }
    return TRUE;
}

__declspec(dllexport) void WINAPI InitCommonControls(void) {}

__declspec(dllexport) BOOL WINAPI InitCommonControlsEx(const void* classes) {
    (void)classes;
    return TRUE;
}
