// One byte range of a URL into a caller's sink, on the pass's kept connection: what a
// resumed download and a file built from blocks both ask of a plain static server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/HttpText.h"
#include "http/NetworkLimits.h"
#include "http/TransferProgress.h"

class DownloadSession;

// Where the bytes of a range go. Write is called in order, from the fetching thread.
class RangeSink {
  public:
    // `size` bytes that belong at `offset` of the sink (the range's first byte lands at
    // the offset given to FetchRange). False stops the fetch.
    virtual bool Write(int64_t offset, const char* data, size_t size) = 0;

  protected:
    ~RangeSink() = default;
};

enum class RangeFetchResult {
    Ok,            // the served part was written whole (see `served`: it may end early)
    Whole,         // 200: the server ignores Range, or the If-Range validator no longer
                   // holds. Nothing was read or written; the connection is closed.
    Unsatisfiable, // 416 (`served.complete` is the length when the server said)
    Failed,        // no answer, another status, a part that answers nothing asked, a cut
                   // or slow body, or a write refused: `received` bytes were written
    Cancelled,     // the user asked to stop: `received` bytes were written
};

struct RangeFetchOutcome {
    RangeFetchResult result = RangeFetchResult::Failed;
    int64_t received = 0;  // bytes written to the sink
    ContentRange served;   // Ok, Failed after the header: the part the server sent
    std::string validator; // the response's strong ETag or Last-Modified, when it had one
    std::string url;       // the URL that answered, after redirects
};

// GET `url` with `Range: bytes=range.first-range.last` (and If-Range when `ifRange` is not
// empty), redirects followed; the part's bytes go to `sink` at `offset` and on. Only the
// cancel question is asked of `progress`; the bar is the caller's. Every wait is bounded
// by `limits`. With a session, the connection is taken from it and kept for the next
// request when the server allows.
RangeFetchOutcome FetchRange(const char* url, const ByteRange& range, std::string_view ifRange,
                             RangeSink& sink, int64_t offset, TransferProgress& progress,
                             const NetworkLimits& limits, DownloadSession* session);
