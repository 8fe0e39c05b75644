// One request and its response header, on the pass's kept connection or a new one, with
// the redirects before it followed; and the bounds every body's receive loop keeps: the
// bar and the cancel question at a steady pace, and the low-speed floor.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <optional>
#include <string>

#include "http/HttpSocket.h"
#include "http/HttpText.h"
#include "http/NetworkLimits.h"
#include "http/TransferProgress.h"

class DownloadSession;

inline constexpr int kMaxRedirects = 10;

// The final response of a chain of redirects: its header is complete.
struct Answer {
    std::optional<CHttpSocket> http;
    std::string url; // where it came from
    std::string host;
    std::string path;
    uint16_t port = 0;
    std::string why; // when no answer came: what stopped it, for the trace
};

// Sends GET `url` (with `range` when given: it is asked again at every hop) and reads the
// answer, following up to kMaxRedirects redirects. On a kept connection that the server
// let go unanswered the request goes once more on a fresh one. `begin`, when given, hears
// BeginTransfer after each exchange. False when no complete header came or a redirect
// could not be followed; `answer` then holds whatever came last.
bool OpenAnswer(const std::string& url, const RangeRequest* range, DownloadSession* session,
                const NetworkLimits& limits, TransferProgress* begin, Answer& answer);

// After the whole body was read: the connection is kept for the session's next request
// when the server allows.
void KeepConnection(Answer& answer, DownloadSession* session);

// The bar and the cancel question, at most every kTransferUiIntervalMs; the first question is
// asked before the first read, and the bar always shows the end.
class Pacer {
  public:
    explicit Pacer(TransferProgress& progress) : progress_(progress) {}
    bool CancelRequested();
    bool QueryDue() const;
    void Show(int64_t done, int64_t total, bool force);

  private:
    TransferProgress& progress_;
    unsigned long lastQuery_ = 0;
    unsigned long lastBar_ = 0;
};

// Counts what arrives per window of lowSpeedWindowMs; false once a window was too slow.
class SpeedFloor {
  public:
    explicit SpeedFloor(const NetworkLimits& limits);
    bool Holds(int64_t total);

  private:
    unsigned long start_;
    const NetworkLimits& limits_;
    int64_t startTotal_ = 0;
};
