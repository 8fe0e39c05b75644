// One URL into one local file, with progress, cancellation and redirects.
#pragma once

inline constexpr int kDownloadOk = 0;
inline constexpr int kDownloadFailed = 1;
// A cancel answers E_ABORT (0x80004004).

// Fetches `url` into `targetPath`, which is replaced only when the body is complete
// and, when `expectedMd5` holds 32 hexadecimal digits, its MD5 digest matches.
int DownloadFile(const char* url, const char* targetPath, const char* expectedMd5 = nullptr);
