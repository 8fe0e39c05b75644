// A block index from the network: parsed without reading out of bounds; what is accepted
// is canonical; and the scan of any local bytes against it, and the plan from that scan,
// stay within the file and cover it exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "delta/BlockIndex.h"
#include "delta/BlockScan.h"

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

class InputBytes : public LocalBytes {
  public:
    InputBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int64_t ReadAt(uint64_t offset, unsigned char* buffer, size_t size) override {
        if (offset >= size_)
            return 0;
        const size_t n = size < size_ - offset ? size : static_cast<size_t>(size_ - offset);
        std::memcpy(buffer, data_ + offset, n);
        return static_cast<int64_t>(n);
    }

  private:
    const uint8_t* data_;
    size_t size_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BlockIndex index;
    if (ParseBlockIndex(data, size, index) != BlockIndexStatus::Ok)
        return 0;
    std::vector<unsigned char> again;
    Check(SerializeBlockIndex(index, again));
    Check(again.size() == size && std::memcmp(again.data(), data, size) == 0);

    // The input itself as the local copy.
    InputBytes local(data, size);
    BlockMatcher matcher(index);
    std::vector<uint64_t> sources;
    Check(matcher.Scan(local, size, sources));
    Check(sources.size() == index.blocks.size());
    const DeltaPlan plan = PlanDelta(index, sources);
    uint64_t at = 0;
    for (const PlanRun& r : plan.runs) {
        Check(r.offset == at && r.length > 0);
        Check(!r.local || (r.localOffset <= size && r.length <= size - r.localOffset));
        at += r.length;
    }
    Check(at == index.fileSize && plan.localBytes + plan.fetchBytes == index.fileSize);
    return 0;
}
