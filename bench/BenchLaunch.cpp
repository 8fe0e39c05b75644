// The progress window's own costs, in one process that carries the window program as the
// library does.
//   bench_launch launch RUNS
//     Time from the start of a launch until its window is found: the launch as it is
//     against the fixed-wait launch it replaced (shell start, 2 s, then a find every
//     500 ms), alternating.
//   bench_launch pass MODULE_DIR BASE_URL RUNS
//     One pass over a folder of current files with the real window, paced and with every
//     status sent as before, and without a window, alternating; and how many statuses
//     reach a window of either.
#include <winsock2.h>

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "BenchCommon.h"
#include "UpdatePass.h"
#include "WindowProtocol.h"
#include "list/ListCrypt.h"
#include "progress/ProgressWindow.h"

namespace {

constexpr DWORD kFixedStartupWaitMs = 2000;
constexpr int kFixedFindAttempts = 8;
constexpr DWORD kFixedFindRetryMs = 500;
constexpr DWORD kProgramEndWaitMs = 5000;

// The window program is embedded in this driver as in the library.
HMODULE Program() {
    return GetModuleHandleA(nullptr);
}

double Since(LARGE_INTEGER start) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return bench::Seconds(start, now);
}

// The launch before: started by the shell without an exit event of its own, then a fixed
// wait and a find by title. Seconds until found, or -1.
double FixedWaitLaunch() {
    ProgressLaunch files;
    if (!ExtractProgressWindow(files, Program(), ""))
        return -1;
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    ShellExecuteA(nullptr, "open", files.ProgramPath().c_str(), nullptr, nullptr, SW_SHOW);
    Sleep(kFixedStartupWaitMs);
    HWND window = nullptr;
    for (int attempt = 0; attempt < kFixedFindAttempts && window == nullptr; ++attempt) {
        window = FindWindowA(nullptr, RENOVIX_UI_TITLE);
        if (window == nullptr)
            Sleep(kFixedFindRetryMs);
    }
    const double seconds = window != nullptr ? Since(start) : -1;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    SendMessageA(window, WM_CLOSE, 0, 0);
    if (HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, RENOVIX_UI_EXIT_EVENT)) {
        SetEvent(event);
        CloseHandle(event);
    }
    if (process != nullptr) {
        WaitForSingleObject(process, kProgramEndWaitMs);
        CloseHandle(process);
    }
    return seconds; // `files` takes its folder along
}

double CurrentLaunch() {
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    ProgressLaunch launch = LaunchProgressWindow(Program(), "");
    const double seconds = launch.Window() != nullptr ? Since(start) : -1;
    CloseProgressWindow(launch);
    return seconds;
}

int Launches(int runs) {
    std::vector<double> fixed, current;
    for (int i = 0; i < runs; ++i) {
        const double a = CurrentLaunch();
        const double b = FixedWaitLaunch();
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "run %d: no window came up\n", i + 1);
            return 1;
        }
        current.push_back(a);
        fixed.push_back(b);
        std::printf("  run %d: launch %.3f s   fixed-wait launch %.3f s\n", i + 1, a, b);
    }
    const double a = bench::Median(current), b = bench::Median(fixed);
    std::printf("  median: launch %.3f s, fixed-wait launch %.3f s\n", a, b);
    std::printf("  ratio launch / fixed-wait launch %.2f\n", a / b);
    return 0;
}

// Every status straight to the window, as before the pacing.
class EveryStatus final : public ProgressSink {
  public:
    explicit EveryStatus(HWND window) : window_(window), transfer_(window) {}
    void SetStatus(ProgressStatus status, const char* fileName, int n, int m) override {
        SetProgressStatus(window_, ProgressStatusText(status), fileName, n, m);
    }
    void BeginTransfer() override { transfer_.BeginTransfer(); }
    void ShowTransfer(int64_t done, int64_t total) override { transfer_.ShowTransfer(done, total); }
    bool CancelRequested() override { return transfer_.CancelRequested(); }

  private:
    HWND window_;
    ProgressWindow transfer_;
};

// A window in this process on a thread of its own, with the three status controls; it
// counts the texts they receive.
class CountingWindow {
  public:
    CountingWindow() {
        thread_ = std::thread([this] { Run(); });
        while (!ready_)
            Sleep(1);
    }
    ~CountingWindow() {
        PostMessageA(window_, WM_CLOSE, 0, 0);
        thread_.join();
    }
    HWND Handle() const { return window_; }
    int Texts() const { return texts_; }
    void Reset() { texts_ = 0; }

  private:
    static LRESULT CALLBACK Control(HWND h, UINT m, WPARAM w, LPARAM l) {
        auto* self = reinterpret_cast<CountingWindow*>(GetWindowLongPtrA(h, GWLP_USERDATA));
        if (m == WM_SETTEXT)
            ++self->texts_;
        return CallWindowProcA(self->old_, h, m, w, l);
    }
    void Run() {
        window_ = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
        for (int id : {IDC_STATUS, IDC_FILENAME, IDC_COUNTER}) {
            HWND c = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 1, 1, window_,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr,
                                     nullptr);
            SetWindowLongPtrA(c, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            old_ = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrA(c, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Control)));
        }
        ready_ = true;
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_CLOSE && msg.hwnd == window_)
                break;
            DispatchMessageA(&msg);
        }
        DestroyWindow(window_);
    }
    std::thread thread_;
    HWND window_ = nullptr;
    WNDPROC old_ = nullptr;
    std::atomic<bool> ready_{false};
    std::atomic<int> texts_{0};
};

// Seconds of one pass through `sink`, or -1 when it failed.
double TimedPass(const std::string& dir, const char* url, ProgressSink& sink) {
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    const bool ok = RunUpdatePass(PassContext{dir, sink}, url).ok;
    return ok ? Since(start) : -1;
}

// The same through a paced window sink, its end (the last text) included.
double TimedPacedPass(const std::string& dir, const char* url, HWND window) {
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    bool ok = false;
    {
        ProgressWindow sink(window);
        ok = RunUpdatePass(PassContext{dir, sink}, url).ok;
    }
    return ok ? Since(start) : -1;
}

int Passes(std::string dir, const char* url, int runs) {
    if (!dir.empty() && dir.back() != '\\')
        dir += '\\';
    ProgressLaunch launch = LaunchProgressWindow(Program(), "");
    if (launch.Window() == nullptr) {
        std::fprintf(stderr, "bench_launch: no progress window came up\n");
        return 1;
    }
    std::vector<double> paced, unpaced, none;
    for (int i = 0; i < runs; ++i) {
        EveryStatus every(launch.Window());
        ProgressWindow noWindow(nullptr);
        const double a = TimedPacedPass(dir, url, launch.Window());
        // Every status as before pacing, for reference only: once, it takes minutes.
        const double b = i == 0 ? TimedPass(dir, url, every) : 0;
        const double c = TimedPass(dir, url, noWindow);
        if (a < 0 || b < 0 || c < 0) {
            std::fprintf(stderr, "run %d: a pass failed\n", i + 1);
            return 1;
        }
        paced.push_back(a);
        if (i == 0)
            unpaced.push_back(b);
        none.push_back(c);
        if (i == 0)
            std::printf("  run %d: paced %.2f s   every status %.2f s   no window %.2f s\n", i + 1,
                        a, b, c);
        else
            std::printf("  run %d: paced %.2f s   no window %.2f s\n", i + 1, a, c);
    }
    CloseProgressWindow(launch);
    CountingWindow counter;
    TimedPacedPass(dir, url, counter.Handle());
    const int pacedTexts = counter.Texts();
    counter.Reset();
    EveryStatus every(counter.Handle());
    TimedPass(dir, url, every);
    const int unpacedTexts = counter.Texts();

    const double a = bench::Median(paced), b = bench::Median(unpaced), c = bench::Median(none);
    std::printf("  median: paced %.2f s, every status %.2f s, no window %.2f s\n", a, b, c);
    std::printf("  ratio paced window / no window %.2f (goal at most 1.3)\n", a / c);
    std::printf("  ratio every status / no window %.2f\n", b / c);
    std::printf("  statuses shown: %d paced, %d every status; ratio %.4f\n", pacedTexts / 3,
                unpacedTexts / 3, unpacedTexts > 0 ? double(pacedTexts) / unpacedTexts : 0.0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Under Wine the first process to reach a cold desktop waits seconds for it; that is
    // not the launch's cost, so it is paid before the first run.
    GetDesktopWindow();
    if (argc == 3 && std::string(argv[1]) == "launch")
        return Launches(std::atoi(argv[2]));
    if (argc == 5 && std::string(argv[1]) == "pass") {
        WSADATA wsa;
        if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
            return 2;
        RegisterListAlgorithms();
        const int rc = Passes(argv[2], argv[3], std::atoi(argv[4]));
        WSACleanup();
        return rc;
    }
    std::fprintf(stderr, "usage: bench_launch launch RUNS | pass MODULE_DIR BASE_URL RUNS\n");
    return 2;
}
