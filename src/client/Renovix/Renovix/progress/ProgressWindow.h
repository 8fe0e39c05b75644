// The library's side of the progress window: write the embedded program into the
// temporary folder, start it, find its window, drive it through messages and close it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "progress/ProgressSink.h"

// Writes the program and the splash picture into the temporary folder, starts the
// program and looks for its window; stores and returns the window (null when none was
// found).
HWND LaunchProgressWindow();

// Writes the embedded program into the temporary folder; `programPath` (MAX_PATH
// characters) receives its path just before the file is created. False when the program
// file was not created whole: then no part of it is left, and when a path would not fit its
// buffer or the temporary folder is unknown, nothing at all is written.
bool ExtractProgressWindow(char* programPath);

// Shows the status text, the current file's name and the counter "n / m" in `window`.
void SetProgressStatus(HWND window, const char* status, const char* fileName, int n, int m);

// Sends WM_CLOSE to `window`, waits 100 ms and sets the exit event.
void CloseProgressWindow(HWND window);

// A progress window driven from outside with synchronous messages. Without a window
// (null) every call does nothing and nobody cancels.
class ProgressWindow final : public ProgressSink {
  public:
    explicit ProgressWindow(HWND window) : window_(window) {}
    HWND Handle() const { return window_; }

    void SetStatus(const char* status, const char* fileName, int n, int m) override;
    // Bar scaled to per mille and empty; the window shown if hidden.
    void BeginTransfer() override;
    void ShowTransfer(int64_t done, int64_t total) override;
    bool CancelRequested() override;

  private:
    HWND window_;
    HWND bar_ = nullptr;
};
