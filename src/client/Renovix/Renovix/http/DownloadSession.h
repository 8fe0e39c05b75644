// What the downloads of one update pass share: the connection the server keeps open for
// the next request, and the queue that writes the files and puts them in place in order.
// A caller never starts a download into a name, or into a name's temporary file, that a
// download before it may still be putting in place: the pass waits for the placements
// before the list is read and before each listed name not hashed ahead, and a name hashed
// ahead is one no other listed name or temporary file shares (HashableAhead in
// list/ListName.h). A pass fetching on several connections at once gives each its own
// session, all of them sharing the first one's queue and partial store.
#pragma once

#include <cstddef>
#include <optional>

#include "http/KeptConnection.h"
#include "http/PlacementQueue.h"

class PartialStore;

class DownloadSession {
  private:
    std::optional<PlacementQueue> own_; // before `placements`, which may refer to it

  public:
    explicit DownloadSession(size_t placers = kPlacers) : placements(own_.emplace(placers)) {}
    // Another connection of the same pass: its files go through `pass`'s placements, and
    // its partials to the same store.
    explicit DownloadSession(DownloadSession& pass)
        : placements(pass.placements), partials(pass.partials), aside(true) {}
    // The placements end first: every committed file is placed, then the connection closes.
    ~DownloadSession() { own_.reset(); }
    DownloadSession(const DownloadSession&) = delete;
    DownloadSession& operator=(const DownloadSession&) = delete;

    KeptConnection connection;
    PlacementQueue& placements;
    // Where a large listed file that does not finish keeps its bytes for the next pass, and
    // where the next pass finds them; null: nowhere (the pass sets it).
    PartialStore* partials = nullptr;
    // The place in the placements' order of the next download's file (kNoTicket: it takes
    // the next place when it is complete).
    PlacementQueue::Ticket ticket = PlacementQueue::kNoTicket;
    // A connection beside the pass's own: a request it gets no answer to at all is not
    // traced as a failure (the file goes to another connection).
    const bool aside = false;
};
