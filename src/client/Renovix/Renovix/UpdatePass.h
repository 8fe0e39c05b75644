// One update pass: fetch the list, then bring every listed file in line with it.
#pragma once

#include <windows.h>

#include <string>

inline constexpr DWORD ReasonFileDownloadFailed = 4097;
inline constexpr DWORD ReasonFileUrlInvalid = 4098;
inline constexpr DWORD ReasonNewModuleDownloaded = 4099;
inline constexpr DWORD ReasonListUnreadable = 4100;
inline constexpr DWORD ReasonListDownloadFailed = 4101;
inline constexpr DWORD ReasonNoModuleDirectory = 4102;

inline constexpr char kListFileName[] = "KVR.S";
inline constexpr size_t kMd5Size = 16;

// True when every listed file is current or was fetched; false after the failure reason
// was set.
bool RunUpdatePass(const char* baseUrl);

// The reason to store when a pass was cut short by an exception: the one that belongs to
// the step the pass had reached.
DWORD ReasonForInterruptedPass();

// MD5 of a local file; traces the error text and answers false when it cannot be read.
bool HashLocalFile(const char* path, unsigned char digest[kMd5Size]);

// The pass's own list URL for a base URL: "/" unless it ends with one, then the list name.
std::string MakeListUrl(const char* baseUrl);
