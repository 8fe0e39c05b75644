/*
 * Runs a job for each item of a list on several threads while one caller collects the outcomes in
 * order. Workers claim the next index from an atomic counter, run the job and mark the item's
 * slot; Take moves the window forward and sleeps if the mark is not there yet. Only one thread may
 * call Take, since there is a single awaited index.
 */
#include "ahead/AheadPipeline.h"

#include <algorithm>

#ifdef _WIN32
#include <pthread.h>
#define RENOVIX_PROCESSORS() pthread_num_processors_np()
#else
#include <unistd.h>
#define RENOVIX_PROCESSORS() sysconf(_SC_NPROCESSORS_ONLN)
#endif

size_t AheadWorkersForThisMachine() {
    const long cores = RENOVIX_PROCESSORS();
    return std::clamp<size_t>(cores > 0 ? static_cast<size_t>(cores) : 1, 1, kMaxAheadWorkers);
}

AheadPipeline::AheadPipeline(size_t count, size_t workers, size_t window, Job job)
    : count_(count), window_(std::max<size_t>(window, 1)), job_(std::move(job)), awaited_(kNone),
      slots_(window_) {
    workers = std::min({workers, kMaxAheadWorkers, count_});
    // Fewer threads than asked for, maybe none: Take does the work itself then.
    while (started_ < workers) {
        const size_t worker = started_;
        if (!threads_[worker].Start(ThreadKind::AheadWorker,
                                    [this, worker] { WorkerLoop(worker); }))
            break;
        ++started_;
    }
}

AheadPipeline::~AheadPipeline() {
    Stop();
    for (size_t i = 0; i < started_; ++i)
        threads_[i].Join();
}

void AheadPipeline::Stop() {
    stop_ = true;
    // Locking after the flag is set means that a thread which found it clear is already waiting
    // when the wake-ups come.
    Lock lock(mutex_);
    workReady_.WakeAll();
    itemDone_.WakeAll();
}

// Half the window free, or nothing left to start: a sleeping worker may go on.
bool AheadPipeline::RoomToStart() const {
    const size_t next = next_;
    if (stop_ || next >= count_)
        return true;
    // With a window of 8, oldest 10 and next 18, nothing is free; sleepers go on once oldest
    // reaches 14, as 14 + 8 - 18 = 4.
    const size_t free = oldest_ + window_ - next;
    return next < oldest_ + window_ && free >= std::max<size_t>(window_ / 2, 1);
}

bool AheadPipeline::Finished(size_t slot, size_t index) const {
    // The code contains the index, so a mark left by the slot's previous item does not count.
    // Codes start at 2, so a fresh slot's 0 matches no item.
    const size_t code = slots_[slot];
    return code == DoneCode(index, true) || code == DoneCode(index, false);
}

void AheadPipeline::WorkerLoop(size_t worker) {
    for (;;) {
        size_t index = next_;
        if (stop_ || index >= count_)
            return;
        if (index >= oldest_ + window_) {
            Lock lock(mutex_);
            ++idleWorkers_; // before the check: a caller that moves on sees a sleeper
            workReady_.Wait(lock, [this] { return RoomToStart(); });
            --idleWorkers_;
            continue;
        }
        // Fails when another worker took the index, or spuriously; either way stop and window are
        // checked afresh.
        if (!next_.compare_exchange_weak(index, index + 1))
            continue;
        const size_t slot = index % window_;
        bool ok = true;
        try {
            job_(index, slot, worker, stop_);
        } catch (...) {
            ok = false;
        }
        slots_[slot] = DoneCode(index, ok);
        // The mark is stored before this check, and Take sets awaited_ before looking at the mark,
        // so at least one side notices the other and no wake-up is lost.
        if (awaited_ == index) {
            Lock lock(mutex_);
            itemDone_.WakeOne();
        }
    }
}

bool AheadPipeline::RunInline(size_t index) {
    if (stop_)
        return false;
    try {
        job_(index, index % window_, started_, stop_);
        return true;
    } catch (...) {
        return false;
    }
}

bool AheadPipeline::Take(size_t index) {
    if (index >= count_)
        return false;
    if (started_ == 0)
        return RunInline(index);
    const size_t slot = index % window_;
    if (index > oldest_) {
        oldest_ = index;
        if (idleWorkers_ > 0 && RoomToStart()) {
            Lock lock(mutex_);
            workReady_.WakeAll();
        }
    }
    if (!Finished(slot, index)) {
        Lock lock(mutex_);
        awaited_ = index;
        itemDone_.Wait(lock, [&] { return stop_ || Finished(slot, index); });
        awaited_ = kNone;
    }
    return !stop_ && slots_[slot] == DoneCode(index, true);
}
