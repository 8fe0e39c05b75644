// The library's side of the progress window. Everything runs on the host's thread; the
// window lives in another process and is reached only through synchronous messages.
#include "progress/ProgressWindow.h"

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ScopedHandle.h"
#include "State.h"
#include "WindowProtocol.h"

namespace {

constexpr size_t kPathCapacity = MAX_PATH;     // terminator included
constexpr size_t kCounterCapacity = 20;        // terminator included
constexpr DWORD kProgramFileAccess = 0x1F01FF; // FILE_ALL_ACCESS
constexpr DWORD kStartupWaitMs = 2000;
constexpr int kFindAttempts = 8;
constexpr DWORD kFindRetryMs = 500;
constexpr DWORD kCloseSettleMs = 100;
constexpr int kBarRange = 1000; // the bar shows per mille of the body

constexpr char kResourceName[] = "UPDATEUI";
constexpr char kResourceType[] = "UI";
constexpr char kProgramName[] = "RenovixUI";
constexpr char kSplashName[] = "Splash";
constexpr char kSplashSourceName[] = "Splash.Jpg";

// snprintf's answer: did the whole text fit into a buffer of `capacity` characters?
bool Fits(int length, size_t capacity) {
    return length >= 0 && static_cast<size_t>(length) < capacity;
}

void SetControlText(HWND window, int id, const char* text) {
    SendMessageA(GetDlgItem(window, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

} // namespace

bool ExtractProgressWindow(char* programPath) {
    HRSRC info = FindResourceA(g_moduleHandle, kResourceName, kResourceType);
    if (info == nullptr)
        return false;
    HGLOBAL loaded = LoadResource(g_moduleHandle, info);
    if (loaded == nullptr)
        return false;
    const DWORD size = SizeofResource(g_moduleHandle, info);
    const void* bytes = LockResource(loaded);
    if (bytes == nullptr)
        return false;

    // Every path is checked before anything is written: a cut path would name another file.
    char tempDir[kPathCapacity];
    const DWORD tempLength = GetTempPathA(kPathCapacity, tempDir);
    if (tempLength == 0 || tempLength >= kPathCapacity)
        return false;
    char splashTarget[kPathCapacity];
    if (!Fits(std::snprintf(splashTarget, kPathCapacity, "%s%s.jpg", tempDir, kSplashName),
              kPathCapacity))
        return false;
    char program[kPathCapacity];
    if (!Fits(std::snprintf(program, kPathCapacity, "%s%s.exe", tempDir, kProgramName),
              kPathCapacity))
        return false;

    // Never over an existing copy; a missing source simply leaves none.
    const std::string splashSource = std::string(g_moduleDirectory) + kSplashSourceName;
    CopyFileA(splashSource.c_str(), splashTarget, TRUE);

    // The caller gets the path also when the creation below fails.
    std::memcpy(programPath, program, std::strlen(program) + 1);

    ScopedHandle file(
        CreateFileA(program, kProgramFileAccess, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file)
        return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file.get(), bytes, size, &written, nullptr);
    const bool closed = CloseHandle(file.release()) != FALSE;
    if (!ok || written != size || !closed) {
        // A cut program must never be started; the next launch writes a whole one.
        DeleteFileA(program);
        return false;
    }
    return true;
}

HWND LaunchProgressWindow() {
    char program[kPathCapacity] = {};
    if (ExtractProgressWindow(program))
        ShellExecuteA(nullptr, "open", program, nullptr, nullptr, SW_SHOW);
    Sleep(kStartupWaitMs);
    for (int attempt = 0; attempt < kFindAttempts; ++attempt) {
        g_progressWindow = FindWindowA(nullptr, RENOVIX_UI_TITLE);
        if (g_progressWindow != nullptr)
            break;
        Sleep(kFindRetryMs);
    }
    return g_progressWindow;
}

void SetProgressStatus(HWND window, const char* status, const char* fileName, int n, int m) {
    SetControlText(window, IDC_STATUS, status);
    SetControlText(window, IDC_FILENAME, fileName);
    char counter[kCounterCapacity];
    // An over-long counter is cut to fit; it is only shown.
    std::snprintf(counter, kCounterCapacity, "%d / %d", n, m);
    SetControlText(window, IDC_COUNTER, counter);
}

void CloseProgressWindow(HWND window) {
    SendMessageA(window, WM_CLOSE, 0, 0);
    Sleep(kCloseSettleMs);
    ScopedHandle exitEvent(OpenEventA(EVENT_ALL_ACCESS, FALSE, RENOVIX_UI_EXIT_EVENT));
    if (exitEvent)
        SetEvent(exitEvent.get());
}

void ProgressWindow::SetStatus(const char* status, const char* fileName, int n, int m) {
    SetProgressStatus(window_, status, fileName, n, m);
}

void ProgressWindow::BeginTransfer() {
    if (window_ == nullptr)
        return;
    bar_ = GetDlgItem(window_, IDC_PROGRESS);
    SendMessageA(bar_, PBM_SETRANGE32, 0, kBarRange);
    SendMessageA(bar_, PBM_SETPOS, 0, 0);
    if (!IsWindowVisible(window_))
        ShowWindow(window_, SW_SHOW);
}

void ProgressWindow::ShowTransfer(int64_t done, int64_t total) {
    if (window_ == nullptr)
        return;
    const int64_t pos = total > 0 ? done * kBarRange / total : kBarRange;
    SendMessageA(bar_, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
}

bool ProgressWindow::CancelRequested() {
    if (window_ == nullptr)
        return false;
    return (SendMessageA(window_, WM_QUERYCANCEL, 0, 0) & 0xFF) != 0;
}
