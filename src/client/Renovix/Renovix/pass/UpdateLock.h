// One update at a time per game folder: two hosts updating one folder at once would fight
// over the same files and their ".tmp" siblings. A named mutex per folder, so that hosts
// in different processes see each other.
#pragma once

#include <windows.h>

#include <string>

#include "progress/ProgressSink.h"

// How long a second host waits behind the first before it gives up (4101): long enough
// for a first host that is still downloading, short enough that one hanging in name
// resolution, which has no bound of its own, does not hold the second for ever.
inline constexpr DWORD kUpdateLockWaitMs = 120000;

class UpdateLock {
  public:
    // Opens the folder's lock without waiting for it.
    explicit UpdateLock(const std::string& moduleDirectory);
    ~UpdateLock();
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;

    // Waits up to `ms` for the lock; true once it is held. Without a lock to wait for
    // (the name is taken by something that is not our mutex, or it could not be made or
    // opened) it is never held: an update unguarded could fight another one.
    bool Acquire(DWORD ms);
    bool Made() const { return mutex_ != nullptr; }

    // The mutex's name for a folder: its lower-case path hashed.
    static std::string NameFor(const std::string& moduleDirectory);

  private:
    HANDLE mutex_ = nullptr;
    bool owned_ = false;
};

// Takes the lock at once if it is free; otherwise shows ProgressStatus::Waiting and waits up to
// `waitMs`. False when the wait ran out, or at once, with a trace, when there is no lock.
bool WaitForUpdateLock(UpdateLock& lock, ProgressSink& progress, DWORD waitMs);
