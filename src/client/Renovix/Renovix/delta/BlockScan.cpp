#include "delta/BlockScan.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace {

// The bit set in front of the sorted blocks (its size: base/Tuning.h).
constexpr unsigned kMinBits = 16;

} // namespace

BlockMatcher::BlockMatcher(const BlockIndex& index) : index_(index) {
    const size_t full = static_cast<size_t>(index.fileSize / index.blockSize);
    order_.resize(full);
    std::iota(order_.begin(), order_.end(), 0u);
    const std::vector<BlockSums>& b = index.blocks;
    std::sort(order_.begin(), order_.end(), [&](uint32_t x, uint32_t y) {
        if (b[x].weak != b[y].weak)
            return b[x].weak < b[y].weak;
        if (b[x].strong != b[y].strong)
            return b[x].strong < b[y].strong;
        return x < y;
    });
    unsigned bits = kMinBits;
    while (bits < kScanMaxBits && (uint64_t{1} << bits) < full * kScanBitsPerBlock)
        ++bits;
    bits_.assign((size_t{1} << bits) / 32, 0);
    bitShift_ = 32 - bits;
    // Each weak sum's first place in `order_`, in an open table twice the blocks' size.
    unsigned slotBits = 1;
    while ((size_t{1} << slotBits) < 2 * full)
        ++slotBits;
    slots_.assign(size_t{1} << slotBits, Slot{});
    slotShift_ = 32 - slotBits;
    const uint32_t mask = static_cast<uint32_t>(slots_.size() - 1);
    for (size_t k = 0; k < order_.size(); ++k) {
        const uint32_t weak = b[order_[k]].weak;
        if (k > 0 && b[order_[k - 1]].weak == weak)
            continue;
        uint32_t slot = (weak * RollingSum::kMultiplier) >> slotShift_;
        while (slots_[slot].first != 0)
            slot = (slot + 1) & mask;
        slots_[slot] = Slot{weak, static_cast<uint32_t>(k + 1)};
    }
    for (const uint32_t i : order_) {
        const uint32_t bit = b[i].weak >> bitShift_;
        bits_[bit >> 5] |= uint32_t{1} << (bit & 31);
    }
}

bool BlockMatcher::Match(const unsigned char* window, uint32_t weak, uint64_t offset,
                         std::vector<uint64_t>& sources, size_t& matched) {
    const std::vector<BlockSums>& b = index_.blocks;
    const uint32_t mask = static_cast<uint32_t>(slots_.size() - 1);
    uint32_t slot = (weak * RollingSum::kMultiplier) >> slotShift_;
    while (slots_[slot].first != 0 && slots_[slot].weak != weak)
        slot = (slot + 1) & mask;
    if (slots_[slot].first == 0)
        return false;
    auto at = order_.begin() + (slots_[slot].first - 1);
    const StrongSum strong = StrongSumOf(window, index_.blockSize);
    bool found = false;
    for (; at != order_.end() && b[*at].weak == weak; ++at) {
        if (b[*at].strong != strong)
            continue;
        if (!found)
            matched = *at;
        found = true;
        if (sources[*at] == kNoSource)
            sources[*at] = offset;
    }
    return found;
}

void BlockMatcher::MatchTail(LocalBytes& local, uint64_t localSize,
                             std::vector<uint64_t>& sources) {
    const uint64_t tail = index_.fileSize % index_.blockSize;
    if (tail == 0 || localSize < tail)
        return;
    const size_t last = index_.blocks.size() - 1;
    const uint64_t sameOffset = index_.fileSize - tail;
    uint64_t candidates[2] = {sameOffset, localSize - tail};
    std::vector<unsigned char> bytes(static_cast<size_t>(tail));
    const RollingSum sum(static_cast<uint32_t>(tail));
    for (const uint64_t at : candidates) {
        if (at > localSize - tail ||
            local.ReadAt(at, bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size()))
            continue;
        if (sum.Of(bytes.data(), bytes.size()) == index_.blocks[last].weak &&
            StrongSumOf(bytes.data(), bytes.size()) == index_.blocks[last].strong) {
            sources[last] = at;
            return;
        }
    }
}

size_t BlockMatcher::RollToCandidate(const RollingSum& roll, const unsigned char* w, size_t steps,
                                     uint32_t& sum) const {
    // The scan's time goes here: locals only, a multiply, an add and a bit test a byte.
    // Under Wine (i686) the bit test's loads cost as much as the sum: measured 0.49 s for
    // 256 MiB without it, 1.4 s with a 1 MiB set, 0.74 s with an 8 KiB one.
    const uint32_t* bits = bits_.data();
    const uint32_t* out = roll.OutFactors();
    const uint32_t* in = RollingSum::kByteValue.data();
    const unsigned shift = bitShift_;
    const size_t block = index_.blockSize;
    uint32_t h = sum;
    size_t i = 0;
    while (i < steps) {
        h = h * RollingSum::kMultiplier + (in[w[i + block]] - out[w[i]]);
        ++i;
        const uint32_t bit = h >> shift;
        if ((bits[bit >> 5] >> (bit & 31)) & 1u)
            break;
    }
    sum = h;
    return i;
}

bool BlockMatcher::Scan(LocalBytes& local, uint64_t localSize, std::vector<uint64_t>& sources) {
    sources.assign(index_.blocks.size(), kNoSource);
    const size_t block = index_.blockSize;
    if (!order_.empty() && localSize >= block) {
        const RollingSum roll(index_.blockSize);
        std::vector<unsigned char> buffer(block + std::max(kScanPieceSize, block));
        uint64_t start = 0; // the local offset of buffer[0]
        size_t held = 0;    // bytes in the buffer
        uint64_t end = localSize;
        // Keeps the bytes from `p` on and reads one more piece; false on a read error.
        const auto refill = [&](uint64_t p) {
            if (local.Stopped())
                return false;
            if (p >= start + held) {
                start = p;
                held = 0;
            } else if (p > start) {
                const size_t drop = static_cast<size_t>(p - start);
                std::memmove(buffer.data(), buffer.data() + drop, held - drop);
                held -= drop;
                start = p;
            }
            const uint64_t want64 = std::min<uint64_t>(buffer.size() - held, end - (start + held));
            const size_t want = static_cast<size_t>(want64);
            const int64_t got =
                want == 0 ? 0 : local.ReadAt(start + held, buffer.data() + held, want);
            if (got < 0)
                return false;
            if (got == 0)
                end = start + held; // shorter than it was: what is there is all
            held += static_cast<size_t>(got);
            return true;
        };
        uint64_t p = 0;
        constexpr size_t kNoFollow = SIZE_MAX;
        size_t follow = kNoFollow; // the block after the last one found, right after it
        for (;;) {
            while (p + block > start + held) {
                if (start + held >= end || p + block > end)
                    goto scanned;
                if (!refill(p))
                    return false;
            }
            const unsigned char* w = buffer.data() + (p - start);
            uint32_t h = roll.Of(w, block);
            for (;;) {
                // Right after a match, the block that follows it in the new file, where it
                // follows it in the old copy too: its weak sum is taken for it (a wrong
                // one costs a file that misses its digest once built, and a whole
                // download), which spares the strong sum of every block of an unchanged
                // stretch but its first.
                if (follow < index_.blocks.size() && index_.BlockLength(follow) == block &&
                    h == index_.blocks[follow].weak) {
                    if (sources[follow] == kNoSource)
                        sources[follow] = p;
                    ++follow;
                    p += block;
                    break;
                }
                size_t matched = 0;
                if (MayHold(h) && Match(w, h, p, sources, matched)) {
                    follow = matched + 1;
                    p += block; // the next window starts after the match
                    break;
                }
                follow = kNoFollow;
                size_t steps = static_cast<size_t>(start + held - (p + block));
                if (steps == 0) {
                    if (start + held >= end)
                        goto scanned;
                    if (!refill(p))
                        return false;
                    if (p + block >= start + held)
                        goto scanned;
                    w = buffer.data() + (p - start);
                    continue;
                }
                steps = RollToCandidate(roll, w, steps, h);
                p += steps;
                w += steps;
            }
        }
    }
scanned:
    if (local.Stopped())
        return false;
    MatchTail(local, localSize, sources);
    return true;
}

DeltaPlan PlanDelta(const BlockIndex& index, const std::vector<uint64_t>& sources,
                    uint64_t mergeGap) {
    std::vector<PlanRun> runs;
    for (size_t i = 0; i < index.blocks.size() && i < sources.size(); ++i) {
        const uint64_t offset = static_cast<uint64_t>(i) * index.blockSize;
        const uint64_t length = index.BlockLength(i);
        const bool local = sources[i] != kNoSource;
        if (!runs.empty() && runs.back().local == local &&
            (!local || runs.back().localOffset + runs.back().length == sources[i])) {
            runs.back().length += length;
            continue;
        }
        runs.push_back(PlanRun{offset, length, local, local ? sources[i] : 0});
    }
    DeltaPlan plan;
    for (size_t i = 0; i < runs.size(); ++i) {
        const PlanRun& r = runs[i];
        const bool betweenFetches = r.local && r.length <= mergeGap && !plan.runs.empty() &&
                                    !plan.runs.back().local && i + 1 < runs.size() &&
                                    !runs[i + 1].local;
        if ((betweenFetches || !r.local) && !plan.runs.empty() && !plan.runs.back().local) {
            plan.runs.back().length += r.length;
            continue;
        }
        plan.runs.push_back(r);
    }
    for (const PlanRun& r : plan.runs) {
        (r.local ? plan.localBytes : plan.fetchBytes) += r.length;
        plan.fetchRuns += r.local ? 0 : 1;
    }
    return plan;
}
