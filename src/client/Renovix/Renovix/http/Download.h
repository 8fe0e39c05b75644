// One URL into one local file, with progress, cancellation and redirects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/ReleaseCrypto.h"
#include "http/NetworkLimits.h"
#include "http/TransferProgress.h"

enum class DownloadResult { Ok, Failed, Cancelled };

// What a signed release requires of one body: the lengths are checked before any of it is
// read (and no more than Content-Length is ever read), the digest before it is placed. A
// caller that asks for the digest has started libsodium (SodiumReady) first.
struct BodyExpectation {
    int64_t exactLength = -1;             // Content-Length must be this (-1: any)
    int64_t maxLength = -1;               // Content-Length may not exceed this (-1: any)
    const Sha256Digest* sha256 = nullptr; // the body's SHA-256 (null: not checked)
};

class DownloadSession;

// How one file came, for the pass's trace: whole, or resumed (from a partial an earlier
// pass kept, after cuts within this pass), and how many bytes that took.
struct DownloadReport {
    int64_t length = -1;     // the file's bytes, once an answer said
    int64_t fromPartial = 0; // bytes an earlier pass kept, taken up at the start
    int64_t received = 0;    // body bytes that came, whatever was thrown away included
    int resumes = 0;         // requests for the rest after a cut or a stall
    int restarts = 0;        // times the file started over from its first byte
    bool kept = false;       // its bytes went into the partial store for the next pass
    bool unanswered = false; // its first request got no answer at all (no connection, or
                             // closed before a byte came)
    std::string why;         // when it failed: what stopped it, for the trace
    // Built from blocks: the bytes taken from the old copy (-1: not built from blocks),
    // and the block index's bytes, the range requests, whether one range at a time.
    int64_t blocksLocal = -1;
    int64_t indexBytes = 0;
    int rangeRequests = 0;
    bool singleRanges = false;
    // Why a file with an old copy came whole instead (null: it did not try).
    const char* notByBlocks = nullptr;
};

// "whole, 5 of 5 bytes received", "resumed, 40 of 100 bytes received, 60 kept from an
// earlier pass", ...
std::string DescribeDownload(const DownloadReport& report);

// Fetches `url` into `targetPath`, which is replaced only when the body is complete
// and, when `expectedMd5` holds 32 hexadecimal digits, its MD5 digest matches, and the body
// meets `expect` (when given). The bar and the cancel question go to `progress`; every wait
// is bounded by `limits`.
// Alone, the file is in place when Ok comes back. In a `session`, Ok means the body is
// complete, written and checked, and its placement queued behind the files before it:
// the session's placements tell when (and whether) it is in place. A session also keeps
// the connection for the next download when the server allows, and its partial store the
// bytes of a large file that does not finish (see PartialStore.h).
// A body cut or stalled part-way, whose first answer named a validator (a strong ETag or
// Last-Modified), is asked for again from where it stopped with Range and If-Range, a
// short wait before each request: a 206 appends, a 200 starts it over with that body, and
// a 416, a part that answers something else or a changed validator start it over once
// with a plain request. A body put together from several answers that misses its digest
// is fetched whole once more. Requests from the first byte are the plain request, as ever.
class QueuedFile;
// The temporary file beside `targetPath` that a download writes into and the placement
// queue puts in place, its body checked as DownloadFile checks it. Null when it cannot be
// made, or, in a session, when a file placed before it failed (nothing more is asked of
// the server then).
std::unique_ptr<QueuedFile> CreateDownloadTarget(const char* targetPath, const char* expectedMd5,
                                                 const BodyExpectation* expect,
                                                 DownloadSession* session);

DownloadResult DownloadFile(const char* url, const char* targetPath, const char* expectedMd5,
                            TransferProgress& progress,
                            const NetworkLimits& limits = NetworkLimits(),
                            const BodyExpectation* expect = nullptr,
                            DownloadSession* session = nullptr, DownloadReport* report = nullptr);
