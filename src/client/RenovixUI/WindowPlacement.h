// Where the progress window goes: centred on the desktop at a fixed size in pixels,
// whatever the template's dialog units come to. No <windows.h>: tested natively.
#pragma once

#include <cstdint>

#include "WindowProtocol.h"

struct WindowPlacement {
    int x;
    int y;
    int width;
    int height;
};

inline constexpr int kProgressWindowWidth = 460;
inline constexpr int kProgressWindowHeight = 368;

// The splash area inside the dialog's client area, and the picture drawn into it.
inline constexpr WindowPlacement kSplashArea{16, 16, 425, 243};

// Every control in pixels of the client area, as the template's dialog units come out with
// its own font ("Small Fonts", 7 points: 9 pixels at 96 dpi). Placed so, and given that font
// by height, the window looks the same where the font is missing and another stands in
// (its dialog units would push the controls off the window).
struct ControlPlacement {
    int id;
    WindowPlacement area;
};
inline constexpr int kDialogFontPixels = 9;
inline constexpr ControlPlacement kControlPlacements[] = {
    {IDC_PRODUCT, {15, 265, 105, 11}},  {IDC_STATUS, {13, 281, 430, 47}},
    {IDC_PROGRESS, {24, 298, 403, 12}}, {IDC_CANCEL, {365, 333, 75, 21}},
    {IDC_FILENAME, {28, 314, 74, 11}},  {IDC_COUNTER, {404, 314, 23, 11}},
    {IDC_SPLASH, kSplashArea},
};
inline constexpr int kSplashRenderWidth = 420;
inline constexpr int kSplashRenderHeight = 238;

// Halves truncate toward zero, as C++ division does; the sum is taken in 64 bits so that
// no desktop rectangle can overflow it.
constexpr WindowPlacement CentredPlacement(int left, int top, int right, int bottom) {
    const auto half = [](int a, int b) {
        return static_cast<int>((static_cast<int64_t>(a) + b) / 2);
    };
    return {half(left, right) - kProgressWindowWidth / 2,
            half(top, bottom) - kProgressWindowHeight / 2, kProgressWindowWidth,
            kProgressWindowHeight};
}
