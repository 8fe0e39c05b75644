/*
 * Runs a job for items 0 to count - 1 on worker threads, ahead of a caller that takes them in
 * rising order. Workers claim indexes under the mutex, run the job unlocked and record the outcome
 * in slot index % window. Take raises oldest_, which lets workers claim further items, then waits
 * for its own item. Stop makes waiting workers and a waiting Take give up, and the destructor
 * joins the threads after it.
 */
#include "AheadPipeline.h"

#include <algorithm>

#ifdef _WIN32
#define RENOVIX_PROCESSORS() pthread_num_processors_np()
#else
#include <unistd.h>
#define RENOVIX_PROCESSORS() sysconf(_SC_NPROCESSORS_ONLN)
#endif

size_t AheadWorkersForThisMachine() {
    const long cores = RENOVIX_PROCESSORS();
    // A failed query, such as -1 from sysconf, counts as one core.
    return std::clamp<size_t>(cores > 0 ? static_cast<size_t>(cores) : 1, 1, kMaxAheadWorkers);
}

AheadPipeline::AheadPipeline(size_t count, size_t workers, size_t window, Job job)
    : count_(count), window_(std::max<size_t>(window, 1)), job_(std::move(job)),
      state_(window_, SlotState::Free), slotItem_(window_, 0) {
    workers = std::min({workers, kMaxAheadWorkers, count_});
    // Fewer threads than asked for, maybe none: Take does the work itself then.
    while (started_ < workers) {
        const size_t worker = started_;
        if (!threads_[worker].Start([this, worker] { WorkerLoop(worker); }))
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
    {
        // Set under the mutex, so that a thread which has just tested its condition cannot go to
        // sleep and miss the wake.
        Lock lock(mutex_);
        stop_ = true;
    }
    workReady_.WakeAll();
    itemDone_.WakeAll();
}

void AheadPipeline::WorkerLoop(size_t worker) {
    Lock lock(mutex_);
    // With window_ 4 and oldest_ 2, items 2 to 5 may be claimed; item 6 would overwrite slot 2,
    // which item 2 still holds.
    auto hasWork = [this] { return stop_ || (next_ < count_ && next_ < oldest_ + window_); };
    for (;;) {
        if (!hasWork()) {
            // Waking a thread costs a round trip through the system (dearly under Wine):
            // sleepers are counted, so that nobody signals when no one sleeps.
            ++idleWorkers_;
            workReady_.Wait(lock, hasWork);
            --idleWorkers_;
        }
        if (stop_)
            return;
        const size_t index = next_++;
        const size_t slot = index % window_;
        state_[slot] = SlotState::Running;
        slotItem_[slot] = index;
        lock.Unlock();
        bool ok = true;
        // An exception must not leave the thread, as that would end the process; it becomes a
        // failed item.
        try {
            job_(index, slot, worker, stop_);
        } catch (...) {
            ok = false;
        }
        lock.Relock();
        state_[slot] = ok ? SlotState::Done : SlotState::Failed;
        if (awaited_ == index)
            itemDone_.WakeOne();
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
    Lock lock(mutex_);
    // The slot of the item being taken stays untouched until a higher index is taken, so the
    // caller can read its result after Take returns.
    if (index > oldest_) {
        oldest_ = index;
        if (idleWorkers_ > 0)
            workReady_.WakeAll();
    }
    // The slot may still show Done for the item one window earlier, hence the comparison of the
    // index.
    auto done = [&] {
        return stop_ || (slotItem_[slot] == index &&
                         (state_[slot] == SlotState::Done || state_[slot] == SlotState::Failed));
    };
    if (!done()) {
        awaited_ = index;
        itemDone_.Wait(lock, done);
        awaited_ = kNone;
    }
    return !stop_ && state_[slot] == SlotState::Done;
}
