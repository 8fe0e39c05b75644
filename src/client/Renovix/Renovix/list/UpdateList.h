// Reading the encrypted update list that a pass downloaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "list/ListText.h"

struct ListRead {
    bool ok = false;       // the text reached its end marker and nothing was refused
    UpdateEntries entries; // in list order; on failure those before it
};

// A list is a few hundred bytes per file; a longer one is not read at all.
inline constexpr int64_t kMaxListBytes = 64 * 1024 * 1024;

// Decrypts the list at `path` and scans its entries.
ListRead ReadUpdateList(const char* path);
// The same, for the list file's `size` bytes read before (and checked) by the caller.
ListRead ReadUpdateListBytes(const unsigned char* file, size_t size);
