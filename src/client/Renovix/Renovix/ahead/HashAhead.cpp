#include "ahead/HashAhead.h"

#include <tomcrypt.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <new>

#ifdef _WIN32
#include <io.h>
#define RENOVIX_OPEN_READ(path) _open(path, _O_RDONLY | _O_BINARY)
#define RENOVIX_READ(fd, buffer, size) _read(fd, buffer, static_cast<unsigned>(size))
#define RENOVIX_CLOSE(fd) _close(fd)
#else
#include <unistd.h>
#define RENOVIX_OPEN_READ(path) open(path, O_RDONLY)
#define RENOVIX_READ(fd, buffer, size) read(fd, buffer, size)
#define RENOVIX_CLOSE(fd) close(fd)
#endif

namespace {

// A slot whose file the opener never opened: no answer of hash_file, which are all >= 0.
constexpr int kNotHashed = -1;
// The descriptor of a file that could not be opened because it is not there.
constexpr int kMissingFile = -2;

// hash_filehandle's loop over an open file, with a stop check between reads. A read that
// fails ends the file there, as fread's short count ends hash_filehandle's loop.
int HashStream(int hashIndex, int in, unsigned char* buffer, const std::atomic<bool>& stop,
               unsigned char (&digest)[kMd5Size]) {
    if (buffer == nullptr)
        return CRYPT_MEM;
    const ltc_hash_descriptor& hash = hash_descriptor[hashIndex];
    if (hash.hashsize > kMd5Size)
        return CRYPT_BUFFER_OVERFLOW;
    hash_state state;
    int err = hash.init(&state);
    if (err != CRYPT_OK)
        return err;
    size_t got = 0;
    do {
        if (stop)
            return CRYPT_NOP;
        // A short read is no end of file for a descriptor: fill the piece as fread does.
        got = 0;
        while (got < kHashReadSize) {
            const auto n = RENOVIX_READ(in, buffer + got, kHashReadSize - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        err = hash.process(&state, buffer, static_cast<unsigned long>(got));
        if (err != CRYPT_OK)
            return err;
    } while (got == kHashReadSize);
    return hash.done(&state, digest);
}

// What hash_file answers for a file opened beforehand (`in` < 0: it could not be), in its
// order: the hash first, then the file, then its bytes.
int HashOpened(int hashIndex, int in, unsigned char* buffer, const std::atomic<bool>& stop,
               unsigned char (&digest)[kMd5Size]) {
    const int err = hash_is_valid(hashIndex);
    if (err != CRYPT_OK)
        return err;
    return in < 0 ? CRYPT_FILE_NOTFOUND : HashStream(hashIndex, in, buffer, stop, digest);
}

} // namespace

FileHash HashFileInterruptible(int hashIndex, const char* path, unsigned char* buffer,
                               const std::atomic<bool>& stop) {
    FileHash result;
    // What fopen(path, "rb") opens, without the stream and its process-wide locks.
    const int in = RENOVIX_OPEN_READ(path);
    result.missing = in < 0 && errno == ENOENT;
    result.error = HashOpened(hashIndex, in, buffer, stop, result.digest);
    if (in >= 0 && RENOVIX_CLOSE(in) != 0)
        result.error = CRYPT_ERROR;
    return result;
}

// The files of one stripe of the entries hashed ahead (every kOpenerThreads-th), opened in list
// order by one thread, a few ahead, and closed by it in list order once hashed.
class HashAhead::Opener {
  public:
    // Opener `stripe` of `stripes`: the entries whose index leaves that remainder.
    Opener(HashAhead& owner, size_t window, size_t stripe, size_t stripes)
        : owner_(owner), stripe_(stripe), stripes_(stripes),
          slots_(std::max<size_t>(std::min(window, kMaxFilesOpenAhead) / stripes, 1)),
          count_((owner.entries_.size() + stripes - 1 - stripe) / stripes), fds_(slots_, -1),
          hashed_(slots_), window_(window), openWaiting_(window),
          openedConds_(new Condition[window]), closedFine_(window) {
        for (auto& h : hashed_)
            h = kNone;
        // Room for every path up front: the loop allocates nothing, so it cannot throw.
        path_.reserve(owner.directory_.size() + kListFileNameSize);
        thread_.Start(ThreadKind::Opener, [this] { Loop(); });
    }
    ~Opener() {
        Stop();
        thread_.Join();
        for (size_t i = closed_; i < opened_; ++i) // what the loop left open when stopped
            CloseFile(i);
    }
    Opener(const Opener&) = delete;
    Opener& operator=(const Opener&) = delete;

    bool Running() const { return thread_.Running(); }
    void Stop() {
        stop_ = true;
        Lock lock(mutex_);
        for (size_t i = 0; i < window_; ++i)
            openedConds_[i].WakeAll();
        work_.WakeAll();
        closedCond_.WakeAll();
    }

    // Waits until entry `index` is opened; false when stopped first. `fd` is below 0 when
    // the file could not be opened, kMissingFile when because it is not there.
    bool AwaitOpen(size_t index, const std::atomic<bool>& stop, int& fd) {
        const size_t s = index / stripes_;
        if (opened_ <= s) {
            // Each waits on its own entry's condition: one wake per file opened, not one
            // for every worker waiting. (Entries a hashing window apart are never hashed
            // at the same time, so each condition has one waiter at most.)
            const size_t waiter = s % window_;
            Lock lock(mutex_);
            openWaiting_[waiter] = true;
            openedConds_[waiter].Wait(lock, [&] { return stop_ || stop || opened_ > s; });
            openWaiting_[waiter] = false;
        }
        if (opened_ <= s)
            return false;
        fd = fds_[s % slots_];
        return true;
    }
    // Entry `index` is hashed, or given up: its file may be closed.
    void Hashed(size_t index) {
        const size_t s = index / stripes_;
        hashed_[s % slots_] = s;
        if (sleeping_) {
            Lock lock(mutex_);
            work_.WakeOne();
        }
    }
    // Waits until the file of entry `index` is closed; false when closing it failed or
    // the opener stopped first.
    bool AwaitClosed(size_t index) {
        const size_t s = index / stripes_;
        if (closed_ <= s) {
            Lock lock(mutex_);
            awaitedClose_ = s;
            closedCond_.Wait(lock, [&] { return stop_ || closed_ > s; });
            awaitedClose_ = kNone;
        }
        return closed_ > s && closedFine_[s % closedFine_.size()];
    }

  private:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    size_t EntryOf(size_t s) const { return s * stripes_ + stripe_; }
    bool CloseFile(size_t s) {
        int& fd = fds_[s % slots_];
        const bool closed = fd < 0 || RENOVIX_CLOSE(fd) == 0;
        fd = -1;
        return closed;
    }
    bool MayOpen(size_t next) const { return next < count_ && next - closed_ < slots_; }
    // Entries not hashed ahead have no file: closed as soon as their turn comes. Only
    // entries opened mark themselves hashed, so a slot's mark is never overwritten before
    // its entry is closed.
    bool MayClose(size_t next) const {
        return closed_ < next &&
               (!owner_.ahead_[EntryOf(closed_)] || hashed_[closed_ % slots_] == closed_);
    }

    void Loop() {
        size_t next = 0;
        while (!stop_ && (next < count_ || closed_ < count_)) {
            bool moved = false;
            while (MayClose(next)) {
                closedFine_[closed_ % closedFine_.size()] = CloseFile(closed_);
                ++closed_;
                moved = true;
                if (awaitedClose_ < closed_) {
                    Lock lock(mutex_);
                    closedCond_.WakeOne();
                }
            }
            if (MayOpen(next)) {
                int& fd = fds_[next % slots_];
                fd = -1;
                const size_t entry = EntryOf(next);
                if (owner_.ahead_[entry]) {
                    path_.assign(owner_.directory_);
                    path_.append(owner_.entries_[entry].fileName);
                    fd = RENOVIX_OPEN_READ(path_.c_str());
                    if (fd < 0 && errno == ENOENT)
                        fd = kMissingFile;
                }
                const size_t waiter = next % window_;
                opened_ = ++next;
                moved = true;
                if (openWaiting_[waiter]) {
                    Lock lock(mutex_);
                    openedConds_[waiter].WakeOne();
                }
            }
            if (!moved) {
                Lock lock(mutex_);
                sleeping_ = true;
                work_.Wait(lock, [&] { return stop_ || MayClose(next) || MayOpen(next); });
                sleeping_ = false;
            }
        }
    }

    // Counts and slots below are of this opener's own entries, 0, 1, 2... in list order.
    HashAhead& owner_;
    const size_t stripe_;
    const size_t stripes_;
    const size_t slots_;
    const size_t count_;
    std::string path_;
    std::vector<int> fds_; // per slot; written by the loop before it counts it opened
    std::vector<std::atomic<size_t>> hashed_;    // per slot: the entry last hashed there
    const size_t window_;                        // the hashing's
    std::vector<std::atomic<bool>> openWaiting_; // per window slot: its worker waits
    std::unique_ptr<Condition[]> openedConds_;   // per window slot
    // Per slot of the hashing window: the walk asks of the entry it took last, and no
    // entry a window further on is hashed, so closed, before it takes the next.
    std::vector<std::atomic<bool>> closedFine_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> opened_{0}; // entries 0 .. opened_-1 have been opened (or skipped)
    std::atomic<size_t> closed_{0}; // and 0 .. closed_-1 closed again
    std::atomic<size_t> awaitedClose_{kNone};
    std::atomic<bool> sleeping_{false};
    Mutex mutex_;
    Condition work_;
    Condition closedCond_;
    Thread thread_;
};

HashAhead::HashAhead(const std::string& directory, const UpdateEntries& entries, int hashIndex,
                     size_t workers, AfterHash afterHash, const std::vector<bool>& skip,
                     std::vector<bool> hashable)
    : directory_(directory), entries_(entries),
      ahead_(hashable.size() == entries.size() ? std::move(hashable) : HashableAhead(entries)),
      hashIndex_(hashIndex), afterHash_(std::move(afterHash)) {
    for (size_t i = 0; i < skip.size() && i < ahead_.size(); ++i) {
        if (skip[i])
            ahead_[i] = false;
    }
    // Few files to hash need few threads, none none: every thread started costs a start-up
    // under Wine, and its stacks (a start with the record may have nothing to hash).
    const auto toHash = static_cast<size_t>(std::count(ahead_.begin(), ahead_.end(), true));
    if (workers == 0 || toHash == 0)
        return;
    const size_t window = workers * kAheadWindowPerWorker;
    slots_.resize(window);
    buffers_.resize(workers + 1);
    const size_t stripes =
        std::min(kOpenerThreads, (toHash + kEntriesPerOpener - 1) / kEntriesPerOpener);
    for (size_t k = 0; k < stripes; ++k) {
        openers_.push_back(std::make_unique<Opener>(*this, window, k, stripes));
        if (!openers_.back()->Running()) {
            openers_.clear(); // the workers open and close the files themselves
            break;
        }
    }
    pipeline_ = std::make_unique<AheadPipeline>(
        entries.size(), workers, window,
        [this](size_t index, size_t slot, size_t worker, const std::atomic<bool>& stop) {
            Hash(index, slot, worker, stop);
        });
}

HashAhead::~HashAhead() {
    // Workers waiting for a file to open wake up and end before the opener goes.
    for (auto& opener : openers_)
        opener->Stop();
    pipeline_.reset();
    openers_.clear();
}

void HashAhead::Hash(size_t index, size_t slot, size_t worker, const std::atomic<bool>& stop) {
    if (!ahead_[index])
        return;
    // The opener may close the file once this ends, however it ends.
    struct Done {
        Opener* opener;
        size_t index;
        ~Done() {
            if (opener)
                opener->Hashed(index);
        }
    } done{openers_.empty() ? nullptr : &OpenerOf(index), index};
    std::unique_ptr<unsigned char[]>& buffer = buffers_[worker];
    if (!buffer)
        buffer.reset(new (std::nothrow) unsigned char[kHashReadSize]);
    FileHash& result = slots_[slot];
    if (!openers_.empty()) {
        result = FileHash{};
        int in = -1;
        result.error = OpenerOf(index).AwaitOpen(index, stop, in)
                           ? HashOpened(hashIndex_, in, buffer.get(), stop, result.digest)
                           : kNotHashed;
        result.missing = in == kMissingFile;
    } else {
        const std::string path = directory_ + entries_[index].fileName;
        result = HashFileInterruptible(hashIndex_, path.c_str(), buffer.get(), stop);
    }
    if (afterHash_ && !stop && result.error != kNotHashed)
        afterHash_(index, result);
}

bool HashAhead::HashedAhead(size_t index) const {
    return pipeline_ && index < ahead_.size() && ahead_[index];
}

bool HashAhead::Take(size_t index, FileHash& result) {
    // Taken even when not hashed ahead, so that the window moves on.
    if (!pipeline_ || !pipeline_->Take(index) || !HashedAhead(index))
        return false;
    const FileHash& hashed = slots_[index % pipeline_->Window()];
    if (hashed.error == kNotHashed)
        return false;
    result = hashed;
    return true;
}

bool HashAhead::Release(size_t index) {
    return openers_.empty() || !HashedAhead(index) || OpenerOf(index).AwaitClosed(index);
}
