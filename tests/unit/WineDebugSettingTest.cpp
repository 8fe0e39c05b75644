// Whether Wine's debug log setting shows debug strings, so that a pass keeps tracing there.
#include <gtest/gtest.h>

#include <string>

#include "base/WineDebugSetting.h"

namespace {

struct SettingRow {
    const char* name;
    // A std::string rather than a char pointer, so that a row can hold a zero byte inside the
    // setting.
    std::string setting;
    bool shown;
};

// Items apply from left to right and the last one that matches decides, so "-all,+debugstr" shows
// the strings and "+debugstr,-all" does not. A channel name must match whole. The explicit length
// of 10 keeps the bytes after the zero in NulCutsTheItem.
const SettingRow kRows[] = {
    {"Empty", "", false},
    {"ChannelAlone", "debugstr", true},
    {"ChannelOn", "+debugstr", true},
    {"ClassOn", "warn+debugstr", true},
    {"AmongOthers", "+timestamp,+pid,+seh,+debugstr,+loaddll", true},
    {"AllOn", "+all", true},
    {"AllOff", "-all", false},
    {"ChannelOff", "-debugstr", false},
    {"OffAfterOn", "+debugstr,-debugstr", false},
    {"OnAfterAllOff", "-all,+debugstr", true},
    {"AllOffAfterOn", "+debugstr,-all", false},
    {"OtherChannelsOnly", "+relay,fixme-all", false},
    {"LongerChannelName", "+debugstrx,+xdebugstr", false},
    {"EmptyItems", ",,+debugstr,", true},
    {"SignOnly", "+", false},
    {"NulCutsTheItem", std::string("+debug\0str", 10), false},
};

class WineDebugSettingTest : public testing::TestWithParam<SettingRow> {};

TEST_P(WineDebugSettingTest, ShowsDebugStrings) {
    EXPECT_EQ(GetParam().shown, WineDebugShowsDebugStrings(GetParam().setting));
}

INSTANTIATE_TEST_SUITE_P(Rows, WineDebugSettingTest, testing::ValuesIn(kRows),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
