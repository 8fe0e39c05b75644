// The update list's text: entries, the line scan and the file name check. No <windows.h>.
#pragma once

#include <cstddef>

inline constexpr size_t kListFileNameSize = 260; // 259 characters and a zero
inline constexpr size_t kListDigestSize = 33;    // 32 characters and a zero

struct UpdateListEntry {
    char fileName[kListFileNameSize];
    char md5[kListDigestSize];
};
