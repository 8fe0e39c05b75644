// One URL into one local file, with progress, cancellation and redirects.
#pragma once

#include "NetworkLimits.h"
#include "TransferProgress.h"

enum class DownloadResult { Ok, Failed, Cancelled };

class DownloadSession;

// Fetches `url` into `targetPath`, which is replaced only when the body is complete
// and, when `expectedMd5` holds 32 hexadecimal digits, its MD5 digest matches. The bar
// and the cancel question go to `progress`; every wait is bounded by `limits`.
// Alone, the file is in place when Ok comes back. In a `session`, Ok means the body is
// complete, written and checked, and its placement queued behind the files before it:
// the session's placements tell when (and whether) it is in place. A session also keeps
// the connection for the next download when the server allows.
DownloadResult DownloadFile(const char* url, const char* targetPath, const char* expectedMd5,
                            TransferProgress& progress,
                            const NetworkLimits& limits = NetworkLimits(),
                            DownloadSession* session = nullptr);
