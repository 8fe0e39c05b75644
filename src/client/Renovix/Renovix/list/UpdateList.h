// Reading the encrypted update list that a pass downloaded.
#pragma once

#include <vector>

#include "list/ListText.h"

struct ListRead {
    bool ok = false;                      // the text reached its end marker and nothing was refused
    std::vector<UpdateListEntry> entries; // in list order; on failure those before it
};

// Decrypts the list at `path` and scans its entries.
ListRead ReadUpdateList(const char* path);
