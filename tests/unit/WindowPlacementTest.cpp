/*
 * Checks, row by row, that a 460 by 368 window is centred in a rectangle given by its edges,
 * including rectangles that are empty, smaller than the window, at negative coordinates or near
 * the limits of int.
 */
#include <gtest/gtest.h>

#include <climits>

#include "WindowPlacement.h"

namespace {

struct PlacementCase {
    const char* name;
    // The edges are passed on in this order, with right and bottom as coordinates and not as
    // sizes.
    int left, top, right, bottom;
    int x, y;
};

// The expected corner is half the sum of opposite edges less half the window, 230 across and 184
// down: for 1024x768 that is 512 - 230 = 282 and 384 - 184 = 200.
const PlacementCase kCases[] = {
    {"Screen1024x768", 0, 0, 1024, 768, 282, 200},
    {"Screen1365x767", 0, 0, 1365, 767, 452, 199},
    {"Screen1920x1080", 0, 0, 1920, 1080, 730, 356},
    {"OddSizesHalveDown", 0, 0, 1025, 769, 282, 200},
    // Smaller than the window: it sticks out on both sides rather than being clamped.
    {"Screen400x300", 0, 0, 400, 300, -30, -34},
    {"SecondMonitorLeft", -1920, 0, 0, 1080, -1190, 356},
    // Halving truncates toward zero: (-1281) / 2 is -640, not -641.
    {"NegativeOddSumTruncatesTowardZero", -1281, -1, 0, 0, -870, -184},
    {"EmptyRectangle", 0, 0, 0, 0, -230, -184},
    // The sum would overflow 32 bits.
    {"ExtremeRectangleDoesNotOverflow", INT_MIN, INT_MIN, INT_MAX, INT_MAX, -230, -184},
    {"LargeOffsetsDoNotOverflow", INT_MAX - 100, INT_MAX - 100, INT_MAX, INT_MAX,
     INT_MAX - 50 - 230, INT_MAX - 50 - 184},
};

class CentredPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(CentredPlacementTest, CentresTheFixedSizeWindow) {
    const PlacementCase& c = GetParam();
    const WindowPlacement p = CentredPlacement(c.left, c.top, c.right, c.bottom);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
    EXPECT_EQ(p.width, 460);
    EXPECT_EQ(p.height, 368);
}

INSTANTIATE_TEST_SUITE_P(Desktops, CentredPlacementTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PlacementCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
