// The library's side of the progress window. Everything runs on the host's thread, but for
// the pacing of check texts; the window lives in another process and is reached only
// through synchronous messages.
#include "progress/ProgressWindow.h"

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>

#include "ExitEventName.h"
#include "WindowProtocol.h"
#include "base/Tuning.h"

namespace {

constexpr size_t kPathCapacity = MAX_PATH; // terminator included
constexpr size_t kCounterCapacity = 20;    // terminator included
constexpr size_t kCounterTextSize = 32;    // "n / m" of any two ints, uncut
constexpr size_t kTitleCapacity = 64;
constexpr DWORD kCloseSettleMs = 100;
// How long the program may take to end once told to, before its folder is removed.
constexpr DWORD kProgramEndWaitMs = 5000;
constexpr int kEventAttempts = 4;
constexpr size_t kSplashMaxBytes = 16 * 1024 * 1024; // a larger picture is not copied
constexpr int kBarRange = 1000;                      // the bar shows per mille of the body

constexpr char kResourceName[] = "UPDATEUI";
constexpr char kResourceType[] = "UI";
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
    if (!folder.Create(tempDir, kWindowFolderPrefix))
        return false;
    // Also without a picture beside the library the name is taken, so that nobody else's
    // picture can be put there for the program.
    const std::string splash = ReadSplashSource(moduleDirectory);
    if (!folder.AddFile(kWindowProgramName, bytes, size) ||
        !folder.AddFile(kWindowSplashName, splash.data(), splash.size()))
        return false; // the folder goes with everything in it
    launch.program_ = folder.Path() + kWindowProgramName;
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
    // "n / m" by hand: the C library's formatted printing would carry its whole engine,
    // floating point included (22 KiB), into the library for this one line.
    char text[kCounterTextSize];
    char* end = std::to_chars(text, text + sizeof(text), n).ptr;
    std::memcpy(end, " / ", 3);
    end = std::to_chars(end + 3, text + sizeof(text), m).ptr;
    // An over-long counter is cut to fit; it is only shown.
    char counter[kCounterCapacity];
    const size_t length = std::min(static_cast<size_t>(end - text), kCounterCapacity - 1);
    std::memcpy(counter, text, length);
    counter[length] = '\0';
    SetControlText(window, IDC_COUNTER, counter);
}

void CloseProgressWindow(ProgressLaunch& launch, CloseKind kind) {
    const bool atOnce = kind == CloseKind::AtOnce;
    // The handle may have gone to another window since, if the program died.
    if (launch.window_ != nullptr && IsOwnWindow(launch.window_, launch.processId_))
        SendMessageA(launch.window_, WM_CLOSE, atOnce ? RENOVIX_CLOSE_AT_ONCE : 0, 0);
    launch.window_ = nullptr;
    if (launch.process_) {
        if (!atOnce)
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

ProgressWindow::ProgressWindow(HWND window, MillisecondClock clock) : window_(window) {
    if (window != nullptr)
        sender_ = std::make_unique<StatusSender>(
            [window](const StatusText& text) {
                SetProgressStatus(window, ProgressStatusText(text.status), text.fileName.c_str(),
                                  text.n, text.m);
            },
            clock);
}

ProgressWindow::~ProgressWindow() = default; // the sender sends what still waits

ProgressWindow::ProgressWindow(ProgressWindow&& other) noexcept
    : window_(other.window_), bar_(other.bar_), sender_(std::move(other.sender_)),
      showedWork_(other.showedWork_) {
    other.window_ = nullptr;
}

ProgressWindow& ProgressWindow::operator=(ProgressWindow&& other) noexcept {
    if (this != &other) {
        sender_.reset(); // what waited goes out first
        window_ = other.window_;
        bar_ = other.bar_;
        sender_ = std::move(other.sender_);
        showedWork_ = other.showedWork_;
        other.window_ = nullptr;
    }
    return *this;
}

void ProgressWindow::Flush() {
    if (sender_)
        sender_->Flush();
}

void ProgressWindow::SetStatus(ProgressStatus status, const char* fileName, int n, int m) {
    showedWork_ = showedWork_ || status != ProgressStatus::Check;
    if (!sender_) {
        SetProgressStatus(window_, ProgressStatusText(status), fileName, n, m);
        return;
    }
    sender_->Offer(StatusText{status, fileName != nullptr ? fileName : "", n, m});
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
