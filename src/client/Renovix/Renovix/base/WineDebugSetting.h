// Whether a setting of Wine's debug log (the WINEDEBUG variable) shows debug strings:
// items are "[class][+|-]channel" separated by commas, read left to right; "all" names
// every channel, and an item without a sign turns its channel on.
#pragma once

#include <string_view>

bool WineDebugShowsDebugStrings(std::string_view setting);
