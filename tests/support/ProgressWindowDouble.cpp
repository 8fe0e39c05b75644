/*
 * Creates a top-level window with four controls on a second thread and pumps its messages there.
 * The constructor starts Run and returns once Run has published the handles; the destructor ends
 * the loop and joins. Cancel queries go through WindowProc to AnswerQuery, while messages to the
 * controls pass through ChildProc, which notes the interesting ones and forwards them to the
 * control's original procedure. The answer settings and the records are shared between the window
 * thread and the callers, so mutex_ guards them.
 */
#include "ProgressWindowDouble.h"

#include <commctrl.h>

#include "ScopedHandle.h"
#include "WindowProtocol.h"

namespace window_double {

namespace {

constexpr char kClassName[] = "RenovixProgressWindowDouble";
constexpr int kWidth = 460;
constexpr int kHeight = 368;

struct ChildSpec {
    const char* className;
    const char* text;
    DWORD style;
    int id;
    int x, y, w, h;
};

const ChildSpec kChildren[] = {
    {"BUTTON", "Status", BS_GROUPBOX, IDC_STATUS, 15, 255, 430, 55},
    {PROGRESS_CLASSA, "", WS_BORDER, IDC_PROGRESS, 28, 276, 400, 14},
    {"STATIC", "", SS_LEFT, IDC_FILENAME, 30, 294, 200, 12},
    {"STATIC", "", SS_LEFT, IDC_COUNTER, 380, 294, 40, 12},
};

// Asks an open handle: a directory entry may lag behind a file that is being written.
bool FileAtLeast(const std::string& path, uint64_t bytes) {
    // Access 0 is enough to ask for the size, and sharing everything keeps this open from
    // colliding with a writer or a later delete. A missing file gives false.
    const ScopedHandle h(CreateFileA(path.c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size;
    return h && GetFileSizeEx(h.get(), &size) && static_cast<uint64_t>(size.QuadPart) >= bytes;
}

} // namespace

ProgressWindowDouble::ProgressWindowDouble() : ProgressWindowDouble(Options{}) {}

ProgressWindowDouble::ProgressWindowDouble(Options options) {
    thread_ = std::thread([this, options] { Run(options); });
    std::unique_lock<std::mutex> lock(mutex_);
    // The flag covers a notification sent before this wait begins, and spurious wakeups. It is
    // also set when the window could not be created, so the wait ends then too, with a null
    // Handle().
    ready_.wait(lock, [this] { return started_; });
}

ProgressWindowDouble::~ProgressWindowDouble() {
    // Only the thread that created a window may destroy it, so the close is posted: WM_CLOSE leads
    // to DestroyWindow, WM_DESTROY to PostQuitMessage, and that ends the loop in Run. Without a
    // window the quit message goes to the thread itself.
    if (window_ != nullptr)
        PostMessageA(window_, WM_CLOSE, 0, 0);
    else
        PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
    thread_.join();
}

void ProgressWindowDouble::Run(Options options) {
    InitCommonControls();
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = kClassName;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    RegisterClassA(&wc); // a second double finds the class registered already

    // A message queue exists before anyone can post to this thread.
    MSG msg;
    PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    // Passing `this` lets WindowProc find the object from WM_NCCREATE on. mutex_ must not be held
    // here, because a window created visible gets WM_SHOWWINDOW during this call and its handler
    // locks.
    const HWND window = CreateWindowExA(0, kClassName, options.title.c_str(),
                                        WS_OVERLAPPEDWINDOW | (options.visible ? WS_VISIBLE : 0), 0,
                                        0, kWidth, kHeight, nullptr, nullptr, instance, this);
    HWND bar = nullptr;
    if (window != nullptr) {
        for (const ChildSpec& c : kChildren) {
            const HWND child = CreateWindowExA(
                0, c.className, c.text, WS_CHILD | WS_VISIBLE | c.style, c.x, c.y, c.w, c.h, window,
                reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance, nullptr);
            if (child == nullptr)
                continue;
            if (c.id == IDC_PROGRESS)
                bar = child;
            // The object pointer goes in before the procedure is swapped, since ChildProc uses it
            // without a null check. Subclassing after creation also keeps the control's own
            // creation messages out of the records.
            SetWindowLongPtrA(child, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            const auto old = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrA(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ChildProc)));
            std::lock_guard<std::mutex> lock(mutex_);
            childProcs_[child] = old;
        }
    }
    {
        // Published together under the lock the constructor waits with. window_ and bar_ are not
        // written again afterwards, which is why they can be read without locking.
        std::lock_guard<std::mutex> lock(mutex_);
        window_ = window;
        bar_ = bar;
        driver_ = ProgressWindow(window);
        threadId_ = GetCurrentThreadId();
        started_ = true;
    }
    ready_.notify_all();
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

LRESULT CALLBACK ProgressWindowDouble::WindowProc(HWND hwnd, UINT message, WPARAM wParam,
                                                  LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    // Still null for messages that arrive before WM_NCCREATE, hence the checks below.
    auto* self = reinterpret_cast<ProgressWindowDouble*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    switch (message) {
    case WM_QUERYCANCEL:
        if (self != nullptr)
            return self->AnswerQuery();
        return 0;
    case WM_SHOWWINDOW:
        // wParam is zero when the window is being hidden, so only showing counts.
        if (self != nullptr && wParam) {
            std::lock_guard<std::mutex> lock(self->mutex_);
            ++self->shows_;
        }
        break;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK ProgressWindowDouble::ChildProc(HWND hwnd, UINT message, WPARAM wParam,
                                                 LPARAM lParam) {
    auto* self = reinterpret_cast<ProgressWindowDouble*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    WNDPROC old = nullptr;
    {
        // The lock covers just the lookup: Record takes the same non-recursive mutex, and the
        // original procedure may send further messages that come back here.
        std::lock_guard<std::mutex> lock(self->mutex_);
        old = self->childProcs_[hwnd];
    }
    self->Record(GetDlgCtrlID(hwnd), message, wParam, lParam);
    return CallWindowProcA(old, hwnd, message, wParam, lParam);
}

void ProgressWindowDouble::Record(int id, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (message) {
    case PBM_SETPOS:
        // Kept as sent, before the bar clamps it: with a range of 0 to 100, a position of 150 is
        // recorded as 150 while BarPosition gives 100.
        positions_.push_back(static_cast<int>(wParam));
        break;
    case PBM_SETRANGE32:
        ranges_.emplace_back(static_cast<int>(wParam), static_cast<int>(lParam));
        break;
    case WM_SETTEXT:
        // The text is copied because the pointer is good only during the message. It is ANSI, as
        // ChildProc was installed with SetWindowLongPtrA.
        texts_[id].push_back(lParam != 0 ? reinterpret_cast<const char*>(lParam) : "");
        break;
    default:
        break;
    }
}

LRESULT ProgressWindowDouble::AnswerQuery() {
    Mode mode;
    std::function<bool()> predicate;
    LRESULT answer = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted before the comparison below, so the current query is included in queries_.
        ++queries_;
        mode = mode_;
        predicate = predicate_;
        if (mode == Mode::Fixed)
            answer = answer_;
        else if (mode == Mode::AfterQueries)
            answer = queries_ > cancelAfter_ ? 1 : 0;
    }
    // Runs on a copy with the mutex released, so the predicate may take its time or call this
    // object's locking methods. An empty predicate answers 0.
    if (mode == Mode::Predicate)
        answer = predicate && predicate() ? 1 : 0;
    std::lock_guard<std::mutex> lock(mutex_);
    // Tests the low byte alone: an answer of 256 is returned unchanged but not counted, while 1
    // is.
    if ((answer & 0xFF) != 0)
        ++answersYes_;
    return answer;
}

void ProgressWindowDouble::SetCancel(bool cancel) {
    SetAnswer(cancel ? 1 : 0);
}

void ProgressWindowDouble::SetAnswer(LRESULT value) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = Mode::Fixed;
    answer_ = value;
}

void ProgressWindowDouble::CancelAfterQueries(int k) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = Mode::AfterQueries;
    // Counts from the queries already received: after 3 of them, k = 2 stores 5, so the fourth and
    // fifth answer 0 and the sixth answers 1.
    cancelAfter_ = queries_ + k;
}

void ProgressWindowDouble::CancelWhenFileReaches(std::string path, uint64_t bytes) {
    CancelWhen([path = std::move(path), bytes] { return FileAtLeast(path, bytes); });
}

void ProgressWindowDouble::CancelWhen(std::function<bool()> predicate) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = Mode::Predicate;
    predicate_ = std::move(predicate);
}

int ProgressWindowDouble::CancelQueries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queries_;
}

int ProgressWindowDouble::CancelAnswers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answersYes_;
}

std::vector<int> ProgressWindowDouble::Positions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return positions_;
}

std::vector<std::pair<int, int>> ProgressWindowDouble::Ranges() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ranges_;
}

std::vector<std::string> ProgressWindowDouble::Texts(int controlId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Looks up without inserting, so a control that got no text yields an empty list.
    auto it = texts_.find(controlId);
    return it == texts_.end() ? std::vector<std::string>() : it->second;
}

int ProgressWindowDouble::ShowCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shows_;
}

bool ProgressWindowDouble::Visible() const {
    return window_ != nullptr && IsWindowVisible(window_);
}

int ProgressWindowDouble::BarPosition() const {
    // The window thread handles this message and locks mutex_ in ChildProc, so a caller holding
    // that mutex would deadlock. Gives -1 when there is no bar.
    return bar_ != nullptr ? static_cast<int>(SendMessageA(bar_, PBM_GETPOS, 0, 0)) : -1;
}

void ProgressWindowDouble::ClearRecords() {
    std::lock_guard<std::mutex> lock(mutex_);
    // With a limit of 5 and 3 queries seen, 2 remain, so the next two still answer 0. The answer
    // mode itself survives the clearing.
    cancelAfter_ -= queries_; // "after k queries" keeps counting from now
    queries_ = 0;
    answersYes_ = 0;
    shows_ = 0;
    positions_.clear();
    ranges_.clear();
    texts_.clear();
}

} // namespace window_double
