// The library's side of the progress window: write the embedded program into a private
// folder, start it, find its window, drive it through messages, close it and clean up.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "PrivateFolder.h"
#include "ScopedHandle.h"
#include "progress/ProgressSink.h"
#include "progress/StatusSender.h"

// The private folder the window program runs from: "<temp>RenovixUI-<16 hex digits>\"
// holding the program and the splash picture.
inline constexpr char kWindowFolderPrefix[] = "RenovixUI-";
inline constexpr char kWindowProgramName[] = "RenovixUI.exe";
inline constexpr char kWindowSplashName[] = "Splash.jpg";

// How the window goes: after its pause, so that its last text can be read, or at once.
enum class CloseKind { AfterPause, AtOnce };

// One start of the window program: its private folder with the program and the splash
// picture held in it, the process, the exit event made for it and the window found.
// Ending it closes the window the way CloseProgressWindow does.
class ProgressLaunch {
  public:
    ProgressLaunch();
    ~ProgressLaunch();
    ProgressLaunch(ProgressLaunch&&) noexcept;
    ProgressLaunch& operator=(ProgressLaunch&&) noexcept;
    ProgressLaunch(const ProgressLaunch&) = delete;
    ProgressLaunch& operator=(const ProgressLaunch&) = delete;

    HWND Window() const { return window_; } // null when none was found
    DWORD ProcessId() const { return processId_; }
    HANDLE Process() const { return process_.get(); }
    const std::string& Folder() const { return folder_.Path(); } // empty when none
    const std::string& ProgramPath() const { return program_; }
    const std::string& ExitEventName() const { return exitEventName_; }

  private:
    friend bool ExtractProgressWindow(ProgressLaunch& launch, HMODULE module,
                                      const std::string& moduleDirectory);
    friend ProgressLaunch LaunchProgressWindow(HMODULE module, const std::string& moduleDirectory);
    friend void CloseProgressWindow(ProgressLaunch& launch, CloseKind kind);

    PrivateFolder folder_;
    std::string program_;
    std::string exitEventName_;
    ScopedHandle exitEvent_;
    ScopedHandle process_;
    DWORD processId_ = 0;
    HWND window_ = nullptr;
};

// Writes the program embedded in `module` and the splash picture beside the library (in
// `moduleDirectory`, which ends in a backslash) into a fresh private folder under the
// temporary folder and holds both there. False, with nothing left behind, when the program
// cannot be had, the folder cannot be made or a file cannot be written whole.
bool ExtractProgressWindow(ProgressLaunch& launch, HMODULE module,
                           const std::string& moduleDirectory);

// Extracts and starts the program with an exit event of its own, and waits until its
// window is up (or the give-up time has passed, or the program has ended). Only a window of
// that process is ever taken.
ProgressLaunch LaunchProgressWindow(HMODULE module, const std::string& moduleDirectory);

// Shows the status text, the current file's name and the counter "n / m" in `window`.
void SetProgressStatus(HWND window, const char* status, const char* fileName, int n, int m);

// Sends WM_CLOSE to the launch's window, waits 100 ms and sets its exit event, then waits
// for the program to end and removes its folder. Closing twice does nothing more. AtOnce,
// for a window that showed nothing worth reading: the window closes without its pause and
// the close without its wait.
void CloseProgressWindow(ProgressLaunch& launch, CloseKind kind = CloseKind::AfterPause);

// Milliseconds on a steady clock; a test may hand the window another.
uint64_t SteadyMilliseconds();

// A progress window driven from outside with synchronous messages. Without a window
// (null) every call does nothing and nobody cancels. Check texts that come in quick
// succession are paced (StatusSender): one waiting text goes out from a thread of its own
// once due, and before anything else this sink shows; the last one goes out at the latest
// when the sink ends. The window must not belong to a thread that calls this sink.
class ProgressWindow final : public ProgressSink {
  public:
    explicit ProgressWindow(HWND window, MillisecondClock clock = SteadyMilliseconds);
    ~ProgressWindow();
    ProgressWindow(ProgressWindow&&) noexcept;
    ProgressWindow& operator=(ProgressWindow&&) noexcept;
    HWND Handle() const { return window_; }

    void SetStatus(ProgressStatus status, const char* fileName, int n, int m) override;
    // Bar scaled to per mille and empty; the window shown if hidden.
    void BeginTransfer() override;
    void ShowTransfer(int64_t done, int64_t total) override;
    bool CancelRequested() override;
    // Sends a waiting check text now.
    void Flush();
    // Whether it has shown more than checks: a download, or the wait for another update.
    bool ShowedWork() const { return showedWork_; }

  private:
    HWND window_;
    HWND bar_ = nullptr;
    std::unique_ptr<StatusSender> sender_; // null without a window
    bool showedWork_ = false;
};
