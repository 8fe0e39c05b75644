// Threads on the POSIX thread calls, and on Windows on the C runtime's own start, whose
// stack size can be a reservation; locks and conditions on the system's own: on Windows
// its slim locks, whose waits under Wine are futexes, where winpthreads' are server
// objects, a round trip through the wineserver at every hand-over.
// Unlike the standard library's, none of them throws: a thread that cannot start is an
// answer, and the library carries no std::system_error machinery for them. No <windows.h>.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#ifndef _WIN32
#include <pthread.h>
#endif

#include "base/Tuning.h"

class Mutex {
  public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void Acquire();
    void Release();

  private:
    friend class Condition;
#ifdef _WIN32
    void* native_ = nullptr; // an SRWLOCK, SRWLOCK_INIT
#else
    pthread_mutex_t native_;
#endif
};

// Holds a mutex from construction to destruction, with room to let it go in between.
class Lock {
  public:
    explicit Lock(Mutex& m) : mutex_(m) { mutex_.Acquire(); }
    ~Lock() {
        if (held_)
            mutex_.Release();
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void Unlock() {
        mutex_.Release();
        held_ = false;
    }
    void Relock() {
        mutex_.Acquire();
        held_ = true;
    }
    Mutex& Held() { return mutex_; }

  private:
    Mutex& mutex_;
    bool held_ = true;
};

class Condition {
  public:
    Condition();
    ~Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    // Waits, the lock let go meanwhile, until `ready` holds.
    template <typename Ready> void Wait(Lock& lock, Ready&& ready) {
        while (!ready())
            Sleep(lock.Held());
    }
    // Waits up to `ms`, the lock let go meanwhile; a wake, or none at all, may end it
    // sooner, so the caller looks again at what it waits for.
    void SleepFor(Lock& lock, uint32_t ms);
    // The same, for at most `ms` in all; false when `ready` still does not hold.
    template <typename Ready> bool WaitFor(Lock& lock, unsigned ms, Ready&& ready) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!ready()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            SleepFor(lock, static_cast<uint32_t>(left.count()));
        }
        return true;
    }
    void WakeOne();
    void WakeAll();

  private:
    void Sleep(Mutex& held);
#ifdef _WIN32
    void* native_ = nullptr; // a CONDITION_VARIABLE, CONDITION_VARIABLE_INIT
#else
    pthread_cond_t native_;
#endif
};

// What each of the library's threads is for: the stack each kind gets is what it was
// measured to use, with a margin (base/Tuning.h).
enum class ThreadKind : unsigned char {
    AheadWorker,  // reads and hashes files ahead of the walk (and pack's workers)
    Opener,       // opens and closes the files hashed ahead
    Writer,       // writes downloaded bodies to their temporary files
    Checkpointer, // flushes a large body part-way
    Placer,       // flushes and renames a complete download
    Sender,       // hands check texts to the progress window
    Ticker,       // the list tool's progress line
    FetchLane,    // fetches outdated files beside the walk, on a connection of its own
};
inline constexpr size_t kThreadKinds = 8;
// The stack `kind` is given.
size_t StackBytesOf(ThreadKind kind);

// A new thread that has not begun its body within kThreadStartBoundMs may never begin while
// its starter waits: a starter inside a DllMain holds the loader lock, which a new thread
// needs before it runs anything. Start then gives the work back to the caller; the thread,
// once it does run, ends at once, and until then every Start gives its work back at once.
namespace thread_detail {
struct Launch;
// On the new thread: the launch's body, unless Start gave it back meanwhile.
void Run(Launch* launch);
// The platform's thread calls (ThreadsWin32.cpp, ThreadsPosix.cpp). A stack of
// `stackBytes` reserved, not committed up front.
bool CreateNative(Launch* launch, size_t stackBytes, uintptr_t& native);
void JoinNative(uintptr_t native);   // waits for the end, then frees the thread
void DetachNative(uintptr_t native); // frees it without waiting; it ends on its own
// A thread given back may run only once the library could be unloaded: it holds the
// library's code loaded until it has ended (0 where there is nothing to hold).
uintptr_t HoldCode();
void LetGoOfCodeAndEnd(uintptr_t held); // on that thread, its last step
// The calling thread's stack: its lowest usable byte now and the end above its top. False
// where the stack is not to be painted (natively: the sanitizers keep stacks of their own).
bool StackBounds(char*& low, char*& high);
} // namespace thread_detail

// How deep each kind of thread's stack goes, for the tests that size them: while watching,
// every new thread's stack is painted below where its body begins and read back after the
// body, and the deepest use of each kind is kept. Not watching costs a load per start.
namespace stack_watch {
void Watch(bool on);
// The deepest use seen since the last Reset, in bytes from the stack's top (the system's
// and the runtime's frames above the body included); 0 when none was seen.
size_t Deepest(ThreadKind kind);
void Reset();
// The address space the calling thread's stack takes (its reservation); 0 where unknown.
size_t ReservedHere();
} // namespace stack_watch

// One thread running `body`, joined by Join or at the latest by the destructor. What
// `body` throws ends with it on its thread.
class Thread {
  public:
    Thread() = default;
    ~Thread() { Join(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // False when no thread could be started, or none began within kThreadStartBoundMs (or
    // one runs already): the caller does the work itself.
    bool Start(ThreadKind kind, std::function<void()> body);
    void Join();
    bool Running() const { return running_; }

  private:
    uintptr_t native_ = 0;
    bool running_ = false;
};
