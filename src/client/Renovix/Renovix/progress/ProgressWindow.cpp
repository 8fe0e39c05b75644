// The library's side of the progress window. Everything runs on the host's thread, but for
// the pacing of check texts; the window lives in another process and is reached only
// through synchronous messages.
#include "progress/ProgressWindow.h"

#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "ExitEventName.h"
#include "WindowProtocol.h"
#include "base/Tuning.h"
#include "progress/StatusPacer.h"

namespace {

constexpr size_t kPathCapacity = MAX_PATH; // terminator included
constexpr size_t kCounterCapacity = 20;    // terminator included
constexpr size_t kTitleCapacity = 64;
constexpr DWORD kCloseSettleMs = 100;
// How long the program may take to end once told to, before its folder is removed.
constexpr DWORD kProgramEndWaitMs = 5000;
constexpr int kEventAttempts = 4;
constexpr size_t kSplashMaxBytes = 16 * 1024 * 1024; // a larger picture is not copied
constexpr int kBarRange = 1000;                      // the bar shows per mille of the body

constexpr char kResourceName[] = "UPDATEUI";
constexpr char kResourceType[] = "UI";
constexpr char kFolderPrefix[] = "RenovixUI-";
constexpr char kProgramFileName[] = "RenovixUI.exe";
constexpr char kSplashFileName[] = "Splash.jpg";
constexpr char kSplashSourceName[] = "Splash.Jpg";

void SetControlText(HWND window, int id, const char* text) {
    SendMessageA(GetDlgItem(window, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

// The splash picture beside the library, or nothing when it is missing, unreadable or too
// large; the program then shows no picture.
std::string ReadSplashSource(const std::string& moduleDirectory) {
    const std::string path = moduleDirectory + kSplashSourceName;
    ScopedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
        static_cast<uint64_t>(size.QuadPart) > kSplashMaxBytes)
        return std::string();
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!bytes.empty() &&
        (!ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr) ||
         read != bytes.size()))
        return std::string();
    return bytes;
}

bool CreateExitEvent(std::string& name, ScopedHandle& event) {
    for (int attempt = 0; attempt < kEventAttempts; ++attempt) {
        name = ExitEventNameFor(GetCurrentProcessId(), RandomNameBits());
        event.reset(CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
        if (!event)
            return false;
        // Ours must be new: an event somebody made first could be set or held by them.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return true;
    }
    event.reset();
    return false;
}

struct OwnWindowSearch {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK MatchOwnWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<OwnWindowSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != search->pid)
        return TRUE;
    char title[kTitleCapacity] = {};
    GetWindowTextA(window, title, kTitleCapacity);
    if (std::strcmp(title, RENOVIX_UI_TITLE) != 0)
        return TRUE;
    search->found = window;
    return FALSE;
}

// The progress window of process `pid`: a window of any other process with the same title
// is never taken, wherever it stands in the z-order.
HWND FindOwnWindow(DWORD pid) {
    OwnWindowSearch search{pid, nullptr};
    EnumWindows(MatchOwnWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool IsOwnWindow(HWND window, DWORD pid) {
    DWORD owner = 0;
    return IsWindow(window) && GetWindowThreadProcessId(window, &owner) != 0 && owner == pid;
}

HWND WaitForOwnWindow(HANDLE process, DWORD pid) {
    const DWORD start = GetTickCount();
    // The program is idle once its dialog waits for input; its window is up by then.
    WaitForInputIdle(process, kWindowBudgetMs);
    for (;;) {
        if (HWND window = FindOwnWindow(pid))
            return window;
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= kWindowBudgetMs)
            return nullptr;
        const DWORD left = kWindowBudgetMs - elapsed;
        // A program that has ended brings no window any more.
        if (WaitForSingleObject(process, left < kWindowFindPollMs ? left : kWindowFindPollMs) !=
            WAIT_TIMEOUT)
            return nullptr;
    }
}

} // namespace

ProgressLaunch::ProgressLaunch() = default;

ProgressLaunch::~ProgressLaunch() {
    try {
        CloseProgressWindow(*this);
    } catch (...) {
    }
}

ProgressLaunch::ProgressLaunch(ProgressLaunch&& other) noexcept
    : folder_(std::move(other.folder_)), program_(std::move(other.program_)),
      exitEventName_(std::move(other.exitEventName_)), exitEvent_(std::move(other.exitEvent_)),
      process_(std::move(other.process_)), processId_(other.processId_), window_(other.window_) {
    other.program_.clear();
    other.exitEventName_.clear();
    other.processId_ = 0;
    other.window_ = nullptr;
}

ProgressLaunch& ProgressLaunch::operator=(ProgressLaunch&& other) noexcept {
    if (this != &other) {
        try {
            CloseProgressWindow(*this);
        } catch (...) {
        }
        folder_ = std::move(other.folder_);
        program_ = std::move(other.program_);
        exitEventName_ = std::move(other.exitEventName_);
        exitEvent_ = std::move(other.exitEvent_);
        process_ = std::move(other.process_);
        processId_ = other.processId_;
        window_ = other.window_;
        other.program_.clear();
        other.exitEventName_.clear();
        other.processId_ = 0;
        other.window_ = nullptr;
    }
    return *this;
}

bool ExtractProgressWindow(ProgressLaunch& launch, HMODULE module,
                           const std::string& moduleDirectory) {
    CloseProgressWindow(launch);
    HRSRC info = FindResourceA(module, kResourceName, kResourceType);
    if (info == nullptr)
        return false;
    HGLOBAL loaded = LoadResource(module, info);
    if (loaded == nullptr)
        return false;
    const DWORD size = SizeofResource(module, info);
    const void* bytes = LockResource(loaded);
    if (bytes == nullptr)
        return false;

    char tempDir[kPathCapacity];
    const DWORD tempLength = GetTempPathA(kPathCapacity, tempDir);
    if (tempLength == 0 || tempLength >= kPathCapacity)
        return false;
    PrivateFolder folder;
    if (!folder.Create(tempDir, kFolderPrefix))
        return false;
    // Also without a picture beside the library the name is taken, so that nobody else's
    // picture can be put there for the program.
    const std::string splash = ReadSplashSource(moduleDirectory);
    if (!folder.AddFile(kProgramFileName, bytes, size) ||
        !folder.AddFile(kSplashFileName, splash.data(), splash.size()))
        return false; // the folder goes with everything in it
    launch.program_ = folder.Path() + kProgramFileName;
    launch.folder_ = std::move(folder);
    return true;
}

ProgressLaunch LaunchProgressWindow(HMODULE module, const std::string& moduleDirectory) {
    ProgressLaunch launch;
    if (!ExtractProgressWindow(launch, module, moduleDirectory) ||
        !CreateExitEvent(launch.exitEventName_, launch.exitEvent_))
        return ProgressLaunch();
    // Started from its full path in its own folder, with its own exit event; the folder
    // holds the program's file, so what starts is what was written.
    std::string commandLine = "\"" + launch.program_ + "\" \"" + launch.exitEventName_ + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(launch.program_.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0,
                        nullptr, launch.folder_.Path().c_str(), &startup, &started))
        return ProgressLaunch();
    // While the program starts, this process binds user32 and joins the desktop, some tens
    // of milliseconds under Wine. Joined before its first look for the program's window:
    // under Wine a host that never showed a window would otherwise wait seconds there.
    GetDesktopWindow();
    CloseHandle(started.hThread);
    launch.process_.reset(started.hProcess);
    launch.processId_ = started.dwProcessId;
    launch.window_ = WaitForOwnWindow(launch.process_.get(), launch.processId_);
    return launch;
}

void SetProgressStatus(HWND window, const char* status, const char* fileName, int n, int m) {
    SetControlText(window, IDC_STATUS, status);
    SetControlText(window, IDC_FILENAME, fileName);
    char counter[kCounterCapacity];
    // An over-long counter is cut to fit; it is only shown.
    std::snprintf(counter, kCounterCapacity, "%d / %d", n, m);
    SetControlText(window, IDC_COUNTER, counter);
}

void CloseProgressWindow(ProgressLaunch& launch) {
    // The handle may have gone to another window since, if the program died.
    if (launch.window_ != nullptr && IsOwnWindow(launch.window_, launch.processId_))
        SendMessageA(launch.window_, WM_CLOSE, 0, 0);
    launch.window_ = nullptr;
    if (launch.process_) {
        Sleep(kCloseSettleMs);
        // Also a program whose window was never found, or that makes its event only now,
        // ends on it: the event stays set.
        SetEvent(launch.exitEvent_.get());
        WaitForSingleObject(launch.process_.get(), kProgramEndWaitMs);
    }
    launch.process_.reset();
    launch.processId_ = 0;
    launch.exitEvent_.reset();
    launch.exitEventName_.clear();
    launch.program_.clear();
    // A program that did not end keeps its file, and with it the folder.
    launch.folder_.Remove();
}

uint64_t SteadyMilliseconds() {
    LARGE_INTEGER counter{}, frequency{};
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart > 0 ? static_cast<uint64_t>(counter.QuadPart) * 1000 /
                                        static_cast<uint64_t>(frequency.QuadPart)
                                  : GetTickCount();
}

// The pacer, and the thread that sends the waiting check text once it is due, so that the
// pass never waits for the window's messages of a check text. Two locks: `state` for the
// pacer, `sending` for the window; whoever sends takes `sending` before it lets go of
// `state`, so the window gets the texts in the order the pacer gave them out.
struct ProgressWindow::Pacing {
    Pacing(HWND w, MillisecondClock c)
        : window(w), clock(c), wake(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
        InitializeCriticalSection(&state);
        InitializeCriticalSection(&sending);
    }
    ~Pacing() {
        Stop();
        DeleteCriticalSection(&sending);
        DeleteCriticalSection(&state);
    }
    Pacing(const Pacing&) = delete;
    Pacing& operator=(const Pacing&) = delete;

    HWND window;
    MillisecondClock clock;
    CRITICAL_SECTION state;
    CRITICAL_SECTION sending;
    ScopedHandle wake; // auto-reset: a text waits for an idle flusher, or the end has come
    ScopedHandle flusher;
    StatusPacer pacer;
    bool stop = false;
    bool flusherIdle = false; // waiting for a text, not for a time

    void Show(const StatusText& text) {
        SetProgressStatus(window, ProgressStatusText(text.status), text.fileName.c_str(), text.n,
                          text.m);
    }

    // Called with `state` held, which it lets go of: sends the waiting text, if any, and
    // then `next`, if given, as one turn at the window.
    void SendInTurn(const StatusText* next) {
        StatusText waiting;
        const bool held = pacer.TakeHeld(waiting);
        if (held || next != nullptr)
            pacer.Sent(clock());
        EnterCriticalSection(&sending);
        LeaveCriticalSection(&state);
        if (held)
            Show(waiting);
        if (next != nullptr)
            Show(*next);
        LeaveCriticalSection(&sending);
    }

    // Called with `state` held, after a text began to wait. False when no thread can send
    // it later.
    bool HandToFlusher() {
        if (!wake || stop)
            return false;
        if (!flusher) {
            flusher.reset(CreateThread(nullptr, 0, RunFlusher, this, 0, nullptr));
            return static_cast<bool>(flusher);
        }
        if (flusherIdle) {
            flusherIdle = false;
            SetEvent(wake.get());
        }
        return true;
    }

    static DWORD WINAPI RunFlusher(LPVOID self) {
        static_cast<Pacing*>(self)->Run();
        return 0;
    }
    void Run() noexcept {
        try {
            for (;;) {
                EnterCriticalSection(&state);
                if (stop) {
                    LeaveCriticalSection(&state);
                    return;
                }
                const uint64_t now = clock();
                StatusText text;
                if (pacer.TakeDue(now, text)) {
                    pacer.Sent(now);
                    EnterCriticalSection(&sending);
                    LeaveCriticalSection(&state);
                    Show(text);
                    LeaveCriticalSection(&sending);
                    continue;
                }
                DWORD waitMs = INFINITE;
                if (pacer.Holding()) {
                    const uint64_t due = pacer.DueAt();
                    waitMs = static_cast<DWORD>(due > now && due - now < kCheckTextIntervalMs
                                                    ? due - now
                                                    : kCheckTextIntervalMs);
                } else {
                    flusherIdle = true;
                }
                LeaveCriticalSection(&state);
                WaitForSingleObject(wake.get(), waitMs);
            }
        } catch (...) {
            // Whatever was waiting goes out when the window's sink ends.
        }
    }

    void Stop() noexcept {
        EnterCriticalSection(&state);
        stop = true;
        LeaveCriticalSection(&state);
        if (flusher) {
            SetEvent(wake.get());
            WaitForSingleObject(flusher.get(), INFINITE);
            flusher.reset();
        }
    }
};

ProgressWindow::ProgressWindow(HWND window, MillisecondClock clock)
    : window_(window),
      pacing_(window != nullptr ? std::make_unique<Pacing>(window, clock) : nullptr) {}

ProgressWindow::~ProgressWindow() {
    if (pacing_) {
        pacing_->Stop();
        Flush();
    }
}

ProgressWindow::ProgressWindow(ProgressWindow&& other) noexcept
    : window_(other.window_), bar_(other.bar_), pacing_(std::move(other.pacing_)) {
    other.window_ = nullptr;
}

ProgressWindow& ProgressWindow::operator=(ProgressWindow&& other) noexcept {
    if (this != &other) {
        if (pacing_) {
            pacing_->Stop();
            Flush();
        }
        window_ = other.window_;
        bar_ = other.bar_;
        pacing_ = std::move(other.pacing_);
        other.window_ = nullptr;
    }
    return *this;
}

void ProgressWindow::Flush() {
    if (!pacing_)
        return;
    EnterCriticalSection(&pacing_->state);
    if (!pacing_->pacer.Holding()) {
        LeaveCriticalSection(&pacing_->state);
        return;
    }
    pacing_->SendInTurn(nullptr);
}

void ProgressWindow::SetStatus(ProgressStatus status, const char* fileName, int n, int m) {
    if (!pacing_) {
        SetProgressStatus(window_, ProgressStatusText(status), fileName, n, m);
        return;
    }
    Pacing& pacing = *pacing_;
    const StatusText text{status, fileName != nullptr ? fileName : "", n, m};
    EnterCriticalSection(&pacing.state);
    if (status == ProgressStatus::Check && !pacing.pacer.OfferCheck(text.fileName.c_str(), n, m)) {
        if (pacing.HandToFlusher()) {
            LeaveCriticalSection(&pacing.state);
            return;
        }
        // Nothing would send it later: now, then.
        pacing.SendInTurn(nullptr);
        return;
    }
    pacing.SendInTurn(&text);
}

void ProgressWindow::BeginTransfer() {
    if (window_ == nullptr)
        return;
    Flush();
    bar_ = GetDlgItem(window_, IDC_PROGRESS);
    SendMessageA(bar_, PBM_SETRANGE32, 0, kBarRange);
    SendMessageA(bar_, PBM_SETPOS, 0, 0);
    if (!IsWindowVisible(window_))
        ShowWindow(window_, SW_SHOW);
}

void ProgressWindow::ShowTransfer(int64_t done, int64_t total) {
    if (window_ == nullptr)
        return;
    Flush();
    const int64_t pos = total > 0 ? done * kBarRange / total : kBarRange;
    SendMessageA(bar_, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
}

bool ProgressWindow::CancelRequested() {
    if (window_ == nullptr)
        return false;
    Flush();
    return (SendMessageA(window_, WM_QUERYCANCEL, 0, 0) & 0xFF) != 0;
}
