// Block indexes, the scan of a local copy and the plan built from it: a new file put
// together from the plan's local runs and fetched runs must be the new file, and what is
// fetched must stay near what changed.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "delta/BlockIndex.h"
#include "delta/BlockScan.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The standard fixes the output sequence of std::mt19937, so a seed gives the same bytes on every
// run and platform. Each byte is the low 8 bits of one draw.
Bytes RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(size);
    for (unsigned char& c : b)
        c = static_cast<unsigned char>(rng());
    return b;
}

// Feeds the builder in steps of `piece` bytes, the last step taking what is left, then finishes
// with a made-up digest (1, 2, 3 and zeros). The index therefore does not carry the real MD5 of
// `data`. `piece` must not be 0, or the loop would never advance.
BlockIndex IndexOf(const Bytes& data, size_t piece = 1000) {
    BlockIndexBuilder builder(data.size());
    for (size_t at = 0; at < data.size(); at += piece)
        builder.Add(data.data() + at, std::min(piece, data.size() - at));
    unsigned char md5[kMd5Size] = {1, 2, 3};
    BlockIndex index;
    EXPECT_TRUE(builder.Finish(md5, index));
    return index;
}

// A local copy held in memory, with switches for a failing read and a stop. It keeps only a
// reference, so the bytes must outlive it; a temporary must not be passed in.
class MemoryBytes : public LocalBytes {
  public:
    explicit MemoryBytes(const Bytes& data) : data_(data) {}
    int64_t ReadAt(uint64_t offset, unsigned char* buffer, size_t size) override {
        ++reads;
        // `reads` is counted before this test, so failAt = 1 lets the first read through and fails
        // the second and later ones. The default of -1 turns failures off.
        if (failAt >= 0 && reads > failAt)
            return -1;
        // Has to come before the subtraction below: with an offset past the end, the unsigned
        // difference would wrap to a huge count and memcpy would read outside the data. Returning
        // 0 marks the end, as opposed to -1 for a failure.
        if (offset >= data_.size())
            return 0;
        const size_t n = std::min<size_t>(size, data_.size() - offset);
        std::memcpy(buffer, data_.data() + offset, n);
        return static_cast<int64_t>(n);
    }
    bool Stopped() override { return stop; }
    int reads = 0;
    int failAt = -1;
    bool stop = false;

  private:
    const Bytes& data_;
};

// The new file as the plan builds it from `local` and the fetched bytes of `fresh`.
Bytes Assemble(const DeltaPlan& plan, const Bytes& local, const Bytes& fresh) {
    Bytes out;
    for (const PlanRun& r : plan.runs) {
        // The runs must cover the new file in order, without gaps or overlaps: each starts exactly
        // where the bytes put together so far end.
        EXPECT_EQ(out.size(), r.offset);
        if (r.local) {
            EXPECT_LE(r.localOffset + r.length, local.size());
            out.insert(out.end(), local.begin() + static_cast<ptrdiff_t>(r.localOffset),
                       local.begin() + static_cast<ptrdiff_t>(r.localOffset + r.length));
        } else {
            // A fetched run is addressed by its place in the new file, while a local run is copied
            // from localOffset, which may differ from r.offset when the content has moved.
            out.insert(out.end(), fresh.begin() + static_cast<ptrdiff_t>(r.offset),
                       fresh.begin() + static_cast<ptrdiff_t>(r.offset + r.length));
        }
    }
    return out;
}

// The block size doubles when the file would otherwise need more than the target number of blocks.
// 4 GiB is 2^32 bytes, and 2^32 / 2^17 blocks gives 32768 bytes per block.
TEST(BlockSize, GrowsWithTheFile) {
    const struct {
        uint64_t size;
        uint32_t block;
    } rows[] = {
        {1, kMinBlockSize},
        {uint64_t{512} << 20, 4096},        // 2^17 blocks of 4 KiB exactly
        {(uint64_t{512} << 20) + 1, 8192},  // one byte more: the next size
        {uint64_t{4} << 30, 32768},         // 4 GiB
        {uint64_t{1} << 50, kMaxBlockSize}, // capped
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.block, BlockSizeFor(r.size)) << r.size;
        // At the largest block size the count is no longer held down by growing the blocks, so the
        // target is only checked below the cap.
        if (r.block < kMaxBlockSize) {
            EXPECT_LE(BlockCountFor(r.size, r.block), kTargetBlockCount) << r.size;
        }
    }
}

// `h` is carried from one position to the next and never reset, so comparing at every 997th
// position and at the last one also tests the rolls in between. Computing the sum afresh at each
// position would read 4096 bytes every time.
TEST(RollingSum, RollingEqualsComputingAfresh) {
    const Bytes data = RandomBytes(20000, 7);
    const uint32_t window = 4096;
    const RollingSum sum(window);
    uint32_t h = sum.Of(data.data(), window);
    for (size_t p = 1; p + window <= data.size(); ++p) {
        // Moving the window from p - 1 to p drops the byte at p - 1 and takes in the one at p - 1
        // + window. For p = 1 these are bytes 0 and 4096.
        h = sum.Roll(h, data[p - 1], data[p - 1 + window]);
        if (p % 997 == 0 || p + window == data.size()) {
            ASSERT_EQ(sum.Of(data.data() + p, window), h) << p;
        }
    }
}

// ---- the index file -----------------------------------------------------------------

Bytes Serialized(const BlockIndex& index) {
    Bytes b;
    EXPECT_TRUE(SerializeBlockIndex(index, b));
    return b;
}

// Overwrites four bytes with `v`, lowest byte first: 4097 (0x1001) becomes 01 10 00 00. The buffer
// must already reach to at + 4, as nothing here grows it.
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// `change` is a plain function pointer, so the lambdas in the table cannot capture anything;
// whatever they need has to come from the bytes or from constants.
struct IndexCase {
    const char* name;
    void (*change)(Bytes&);
    BlockIndexStatus status;
};

// Each row spoils one thing in a valid index and expects the status for just that. The edits fix
// the layout: magic in bytes 0 to 7, version at 8, block size at 12, file size at 16, block count
// at 40, a reserved byte at 47. They also fix the order of checks: a count of one more must give
// BadBlockCount, although the records would no longer fit the length either. BlockSizeOther fails
// because 41060 bytes make 6 blocks of 8192, not the 11 recorded.
const IndexCase kIndexCases[] = {
    {"Untouched", [](Bytes&) {}, BlockIndexStatus::Ok},
    {"Empty", [](Bytes& b) { b.clear(); }, BlockIndexStatus::TooShort},
    {"HeaderCut", [](Bytes& b) { b.resize(kBlockIndexHeaderSize - 1); },
     BlockIndexStatus::TooShort},
    {"RecordCut", [](Bytes& b) { b.pop_back(); }, BlockIndexStatus::SizeMismatch},
    {"ByteAppended", [](Bytes& b) { b.push_back(0); }, BlockIndexStatus::SizeMismatch},
    {"RecordAppended", [](Bytes& b) { b.resize(b.size() + kBlockRecordSize); },
     BlockIndexStatus::SizeMismatch},
    {"Magic", [](Bytes& b) { b[0] = 'r'; }, BlockIndexStatus::BadMagic},
    {"MagicNul", [](Bytes& b) { b[7] = 0; }, BlockIndexStatus::BadMagic},
    {"Version2", [](Bytes& b) { Put32(b, 8, 2); }, BlockIndexStatus::UnsupportedVersion},
    {"Version0", [](Bytes& b) { Put32(b, 8, 0); }, BlockIndexStatus::UnsupportedVersion},
    {"BlockSizeNotPowerOfTwo", [](Bytes& b) { Put32(b, 12, 4097); },
     BlockIndexStatus::BadBlockSize},
    {"BlockSizeTooSmall", [](Bytes& b) { Put32(b, 12, 2048); }, BlockIndexStatus::BadBlockSize},
    {"BlockSizeTooLarge", [](Bytes& b) { Put32(b, 12, 8u << 20); }, BlockIndexStatus::BadBlockSize},
    {"BlockSizeZero", [](Bytes& b) { Put32(b, 12, 0); }, BlockIndexStatus::BadBlockSize},
    // Another valid block size no longer fits the count.
    {"BlockSizeOther", [](Bytes& b) { Put32(b, 12, 8192); }, BlockIndexStatus::BadBlockCount},
    {"FileSizeZero", [](Bytes& b) { std::memset(b.data() + 16, 0, 8); },
     BlockIndexStatus::BadBlockCount},
    {"FileSizeHuge", [](Bytes& b) { std::memset(b.data() + 16, 0xFF, 8); },
     BlockIndexStatus::BadBlockCount},
    {"CountOneMore", [](Bytes& b) { ++b[40]; }, BlockIndexStatus::BadBlockCount},
    {"CountHuge", [](Bytes& b) { Put32(b, 40, 0xFFFFFFFF); }, BlockIndexStatus::BadBlockCount},
    {"ReservedSet", [](Bytes& b) { b[47] = 1; }, BlockIndexStatus::BadReserved},
    {"TooLarge", [](Bytes& b) { b.resize(kMaxBlockIndexSize + 1); }, BlockIndexStatus::TooLarge},
};

class BlockIndexParseTest : public testing::TestWithParam<IndexCase> {};

// Covers both outcomes of a parse: a refused index must leave the caller's object as it was, and
// an accepted one must serialize back to the very same bytes.
TEST_P(BlockIndexParseTest, ChecksEveryField) {
    // 10 full blocks and a short one.
    const BlockIndex made = IndexOf(RandomBytes(10 * 4096 + 100, 1));
    Bytes bytes = Serialized(made);
    GetParam().change(bytes);
    BlockIndex parsed;
    parsed.blockSize = 1; // stays unless parsed
    const BlockIndexStatus status = ParseBlockIndex(bytes.data(), bytes.size(), parsed);
    EXPECT_EQ(GetParam().status, status) << BlockIndexStatusText(status);
    if (status != BlockIndexStatus::Ok) {
        // 1 is no valid block size, so finding it still there shows that the failed parse did not
        // write to the output.
        EXPECT_EQ(1u, parsed.blockSize);
        return;
    }
    EXPECT_EQ(made.fileSize, parsed.fileSize);
    EXPECT_EQ(made.md5, parsed.md5);
    ASSERT_EQ(11u, parsed.blocks.size());
    // 41060 bytes are ten blocks of 4096 and 100 bytes over, so block 10, the last, is the short
    // one.
    EXPECT_EQ(100u, parsed.BlockLength(10));
    EXPECT_EQ(Serialized(parsed), bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, BlockIndexParseTest, testing::ValuesIn(kIndexCases),
                         [](const testing::TestParamInfo<IndexCase>& i) { return i.param.name; });

// The index must depend on the bytes alone and not on how they were cut up for Add. The pieces lie
// just below, at and just above the block size, plus single bytes; the file's 20481 bytes leave a
// last block of one byte.
TEST(BlockIndexBuilder, PiecesOfAnySizeGiveOneIndex) {
    const Bytes data = RandomBytes(5 * 4096 + 1, 3);
    const Bytes whole = Serialized(IndexOf(data, data.size()));
    for (const size_t piece : {size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}})
        EXPECT_EQ(whole, Serialized(IndexOf(data, piece))) << piece;
}

// Finish has to fail when the bytes added differ from the size given at construction, here 100
// against 101.
TEST(BlockIndexBuilder, RefusesBytesOtherThanAnnounced) {
    unsigned char md5[kMd5Size] = {};
    const Bytes data = RandomBytes(100, 3);
    BlockIndexBuilder shortOne(101);
    shortOne.Add(data.data(), data.size());
    BlockIndex index;
    EXPECT_FALSE(shortOne.Finish(md5, index));
    BlockIndexBuilder empty(0);
    // Announced and added sizes agree at 0 here, yet Finish still refuses: an empty file gets no
    // index.
    EXPECT_FALSE(empty.Finish(md5, index));
}

// ---- the scan and the plan ----------------------------------------------------------

struct ScanCase {
    const char* name;
    size_t size;                // of the new file
    Bytes (*old)(const Bytes&); // the local copy made from the new file
    uint64_t maxFetch;          // at most this many bytes fetched
    // Guards against a plan that claims to find more than the old copy holds. Where it equals
    // maxFetch, the row demands an exact number of fetched bytes.
    uint64_t minFetch;
};

// The range must lie inside `b`: from + n may not exceed its size.
Bytes Cut(const Bytes& b, size_t from, size_t n) {
    Bytes out(b);
    out.erase(out.begin() + static_cast<ptrdiff_t>(from),
              out.begin() + static_cast<ptrdiff_t>(from + n));
    return out;
}
// `at` may equal the size of `b`, which appends; the row OldHasMoreAfter relies on that.
Bytes Inserted(const Bytes& b, size_t at, const Bytes& what) {
    Bytes out(b);
    out.insert(out.begin() + static_cast<ptrdiff_t>(at), what.begin(), what.end());
    return out;
}

// The bounds follow from which blocks the edit breaks. In BytesInsertedNearStart, bytes 5000 to
// 5009 of the new file are missing from the old copy; they lie in block 1 (4096 to 8191), so that
// block must be fetched, while block 2 is found 10 bytes earlier, at 8182. In BytesDeleted, the
// extra bytes at 9000 split block 2, and block 3 is found 3000 bytes later. ShorterThanABlock has
// only 4000 old bytes, too few to hold any block of 4096.
const ScanCase kScanCases[] = {
    {"Same", 40 * 4096 + 123, [](const Bytes& n) { return n; }, 0, 0},
    {"SameWholeBlocks", 40 * 4096, [](const Bytes& n) { return n; }, 0, 0},
    {"NoLocalCopy", 40 * 4096, [](const Bytes&) { return Bytes(); }, 40 * 4096, 40 * 4096},
    {"NothingInCommon", 40 * 4096, [](const Bytes& n) { return RandomBytes(n.size(), 99); },
     40 * 4096, 40 * 4096},
    {"ShorterThanABlock", 40 * 4096,
     [](const Bytes& n) { return Bytes(n.begin(), n.begin() + 4000); }, 40 * 4096, 40 * 4096},
    // The new file has 10 bytes the old one lacked near its start: everything after them
    // is found shifted.
    {"BytesInsertedNearStart", 40 * 4096, [](const Bytes& n) { return Cut(n, 5000, 10); }, 2 * 4096,
     4096},
    // The new file lost 3000 bytes: the old one has them, and they are skipped.
    {"BytesDeleted", 40 * 4096,
     [](const Bytes& n) { return Inserted(n, 9000, RandomBytes(3000, 5)); }, 2 * 4096, 4096},
    {"OneByteChanged", 40 * 4096,
     [](const Bytes& n) {
         Bytes o(n);
         // Falls inside block 20, away from its edges, so exactly one block of 4096 is lost.
         o[20 * 4096 + 7] ^= 1;
         return o;
     },
     4096, 4096},
    {"LastShortBlockChanged", 40 * 4096 + 50,
     [](const Bytes& n) {
         Bytes o(n);
         o.back() ^= 1;
         return o;
     },
     50, 50},
    // The short last block sits at the end of an old copy of another length.
    {"LastShortBlockAtOldEnd", 40 * 4096 + 50,
     [](const Bytes& n) { return Inserted(n, 100, RandomBytes(777, 6)); }, 2 * 4096, 4096},
    {"OldHasMoreAfter", 40 * 4096,
     [](const Bytes& n) { return Inserted(n, n.size(), RandomBytes(10000, 6)); }, 0, 0},
    {"BlocksReordered", 40 * 4096,
     [](const Bytes& n) {
         // Swaps the two halves at a block boundary. Every block still exists whole, so nothing
         // may be fetched, which requires that sources may run backwards through the old copy.
         Bytes o(n.begin() + 20 * 4096, n.end());
         o.insert(o.end(), n.begin(), n.begin() + 20 * 4096);
         return o;
     },
     0, 0},
};

class BlockScanTest : public testing::TestWithParam<ScanCase> {};

// Runs the whole path for each row: index of the new file, scan of the old copy, plan, and the
// file put together from both.
TEST_P(BlockScanTest, PlanBuildsTheNewFile) {
    const ScanCase& c = GetParam();
    const Bytes fresh = RandomBytes(c.size, 11);
    const Bytes old = c.old(fresh);
    const BlockIndex index = IndexOf(fresh);
    // The fetch limits in the table are written in blocks of 4096, so they would mean nothing with
    // another block size.
    ASSERT_EQ(4096u, index.blockSize);
    BlockMatcher matcher(index);
    MemoryBytes local(old);
    std::vector<uint64_t> sources;
    ASSERT_TRUE(matcher.Scan(local, old.size(), sources));
    const DeltaPlan plan = PlanDelta(index, sources);
    EXPECT_EQ(fresh, Assemble(plan, old, fresh));
    // Each byte of the new file is counted once, either as local or as fetched.
    EXPECT_EQ(c.size, plan.localBytes + plan.fetchBytes);
    EXPECT_LE(plan.fetchBytes, c.maxFetch);
    EXPECT_GE(plan.fetchBytes, c.minFetch);
}

INSTANTIATE_TEST_SUITE_P(Table, BlockScanTest, testing::ValuesIn(kScanCases),
                         [](const testing::TestParamInfo<ScanCase>& i) { return i.param.name; });

// The 29 zero blocks share one content, and the old copy holds it once, at offset 0. The scan must
// give that source to all of them; giving it only to the first match would leave 28 blocks to
// fetch that are already there.
TEST(BlockScan, RepeatedBlocksAllFoundFromOne) {
    // A file of zero blocks with one random block: the local copy holds one zero block.
    Bytes fresh(30 * 4096, 0);
    const Bytes noise = RandomBytes(4096, 2);
    std::copy(noise.begin(), noise.end(), fresh.begin() + 4096 * 7);
    const Bytes old(4096, 0);
    const BlockIndex index = IndexOf(fresh);
    BlockMatcher matcher(index);
    MemoryBytes local(old);
    std::vector<uint64_t> sources;
    ASSERT_TRUE(matcher.Scan(local, old.size(), sources));
    const DeltaPlan plan = PlanDelta(index, sources);
    EXPECT_EQ(4096u, plan.fetchBytes);
    EXPECT_EQ(fresh, Assemble(plan, old, fresh));
}

// The same matcher and `sources` serve all three scans, so the last one also shows that a matcher
// can be used again after a failed or stopped scan.
TEST(BlockScan, ReadFailureAndStopEndTheScan) {
    const Bytes fresh = RandomBytes(3 * (1u << 20), 4); // more than one piece
    const BlockIndex index = IndexOf(fresh, 1u << 16);
    BlockMatcher matcher(index);
    std::vector<uint64_t> sources;
    MemoryBytes failing(fresh);
    // The first read succeeds and the second fails, so the scan has to report a failure that comes
    // after part of its work is done.
    failing.failAt = 1;
    EXPECT_FALSE(matcher.Scan(failing, fresh.size(), sources));
    MemoryBytes stopped(fresh);
    stopped.stop = true;
    EXPECT_FALSE(matcher.Scan(stopped, fresh.size(), sources));
    // A copy that turns out shorter than its size is scanned as far as it goes.
    const Bytes half(fresh.begin(), fresh.begin() + fresh.size() / 2);
    // Half of 3 MiB is 384 whole blocks of 4096. No block straddles the cut, so the fetch is
    // exactly the missing half.
    MemoryBytes shorter(half);
    ASSERT_TRUE(matcher.Scan(shorter, fresh.size(), sources));
    const DeltaPlan plan = PlanDelta(index, sources);
    EXPECT_EQ(fresh.size() - half.size(), plan.fetchBytes);
    EXPECT_EQ(fresh, Assemble(plan, half, fresh));
}

// Drives the planner with hand-written sources, one per block. The blocks stay without digests, as
// the expected runs follow from the sizes and sources alone.
TEST(DeltaPlan, SmallLocalRunsBetweenFetchesAreFetched) {
    BlockIndex index;
    index.blockSize = 4096;
    index.fileSize = 6 * 4096;
    index.blocks.resize(6);
    const uint64_t n = kNoSource;
    // fetch, local, fetch, local local (contiguous), fetch
    const std::vector<uint64_t> sources = {n, 4096, n, 3 * 4096, 4 * 4096, n};
    // The limit of 4096 includes a local run of just that length: block 1 is fetched along with
    // blocks 0 and 2, which costs 4096 more bytes but saves a fetch run. Blocks 3 and 4 form a
    // local run of 8192 and stay local.
    const DeltaPlan merged = PlanDelta(index, sources, 4096);
    ASSERT_EQ(3u, merged.runs.size());
    EXPECT_FALSE(merged.runs[0].local);
    EXPECT_EQ(3 * 4096u, merged.runs[0].length);
    EXPECT_TRUE(merged.runs[1].local);
    EXPECT_EQ(3 * 4096u, merged.runs[1].localOffset);
    EXPECT_EQ(2 * 4096u, merged.runs[1].length);
    EXPECT_EQ(2u, merged.fetchRuns);
    EXPECT_EQ(4 * 4096u, merged.fetchBytes);
    // With a limit of 0 no local run is given up, so the plan alternates: fetch, local, fetch,
    // local (two blocks), fetch.
    const DeltaPlan apart = PlanDelta(index, sources, 0);
    EXPECT_EQ(5u, apart.runs.size());
    EXPECT_EQ(3u, apart.fetchRuns);
    // Local runs from places that do not follow each other stay apart.
    const DeltaPlan moved = PlanDelta(index, {0, 2 * 4096, 4096, n, n, n}, 0);
    // Block 0 ends at local offset 4096 but block 1 comes from 8192, and block 2 goes back to
    // 4096. That makes three local runs and one fetch run for the last three blocks.
    EXPECT_EQ(4u, moved.runs.size());
}

} // namespace
