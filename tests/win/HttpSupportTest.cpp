// The window double records what crosses threads exactly as sent, since the library's
// tests read their expectations from it.
#include "ProgressWindowDouble.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "WindowProtocol.h"

namespace {

using window_double::ProgressWindowDouble;

TEST(ProgressWindowDouble, RecordsTextsPerControl) {
    ProgressWindowDouble window;
    ASSERT_NE(nullptr, window.Handle());
    // Matched with texts by index, so both arrays and the loop bound have to change together.
    const int ids[] = {IDC_STATUS, IDC_FILENAME, IDC_COUNTER};
    const char* texts[] = {"Check Update", "KVR.S", "1 / 1"};
    for (int i = 0; i < 3; ++i) {
        const HWND control = GetDlgItem(window.Handle(), ids[i]);
        ASSERT_NE(nullptr, control);
        SendMessageA(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(texts[i]));
    }
    // A second text for the same control must be added after the first, not replace it. The bar,
    // which was sent no text, ends with an empty list.
    SendMessageA(GetDlgItem(window.Handle(), IDC_STATUS), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>("Downloading"));
    EXPECT_EQ((std::vector<std::string>{"Check Update", "Downloading"}), window.Texts(IDC_STATUS));
    EXPECT_EQ((std::vector<std::string>{"KVR.S"}), window.Texts(IDC_FILENAME));
    EXPECT_EQ((std::vector<std::string>{"1 / 1"}), window.Texts(IDC_COUNTER));
    EXPECT_TRUE(window.Texts(IDC_PROGRESS).empty());
}

TEST(ProgressWindowDouble, AnswersAndCountsQueries) {
    ProgressWindowDouble window;
    const HWND h = window.Handle();
    EXPECT_EQ(0, SendMessageA(h, WM_QUERYCANCEL, 0, 0));
    // The countdown starts at this call, so the query before it does not count: the next two are
    // answered 0 and the third 1.
    window.CancelAfterQueries(2);
    EXPECT_EQ(0, SendMessageA(h, WM_QUERYCANCEL, 0, 0));
    EXPECT_EQ(0, SendMessageA(h, WM_QUERYCANCEL, 0, 0));
    EXPECT_EQ(1, SendMessageA(h, WM_QUERYCANCEL, 0, 0));
    // A fixed answer takes over from the countdown. The total is then 1 + 3 + 1 = 5 queries.
    window.SetAnswer(0x100);
    EXPECT_EQ(0x100, SendMessageA(h, WM_QUERYCANCEL, 0, 0));
    EXPECT_EQ(5, window.CancelQueries());
    EXPECT_EQ(1, window.CancelAnswers()); // 0x100 has a zero low byte
    window.ClearRecords();
    EXPECT_EQ(0, window.CancelQueries());
}

TEST(ProgressWindowDouble, RecordsTheRealBar) {
    ProgressWindowDouble window;
    // The range has to come first: a progress bar clamps its position to its range, which is 0 to
    // 100 by default, so 640 would not be kept.
    SendMessageA(window.Bar(), PBM_SETRANGE32, 0, 1000);
    SendMessageA(window.Bar(), PBM_SETPOS, 640, 0);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 1000}}), window.Ranges());
    EXPECT_EQ((std::vector<int>{640}), window.Positions());
    // Positions holds what was sent, while BarPosition gives the position the bar ended up with,
    // so the two are checked separately.
    EXPECT_EQ(640, window.BarPosition());
    EXPECT_FALSE(window.Visible());
    ShowWindow(window.Handle(), SW_SHOW);
    EXPECT_TRUE(window.Visible());
    EXPECT_EQ(1, window.ShowCount());
}

} // namespace
