// Memory running out while the scan appends: the read must fail, never succeed with an
// entry missing. This program replaces the global operator new to make one append fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "list/ListText.h"

namespace {
int g_allocationsBeforeFailure = -1; // -1: never fail
}

// The replacement pairs malloc with free; GCC assumes the standard pairing.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(size_t size) {
    if (g_allocationsBeforeFailure == 0)
        throw std::bad_alloc();
    if (g_allocationsBeforeFailure > 0)
        --g_allocationsBeforeFailure;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

struct OomCase {
    const char* name;
    std::string text;
    int allocationsBeforeFailure;
    size_t entriesKept;
};

// The list grows 1, 2, 4 ...: the n-th allocation backs entry n when nothing was reserved.
const OomCase kCases[] = {
    {"FirstAppend", "a,1\r\n\r\n", 0, 0},
    {"SecondAppendAtLf", "a,1\nb,2\nc,3\n\r\n\r\n", 1, 1},
    {"ThirdAppendAtEndMarker", "a,1\r\nb,2\r\nc,3\r\n\r\n", 2, 2},
};

class ScanOomTest : public testing::TestWithParam<OomCase> {};

TEST_P(ScanOomTest, FailsAndKeepsEarlierEntries) {
    const OomCase& c = GetParam();
    std::vector<UpdateListEntry> list;
    g_allocationsBeforeFailure = c.allocationsBeforeFailure;
    const ListScanResult r = ScanListTextDetailed(
        reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size(), list);
    g_allocationsBeforeFailure = -1;
    EXPECT_EQ(static_cast<int>(ListScanStatus::OutOfMemory), static_cast<int>(r.status));
    ASSERT_EQ(c.entriesKept, list.size());
    if (!list.empty()) {
        EXPECT_STREQ("a", list[0].fileName);
    }

    std::vector<UpdateListEntry> again;
    g_allocationsBeforeFailure = c.allocationsBeforeFailure;
    const bool ok =
        ScanListText(reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size(), again);
    g_allocationsBeforeFailure = -1;
    EXPECT_FALSE(ok);
}

INSTANTIATE_TEST_SUITE_P(Table, ScanOomTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<OomCase>& i) { return i.param.name; });

} // namespace
