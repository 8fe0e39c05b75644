// Threads on the POSIX thread calls (winpthreads on Windows); locks and conditions on the
// system's own: on Windows its slim locks, whose waits under Wine are futexes, where
// winpthreads' are server objects, a round trip through the wineserver at every hand-over.
// Unlike the standard library's, none of them throws: a thread that cannot start is an
// answer, and the library carries no std::system_error machinery for them. No <windows.h>.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <new>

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

// One thread running `body`, joined by Join or at the latest by the destructor. What
// `body` throws ends with it on its thread.
class Thread {
  public:
    Thread() = default;
    ~Thread() { Join(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // False when no thread could be started (or one runs already).
    bool Start(std::function<void()> body) {
        if (running_)
            return false;
        auto* owned = new (std::nothrow) std::function<void()>(std::move(body));
        if (owned == nullptr)
            return false;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, kThreadStackSize);
        running_ = pthread_create(&thread_, &attr, &Run, owned) == 0;
        pthread_attr_destroy(&attr);
        if (!running_)
            delete owned;
        return running_;
    }
    void Join() {
        if (running_)
            pthread_join(thread_, nullptr);
        running_ = false;
    }
    bool Running() const { return running_; }

  private:
    static void* Run(void* arg) {
        auto* body = static_cast<std::function<void()>*>(arg);
        try {
            (*body)();
        } catch (...) {
        }
        delete body;
        return nullptr;
    }

    pthread_t thread_{};
    bool running_ = false;
};
