// Slim locks and conditions came with Vista, which the library needs anyway: its C++
// runtime imports GetTickCount64.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600

#include "base/Threads.h"

#include <windows.h>

#include <pthread.h>

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*),
              "the slim lock and the condition are one pointer each");

namespace {

PSRWLOCK Native(void*& word) {
    return reinterpret_cast<PSRWLOCK>(&word);
}

PCONDITION_VARIABLE NativeCondition(void*& word) {
    return reinterpret_cast<PCONDITION_VARIABLE>(&word);
}

} // namespace

// A zero word is an unlocked slim lock and a condition nobody waits on: nothing to set up
// or to free.
Mutex::Mutex() = default;
Mutex::~Mutex() = default;

void Mutex::Acquire() {
    AcquireSRWLockExclusive(Native(native_));
}

void Mutex::Release() {
    ReleaseSRWLockExclusive(Native(native_));
}

Condition::Condition() = default;
Condition::~Condition() = default;

void Condition::Sleep(Mutex& held) {
    SleepConditionVariableSRW(NativeCondition(native_), Native(held.native_), INFINITE, 0);
}

void Condition::SleepFor(Lock& lock, uint32_t ms) {
    SleepConditionVariableSRW(NativeCondition(native_), Native(lock.Held().native_), ms, 0);
}

namespace {

void* ThreadEntry(void* launch) {
    thread_detail::Run(static_cast<thread_detail::Launch*>(launch));
    return nullptr;
}

} // namespace

// winpthreads' threads, as the runtime's own locks and once-calls expect of the threads
// that use them.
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

uintptr_t thread_detail::HoldCode() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCSTR>(&ThreadEntry), &module);
    return reinterpret_cast<uintptr_t>(module);
}

void thread_detail::LetGoOfCodeAndEnd(uintptr_t held) {
    FreeLibraryAndExitThread(reinterpret_cast<HMODULE>(held), 0);
}

void Condition::WakeOne() {
    WakeConditionVariable(NativeCondition(native_));
}

void Condition::WakeAll() {
    WakeAllConditionVariable(NativeCondition(native_));
}
