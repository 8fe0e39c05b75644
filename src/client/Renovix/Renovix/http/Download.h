// One URL into one local file, with progress, cancellation and redirects.
#pragma once

#include "NetworkLimits.h"
#include "TransferProgress.h"

enum class DownloadResult { Ok, Failed, Cancelled };

// Fetches `url` into `targetPath`, which is replaced only when the body is complete
// and, when `expectedMd5` holds 32 hexadecimal digits, its MD5 digest matches. The bar
// and the cancel question go to `progress`; every wait is bounded by `limits`.
DownloadResult DownloadFile(const char* url, const char* targetPath, const char* expectedMd5,
                            TransferProgress& progress,
                            const NetworkLimits& limits = NetworkLimits());
