// The player's side of a block index: which blocks of the new file a local copy already
// holds (found at any offset, so content that moved is found too), and the plan that
// builds the new file from those local runs and the missing runs fetched as byte ranges.
// Reads the local copy a piece at a time: never the whole file in memory. No <windows.h>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/Tuning.h"
#include "delta/BlockIndex.h"

// The local copy as the scan and the assembly read it.
class LocalBytes {
  public:
    virtual ~LocalBytes() = default;
    // Up to `size` bytes from `offset` into `buffer`; the count (less only at the end), or
    // -1 on an error. The scan stops when it returns -1 or Stopped() is true.
    virtual int64_t ReadAt(uint64_t offset, unsigned char* buffer, size_t size) = 0;
    // Asked between pieces: true to stop (cancel).
    virtual bool Stopped() { return false; }
};

// No local source for a block.
inline constexpr uint64_t kNoSource = UINT64_MAX;

// The blocks of `index` found in a local copy of `localSize` bytes.
class BlockMatcher {
  public:
    explicit BlockMatcher(const BlockIndex& index);
    // Fills `sources` with each block's offset in the local copy, or kNoSource. False when
    // reading failed or was stopped (`sources` then means nothing).
    bool Scan(LocalBytes& local, uint64_t localSize, std::vector<uint64_t>& sources);

  private:
    bool MayHold(uint32_t weak) const {
        const uint32_t bit = weak >> bitShift_;
        return (bits_[bit >> 5] >> (bit & 31)) & 1u;
    }
    // Rolls `sum` from the window at `w` at most `steps` bytes on, stopping after the first
    // window the bit set may hold; the bytes rolled.
    size_t RollToCandidate(const RollingSum& roll, const unsigned char* w, size_t steps,
                           uint32_t& sum) const;
    // Assigns `offset` to every block with the window's sums; true when any has them, and
    // `matched` the first of them.
    bool Match(const unsigned char* window, uint32_t weak, uint64_t offset,
               std::vector<uint64_t>& sources, size_t& matched);
    void MatchTail(LocalBytes& local, uint64_t localSize, std::vector<uint64_t>& sources);

    const BlockIndex& index_;
    std::vector<uint32_t> bits_; // 32-bit words: the library is a 32-bit program
    unsigned bitShift_ = 0;
    std::vector<uint32_t> order_; // full blocks by (weak, strong, number)
    struct Slot {
        uint32_t weak = 0;
        uint32_t first = 0; // 1 + the weak sum's first place in order_; 0: empty
    };
    std::vector<Slot> slots_;
    unsigned slotShift_ = 31;
};

// One stretch of the new file: copied from the local copy, or fetched.
struct PlanRun {
    uint64_t offset = 0; // in the new file
    uint64_t length = 0;
    bool local = false;
    uint64_t localOffset = 0; // when local
};

struct DeltaPlan {
    std::vector<PlanRun> runs; // in order, covering the new file exactly
    uint64_t localBytes = 0;
    uint64_t fetchBytes = 0;
    size_t fetchRuns = 0;
};

// The plan for `sources` (from Scan): neighbouring blocks merged into runs, and local runs
// of at most `mergeGap` bytes between fetched ones fetched too (kRangeMergeGap: base/Tuning.h).
DeltaPlan PlanDelta(const BlockIndex& index, const std::vector<uint64_t>& sources,
                    uint64_t mergeGap = kRangeMergeGap);
