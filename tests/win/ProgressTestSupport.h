// Helpers for the progress window tests: files, the program's process and its window, all
// seen from outside as the library sees them.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <utility>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ScopedHandle.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "WindowProtocol.h"

namespace progress_test {

inline constexpr DWORD kWindowWaitMs = 15000;
inline constexpr DWORD kExitWaitMs = 10000;
inline constexpr int kTextCapacity = 1024;

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

inline long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Backslashes for paths handed in by the build with forward slashes.
inline std::string WindowsPath(std::string path) {
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

inline std::string BuiltProgram() {
    return BinDir() + "RenovixUI.exe";
}
#ifdef RENOVIX_SPLASH_JPG
inline std::string ShippedSplash() {
    return WindowsPath(RENOVIX_SPLASH_JPG);
}
#endif

inline Bytes ReadAllBytes(const std::string& path) {
    ScopedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    Bytes bytes;
    if (!file)
        return bytes;
    const DWORD size = GetFileSize(file.get(), nullptr);
    bytes.resize(size);
    DWORD read = 0;
    if (size != 0 && (!ReadFile(file.get(), bytes.data(), size, &read, nullptr) || read != size))
        bytes.clear();
    return bytes;
}

inline bool WriteAll(const std::string& path, const Bytes& bytes) {
    ScopedHandle file(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file)
        return false;
    DWORD written = 0;
    return bytes.empty() || (WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                                       &written, nullptr) &&
                             written == bytes.size());
}

inline Bytes TextBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

inline std::string WindowText(HWND window) {
    char text[kTextCapacity] = {};
    SendMessageA(window, WM_GETTEXT, kTextCapacity, reinterpret_cast<LPARAM>(text));
    return text;
}

inline std::string ControlText(HWND dialog, int id) {
    return WindowText(GetDlgItem(dialog, id));
}

inline std::string ClassOf(HWND window) {
    char name[256] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

inline DWORD ProcessOf(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

struct WindowSearch {
    DWORD pid;
    HWND found;
};

inline BOOL CALLBACK MatchProgressWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    char title[64] = {};
    GetWindowTextA(window, title, sizeof title);
    if (std::string(title) == RENOVIX_UI_TITLE &&
        (search->pid == 0 || ProcessOf(window) == search->pid)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// The progress window of process `pid` (any process for 0), or null.
inline HWND FindProgressWindow(DWORD pid = 0) {
    WindowSearch search{pid, nullptr};
    EnumWindows(MatchProgressWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

inline HWND WaitForProgressWindow(DWORD pid, DWORD timeoutMs = kWindowWaitMs) {
    const auto start = Clock::now();
    for (;;) {
        if (HWND window = FindProgressWindow(pid))
            return window;
        if (MillisecondsSince(start) > timeoutMs)
            return nullptr;
        Sleep(20);
    }
}

// Sets the exit event if some program holds it; true when it was there.
inline bool SignalExitEvent() {
    ScopedHandle event(OpenEventA(EVENT_ALL_ACCESS, FALSE, RENOVIX_UI_EXIT_EVENT));
    return event && SetEvent(event.get());
}

// A copy of the built program in a folder of its own, started as the library would.
class ProgramRun {
  public:
    bool Start(const std::string& programPath, const std::string& folder,
               const std::string& arguments = std::string()) {
        ChildOptions options;
        options.workingDirectory = folder;
        options.captureOutput = false;
        std::string commandLine = QuoteArg(programPath);
        if (!arguments.empty())
            commandLine += " " + arguments;
        return child_.Start(commandLine, options);
    }
    // Takes over a process the library started, so that the test ends it.
    bool Adopt(DWORD pid) { return child_.Adopt(pid); }

    DWORD pid() const { return child_.Pid(); }
    HANDLE process() const { return child_.Process(); }
    bool Running() const { return child_.Running(); }
    bool WaitExit(DWORD timeoutMs = kExitWaitMs) { return child_.Wait(timeoutMs); }
    DWORD ExitCode() const { return child_.ExitCode(); }

    // Ends the program the way the library does, and by force if it does not go.
    void Stop() {
        if (!Running())
            return;
        SignalExitEvent();
        if (!WaitExit())
            child_.Kill();
    }
    ~ProgramRun() { Stop(); }

  private:
    ChildProcess child_;
};

// Keeps a window at the very top of the z-order, above every other topmost window, for as
// long as it lives: a window shown later does not stay above it for more than a moment.
class KeepOnTop {
  public:
    explicit KeepOnTop(HWND window) : window_(window) {
        Raise();
        thread_ = std::thread([this] {
            while (!stop_) {
                Raise();
                Sleep(10);
            }
        });
    }
    KeepOnTop(const KeepOnTop&) = delete;
    KeepOnTop& operator=(const KeepOnTop&) = delete;
    ~KeepOnTop() {
        stop_ = true;
        thread_.join();
    }
    void Raise() const {
        SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    }

  private:
    HWND window_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

inline bool EventExists(const std::string& name) {
    ScopedHandle event(OpenEventA(SYNCHRONIZE, FALSE, name.c_str()));
    return static_cast<bool>(event);
}

// Screen colour at a point of a window's client area.
inline COLORREF ClientPixel(HWND window, int x, int y) {
    POINT p{x, y};
    ClientToScreen(window, &p);
    HDC screen = GetDC(nullptr);
    const COLORREF colour = GetPixel(screen, p.x, p.y);
    ReleaseDC(nullptr, screen);
    return colour;
}

} // namespace progress_test
