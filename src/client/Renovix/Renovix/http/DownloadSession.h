// What the downloads of one update pass share: the connection the server keeps open for
// the next request, and the queue that writes the files and puts them in place in order.
#pragma once

#include "KeptConnection.h"
#include "PlacementQueue.h"

class DownloadSession {
  public:
    DownloadSession() : placements(kPlacers) {}
    // The placements end first: every committed file is placed, then the connection closes.
    KeptConnection connection;
    PlacementQueue placements;
};
