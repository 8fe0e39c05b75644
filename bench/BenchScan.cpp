// The scan of an old copy with nothing in common with the new file, against one MD5 pass
// over the same bytes: what a player's machine pays before any range is fetched. In
// memory, so that both measure the code and not the disk. Prints
// "scan=S md5=S ratio=R" (seconds, medians of RUNS).
#include <windows.h>

#include <tomcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BenchCommon.h"
#include "delta/BlockScan.h"

namespace {

class Memory final : public LocalBytes {
  public:
    explicit Memory(const std::vector<unsigned char>& b) : b_(b) {}
    int64_t ReadAt(uint64_t offset, unsigned char* buffer, size_t size) override {
        if (offset >= b_.size())
            return 0;
        const size_t n = std::min<size_t>(size, b_.size() - static_cast<size_t>(offset));
        std::memcpy(buffer, b_.data() + offset, n);
        return static_cast<int64_t>(n);
    }

  private:
    const std::vector<unsigned char>& b_;
};

void Fill(std::vector<unsigned char>& b, unsigned seed) {
    unsigned x = seed;
    for (unsigned char& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<unsigned char>(x >> 24);
    }
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 256;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    std::vector<unsigned char> fresh(mib << 20);
    std::vector<unsigned char> old(mib << 20);
    Fill(fresh, 1);
    Fill(old, 2);
    BlockIndexBuilder builder(fresh.size());
    builder.Add(fresh.data(), fresh.size());
    unsigned char md5[kMd5Size] = {};
    BlockIndex index;
    if (!builder.Finish(md5, index))
        return 1;
    std::vector<double> scans;
    std::vector<double> sums;
    for (int r = 0; r < runs; ++r) {
        LARGE_INTEGER a, b, c;
        QueryPerformanceCounter(&a);
        BlockMatcher matcher(index);
        Memory local(old);
        std::vector<uint64_t> sources;
        if (!matcher.Scan(local, old.size(), sources))
            return 1;
        QueryPerformanceCounter(&b);
        hash_state st;
        md5_init(&st);
        md5_process(&st, old.data(), static_cast<unsigned long>(old.size()));
        md5_done(&st, md5);
        QueryPerformanceCounter(&c);
        scans.push_back(bench::Seconds(a, b));
        sums.push_back(bench::Seconds(b, c));
        if (PlanDelta(index, sources).localBytes != 0)
            return 1;
    }
    const double s = Median(scans);
    const double m = Median(sums);
    std::printf("scan=%.3f md5=%.3f ratio=%.2f blocks=%zu block=%u\n", s, m, s / m,
                index.blocks.size(), index.blockSize);
    return 0;
}
