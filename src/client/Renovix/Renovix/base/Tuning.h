// Every tuning number of the library in one place: each line says what it bounds and the
// measurement that set it. Code that uses one points here instead of telling its story.
#pragma once

#include <cstddef>
#include <cstdint>

// Tracing: how long a finding that nothing receives the pass's traces holds before it is
// looked at again. Under Wine each debug string costs a round trip to the wine server,
// received or not; a listener started meanwhile misses at most this much.
inline constexpr uint32_t kTraceReceiverRecheckMs = 100;
