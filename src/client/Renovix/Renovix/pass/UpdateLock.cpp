#include "pass/UpdateLock.h"

#include "base/Trace.h"

namespace {

constexpr unsigned long long kFnvOffset = 14695981039346656037ull; // FNV-1a, 64 bits
constexpr unsigned long long kFnvPrime = 1099511628211ull;

} // namespace

std::string UpdateLock::NameFor(const std::string& moduleDirectory) {
    std::string folded = moduleDirectory;
    if (!folded.empty())
        CharLowerBuffA(&folded[0], static_cast<DWORD>(folded.size()));
    unsigned long long h = kFnvOffset;
    for (unsigned char c : folded)
        h = (h ^ c) * kFnvPrime;
    // The hash as 16 lower-case hex digits, written by hand: formatted printing would carry
    // the C library's whole engine into the library.
    std::string name = "Local\\RenovixUpdate-";
    for (int shift = 60; shift >= 0; shift -= 4)
        name += "0123456789abcdef"[(h >> shift) & 0xF];
    return name;
}

UpdateLock::UpdateLock(const std::string& moduleDirectory)
    : mutex_(CreateMutexA(nullptr, FALSE, NameFor(moduleDirectory).c_str())) {}

UpdateLock::~UpdateLock() {
    if (owned_)
        ReleaseMutex(mutex_);
    if (mutex_)
        CloseHandle(mutex_);
}

bool UpdateLock::Acquire(DWORD ms) {
    if (mutex_ == nullptr)
        return false;
    if (owned_)
        return true;
    const DWORD w = WaitForSingleObject(mutex_, ms);
    // An abandoned lock (its host was killed) is ours now; its files were left whole by
    // the atomic placement.
    owned_ = (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED);
    return owned_;
}

bool WaitForUpdateLock(UpdateLock& lock, ProgressSink& progress, DWORD waitMs) {
    if (!lock.Made()) {
        Trace("Update lock: ", "cannot be made or opened; the folder is left alone");
        return false;
    }
    if (lock.Acquire(0))
        return true;
    progress.SetStatus(ProgressStatus::Waiting, "", 1, 1);
    return lock.Acquire(waitMs);
}
