#include "AheadPipeline.h"

#include <algorithm>

size_t AheadWorkersForThisMachine() {
    const size_t cores = std::thread::hardware_concurrency();
    return std::clamp<size_t>(cores, 1, kMaxAheadWorkers);
}

AheadPipeline::AheadPipeline(size_t count, size_t workers, size_t window, Job job)
    : count_(count), window_(std::max<size_t>(window, 1)), job_(std::move(job)),
      state_(window_, SlotState::Free), slotItem_(window_, 0) {
    workers = std::min({workers, kMaxAheadWorkers, count_});
    try {
        threads_.reserve(workers);
        for (size_t i = 0; i < workers; ++i)
            threads_.emplace_back([this, i] { WorkerLoop(i); });
    } catch (...) {
        // Fewer threads than asked for, maybe none: Take does the work itself then.
    }
}

AheadPipeline::~AheadPipeline() {
    Stop();
    for (std::thread& t : threads_)
        t.join();
}

void AheadPipeline::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    workReady_.notify_all();
    itemDone_.notify_all();
}

void AheadPipeline::WorkerLoop(size_t worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!stop_ && !(next_ < count_ && next_ < oldest_ + window_)) {
            // Waking a thread costs a round trip through the system (dearly under Wine):
            // sleepers are counted, so that nobody signals when no one sleeps.
            ++idleWorkers_;
            workReady_.wait(
                lock, [this] { return stop_ || (next_ < count_ && next_ < oldest_ + window_); });
            --idleWorkers_;
        }
        if (stop_)
            return;
        const size_t index = next_++;
        const size_t slot = index % window_;
        state_[slot] = SlotState::Running;
        slotItem_[slot] = index;
        lock.unlock();
        bool ok = true;
        try {
            job_(index, slot, worker, stop_);
        } catch (...) {
            ok = false;
        }
        lock.lock();
        state_[slot] = ok ? SlotState::Done : SlotState::Failed;
        if (awaited_ == index)
            itemDone_.notify_one();
    }
}

bool AheadPipeline::RunInline(size_t index) {
    if (stop_)
        return false;
    try {
        job_(index, index % window_, threads_.size(), stop_);
        return true;
    } catch (...) {
        return false;
    }
}

bool AheadPipeline::Take(size_t index) {
    if (index >= count_)
        return false;
    if (threads_.empty())
        return RunInline(index);
    const size_t slot = index % window_;
    std::unique_lock<std::mutex> lock(mutex_);
    if (index > oldest_) {
        oldest_ = index;
        if (idleWorkers_ > 0)
            workReady_.notify_all();
    }
    auto done = [&] {
        return stop_ || (slotItem_[slot] == index &&
                         (state_[slot] == SlotState::Done || state_[slot] == SlotState::Failed));
    };
    if (!done()) {
        awaited_ = index;
        itemDone_.wait(lock, done);
        awaited_ = kNone;
    }
    return !stop_ && state_[slot] == SlotState::Done;
}
