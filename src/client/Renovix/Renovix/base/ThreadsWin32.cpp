// Slim locks and conditions came with Vista, which the library needs anyway: its C++
// runtime imports GetTickCount64.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600

#include "base/Threads.h"

#include <windows.h>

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

uintptr_t thread_detail::HoldCode() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCSTR>(&thread_detail::HoldCode), &module);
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
