/*
 * Puts the locks, conditions and thread calls of base/Threads.h on pthreads. A new thread enters
 * through ThreadEntry, which hands its launch to Run; Thread::Start then either keeps the handle
 * for one join or detaches it. Holding code and measuring stacks have no work here, and their
 * return values tell the shared code to skip those steps.
 */
#include "base/Threads.h"

#include <time.h>

Mutex::Mutex() {
    pthread_mutex_init(&native_, nullptr);
}

Mutex::~Mutex() {
    pthread_mutex_destroy(&native_);
}

void Mutex::Acquire() {
    pthread_mutex_lock(&native_);
}

void Mutex::Release() {
    pthread_mutex_unlock(&native_);
}

// Timed waits run on the monotonic clock: a change of the wall clock neither cuts them
// short nor draws them out.
Condition::Condition() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&native_, &attr);
    pthread_condattr_destroy(&attr);
}

Condition::~Condition() {
    pthread_cond_destroy(&native_);
}

void Condition::Sleep(Mutex& held) {
    pthread_cond_wait(&native_, &held.native_);
}

void Condition::SleepFor(Lock& lock, uint32_t ms) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(ms / 1000);
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // A nanosecond field of a full second or more is invalid to the timed wait. With 1500 ms from
    // 10.7 s, the sums are 11 s and 1200000000 ns, carried to 12 s and 200000000 ns.
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    // A timeout and a wake look alike to the caller; WaitFor tests its condition again and works
    // out the time left.
    pthread_cond_timedwait(&native_, &lock.Held().native_, &until);
}

void Condition::WakeOne() {
    pthread_cond_signal(&native_);
}

void Condition::WakeAll() {
    pthread_cond_broadcast(&native_);
}

uintptr_t thread_detail::HoldCode() {
    // Zero makes Run skip LetGoOfCodeAndEnd.
    return 0;
}

void thread_detail::LetGoOfCodeAndEnd(uintptr_t) {}

bool thread_detail::StackBounds(char*&, char*&) {
    // PaintStack and ReadStack both return at once on false, so no depth is recorded.
    return false;
}

size_t stack_watch::ReservedHere() {
    return 0;
}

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
    // On failure native stays unwritten and no thread holds the launch, so Start can delete it
    // directly.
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
