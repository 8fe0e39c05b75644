// The placement queue with files that record what is done to them and fail on demand:
// bodies written whole and in order, renames in commit order, and after a failure nothing
// committed later is placed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/PlacementQueue.h"

namespace {

// What happened to the files, shared by all of them and the test.
struct Journal {
    std::mutex mutex;
    std::condition_variable wrote;                  // bytes were written
    std::map<int, std::string> bytes;               // written, per file
    std::map<int, std::string> hashed;              // through Hash, per file that hashes
    std::vector<int> renamed;                       // in the order the renames happened
    std::vector<int> removed;                       // destroyed without being placed
    std::map<int, std::vector<size_t>> checkpoints; // bytes written at each, per file
    std::vector<int> verifiedDuringCheckpoint;      // files verified while a checkpoint ran
    std::vector<int> checkpointsSideBySide;         // files with two checkpoints at once
    std::map<int, int> restarts;                    // per file
    // With it, the first checkpoint of every file waits until this many more bytes have
    // been written, or all `bodySize`: a writer that stops for a checkpoint never gets there.
    size_t checkpointWaitsFor = 0;
    size_t bodySize = 0;
    // Each Hash, each Write takes this long first: the other is done with the piece before.
    std::chrono::milliseconds hashDelay{0};
    std::chrono::milliseconds writeDelay{0};
    // The writes of this file wait until `writesFreed` (at most 5 s, then `writesTimedOut`).
    int holdWritesOf = -1;
    bool writesFreed = false;
    bool writesTimedOut = false;
    void Note(std::vector<int>& list, int id) {
        std::lock_guard<std::mutex> lock(mutex);
        list.push_back(id);
    }
};

enum class Fault { None, Write, Hash, Checkpoint, Verify, Flush, Rename };

// With `hashes`, a file with a second digest as a signed download has: it is verified only
// when Hash saw exactly the bytes that were written. Write and Hash fail (Fault::Write,
// Fault::Hash) once their bytes would pass `failAt`.
class FakeFile final : public QueuedFile {
  public:
    FakeFile(Journal& journal, int id, Fault fault, size_t failAt = 0, bool hashes = false)
        : journal_(journal), id_(id), fault_(fault), failWriteAt_(failAt), hashes_(hashes) {}
    ~FakeFile() override {
        if (!placed_)
            journal_.Note(journal_.removed, id_);
    }
    bool Write(const char* data, size_t size) override {
        std::this_thread::sleep_for(journal_.writeDelay);
        std::unique_lock<std::mutex> lock(journal_.mutex);
        if (id_ == journal_.holdWritesOf &&
            !journal_.wrote.wait_for(lock, std::chrono::seconds(5),
                                     [&] { return journal_.writesFreed; }))
            journal_.writesTimedOut = true;
        std::string& b = journal_.bytes[id_];
        if (fault_ == Fault::Write && b.size() + size > failWriteAt_)
            return false;
        b.append(data, size);
        journal_.wrote.notify_all();
        return true;
    }
    bool Hashes() const override { return hashes_; }
    bool Hash(const char* data, size_t size) override {
        std::this_thread::sleep_for(journal_.hashDelay);
        std::lock_guard<std::mutex> lock(journal_.mutex);
        std::string& h = journal_.hashed[id_];
        if (fault_ == Fault::Hash && h.size() + size > failWriteAt_)
            return false;
        h.append(data, size);
        return true;
    }
    bool Checkpoint() override {
        std::unique_lock<std::mutex> lock(journal_.mutex);
        if (checkpointing_++ > 0)
            journal_.checkpointsSideBySide.push_back(id_);
        std::vector<size_t>& at = journal_.checkpoints[id_];
        const size_t written = journal_.bytes[id_].size();
        at.push_back(written);
        bool held = true;
        if (at.size() == 1 && journal_.checkpointWaitsFor > 0)
            held = journal_.wrote.wait_for(lock, std::chrono::seconds(10), [&] {
                return journal_.bytes[id_].size() >=
                       std::min(written + journal_.checkpointWaitsFor, journal_.bodySize);
            });
        --checkpointing_;
        return held && fault_ != Fault::Checkpoint;
    }
    bool VerifyBody() override {
        std::lock_guard<std::mutex> lock(journal_.mutex);
        if (checkpointing_ > 0)
            journal_.verifiedDuringCheckpoint.push_back(id_);
        if (hashes_ && journal_.hashed[id_] != journal_.bytes[id_])
            return false;
        return fault_ != Fault::Verify;
    }
    bool Restart() override {
        std::lock_guard<std::mutex> lock(journal_.mutex);
        journal_.bytes[id_].clear();
        journal_.hashed[id_].clear();
        ++journal_.restarts[id_];
        return true;
    }
    bool Flush() override { return fault_ != Fault::Flush; }
    bool Rename() override {
        if (fault_ == Fault::Rename)
            return false;
        placed_ = true;
        journal_.Note(journal_.renamed, id_);
        return true;
    }

  private:
    Journal& journal_;
    int id_;
    Fault fault_;
    size_t failWriteAt_;
    bool hashes_;
    bool placed_ = false;
    int checkpointing_ = 0; // under the journal's mutex
};

std::string Body(int id, size_t size) {
    std::string b(size, '\0');
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<char>((i * 7 + static_cast<size_t>(id) * 13 + i / 4093) & 0xFF);
    return b;
}

// Feeds `bytes` in pieces of `piece` (as receives come), then commits.
bool Receive(PlacementQueue& queue, std::unique_ptr<QueuedFile> file, const std::string& bytes,
             size_t piece) {
    std::unique_ptr<PlacementQueue::Body> body = queue.Begin(std::move(file), bytes.size());
    if (!body)
        return false;
    for (size_t at = 0; at < bytes.size();) {
        size_t n = std::min({piece, bytes.size() - at, body->SpaceLeft()});
        std::memcpy(body->Space(), bytes.data() + at, n);
        if (!body->Advance(n))
            return false;
        at += n;
    }
    return body->Commit();
}

struct FileRow {
    Fault fault;
    size_t size;
    bool hashes = false; // a second digest, taken beside the write
};

struct QueueRow {
    const char* name;
    size_t placers;
    std::vector<FileRow> files;
    std::vector<bool> committed; // what each Commit answers
    std::vector<int> renamed;    // in order
    bool allPlaced;
};

constexpr size_t kBig = 3 * kPlacementPieceSize + 12345; // written in the background
constexpr size_t kLarge = 2 * kCheckpointBytes + 12345;  // with checkpoints on the way

const QueueRow kQueueRows[] = {
    {"ManySmallFilesInOrder",
     4,
     {{Fault::None, 10},
      {Fault::None, 0},
      {Fault::None, 4096},
      {Fault::None, 77},
      {Fault::None, 1},
      {Fault::None, 5000}},
     {true, true, true, true, true, true},
     {0, 1, 2, 3, 4, 5},
     true},
    {"BigBodiesBetweenSmallOnes",
     4,
     {{Fault::None, 100}, {Fault::None, kBig}, {Fault::None, 3}, {Fault::None, kBig}},
     {true, true, true, true},
     {0, 1, 2, 3},
     true},
    {"PlacedOnTheCallersThread",
     0,
     {{Fault::None, 100}, {Fault::None, kBig}, {Fault::None, 3}},
     {true, true, true},
     {0, 1, 2},
     true},
    {"FailedFlushStopsEverythingAfterIt",
     4,
     {{Fault::None, 10}, {Fault::Flush, 10}, {Fault::None, 10}, {Fault::None, 10}},
     {true, true, true, true}, // or false, once the failure is known: see below
     {0},
     false},
    {"FailedRenameStopsEverythingAfterIt",
     2,
     {{Fault::None, 10}, {Fault::None, kBig}, {Fault::Rename, 10}, {Fault::None, 10}},
     {true, true, true, true},
     {0, 1},
     false},
    {"FailedRenameWithoutPlacers",
     0,
     {{Fault::None, 10}, {Fault::Rename, 10}, {Fault::None, 10}},
     {true, false, false},
     {0},
     false},
    {"WrongBodyFailsItsOwnCommitOnly",
     4,
     {{Fault::None, 10}, {Fault::Verify, 10}, {Fault::None, 10}},
     {true, false, true},
     {0, 2},
     true},
    {"WriteFailureMidBigBody",
     4,
     {{Fault::None, 10}, {Fault::Write, kBig}, {Fault::None, 10}},
     {true, false, true},
     {0, 2},
     true},
    {"CheckpointFailureMidLargeBody",
     4,
     {{Fault::None, 10}, {Fault::Checkpoint, kLarge}, {Fault::None, 10}},
     {true, false, true},
     {0, 2},
     true},
    {"WriteFailureInSmallBody",
     4,
     {{Fault::Write, 4096}, {Fault::None, 10}},
     {false, true},
     {1},
     true},
    // Hashed on the receiving thread, beside the writer from half a piece on, else after
    // the write: every byte of every body either way.
    {"HashedBodiesOfEverySize",
     4,
     {{Fault::None, 10, true},
      {Fault::None, 0, true},
      {Fault::None, kHashApartMinBytes - 1, true},
      {Fault::None, kHashApartMinBytes, true},
      {Fault::None, kPlacementPieceSize, true},
      {Fault::None, kPlacementPieceSize + 1, true},
      {Fault::None, kBig, true},
      {Fault::None, kLarge, true}},
     {true, true, true, true, true, true, true, true},
     {0, 1, 2, 3, 4, 5, 6, 7},
     true},
    {"HashFailureInTheLastPieceOfABigBody",
     4,
     {{Fault::None, 10, true}, {Fault::Hash, kBig, true}, {Fault::None, 10, true}},
     {true, false, true},
     {0, 2},
     true},
    {"HashFailureInABodyOfOnePiece",
     4,
     {{Fault::Hash, kPlacementPieceSize, true}, {Fault::None, kBig, true}},
     {false, true},
     {1},
     true},
    {"HashFailureInASmallBody",
     0,
     {{Fault::Hash, 4096, true}, {Fault::None, 4096, true}},
     {false, true},
     {1},
     true},
    {"WriteFailureInAHashedBody",
     4,
     {{Fault::Write, kBig, true}, {Fault::None, kPlacementPieceSize, true}},
     {false, true},
     {1},
     true},
};

class PlacementQueueTest : public testing::TestWithParam<QueueRow> {};

TEST_P(PlacementQueueTest, PlacesWholeFilesInCommitOrder) {
    const QueueRow& row = GetParam();
    Journal journal;
    std::vector<bool> committed;
    bool allPlaced = false;
    {
        PlacementQueue queue(row.placers);
        for (size_t i = 0; i < row.files.size(); ++i) {
            const FileRow& f = row.files[i];
            const int id = static_cast<int>(i);
            // A hash fails in the body's last byte, a write half-way.
            const size_t failAt = f.fault == Fault::Hash ? f.size - 1 : f.size / 2;
            auto file = std::make_unique<FakeFile>(journal, id, f.fault, failAt, f.hashes);
            committed.push_back(Receive(queue, std::move(file), Body(id, f.size), 65536 + 3));
        }
        allPlaced = queue.WaitPlaced();
        EXPECT_EQ(!row.allPlaced, queue.Failed());
    }
    EXPECT_EQ(row.allPlaced, allPlaced);
    EXPECT_EQ(row.renamed, journal.renamed);
    for (size_t i = 0; i < row.files.size(); ++i) {
        const int id = static_cast<int>(i);
        const bool renamed =
            std::find(journal.renamed.begin(), journal.renamed.end(), id) != journal.renamed.end();
        const bool removed =
            std::find(journal.removed.begin(), journal.removed.end(), id) != journal.removed.end();
        EXPECT_NE(renamed, removed) << "file " << i << " is either placed or removed";
        if (renamed) {
            EXPECT_TRUE(journal.bytes[id] == Body(id, row.files[i].size)) << "file " << i;
            if (row.files[i].hashes) {
                EXPECT_TRUE(journal.hashed[id] == journal.bytes[id]) << "file " << i;
            }
        }
        // A commit may already see a failure of a file before it and answer false.
        if (row.allPlaced || i <= static_cast<size_t>(row.renamed.size())) {
            EXPECT_EQ(row.committed[i], committed[i]) << "commit of file " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PlacementQueueTest, testing::ValuesIn(kQueueRows),
                         [](const auto& i) { return std::string(i.param.name); });

struct CheckpointRow {
    const char* name;
    size_t size;
    size_t fewest; // checkpoints: a checkpoint still running when the next is due skips it
    size_t most;
    size_t waitsFor; // Journal::checkpointWaitsFor
};

const CheckpointRow kCheckpointRows[] = {
    {"OnePiece", kPlacementPieceSize, 0, 0, 0},
    {"BackgroundBodyBelowTheStep", kCheckpointBytes - 1, 0, 0, 0},
    {"ExactlyOneStep", kCheckpointBytes, 1, 1, 0},
    {"LargeBody", kLarge, 1, 2, 0},
    // The writer goes on past the first checkpoint while it waits for the disk.
    {"WritesGoOnDuringACheckpoint", kLarge, 1, 2, 4 * kPlacementPieceSize},
};

class CheckpointTest : public testing::TestWithParam<CheckpointRow> {};

// A large body reaches the disk in steps while it is written, one step at a time and all
// before its verification, and is still placed whole.
TEST_P(CheckpointTest, LargeBodiesGoToTheDiskInSteps) {
    const CheckpointRow& row = GetParam();
    Journal journal;
    journal.checkpointWaitsFor = row.waitsFor;
    journal.bodySize = row.size;
    {
        PlacementQueue queue(1);
        EXPECT_TRUE(Receive(queue, std::make_unique<FakeFile>(journal, 0, Fault::None),
                            Body(0, row.size), 65536 + 3));
        EXPECT_TRUE(queue.WaitPlaced());
    }
    const std::vector<size_t>& at = journal.checkpoints[0];
    EXPECT_LE(row.fewest, at.size());
    EXPECT_GE(row.most, at.size());
    for (size_t i = 0; i < at.size(); ++i)
        EXPECT_LE((i + 1) * kCheckpointBytes, at[i]) << "checkpoint " << i << " came early";
    EXPECT_TRUE(journal.verifiedDuringCheckpoint.empty());
    EXPECT_TRUE(journal.checkpointsSideBySide.empty());
    EXPECT_EQ(std::vector<int>{0}, journal.renamed);
    EXPECT_TRUE(journal.bytes[0] == Body(0, row.size));
}

INSTANTIATE_TEST_SUITE_P(Rows, CheckpointTest, testing::ValuesIn(kCheckpointRows),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(PlacementQueue, ABodyDroppedMidwayIsRemovedAndNothingRenamed) {
    Journal journal;
    {
        PlacementQueue queue(2);
        for (size_t size : {size_t{5000}, kBig}) {
            std::unique_ptr<PlacementQueue::Body> body = queue.Begin(
                std::make_unique<FakeFile>(journal, static_cast<int>(size), Fault::None), size);
            ASSERT_TRUE(body);
            const std::string bytes = Body(1, body->SpaceLeft());
            std::memcpy(body->Space(), bytes.data(), bytes.size());
            EXPECT_TRUE(body->Advance(bytes.size()));
        } // dropped here, as a cancelled download drops it
        EXPECT_TRUE(queue.WaitPlaced());
    }
    EXPECT_TRUE(journal.renamed.empty());
    EXPECT_EQ((std::vector<int>{5000, static_cast<int>(kBig)}), journal.removed);
}

TEST(PlacementQueue, AfterAFailureLaterBodiesAreRefused) {
    Journal journal;
    PlacementQueue queue(0);
    EXPECT_FALSE(Receive(queue, std::make_unique<FakeFile>(journal, 0, Fault::Rename), "x", 1));
    EXPECT_TRUE(queue.Failed());
    std::unique_ptr<PlacementQueue::Body> body =
        queue.Begin(std::make_unique<FakeFile>(journal, 1, Fault::None), 10);
    ASSERT_TRUE(body);
    std::memcpy(body->Space(), "0123456789", 10);
    EXPECT_FALSE(body->Advance(10)) << "the download learns of the failure at once";
    EXPECT_FALSE(body->Commit());
    body.reset();
    EXPECT_TRUE(journal.renamed.empty());
    EXPECT_EQ((std::vector<int>{0, 1}), journal.removed);
}

// Feeds `bytes` into `body` as receives come; false once the body refuses them.
bool Feed(PlacementQueue::Body& body, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = std::min(bytes.size() - at, body.SpaceLeft());
        std::memcpy(body.Space(), bytes.data() + at, n);
        if (!body.Advance(n))
            return false;
        at += n;
    }
    return true;
}

// Several downloads at once: each file's place is reserved in list order before its body
// begins; bodies complete, fail or are dropped in any order. An op is a file's index:
// its body fed and committed; or kDrop + index: its place dropped (its download failed).
constexpr int kDrop = 1000;

struct ReservedRow {
    const char* name;
    size_t placers;
    std::vector<FileRow> files; // each gets its ticket, in this order, before any body
    std::vector<int> ops;
    std::vector<int> renamed; // in order
    bool allPlaced;
    bool settled = true; // false: places left reserved, dropped by the queue's end
};

const ReservedRow kReservedRows[] = {
    {"LaterFilesFinishFirst",
     4,
     {{Fault::None, 10}, {Fault::None, kBig}, {Fault::None, 3}, {Fault::None, 4096}},
     {3, 2, 1, 0},
     {0, 1, 2, 3},
     true},
    {"LaterFilesFinishFirstOnTheCallersThread",
     0,
     {{Fault::None, 10}, {Fault::None, 0}, {Fault::None, 3}},
     {2, 0, 1},
     {0, 1, 2},
     true},
    {"FailedBodyInTheMiddleWhileLaterOnesAreDone",
     4,
     {{Fault::None, 10}, {Fault::Verify, 10}, {Fault::None, 10}, {Fault::None, 10}},
     {3, 2, 1, 0},
     {0},
     false},
    {"DroppedPlaceInTheMiddle",
     2,
     {{Fault::None, 10}, {Fault::None, 10}, {Fault::None, 10}, {Fault::None, 10}},
     {0, 2, kDrop + 1, 3},
     {0},
     false},
    {"DroppedBeforeEarlierOnesComplete",
     4,
     {{Fault::None, 10}, {Fault::None, 10}, {Fault::None, 10}, {Fault::None, 10}},
     {kDrop + 2, 3, 1, 0},
     {0, 1},
     false},
    {"FailedRenameReachedOutOfOrder",
     0,
     {{Fault::None, 10}, {Fault::Rename, 10}, {Fault::None, 10}},
     {2, 1, 0},
     {0},
     false},
    {"FailedWriteOfALaterBigBodyFirst",
     4,
     {{Fault::None, 10}, {Fault::None, 10}, {Fault::Write, kBig}},
     {2, 1, 0},
     {0, 1},
     false},
    {"DropAfterCommitChangesNothing",
     4,
     {{Fault::None, 10}, {Fault::None, 10}},
     {1, kDrop + 1, 0, kDrop + 0},
     {0, 1},
     true},
    {"PlacesLeftReservedAreDroppedAtTheEnd",
     4,
     {{Fault::None, 10}, {Fault::None, 10}, {Fault::None, 10}},
     {0, 2},
     {0},
     false,
     false},
};

class ReservedOrderTest : public testing::TestWithParam<ReservedRow> {};

TEST_P(ReservedOrderTest, PlacesInTheOrderReserved) {
    const ReservedRow& row = GetParam();
    Journal journal;
    {
        PlacementQueue queue(row.placers);
        std::vector<PlacementQueue::Ticket> tickets;
        for (size_t i = 0; i < row.files.size(); ++i) {
            tickets.push_back(queue.Reserve(1000));
            ASSERT_EQ(i, tickets.back());
        }
        for (int op : row.ops) {
            if (op >= kDrop) {
                queue.Drop(tickets[op - kDrop]);
                continue;
            }
            const FileRow& f = row.files[op];
            std::unique_ptr<PlacementQueue::Body> body = queue.Begin(
                std::make_unique<FakeFile>(journal, op, f.fault, f.size / 2), f.size, tickets[op]);
            ASSERT_TRUE(body);
            const bool committed = Feed(*body, Body(op, f.size)) && body->Commit();
            body.reset();
            if (!committed)
                queue.Drop(tickets[op]); // as the download's owner does
        }
        if (row.settled) {
            EXPECT_EQ(row.allPlaced, queue.WaitPlaced());
        }
    }
    EXPECT_EQ(row.renamed, journal.renamed);
    for (size_t i = 0; i < row.files.size(); ++i) {
        const int id = static_cast<int>(i);
        const bool renamed =
            std::find(journal.renamed.begin(), journal.renamed.end(), id) != journal.renamed.end();
        const bool fed = std::find(row.ops.begin(), row.ops.end(), id) != row.ops.end();
        const bool removed =
            std::find(journal.removed.begin(), journal.removed.end(), id) != journal.removed.end();
        if (fed) {
            EXPECT_NE(renamed, removed) << "file " << i << " is either placed or removed";
        }
        if (renamed) {
            EXPECT_TRUE(journal.bytes[id] == Body(id, row.files[i].size)) << "file " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ReservedOrderTest, testing::ValuesIn(kReservedRows),
                         [](const auto& i) { return std::string(i.param.name); });

// No more than kMaxPendingFiles places wait at once: a further reservation waits (bounded)
// until one is settled.
TEST(PlacementQueue, AReservationWaitsForRoom) {
    Journal journal;
    PlacementQueue queue(0);
    std::vector<PlacementQueue::Ticket> tickets;
    for (size_t i = 0; i < kMaxPendingFiles; ++i)
        tickets.push_back(queue.Reserve(1000));
    EXPECT_EQ(PlacementQueue::kNoTicket, queue.Reserve(10));
    std::unique_ptr<PlacementQueue::Body> body =
        queue.Begin(std::make_unique<FakeFile>(journal, 0, Fault::None), 1, tickets[0]);
    ASSERT_TRUE(body);
    ASSERT_TRUE(Feed(*body, "x"));
    ASSERT_TRUE(body->Commit());
    EXPECT_EQ(kMaxPendingFiles, queue.Reserve(10));
    EXPECT_EQ(std::vector<int>{0}, journal.renamed);
    EXPECT_FALSE(queue.Failed());
}

struct ThreadedRow {
    const char* name;
    size_t placers;
    int failing; // the file whose body is wrong (-1: none)
};

const ThreadedRow kThreadedRows[] = {
    {"AllPlaced", 4, -1},
    {"AllPlacedOnTheCallersThreads", 0, -1},
    {"FailureInTheMiddle", 4, 13},
    {"FailureInTheMiddleOnTheCallersThreads", 0, 13},
};

class ThreadedOrderTest : public testing::TestWithParam<ThreadedRow> {};

// Four receivers take files in list order as they come free, each file's place reserved
// first: whatever order they finish in, the renames are in list order, and after a wrong
// body nothing later is renamed and every later file is removed.
TEST_P(ThreadedOrderTest, FourReceiversAtOnce) {
    const ThreadedRow& row = GetParam();
    constexpr int kFiles = 40;
    Journal journal;
    {
        PlacementQueue queue(row.placers);
        std::mutex mutex;
        int next = 0;
        std::vector<std::thread> receivers;
        for (int r = 0; r < 4; ++r) {
            receivers.emplace_back([&, r] {
                for (;;) {
                    int id = 0;
                    PlacementQueue::Ticket ticket = PlacementQueue::kNoTicket;
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        if (next == kFiles)
                            return;
                        ticket = queue.Reserve(10000);
                        if (ticket == PlacementQueue::kNoTicket)
                            return;
                        id = next++;
                    }
                    const Fault fault = id == row.failing ? Fault::Verify : Fault::None;
                    const size_t size = (id % 5 == 0) ? kBig : 100 + 37 * id * (r + 1);
                    std::unique_ptr<PlacementQueue::Body> body =
                        queue.Begin(std::make_unique<FakeFile>(journal, id, fault), size, ticket);
                    const bool ok = body && Feed(*body, Body(id, size)) && body->Commit();
                    body.reset();
                    if (!ok)
                        queue.Drop(ticket);
                }
            });
        }
        for (std::thread& t : receivers)
            t.join();
        EXPECT_EQ(row.failing < 0, queue.WaitPlaced());
        EXPECT_EQ(kFiles, next);
    }
    std::vector<int> expected;
    for (int i = 0; i < (row.failing < 0 ? kFiles : row.failing); ++i)
        expected.push_back(i);
    EXPECT_EQ(expected, journal.renamed);
    EXPECT_EQ(static_cast<size_t>(kFiles) - expected.size(), journal.removed.size());
}

INSTANTIATE_TEST_SUITE_P(Rows, ThreadedOrderTest, testing::ValuesIn(kThreadedRows),
                         [](const auto& i) { return std::string(i.param.name); });

// A resumed download: a body that starts over drops what it had (written or still in a
// buffer), and one that ends unfinished is handed back with every byte received written.
// A file that hashes beside the write starts its hash over with it, and is handed back
// with every byte written also hashed.
TEST(PlacementQueue, ABodyStartsOverOrIsHandedBackUnfinished) {
    for (const auto& [size, hashes] :
         std::vector<std::pair<size_t, bool>>{{5000, false},
                                              {kBig, false},
                                              {5000, true},
                                              {kPlacementPieceSize, true},
                                              {kBig, true}}) {
        SCOPED_TRACE(std::to_string(size) + (hashes ? ", hashed" : ""));
        Journal journal;
        PlacementQueue queue(2);
        const int id = static_cast<int>(size);
        const std::string old = Body(1, size / 2 + 3);
        const std::string fresh = Body(2, size);
        {
            std::unique_ptr<PlacementQueue::Body> body =
                queue.Begin(std::make_unique<FakeFile>(journal, id, Fault::None, 0, hashes), size);
            ASSERT_TRUE(body);
            ASSERT_TRUE(Feed(*body, old));
            ASSERT_TRUE(body->Restart());
            ASSERT_TRUE(Feed(*body, fresh));
            ASSERT_TRUE(body->Commit());
        }
        ASSERT_TRUE(queue.WaitPlaced());
        EXPECT_EQ(1, journal.restarts[id]);
        EXPECT_TRUE(journal.bytes[id] == fresh);
        EXPECT_EQ(hashes, journal.hashed[id] == fresh);
        EXPECT_EQ(std::vector<int>{id}, journal.renamed);

        std::unique_ptr<QueuedFile> back;
        {
            std::unique_ptr<PlacementQueue::Body> body = queue.Begin(
                std::make_unique<FakeFile>(journal, id + 1, Fault::None, 0, hashes), size);
            ASSERT_TRUE(body);
            ASSERT_TRUE(Feed(*body, old));
            back = body->Release();
        }
        ASSERT_TRUE(back);
        EXPECT_TRUE(journal.bytes[id + 1] == old);
        EXPECT_EQ(hashes, journal.hashed[id + 1] == old);
        EXPECT_TRUE(journal.removed.empty()) << "handed back, not removed";
        back.reset();
        EXPECT_EQ(std::vector<int>{id + 1}, journal.removed);
        EXPECT_EQ(std::vector<int>{id}, journal.renamed);
    }
}

// Two downloads at once into one queue, each piece's hash slower than its write or the
// other way round: a piece that one thread is done with while the other still hashes or
// writes it is not given to another body. A body of several pieces is hashed on its
// receiving thread, one of one piece on the writer.
TEST(PlacementQueue, APieceStillBeingHashedOrWrittenIsNotReused) {
    for (const auto& [bodySize, slowHash] :
         std::vector<std::pair<size_t, bool>>{{kBig, true},
                                              {kBig, false},
                                              {kPlacementPieceSize, true},
                                              {kPlacementPieceSize, false}}) {
        const size_t size = bodySize;
        SCOPED_TRACE(std::to_string(size) +
                     (slowHash ? ", the hash slower" : ", the write slower"));
        Journal journal;
        (slowHash ? journal.hashDelay : journal.writeDelay) = std::chrono::milliseconds(2);
        constexpr int kFilesEach = 3;
        bool committed[2][kFilesEach] = {};
        {
            PlacementQueue queue(2);
            auto receive = [&](int thread) {
                for (int i = 0; i < kFilesEach; ++i) {
                    const int id = thread * kFilesEach + i;
                    committed[thread][i] = Receive(
                        queue, std::make_unique<FakeFile>(journal, id, Fault::None, 0, true),
                        Body(id, size), 65536 + 3);
                }
            };
            std::thread other(receive, 1);
            receive(0);
            other.join();
            EXPECT_TRUE(queue.WaitPlaced());
        }
        for (int id = 0; id < 2 * kFilesEach; ++id) {
            EXPECT_TRUE(committed[id / kFilesEach][id % kFilesEach]) << "file " << id;
            EXPECT_TRUE(journal.hashed[id] == Body(id, size)) << "file " << id;
            EXPECT_TRUE(journal.bytes[id] == Body(id, size)) << "file " << id;
        }
        EXPECT_EQ(static_cast<size_t>(2 * kFilesEach), journal.renamed.size());
    }
}

// The writer is held in a large body's write: a body of one piece that hashes aside takes
// its hash back and is committed without waiting for it.
TEST(PlacementQueue, AHashTheBusyWriterHasNotBegunIsTakenBack) {
    Journal journal;
    journal.holdWritesOf = 0;
    PlacementQueue queue(1);
    std::unique_ptr<PlacementQueue::Body> held =
        queue.Begin(std::make_unique<FakeFile>(journal, 0, Fault::None), kBig);
    ASSERT_TRUE(held);
    const std::string big = Body(0, kBig);
    ASSERT_TRUE(Feed(*held, big.substr(0, kPlacementPieceSize))); // to the writer, which waits
    EXPECT_TRUE(Receive(queue, std::make_unique<FakeFile>(journal, 1, Fault::None, 0, true),
                        Body(1, kPlacementPieceSize), 65536 + 3));
    {
        std::lock_guard<std::mutex> lock(journal.mutex);
        EXPECT_FALSE(journal.writesTimedOut) << "the one-piece body waited for the writer";
        EXPECT_TRUE(journal.hashed[1] == Body(1, kPlacementPieceSize));
        journal.writesFreed = true;
    }
    journal.wrote.notify_all();
    ASSERT_TRUE(Feed(*held, big.substr(kPlacementPieceSize)));
    EXPECT_TRUE(held->Commit());
    held.reset();
    EXPECT_TRUE(queue.WaitPlaced());
    EXPECT_EQ((std::vector<int>{1, 0}), journal.renamed);
    EXPECT_TRUE(journal.bytes[0] == big);
}

// A body whose write failed is not handed back: what it holds is not the bytes received.
TEST(PlacementQueue, AFailedBodyIsNotHandedBack) {
    Journal journal;
    PlacementQueue queue(0);
    std::unique_ptr<PlacementQueue::Body> body =
        queue.Begin(std::make_unique<FakeFile>(journal, 7, Fault::Write, 10), 100);
    ASSERT_TRUE(body);
    Feed(*body, Body(7, 100));
    EXPECT_FALSE(body->Release());
    EXPECT_EQ(std::vector<int>{7}, journal.removed);
}

} // namespace
