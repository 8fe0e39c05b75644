#include "base/Threads.h"
#include <atomic>
#include <new>

namespace {

enum class LaunchState { Pending, Running, GivenBack };

// Threads whose start Start gave up on and that have not run yet. While there is one,
// threads do not start (the loader lock is still held): Start does not wait for more.
std::atomic<int> g_givenBack{0};

// ---- the stack watch -------------------------------------------------------------------

std::atomic<bool> g_watching{false};
std::atomic<size_t> g_deepest[kThreadKinds];

constexpr uint32_t kPaint = 0x5AC3A55Au;
// Left unpainted below the painting frame: the calls between the paint and the body.
constexpr size_t kPaintClearance = 1024;

uintptr_t AlignUp(const char* p) {
    return (reinterpret_cast<uintptr_t>(p) + 3) & ~uintptr_t{3};
}

// Out of line, so that its frame lies below its caller's and what it paints below both.
__attribute__((noinline)) void PaintStack() {
    char* low = nullptr;
    char* high = nullptr;
    if (!thread_detail::StackBounds(low, high))
        return;
    const auto below = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - kPaintClearance;
    for (uintptr_t at = AlignUp(low); at + sizeof(uint32_t) <= below; at += sizeof(uint32_t))
        *reinterpret_cast<volatile uint32_t*>(at) = kPaint;
}

// From the stack's lowest usable byte up to the first that is no longer paint. Where the
// stack grew since the paint (on Windows, pages committed on demand), the new pages are
// zero: counted as used, which they were.
void ReadStack(ThreadKind kind) {
    char* low = nullptr;
    char* high = nullptr;
    if (!thread_detail::StackBounds(low, high))
        return;
    const auto top = reinterpret_cast<uintptr_t>(high);
    uintptr_t at = AlignUp(low);
    while (at + sizeof(uint32_t) <= top &&
           *reinterpret_cast<const volatile uint32_t*>(at) == kPaint)
        at += sizeof(uint32_t);
    const size_t used = static_cast<size_t>(top - at);
    std::atomic<size_t>& deepest = g_deepest[static_cast<size_t>(kind)];
    size_t seen = deepest.load();
    while (used > seen && !deepest.compare_exchange_weak(seen, used)) {
    }
}

} // namespace

void stack_watch::Watch(bool on) {
    g_watching.store(on);
}

size_t stack_watch::Deepest(ThreadKind kind) {
    return g_deepest[static_cast<size_t>(kind)].load();
}

void stack_watch::Reset() {
    for (auto& d : g_deepest)
        d.store(0);
}

size_t StackBytesOf(ThreadKind kind) {
    switch (kind) {
    case ThreadKind::AheadWorker:
        return kAheadWorkerStackBytes;
    case ThreadKind::Opener:
        return kOpenerStackBytes;
    case ThreadKind::Writer:
        return kWriterStackBytes;
    case ThreadKind::Checkpointer:
        return kCheckpointerStackBytes;
    case ThreadKind::Placer:
        return kPlacerStackBytes;
    case ThreadKind::Sender:
        return kSenderStackBytes;
    case ThreadKind::Ticker:
        return kTickerStackBytes;
    case ThreadKind::FetchLane:
        return kFetchLaneStackBytes;
    }
    return kAheadWorkerStackBytes;
}

namespace thread_detail {

// Shared by Start and the new thread; the last of the two to let go frees it.
struct Launch {
    Launch(ThreadKind k, std::function<void()> b) : kind(k), body(std::move(b)) {}
    ThreadKind kind;
    std::function<void()> body;
    Mutex mutex;
    Condition begun;
    LaunchState state = LaunchState::Pending; // under the mutex
    std::atomic<int> holders{2};
    uintptr_t heldCode = 0; // set once given back, under the mutex

    void LetGo() {
        if (holders.fetch_sub(1) == 1)
            delete this;
    }
};

void Run(Launch* launch) {
    bool run = false;
    uintptr_t heldCode = 0;
    {
        Lock lock(launch->mutex);
        run = launch->state == LaunchState::Pending;
        launch->state = run ? LaunchState::Running : launch->state;
        heldCode = launch->heldCode;
        launch->begun.WakeAll();
    }
    if (run) {
        const bool watched = g_watching.load();
        if (watched)
            PaintStack();
        try {
            launch->body();
        } catch (...) {
        }
        if (watched)
            ReadStack(launch->kind);
    } else {
        g_givenBack.fetch_sub(1);
    }
    launch->LetGo();
    if (heldCode != 0)
        LetGoOfCodeAndEnd(heldCode);
}

} // namespace thread_detail

bool Thread::Start(ThreadKind kind, std::function<void()> body) {
    if (running_ || g_givenBack.load() > 0)
        return false;
    auto* launch = new (std::nothrow) thread_detail::Launch(kind, std::move(body));
    if (launch == nullptr)
        return false;
    if (!thread_detail::CreateNative(launch, StackBytesOf(kind), native_)) {
        delete launch;
        return false;
    }
    bool begun = false;
    {
        Lock lock(launch->mutex);
        begun = launch->begun.WaitFor(lock, kThreadStartBoundMs,
                                      [launch] { return launch->state != LaunchState::Pending; });
        if (!begun) {
            launch->state = LaunchState::GivenBack;
            launch->heldCode = thread_detail::HoldCode();
            g_givenBack.fetch_add(1);
        }
    }
    if (begun) {
        running_ = true;
    } else {
        thread_detail::DetachNative(native_);
        native_ = 0;
    }
    launch->LetGo();
    return running_;
}

void Thread::Join() {
    if (running_)
        thread_detail::JoinNative(native_);
    native_ = 0;
    running_ = false;
}
