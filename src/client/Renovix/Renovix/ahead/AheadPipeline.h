// Work on the items of a list done ahead of need on worker threads and taken in list
// order: the update pass hashes the files it will compare next, the list tool hashes a
// release. At most `window` items past the oldest one still held are started, so what
// the workers keep is bounded. No <windows.h>: it builds natively for the sanitizers.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

#include "base/Threads.h"
#include "base/Tuning.h"

// Worker threads to use for work that reads and computes: one per processor, within bounds.
size_t AheadWorkersForThisMachine();

class AheadPipeline {
  public:
    // One item's work. `slot` (index % window) names the caller's storage for the result;
    // the slot is the job's alone until the item has been taken and the next one asked
    // for. `worker` (below Workers(), or Workers() for the caller's own thread) names
    // per-thread scratch space. Long work polls `stop` and gives up once it is set: that
    // result is never taken. Whatever the job throws stays on its thread; that item's Take
    // answers false.
    using Job = std::function<void(size_t index, size_t slot, size_t worker,
                                   const std::atomic<bool>& stop)>;

    // Runs `job` for items 0 .. count-1 on up to `workers` threads. With no thread (0
    // asked, or none could be started) each Take runs the job itself.
    AheadPipeline(size_t count, size_t workers, size_t window, Job job);
    // Stops the workers and waits for them: no thread outlives the pipeline.
    ~AheadPipeline();
    AheadPipeline(const AheadPipeline&) = delete;
    AheadPipeline& operator=(const AheadPipeline&) = delete;

    // Waits until item `index` is done; items are taken in increasing order, and taking
    // one releases the slots of all before it. False when its job threw or the pipeline
    // was stopped.
    bool Take(size_t index);
    // Starts nothing more; running jobs see their stop flag.
    void Stop();

    size_t Workers() const { return started_; }
    size_t Window() const { return window_; }

  private:
    void WorkerLoop(size_t worker);
    bool RunInline(size_t index);
    bool RoomToStart() const;
    bool Finished(size_t slot, size_t index) const;
    static size_t DoneCode(size_t index, bool ok) { return 2 * index + (ok ? 2 : 3); }

    // Every wake-up is a round trip through the system (dear under Wine): items are
    // claimed and handed over through atomics, and the lock is taken only to sleep or to
    // wake a sleeper. The window reopens for sleeping workers only once half of it is free.
    const size_t count_;
    const size_t window_;
    const Job job_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> next_{0};   // the next item to start
    std::atomic<size_t> oldest_{0}; // the oldest item the caller may still hold
    std::atomic<size_t> awaited_;   // the item the caller sleeps for, or kNone
    std::atomic<size_t> idleWorkers_{0};
    std::vector<std::atomic<size_t>> slots_; // DoneCode of the item last finished there
    Mutex mutex_;
    Condition workReady_;
    Condition itemDone_;
    Thread threads_[kMaxAheadWorkers];
    size_t started_ = 0;
    static constexpr size_t kNone = static_cast<size_t>(-1);
};
