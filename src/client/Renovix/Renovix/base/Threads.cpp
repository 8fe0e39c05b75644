#include "base/Threads.h"

#include <pthread.h>

#include <atomic>
#include <new>

namespace {

enum class LaunchState { Pending, Running, GivenBack };

// Threads whose start Start gave up on and that have not run yet. While there is one,
// threads do not start (the loader lock is still held): Start does not wait for more.
std::atomic<int> g_givenBack{0};

} // namespace

namespace thread_detail {

// Shared by Start and the new thread; the last of the two to let go frees it.
struct Launch {
    explicit Launch(std::function<void()> b) : body(std::move(b)) {}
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
        try {
            launch->body();
        } catch (...) {
        }
    } else {
        g_givenBack.fetch_sub(1);
    }
    launch->LetGo();
    if (heldCode != 0)
        LetGoOfCodeAndEnd(heldCode);
}

} // namespace thread_detail

bool Thread::Start(std::function<void()> body) {
    if (running_ || g_givenBack.load() > 0)
        return false;
    auto* launch = new (std::nothrow) thread_detail::Launch(std::move(body));
    if (launch == nullptr)
        return false;
    if (!thread_detail::CreateNative(launch, kThreadStackSize, native_)) {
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

// The threads themselves are pthreads on both sides: winpthreads' on Windows, as the
// runtime's own locks and once-calls expect of the threads that use them.
namespace {

void* ThreadEntry(void* launch) {
    thread_detail::Run(static_cast<thread_detail::Launch*>(launch));
    return nullptr;
}

} // namespace

bool thread_detail::CreateNative(Launch* launch, size_t stackBytes, uintptr_t& native) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackBytes);
    pthread_t thread{};
    const bool started = pthread_create(&thread, &attr, &ThreadEntry, launch) == 0;
    pthread_attr_destroy(&attr);
    if (started)
        native = static_cast<uintptr_t>(thread);
    return started;
}

void thread_detail::JoinNative(uintptr_t native) {
    pthread_join(static_cast<pthread_t>(native), nullptr);
}

void thread_detail::DetachNative(uintptr_t native) {
    pthread_detach(static_cast<pthread_t>(native));
}
