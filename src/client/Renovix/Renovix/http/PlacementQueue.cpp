#include "PlacementQueue.h"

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

PlacementQueue::PlacementQueue(size_t placers) : placers_(placers) {}

PlacementQueue::~PlacementQueue() {
    WaitPlaced();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    writerWake_.notify_all();
    placerWake_.notify_all();
    if (writer_.joinable())
        writer_.join();
    for (std::thread& t : placerThreads_)
        t.join();
}

void PlacementQueue::StartWriter() {
    if (writer_.joinable())
        return;
    try {
        writer_ = std::thread([this] { WriterLoop(); });
    } catch (...) {
        // No writer: bodies are written on the receiving thread.
    }
}

void PlacementQueue::StartPlacers() {
    if (!placerThreads_.empty())
        return;
    try {
        placerThreads_.reserve(placers_);
        for (size_t i = 0; i < placers_; ++i)
            placerThreads_.emplace_back([this] { PlacerLoop(); });
    } catch (...) {
        // Fewer placers, maybe none: Commit then places on the caller's thread.
    }
}

PlacementQueue::Buffer* PlacementQueue::AcquireBuffer(std::unique_lock<std::mutex>& lock) {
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
        receiverWake_.wait(lock); // the writer hands buffers back
    }
}

void PlacementQueue::ReleaseBuffer(Buffer* buffer) {
    if (buffer == nullptr)
        return;
    buffer->size = 0;
    free_.push_back(buffer); // capacity: at most kPlacementBuffers, reserved by Begin
}

std::unique_ptr<PlacementQueue::Body> PlacementQueue::Begin(std::unique_ptr<QueuedFile> file,
                                                            size_t length) {
    std::unique_lock<std::mutex> lock(mutex_);
    receiverWake_.wait(lock, [this] { return committed_ - settled_ < kMaxPendingFiles; });
    bool background = length > kPlacementPieceSize;
    if (background) {
        StartWriter();
        background = writer_.joinable();
    }
    free_.reserve(kPlacementBuffers);
    std::unique_ptr<Body> body(new Body(*this, std::move(file), background));
    body->buffer_ = AcquireBuffer(lock);
    if (body->buffer_ == nullptr) {
        lock.unlock();
        return nullptr;
    }
    return body;
}

bool PlacementQueue::Failed() {
    return failed_;
}

bool PlacementQueue::WaitPlaced() {
    std::unique_lock<std::mutex> lock(mutex_);
    receiverWake_.wait(lock, [this] { return settled_ == committed_; });
    return !failed_;
}

void PlacementQueue::WriterLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        writerWake_.wait(lock, [this] { return stopping_ || !writes_.empty(); });
        if (writes_.empty())
            return;
        const Write w = writes_.front();
        writes_.pop_front();
        const bool skip = w.body->failed_;
        lock.unlock();
        const bool ok = skip || Try([&] {
                            return w.body->file_->Write(w.buffer->bytes.get(), w.buffer->size);
                        });
        lock.lock();
        if (!ok)
            w.body->failed_ = true;
        ReleaseBuffer(w.buffer);
        --w.body->inFlight_;
        receiverWake_.notify_all();
    }
}

void PlacementQueue::PlacerLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        placerWake_.wait(lock, [this] { return stopping_ || !toFlush_.empty(); });
        if (toFlush_.empty())
            return;
        Pending p = std::move(toFlush_.front());
        toFlush_.pop_front();
        Place(p, lock);
    }
}

// Flushes side by side with other placers, renames in turn. Called and returns locked.
bool PlacementQueue::Place(Pending& p, std::unique_lock<std::mutex>& lock) {
    bool ok = !failed_;
    lock.unlock();
    ok = ok && Try([&] { return p.file->Flush(); });
    lock.lock();
    turn_.wait(lock, [&] { return settled_ == p.sequence; });
    if (ok && !failed_) {
        lock.unlock();
        ok = Try([&] { return p.file->Rename(); });
        lock.lock();
    } else {
        ok = false;
    }
    if (!ok)
        failed_ = true;
    lock.unlock();
    p.file.reset(); // what was not placed is removed before the file counts as settled
    lock.lock();
    settled_ = p.sequence + 1;
    turn_.notify_all();
    receiverWake_.notify_all();
    return ok;
}

PlacementQueue::Body::Body(PlacementQueue& queue, std::unique_ptr<QueuedFile> file, bool background)
    : queue_(queue), file_(std::move(file)), background_(background) {}

char* PlacementQueue::Body::Space() {
    return buffer_->bytes.get() + buffer_->size;
}

size_t PlacementQueue::Body::SpaceLeft() const {
    return kPlacementPieceSize - buffer_->size;
}

bool PlacementQueue::Body::Advance(size_t n) {
    buffer_->size += n;
    if (buffer_->size < kPlacementPieceSize)
        return !failed_ && !queue_.failed_;
    return Hand();
}

bool PlacementQueue::Body::Hand() {
    if (!background_) {
        const bool ok =
            failed_ || Try([&] { return file_->Write(buffer_->bytes.get(), buffer_->size); });
        buffer_->size = 0;
        failed_ = failed_ || !ok;
        return !failed_ && !queue_.failed_;
    }
    std::unique_lock<std::mutex> lock(queue_.mutex_);
    if (failed_ || queue_.failed_)
        return false;
    try {
        queue_.writes_.push_back(Write{this, buffer_});
    } catch (...) {
        return false;
    }
    buffer_ = nullptr;
    ++inFlight_;
    queue_.writerWake_.notify_one();
    buffer_ = queue_.AcquireBuffer(lock);
    return buffer_ != nullptr && !failed_;
}

bool PlacementQueue::Body::Commit() {
    if (buffer_ != nullptr && buffer_->size > 0 && !Hand())
        return false;
    std::unique_lock<std::mutex> lock(queue_.mutex_);
    queue_.receiverWake_.wait(lock, [this] { return inFlight_ == 0; });
    queue_.ReleaseBuffer(buffer_);
    buffer_ = nullptr;
    if (failed_ || queue_.failed_)
        return false;
    lock.unlock();
    if (!Try([&] { return file_->Seal(); }))
        return false;
    lock.lock();
    if (queue_.failed_)
        return false;
    Pending p{std::move(file_), queue_.committed_++};
    committed_ = true;
    if (queue_.placers_ > 0)
        queue_.StartPlacers();
    if (queue_.placerThreads_.empty())
        return queue_.Place(p, lock);
    try {
        queue_.toFlush_.push_back(std::move(p));
    } catch (...) {
        return queue_.Place(p, lock);
    }
    queue_.placerWake_.notify_one();
    return true;
}

PlacementQueue::Body::~Body() {
    std::unique_lock<std::mutex> lock(queue_.mutex_);
    failed_ = true; // the writer skips what it still holds of this body
    queue_.receiverWake_.wait(lock, [this] { return inFlight_ == 0; });
    queue_.ReleaseBuffer(buffer_);
    lock.unlock();
    file_.reset(); // without a commit: the file is removed
}
