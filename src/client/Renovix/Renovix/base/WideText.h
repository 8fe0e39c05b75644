// Wide text for the system's UTF-16 calls. Its own traits make it a type of its own, which
// the compiler builds member by member as used: std::wstring would bring libstdc++'s whole
// compiled copy of itself and its unwind entries into the library (35 KiB). No <windows.h>.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

struct WideTraits : std::char_traits<wchar_t> {};
using WideText = std::basic_string<wchar_t, WideTraits>;

struct WideTextHash {
    size_t operator()(const WideText& s) const noexcept {
        return std::hash<std::wstring_view>{}(std::wstring_view(s.data(), s.size()));
    }
};
