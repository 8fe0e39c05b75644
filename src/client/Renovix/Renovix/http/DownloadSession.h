// What the downloads of one update pass share: the connection the server keeps open for
// the next request, and the queue that writes the files and puts them in place in order.
#pragma once

#include <deque>
#include <string>

#include "http/KeptConnection.h"
#include "http/PlacementQueue.h"

class PartialStore;

class DownloadSession {
  public:
    explicit DownloadSession(size_t placers = kPlacers) : placements(placers) {}

    // Before a download into `target`: a file of the same name, or one whose temporary
    // file has that name (or the other way round), may still be on its way into place.
    // Then this waits for the placements. False when one of them failed.
    bool AwaitTarget(const std::string& target);

    // The placements end first: every committed file is placed, then the connection closes.
    KeptConnection connection;
    PlacementQueue placements;
    // Where a large listed file that does not finish keeps its bytes for the next pass, and
    // where the next pass finds them; null: nowhere (the pass sets it).
    PartialStore* partials = nullptr;

  private:
    // The last kMaxPendingFiles targets, letter case folded: files begun before them are
    // placed already, since no more than that many ever wait.
    std::deque<std::string> recent_;
};
