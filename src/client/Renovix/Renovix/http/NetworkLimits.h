// How long the download waits for the network and how much it takes, in one place so that
// tests can shorten every bound at once. The defaults are what ships.
#pragma once

#include <cstdint>

#include "http/HttpText.h"

inline constexpr unsigned long kConnectTimeoutMs = 10000;
inline constexpr unsigned long kSendTimeoutMs = 10000;
inline constexpr unsigned long kHeaderTimeoutMs = 10000;  // the whole header
inline constexpr unsigned long kReceiveTimeoutMs = 10000; // each body read
// Less than kLowSpeedBytes within kLowSpeedWindowMs ends a download.
inline constexpr unsigned long kLowSpeedWindowMs = 30000;
inline constexpr int64_t kLowSpeedBytes = 1024;

struct NetworkLimits {
    unsigned long connectMs = kConnectTimeoutMs;
    unsigned long sendMs = kSendTimeoutMs;
    unsigned long headerMs = kHeaderTimeoutMs;
    unsigned long receiveMs = kReceiveTimeoutMs;
    unsigned long lowSpeedWindowMs = kLowSpeedWindowMs;
    int64_t lowSpeedBytes = kLowSpeedBytes;
    // A longer announced body fails at once, before any of it is read.
    int64_t maxBodyBytes = kMaxContentLength;
};
