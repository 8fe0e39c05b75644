// Reading the encrypted update list into updateList.
#pragma once

#include <cstdint>

// Decrypts the list at `path` and appends its entries to updateList. True exactly when
// the text reached its end marker.
bool ReadUpdateList(const char* path);
