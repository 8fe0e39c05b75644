// What the downloads of one update pass share: the connection the server keeps open for
// the next request, and the queue that writes the files and puts them in place in order.
// A caller never starts a download into a name, or into a name's temporary file, that a
// download before it may still be putting in place: the pass waits for the placements
// before the list is read and before each listed name not hashed ahead, and a name hashed
// ahead is one no other listed name or temporary file shares (HashableAhead in
// list/ListName.h).
#pragma once

#include <cstddef>

#include "http/KeptConnection.h"
#include "http/PlacementQueue.h"

class PartialStore;

class DownloadSession {
  public:
    explicit DownloadSession(size_t placers = kPlacers) : placements(placers) {}

    // The placements end first: every committed file is placed, then the connection closes.
    KeptConnection connection;
    PlacementQueue placements;
    // Where a large listed file that does not finish keeps its bytes for the next pass, and
    // where the next pass finds them; null: nowhere (the pass sets it).
    PartialStore* partials = nullptr;
};
