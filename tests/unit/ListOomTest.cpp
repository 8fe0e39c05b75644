// Memory running out while the scan appends: the read must fail, never succeed with an
// entry missing. This program replaces the global operator new to make one append fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "base/Tuning.h"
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

// A scan allocates the entries once (their count from the text's lines), then for the
// first entry a piece of the pool and the list of pieces, and a piece (and a longer list)
// each time a piece is full: "a" takes 4 bytes of the first piece, each 259-byte name 262.
std::string LongLines(size_t count) {
    std::string lines;
    for (size_t i = 0; i < count; ++i)
        lines += std::string(kListNameMaxChars - 3, 'n') + std::to_string(100 + i) + ",1\n";
    return lines;
}
constexpr size_t kLongPerPiece = (kListPoolPieceSize - 4) / 262;

const OomCase kCases[] = {
    {"Entries", "a,1\r\n\r\n", 0, 0},
    {"FirstPiece", "a,1\nb,2\nc,3\n\r\n\r\n", 1, 0},
    {"ListOfPieces", "a,1\nb,2\r\n\r\n", 2, 0},
    {"SecondPieceAtLf", "a,1\n" + LongLines(kLongPerPiece + 1) + "\r\n\r\n", 3, 1 + kLongPerPiece},
    {"LongerListOfPiecesAtEndMarker",
     "a,1\n" + LongLines(kLongPerPiece) + std::string(kListNameMaxChars, 'z') + ",1\r\n\r\n", 4,
     1 + kLongPerPiece},
};

class ScanOomTest : public testing::TestWithParam<OomCase> {};

TEST_P(ScanOomTest, FailsAndKeepsEarlierEntries) {
    const OomCase& c = GetParam();
    UpdateEntries list;
    g_allocationsBeforeFailure = c.allocationsBeforeFailure;
    const ListScanResult r = ScanListTextDetailed(
        reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size(), list);
    g_allocationsBeforeFailure = -1;
    EXPECT_EQ(static_cast<int>(ListScanStatus::OutOfMemory), static_cast<int>(r.status));
    ASSERT_EQ(c.entriesKept, list.size());
    if (!list.empty()) {
        EXPECT_STREQ("a", list[0].fileName);
    }

    UpdateEntries again;
    g_allocationsBeforeFailure = c.allocationsBeforeFailure;
    const bool ok =
        ScanListText(reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size(), again);
    g_allocationsBeforeFailure = -1;
    EXPECT_FALSE(ok);
}

INSTANTIATE_TEST_SUITE_P(Table, ScanOomTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<OomCase>& i) { return i.param.name; });

} // namespace
