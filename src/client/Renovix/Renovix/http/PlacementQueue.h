// Writing downloaded bodies to disk and putting the files in place, beside the download.
// A body of more than one piece is written (and its digest computed) by a writer thread
// while its next bytes arrive; a large one goes to the disk in checkpoints meanwhile, on a
// thread of their own. Each complete file is then flushed by one of a few placer
// threads, and renamed over its target strictly in order: the order of the places
// reserved (several downloads at once reserve theirs in list order before their bytes
// arrive), else of the commits. A file counts as placed once its rename has succeeded;
// after one file fails to be written, flushed or renamed, or its place is dropped, no file
// after it is placed, while those before it still are. No <windows.h>: the file operations
// are the QueuedFile's, so the ordering builds and is tested natively.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

#include "base/Threads.h"
#include "base/Tuning.h"

// The receive buffers, the checkpoint size, the files pending and the placers: base/Tuning.h.

// One file as the queue handles it. Write is called in order from one thread at a time;
// Checkpoint, for a large body, from another thread while Writes go on, one at a time and
// never after VerifyBody. VerifyBody once after the last Write and the last Checkpoint; Flush and
// then Rename once each, Rename only when every file committed before has been renamed. The
// destructor removes what was not placed.
// A file that Hashes() gets every byte it is written twice: through Write, and through Hash
// in the same order, one piece at a time, on whichever thread does not write the piece,
// while it is written: the receiving thread for a body the writer writes; the writer for a
// body of one piece (from kHashApartMinBytes on) that the receiving thread writes itself.
// So a second digest stays off the path a body without one takes. Hash never runs during
// Restart or VerifyBody.
class QueuedFile {
  public:
    virtual ~QueuedFile() = default;
    virtual bool Write(const char* data, size_t size) = 0;
    virtual bool Hashes() const { return false; }
    virtual bool Hash(const char* data, size_t size) { return false; }
    virtual bool Checkpoint() = 0; // the bytes written before it on the disk; the file stays open
    // Empty again, for a body that starts over from its first byte (never after VerifyBody).
    virtual bool Restart() { return false; }
    virtual bool VerifyBody() = 0; // every byte written: true when the body is whole and right
    virtual bool Flush() = 0;      // the bytes on the disk and the file closed
    virtual bool Rename() = 0;     // the file over its target
};

class PlacementQueue {
  public:
    class Body;

    // A file's place in the order, reserved before its body begins.
    using Ticket = size_t;
    static constexpr Ticket kNoTicket = std::numeric_limits<size_t>::max();

    // With `placers` 0, Commit flushes on the caller's thread, and renames there what is
    // next in turn.
    explicit PlacementQueue(size_t placers);
    // Drops the places still reserved, places every committed file (as WaitPlaced), then
    // ends its threads.
    ~PlacementQueue();
    PlacementQueue(const PlacementQueue&) = delete;
    PlacementQueue& operator=(const PlacementQueue&) = delete;

    // The next place in the order; kNoTicket while kMaxPendingFiles files are still to be
    // placed and none came free within `waitMs`. Each ticket ends committed or dropped.
    Ticket Reserve(uint32_t waitMs);
    // The file of `ticket` will not come (not committed: its download failed or was
    // cancelled): nothing after it is placed. Nothing happens for a ticket committed.
    void Drop(Ticket ticket);

    // Starts a body of `length` bytes for `file`, in the place of `ticket`; without one it
    // waits while kMaxPendingFiles files are still to be placed, and takes its place at
    // Commit. Null only when the buffer cannot be had (out of memory).
    std::unique_ptr<Body> Begin(std::unique_ptr<QueuedFile> file, uint64_t length,
                                Ticket ticket = kNoTicket);

    // True once a file failed or was dropped: nothing after it will be placed.
    bool Failed();
    // True when a file before `ticket` failed, so that its file will not be placed (for
    // kNoTicket: any failure).
    bool FailedBefore(Ticket ticket) const { return failedAt_ < ticket; }
    // Waits until every reserved or committed file is placed or dropped. True when all
    // were placed.
    bool WaitPlaced();

  private:
    struct Buffer {
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
        // While handed on: the writer, and the receiving thread while it hashes the piece.
        // The last of them lets it go (under the mutex).
        int holders = 0;
    };
    struct Write {
        Body* body;
        Buffer* buffer;
        bool hash = false; // QueuedFile::Hash of the piece, which the receiving thread writes
    };
    struct Pending {
        std::unique_ptr<QueuedFile> file;
        size_t sequence;
    };
    // One place in the order, from its reservation until it is settled.
    struct Slot {
        enum class State { Reserved, Committed, Ready } state = State::Reserved;
        std::unique_ptr<QueuedFile> file; // Ready: flushed, or null (failed or dropped)
        bool ok = false;
    };

    Buffer* AcquireBuffer(Lock& lock);
    void ReleaseBuffer(Buffer* buffer);
    bool LetGo(Buffer* buffer);
    bool TakeBack(Body& body, Buffer* buffer);
    void StartWriter();
    void StartPlacers();
    void WriterLoop();
    void CheckpointLoop();
    void RequestCheckpoint(Body& body, Lock& lock);
    void RunCheckpoint(Body& body, Lock& lock);
    void PlacerLoop();
    bool Place(Pending& p, Lock& lock);
    void Settle(size_t sequence, std::unique_ptr<QueuedFile> file, bool ok, Lock& lock);
    void RenameInTurn(Lock& lock);
    void FailAt(size_t sequence);

    const size_t placers_;
    // Every wake-up is a round trip through the system (dear under Wine), so each kind of
    // waiter has its own condition and is woken only for what it waits for.
    Mutex mutex_;
    Condition writerWake_;     // writes queued, or stopping
    Condition checkpointWake_; // checkpoints due, or stopping
    Condition placerWake_;     // files to flush, or stopping
    Condition receiverWake_;   // a buffer free, a body written, a file settled
    bool stopping_ = false;
    // The first place that failed or was dropped (kNoTicket: none); it only goes down.
    std::atomic<size_t> failedAt_{kNoTicket};

    std::vector<std::unique_ptr<Buffer>> buffers_; // all made so far
    std::vector<Buffer*> free_;
    std::deque<Write> writes_;
    Thread writer_;
    std::deque<Body*> checkpoints_;
    Thread checkpointer_;

    std::deque<Pending> toFlush_;
    std::deque<Slot> order_; // from the place `settled_` on, every place given out
    size_t settled_ = 0;     // places renamed or dropped, in order: those below it
    bool renaming_ = false;  // a thread renames what is in turn
    Thread placerThreads_[kPlacers];
    size_t placersStarted_ = 0;
};

// One body on its way to disk, used from the receiving thread only.
class PlacementQueue::Body {
  public:
    // Where the next received bytes go, and how many fit there.
    char* Space();
    size_t SpaceLeft() const;
    // `n` bytes were received at Space(). False once the body has failed: a write failed,
    // or an earlier file failed to be placed.
    bool Advance(size_t n);
    // The body is complete: waits until it is written and verified, then queues it for
    // placement. False when it failed; the file is then removed.
    bool Commit();
    // The body starts over: what was received is dropped, and once the writes before are
    // done the file is emptied (QueuedFile::Restart). False when it failed.
    bool Restart();
    // The body ends unfinished: every byte received so far is written, then the file is
    // handed back to the caller instead of being removed. Null when a write failed (the
    // file is then removed). The body is done with after this.
    std::unique_ptr<QueuedFile> Release();
    // Without a successful Commit the file is removed, once the writer has let it go.
    ~Body();
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;

  private:
    friend class PlacementQueue;
    Body(PlacementQueue& queue, std::unique_ptr<QueuedFile> file, bool background, bool hashes,
         bool hashAside, Ticket ticket);
    bool Refused() const { return failed_ || queue_.FailedBefore(ticket_); }
    bool Hand();                        // the current buffer to the writer, or written here
    void Written(size_t n, Lock& lock); // on the writer's thread: a checkpoint when one is due

    PlacementQueue& queue_;
    std::unique_ptr<QueuedFile> file_;
    const bool background_;
    const bool hashes_;       // the file's QueuedFile::Hashes()
    const bool hashAside_;    // written here, hashed on the writer (a body of one piece)
    size_t hashesHanded_ = 0; // hashes queued for the writer or running there (under the mutex)
    const Ticket ticket_;
    Buffer* buffer_ = nullptr;
    size_t inFlight_ = 0;        // writes and a checkpoint not yet done (under the mutex)
    bool checkpointing_ = false; // a checkpoint asked for or running (under the mutex)
    size_t sinceCheckpoint_ = 0; // bytes the writer wrote since it asked for the last (its own)
    std::atomic<bool> failed_{false}; // a write failed
    bool committed_ = false;
};
