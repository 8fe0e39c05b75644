// The name of the file a download writes first: its target's name with this suffix, renamed
// over the target once whole. The list's name rules keep listed names clear of it, the
// download and the signed release's store write through it.
#pragma once

#include <string_view>

inline constexpr std::string_view kDownloadTempSuffix = ".tmp";
