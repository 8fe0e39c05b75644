// Timing helpers shared by the Windows benchmark drivers.
#pragma once

#include <windows.h>

#include <algorithm>
#include <vector>

namespace bench {

// Turns a fetch into a speed, the target's size on disk over the performance-counter time around
// the call, and sums up runs by their median.
constexpr double kMega = 1e6;

inline double Seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(f.QuadPart);
}

inline long long FileSize(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &d))
        return -1;
    return (static_cast<long long>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

// Megabytes per second of one fetch, or -1 when it failed.
template <typename Fetch> double Measure(const char* target, Fetch fetch) {
    // A file left from an earlier run could otherwise supply the size.
    DeleteFileA(target);
    LARGE_INTEGER a;
    LARGE_INTEGER b;
    QueryPerformanceCounter(&a);
    const bool ok = fetch();
    QueryPerformanceCounter(&b);
    const long long size = FileSize(target);
    DeleteFileA(target);
    // An empty or absent file counts as a failure even when the fetch reports success.
    if (!ok || size <= 0)
        return -1;
    return static_cast<double>(size) / kMega / Seconds(a, b);
}

// Sorts its own copy, so the caller's order stays; 4, 1, 10, 2 gives (2 + 4) / 2 = 3, and no
// values give 0.
inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

} // namespace bench
