// Slim locks and conditions came with Vista, which the library needs anyway: its C++
// runtime imports GetTickCount64.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600

#include "base/Threads.h"

#include <windows.h>

#include <process.h>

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

// The system promises a new thread's stack no more than 4-byte alignment, the library's
// code keeps 16 (SSE operands on the stack, the crypto libraries' too): realigned here.
__attribute__((force_align_arg_pointer)) unsigned __stdcall ThreadEntry(void* launch) {
    thread_detail::Run(static_cast<thread_detail::Launch*>(launch));
    return 0;
}

} // namespace

// The runtime's own thread start, with the stack size as the reservation: winpthreads'
// pthread_create passes it as the commit, so that every thread reserved what the host
// program's header asks for (1 MiB from MSVC, 2 MiB from MinGW) and committed the size.
// (With CreateThread and no realignment, a signed body's SHA-256 faulted under Wine on the
// new thread's 4-byte aligned stack; _beginthreadex is the runtime's own start.)
bool thread_detail::CreateNative(Launch* launch, size_t stackBytes, uintptr_t& native) {
    const uintptr_t thread =
        _beginthreadex(nullptr, static_cast<unsigned>(stackBytes), &ThreadEntry, launch,
                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == 0)
        return false;
    native = thread;
    return true;
}

void thread_detail::JoinNative(uintptr_t native) {
    const HANDLE thread = reinterpret_cast<HANDLE>(native);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

void thread_detail::DetachNative(uintptr_t native) {
    CloseHandle(reinterpret_cast<HANDLE>(native));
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

// The thread's information block tells the stack's top and its lowest committed byte (on
// Windows the pages below are committed as the stack grows into them; under Wine the whole
// stack is committed from the start).
// (Read through %fs as NtCurrentTeb does; its header's inline form trips the array-bounds
// warning.)
bool thread_detail::StackBounds(char*& low, char*& high) {
    const NT_TIB* tib = nullptr;
    __asm__("movl %%fs:0x18, %0" : "=r"(tib));
    low = static_cast<char*>(tib->StackLimit);
    high = static_cast<char*>(tib->StackBase);
    return low != nullptr && high > low;
}

// Every region of the allocation that holds this frame: the guard pages, what is not yet
// committed, and what is.
size_t stack_watch::ReservedHere() {
    MEMORY_BASIC_INFORMATION here{};
    const int probe = 0;
    if (VirtualQuery(&probe, &here, sizeof here) != sizeof here || here.AllocationBase == nullptr)
        return 0;
    size_t reserved = 0;
    auto* at = static_cast<char*>(here.AllocationBase);
    for (;;) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(at, &region, sizeof region) != sizeof region ||
            region.AllocationBase != here.AllocationBase)
            break;
        reserved += region.RegionSize;
        at += region.RegionSize;
    }
    return reserved;
}
