// A stand-in for the progress window, inside the test process: a real top-level window
// on its own thread with a real progress bar (IDC_PROGRESS) and the text controls
// IDC_STATUS, IDC_FILENAME and IDC_COUNTER. It answers WM_QUERYCANCEL as programmed and
// records what the library sends. As a progress sink it passes every call to the
// library's own window driver aimed at itself, so what it records is exactly what the
// library sends a real window. All public members may be called from any thread.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "progress/ProgressWindow.h"

namespace window_double {

struct Options {
    std::string title;    // window title; empty by default so that no lookup by title finds it
    bool visible = false; // shown at creation
};

class ProgressWindowDouble : public ProgressSink {
  public:
    ProgressWindowDouble();
    explicit ProgressWindowDouble(Options options);
    ~ProgressWindowDouble();

    void SetStatus(ProgressStatus status, const char* fileName, int n, int m) override {
        driver_.SetStatus(status, fileName, n, m);
    }
    void BeginTransfer() override { driver_.BeginTransfer(); }
    void ShowTransfer(int64_t done, int64_t total) override { driver_.ShowTransfer(done, total); }
    bool CancelRequested() override { return driver_.CancelRequested(); }
    ProgressWindowDouble(const ProgressWindowDouble&) = delete;
    ProgressWindowDouble& operator=(const ProgressWindowDouble&) = delete;

    // The window, and its bar.
    HWND Handle() const { return window_; }
    HWND Bar() const { return bar_; }

    // How WM_QUERYCANCEL is answered (the latest call wins; the default answers 0).
    void SetCancel(bool cancel);    // every query answers `cancel`
    void SetAnswer(LRESULT value);  // every query answers `value` as it is
    void CancelAfterQueries(int k); // queries 1..k answer 0, later ones 1
    void CancelWhenFileReaches(std::string path, uint64_t bytes); // 1 once the file has `bytes`
    void CancelWhen(std::function<bool()> predicate); // 1 when `predicate` holds (window thread)

    int CancelQueries() const;                           // WM_QUERYCANCEL received
    int CancelAnswers() const;                           // of which asked to cancel
    std::vector<int> Positions() const;                  // every PBM_SETPOS wParam, in order
    std::vector<std::pair<int, int>> Ranges() const;     // every PBM_SETRANGE32 (low, high)
    std::vector<std::string> Texts(int controlId) const; // WM_SETTEXT to that control
    int ShowCount() const;                               // times the window was shown
    bool Visible() const;
    int BarPosition() const; // PBM_GETPOS of the real bar
    void ClearRecords();

  private:
    void Run(Options options);
    static LRESULT CALLBACK WindowProc(HWND, UINT, WPARAM, LPARAM);
    static LRESULT CALLBACK ChildProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT AnswerQuery();
    void Record(int id, UINT message, WPARAM wParam, LPARAM lParam);

    std::thread thread_;
    HWND window_ = nullptr;
    ProgressWindow driver_{nullptr};
    HWND bar_ = nullptr;
    DWORD threadId_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    bool started_ = false;
    std::map<HWND, WNDPROC> childProcs_;

    enum class Mode { Fixed, AfterQueries, Predicate } mode_ = Mode::Fixed;
    LRESULT answer_ = 0;
    int cancelAfter_ = 0;
    std::function<bool()> predicate_;

    int queries_ = 0;
    int answersYes_ = 0; // answers with a nonzero low byte
    int shows_ = 0;
    std::vector<int> positions_;
    std::vector<std::pair<int, int>> ranges_;
    std::map<int, std::vector<std::string>> texts_;
};

} // namespace window_double
