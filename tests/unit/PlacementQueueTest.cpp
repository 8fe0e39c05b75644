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
#include <vector>

#include "http/PlacementQueue.h"

namespace {

// What happened to the files, shared by all of them and the test.
struct Journal {
    std::mutex mutex;
    std::condition_variable wrote;                  // bytes were written
    std::map<int, std::string> bytes;               // written, per file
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
    void Note(std::vector<int>& list, int id) {
        std::lock_guard<std::mutex> lock(mutex);
        list.push_back(id);
    }
};

enum class Fault { None, Write, Checkpoint, Verify, Flush, Rename };

class FakeFile final : public QueuedFile {
  public:
    FakeFile(Journal& journal, int id, Fault fault, size_t failWriteAt = 0)
        : journal_(journal), id_(id), fault_(fault), failWriteAt_(failWriteAt) {}
    ~FakeFile() override {
        if (!placed_)
            journal_.Note(journal_.removed, id_);
    }
    bool Write(const char* data, size_t size) override {
        std::lock_guard<std::mutex> lock(journal_.mutex);
        std::string& b = journal_.bytes[id_];
        if (fault_ == Fault::Write && b.size() + size > failWriteAt_)
            return false;
        b.append(data, size);
        journal_.wrote.notify_all();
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
        return fault_ != Fault::Verify;
    }
    bool Restart() override {
        std::lock_guard<std::mutex> lock(journal_.mutex);
        journal_.bytes[id_].clear();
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
            auto file = std::make_unique<FakeFile>(journal, id, f.fault, f.size / 2);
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

// A resumed download: a body that starts over drops what it had (written or still in a
// buffer), and one that ends unfinished is handed back with every byte received written.
TEST(PlacementQueue, ABodyStartsOverOrIsHandedBackUnfinished) {
    for (size_t size : {size_t{5000}, kBig}) {
        Journal journal;
        PlacementQueue queue(2);
        const int id = static_cast<int>(size);
        const std::string old = Body(1, size / 2 + 3);
        const std::string fresh = Body(2, size);
        {
            std::unique_ptr<PlacementQueue::Body> body =
                queue.Begin(std::make_unique<FakeFile>(journal, id, Fault::None), size);
            ASSERT_TRUE(body);
            ASSERT_TRUE(Feed(*body, old));
            ASSERT_TRUE(body->Restart());
            ASSERT_TRUE(Feed(*body, fresh));
            ASSERT_TRUE(body->Commit());
        }
        ASSERT_TRUE(queue.WaitPlaced());
        EXPECT_EQ(1, journal.restarts[id]);
        EXPECT_TRUE(journal.bytes[id] == fresh) << size;
        EXPECT_EQ(std::vector<int>{id}, journal.renamed);

        std::unique_ptr<QueuedFile> back;
        {
            std::unique_ptr<PlacementQueue::Body> body =
                queue.Begin(std::make_unique<FakeFile>(journal, id + 1, Fault::None), size);
            ASSERT_TRUE(body);
            ASSERT_TRUE(Feed(*body, old));
            back = body->Release();
        }
        ASSERT_TRUE(back);
        EXPECT_TRUE(journal.bytes[id + 1] == old) << size;
        EXPECT_TRUE(journal.removed.empty()) << "handed back, not removed";
        back.reset();
        EXPECT_EQ(std::vector<int>{id + 1}, journal.removed);
        EXPECT_EQ(std::vector<int>{id}, journal.renamed);
    }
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
