#include "http/PlacementQueue.h"

#include <new>

namespace {

// The file's own answer; what it throws counts as a failure and stays here.
template <typename Call> bool Try(Call&& call) {
    try {
        return call();
    } catch (...) {
        return false;
    }
}

} // namespace

PlacementQueue::PlacementQueue(size_t placers)
    : placers_(placers < kPlacers ? placers : kPlacers) {}

PlacementQueue::~PlacementQueue() {
    {
        Lock lock(mutex_);
        // Settling may rename, and so move settled_ on, while the lock is let go.
        for (size_t s = settled_;; ++s) {
            if (s < settled_)
                s = settled_;
            if (s - settled_ >= order_.size())
                break;
            if (order_[s - settled_].state == Slot::State::Reserved)
                Settle(s, nullptr, false, lock);
        }
    }
    WaitPlaced();
    {
        Lock lock(mutex_);
        stopping_ = true;
    }
    writerWake_.WakeAll();
    checkpointWake_.WakeAll();
    placerWake_.WakeAll();
    writer_.Join();
    checkpointer_.Join();
    for (size_t i = 0; i < placersStarted_; ++i)
        placerThreads_[i].Join();
}

// No writer: bodies are written on the receiving thread.
void PlacementQueue::StartWriter() {
    if (!writer_.Running())
        writer_.Start(ThreadKind::Writer, [this] { WriterLoop(); });
}

// One placer per file still to place, up to placers_: a pass that places one file (its
// list) starts one thread, not all (each start costs under Wine). Fewer placers, maybe
// none: Commit then places on the caller's thread. Called locked.
void PlacementQueue::StartPlacers() {
    while (placersStarted_ < placers_ && placersStarted_ < order_.size() &&
           placerThreads_[placersStarted_].Start(ThreadKind::Placer, [this] { PlacerLoop(); }))
        ++placersStarted_;
}

PlacementQueue::Buffer* PlacementQueue::AcquireBuffer(Lock& lock) {
    for (;;) {
        if (!free_.empty()) {
            Buffer* b = free_.back();
            free_.pop_back();
            return b;
        }
        if (buffers_.size() < kPlacementBuffers) {
            auto b = std::unique_ptr<Buffer>(new (std::nothrow) Buffer);
            if (b)
                b->bytes.reset(new (std::nothrow) char[kPlacementPieceSize]);
            if (b && b->bytes) {
                try {
                    buffers_.push_back(std::move(b));
                    return buffers_.back().get();
                } catch (...) {
                }
            }
            if (buffers_.empty())
                return nullptr;
        }
        receiverWake_.Wait(lock, [this] { return !free_.empty(); }); // the writer hands them back
    }
}

void PlacementQueue::ReleaseBuffer(Buffer* buffer) {
    if (buffer == nullptr)
        return;
    buffer->size = 0;
    buffer->holders = 0;
    free_.push_back(buffer); // capacity: at most kPlacementBuffers, reserved by Begin
}

// The hash of `buffer` that `body` handed to the writer, when the writer has not taken it
// yet and none of the body's is running there (so the body's order is kept): out of the
// queue, for the body's own thread to take. Called locked.
bool PlacementQueue::TakeBack(Body& body, Buffer* buffer) {
    if (body.hashesHanded_ != 1)
        return false;
    for (auto w = writes_.begin(); w != writes_.end(); ++w) {
        if (w->body == &body && w->buffer == buffer && w->hash) {
            writes_.erase(w);
            --body.hashesHanded_;
            --body.inFlight_;
            --buffer->holders;
            return true;
        }
    }
    return false;
}

// One holder of a handed-on buffer is done with it; true when that freed it. Called locked.
bool PlacementQueue::LetGo(Buffer* buffer) {
    if (--buffer->holders > 0)
        return false;
    ReleaseBuffer(buffer);
    return true;
}

PlacementQueue::Ticket PlacementQueue::Reserve(uint32_t waitMs) {
    Lock lock(mutex_);
    if (!receiverWake_.WaitFor(lock, waitMs, [this] { return order_.size() < kMaxPendingFiles; }))
        return kNoTicket;
    try {
        order_.emplace_back();
    } catch (...) {
        return kNoTicket;
    }
    return settled_ + order_.size() - 1;
}

void PlacementQueue::Drop(Ticket ticket) {
    Lock lock(mutex_);
    if (ticket >= settled_ && ticket - settled_ < order_.size() &&
        order_[ticket - settled_].state == Slot::State::Reserved)
        Settle(ticket, nullptr, false, lock);
}

std::unique_ptr<PlacementQueue::Body> PlacementQueue::Begin(std::unique_ptr<QueuedFile> file,
                                                            uint64_t length, Ticket ticket) {
    Lock lock(mutex_);
    if (ticket == kNoTicket)
        receiverWake_.Wait(lock, [this] { return order_.size() < kMaxPendingFiles; });
    const bool hashes = file->Hashes();
    bool background = length > kPlacementPieceSize;
    bool aside = !background && hashes && length >= kHashApartMinBytes;
    if (background || aside) {
        StartWriter();
        background = background && writer_.Running();
        aside = aside && writer_.Running();
    }
    free_.reserve(kPlacementBuffers);
    std::unique_ptr<Body> body(new Body(*this, std::move(file), background, hashes, aside, ticket));
    body->buffer_ = AcquireBuffer(lock);
    if (body->buffer_ == nullptr) {
        lock.Unlock();
        return nullptr;
    }
    return body;
}

bool PlacementQueue::Failed() {
    return failedAt_ != kNoTicket;
}

bool PlacementQueue::WaitPlaced() {
    Lock lock(mutex_);
    receiverWake_.Wait(lock, [this] { return order_.empty(); });
    return !Failed();
}

void PlacementQueue::FailAt(size_t sequence) {
    size_t at = failedAt_;
    while (sequence < at && !failedAt_.compare_exchange_weak(at, sequence)) {
    }
}

void PlacementQueue::WriterLoop() {
    Lock lock(mutex_);
    for (;;) {
        writerWake_.Wait(lock, [this] { return stopping_ || !writes_.empty(); });
        if (writes_.empty())
            return;
        const Write w = writes_.front();
        writes_.pop_front();
        const bool skip = w.body->failed_;
        lock.Unlock();
        const bool ok = skip || Try([&] {
                            QueuedFile& file = *w.body->file_;
                            return w.hash ? file.Hash(w.buffer->bytes.get(), w.buffer->size)
                                          : file.Write(w.buffer->bytes.get(), w.buffer->size);
                        });
        lock.Relock();
        if (!ok)
            w.body->failed_ = true;
        else if (!skip && !w.hash)
            w.body->Written(w.buffer->size, lock);
        if (w.hash)
            --w.body->hashesHanded_;
        LetGo(w.buffer);
        --w.body->inFlight_;
        receiverWake_.WakeAll();
    }
}

// The body's checkpoint on the checkpointer, which is started for the first. Without it,
// it runs here on the writer's thread, between two writes. Called locked.
void PlacementQueue::RequestCheckpoint(Body& body, Lock& lock) {
    if (!checkpointer_.Running())
        checkpointer_.Start(ThreadKind::Checkpointer, [this] { CheckpointLoop(); });
    if (checkpointer_.Running()) {
        try {
            checkpoints_.push_back(&body);
            body.checkpointing_ = true;
            ++body.inFlight_;
            checkpointWake_.WakeOne();
            return;
        } catch (...) {
        }
    }
    RunCheckpoint(body, lock);
}

// Called and returns locked; a body that has failed meanwhile is left alone.
void PlacementQueue::RunCheckpoint(Body& body, Lock& lock) {
    const bool skip = body.failed_;
    lock.Unlock();
    const bool ok = skip || Try([&] { return body.file_->Checkpoint(); });
    lock.Relock();
    if (!ok)
        body.failed_ = true;
}

void PlacementQueue::CheckpointLoop() {
    Lock lock(mutex_);
    for (;;) {
        checkpointWake_.Wait(lock, [this] { return stopping_ || !checkpoints_.empty(); });
        if (checkpoints_.empty())
            return;
        Body* body = checkpoints_.front();
        checkpoints_.pop_front();
        RunCheckpoint(*body, lock);
        body->checkpointing_ = false;
        --body->inFlight_;
        receiverWake_.WakeAll();
    }
}

void PlacementQueue::PlacerLoop() {
    Lock lock(mutex_);
    for (;;) {
        placerWake_.Wait(lock, [this] { return stopping_ || !toFlush_.empty(); });
        if (toFlush_.empty())
            return;
        Pending p = std::move(toFlush_.front());
        toFlush_.pop_front();
        Place(p, lock);
    }
}

// Flushes side by side with other placers; whoever finds the next place ready renames it.
// Called and returns locked; true unless the file is known not to be placed.
bool PlacementQueue::Place(Pending& p, Lock& lock) {
    bool ok = !FailedBefore(p.sequence);
    lock.Unlock();
    ok = ok && Try([&] { return p.file->Flush(); });
    lock.Relock();
    Settle(p.sequence, std::move(p.file), ok, lock);
    return !FailedBefore(p.sequence + 1);
}

// The place's file is ready (null: it will not come); failed, nothing after it is placed.
void PlacementQueue::Settle(size_t sequence, std::unique_ptr<QueuedFile> file, bool ok,
                            Lock& lock) {
    Slot& slot = order_[sequence - settled_];
    slot.state = Slot::State::Ready;
    slot.file = std::move(file);
    slot.ok = ok && slot.file != nullptr;
    if (!slot.ok)
        FailAt(sequence);
    RenameInTurn(lock);
}

// Renames the ready files from the first unsettled place on, one thread at a time; a
// file that becomes ready meanwhile is taken by the same loop. Called and returns locked.
void PlacementQueue::RenameInTurn(Lock& lock) {
    if (renaming_)
        return;
    renaming_ = true;
    while (!order_.empty() && order_.front().state == Slot::State::Ready) {
        std::unique_ptr<QueuedFile> file = std::move(order_.front().file);
        bool ok = order_.front().ok && !FailedBefore(settled_);
        lock.Unlock();
        ok = ok && Try([&] { return file->Rename(); });
        file.reset(); // what was not placed is removed before the file counts as settled
        lock.Relock();
        if (!ok)
            FailAt(settled_);
        order_.pop_front();
        ++settled_;
        receiverWake_.WakeAll();
    }
    renaming_ = false;
}

PlacementQueue::Body::Body(PlacementQueue& queue, std::unique_ptr<QueuedFile> file, bool background,
                           bool hashes, bool hashAside, Ticket ticket)
    : queue_(queue), file_(std::move(file)), background_(background), hashes_(hashes),
      hashAside_(hashAside), ticket_(ticket) {}

char* PlacementQueue::Body::Space() {
    return buffer_->bytes.get() + buffer_->size;
}

size_t PlacementQueue::Body::SpaceLeft() const {
    return kPlacementPieceSize - buffer_->size;
}

bool PlacementQueue::Body::Advance(size_t n) {
    buffer_->size += n;
    if (buffer_->size < kPlacementPieceSize)
        return !Refused();
    return Hand();
}

// On the writer's thread, after a write of `n` bytes; called locked. While a checkpoint
// runs, none more is asked for: the next comes with the first write after it.
void PlacementQueue::Body::Written(size_t n, Lock& lock) {
    sinceCheckpoint_ += n;
    if (sinceCheckpoint_ < kCheckpointBytes || checkpointing_)
        return;
    sinceCheckpoint_ = 0;
    queue_.RequestCheckpoint(*this, lock);
}

bool PlacementQueue::Body::Hand() {
    const char* const bytes = buffer_->bytes.get();
    const size_t size = buffer_->size;
    if (!background_ && !hashAside_) {
        const bool ok =
            failed_ || Try([&] {
                return file_->Write(bytes, size) && (!hashes_ || file_->Hash(bytes, size));
            });
        buffer_->size = 0;
        failed_ = failed_ || !ok;
        return !Refused();
    }
    Lock lock(queue_.mutex_);
    if (Refused())
        return false;
    try {
        queue_.writes_.push_back(Write{this, buffer_, hashAside_});
    } catch (...) {
        return false;
    }
    Buffer* const handed = buffer_;
    handed->holders = hashes_ ? 2 : 1;
    buffer_ = nullptr;
    ++inFlight_;
    if (hashAside_)
        ++hashesHanded_;
    queue_.writerWake_.WakeOne();
    if (hashes_) {
        // The piece stays ours until both are done with it: another body may not reuse it.
        lock.Unlock();
        bool ok = failed_ || Try([&] {
                      return hashAside_ ? file_->Write(bytes, size) : file_->Hash(bytes, size);
                  });
        lock.Relock();
        // Written, and the writer has not begun the hash (busy, or waiting for a core): it is
        // taken here, as without the writer, rather than waited for.
        if (hashAside_ && ok && queue_.TakeBack(*this, handed)) {
            lock.Unlock();
            ok = failed_ || Try([&] { return file_->Hash(bytes, size); });
            lock.Relock();
        }
        if (!ok)
            failed_ = true;
        if (queue_.LetGo(handed))
            queue_.receiverWake_.WakeAll(); // another receiving thread may wait for a buffer
    }
    buffer_ = queue_.AcquireBuffer(lock);
    return buffer_ != nullptr && !failed_;
}

bool PlacementQueue::Body::Commit() {
    if (buffer_ != nullptr && buffer_->size > 0 && !Hand())
        return false;
    Lock lock(queue_.mutex_);
    queue_.receiverWake_.Wait(lock, [this] { return inFlight_ == 0; });
    queue_.ReleaseBuffer(buffer_);
    buffer_ = nullptr;
    if (Refused())
        return false;
    lock.Unlock();
    if (!Try([&] { return file_->VerifyBody(); }))
        return false;
    lock.Relock();
    if (queue_.FailedBefore(ticket_))
        return false;
    size_t sequence = ticket_;
    if (sequence == kNoTicket) {
        try {
            queue_.order_.emplace_back();
        } catch (...) {
            return false;
        }
        sequence = queue_.settled_ + queue_.order_.size() - 1;
    }
    queue_.order_[sequence - queue_.settled_].state = Slot::State::Committed;
    Pending p{std::move(file_), sequence};
    committed_ = true;
    if (queue_.placers_ > 0)
        queue_.StartPlacers();
    if (queue_.placersStarted_ == 0)
        return queue_.Place(p, lock);
    try {
        queue_.toFlush_.push_back(std::move(p));
    } catch (...) {
        return queue_.Place(p, lock);
    }
    queue_.placerWake_.WakeOne();
    return true;
}

bool PlacementQueue::Body::Restart() {
    Lock lock(queue_.mutex_);
    queue_.receiverWake_.Wait(lock, [this] { return inFlight_ == 0; });
    if (buffer_ != nullptr)
        buffer_->size = 0;
    sinceCheckpoint_ = 0;
    if (Refused())
        return false;
    lock.Unlock();
    const bool ok = Try([&] { return file_->Restart(); });
    if (!ok)
        failed_ = true;
    return ok;
}

std::unique_ptr<QueuedFile> PlacementQueue::Body::Release() {
    if (buffer_ != nullptr && buffer_->size > 0)
        Hand();
    Lock lock(queue_.mutex_);
    queue_.receiverWake_.Wait(lock, [this] { return inFlight_ == 0; });
    queue_.ReleaseBuffer(buffer_);
    buffer_ = nullptr;
    const bool failed = failed_;
    failed_ = true; // nothing more of this body
    lock.Unlock();
    if (failed) {
        file_.reset();
        return nullptr;
    }
    return std::move(file_);
}

PlacementQueue::Body::~Body() {
    Lock lock(queue_.mutex_);
    failed_ = true; // the writer skips what it still holds of this body
    queue_.receiverWake_.Wait(lock, [this] { return inFlight_ == 0; });
    queue_.ReleaseBuffer(buffer_);
    lock.Unlock();
    file_.reset(); // without a commit: the file is removed
}
