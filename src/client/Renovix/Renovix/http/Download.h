// One URL into one local file, with progress, cancellation and redirects.
#pragma once

#include <cstdint>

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

// Fetches `url` into `targetPath`, which is replaced only when the body is complete
// and, when `expectedMd5` holds 32 hexadecimal digits, its MD5 digest matches, and the body
// meets `expect` (when given). The bar and the cancel question go to `progress`; every wait
// is bounded by `limits`.
// Alone, the file is in place when Ok comes back. In a `session`, Ok means the body is
// complete, written and checked, and its placement queued behind the files before it:
// the session's placements tell when (and whether) it is in place. A session also keeps
// the connection for the next download when the server allows.
DownloadResult DownloadFile(const char* url, const char* targetPath, const char* expectedMd5,
                            TransferProgress& progress,
                            const NetworkLimits& limits = NetworkLimits(),
                            const BodyExpectation* expect = nullptr,
                            DownloadSession* session = nullptr);
