// Network bounds for tests: short enough that a case which waits for one to fire ends in
// about a second, long enough that a loopback answer well inside them is never taken for
// silence on a loaded machine. The shipped bounds are tens of seconds.
#pragma once

#include "http/NetworkLimits.h"

inline constexpr unsigned long kTestBoundMs = 500; // connect, send, the header, each read
inline constexpr unsigned long kTestLowSpeedWindowMs = 1000;
inline constexpr int64_t kTestLowSpeedBytes = 1024; // the floor: this much per window

inline NetworkLimits TestLimits() {
    NetworkLimits limits;
    limits.connectMs = kTestBoundMs;
    limits.sendMs = kTestBoundMs;
    limits.headerMs = kTestBoundMs;
    limits.receiveMs = kTestBoundMs;
    limits.lowSpeedWindowMs = kTestLowSpeedWindowMs;
    limits.lowSpeedBytes = kTestLowSpeedBytes;
    return limits;
}
