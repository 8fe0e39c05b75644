// Where the progress window goes: centred on the desktop at a fixed size in pixels,
// whatever the template's dialog units come to. No <windows.h>: tested natively.
#pragma once

#include <cstdint>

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
