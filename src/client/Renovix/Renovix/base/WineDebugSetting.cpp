/*
 * Lets the last comma-separated item that names the debug-string channel or "all" decide the
 * answer; an empty setting shows nothing.
 */
#include "base/WineDebugSetting.h"

namespace {

constexpr std::string_view kDebugStringChannel = "debugstr";
constexpr std::string_view kAllChannels = "all";

} // namespace

bool WineDebugShowsDebugStrings(std::string_view setting) {
    bool shown = false;
    while (!setting.empty()) {
        const size_t comma = setting.find(',');
        const std::string_view item = setting.substr(0, comma);
        setting = comma == std::string_view::npos ? std::string_view() : setting.substr(comma + 1);
        // The class before the sign is dropped: in "-all,warn+debugstr" the first item clears the
        // flag, the second, read as "debugstr", sets it.
        const size_t sign = item.find_first_of("+-");
        const std::string_view channel =
            sign == std::string_view::npos ? item : item.substr(sign + 1);
        if (channel == kDebugStringChannel || channel == kAllChannels)
            shown = sign == std::string_view::npos || item[sign] == '+';
    }
    return shown;
}
