// The update list's text: entries, the line scan and the file name check. No <windows.h>.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

inline constexpr size_t kListFileNameSize = 260; // 259 characters and a zero
inline constexpr size_t kListDigestSize = 33;    // 32 characters and a zero
inline constexpr size_t kListNameMaxChars = kListFileNameSize - 1;
inline constexpr size_t kListDigestMaxChars = kListDigestSize - 1;

struct UpdateListEntry {
    char fileName[kListFileNameSize];
    char md5[kListDigestSize];
};

// CR LF CR LF: the last entry line's line end and an empty line.
inline constexpr unsigned char kListEndMarker[] = {'\r', '\n', '\r', '\n'};
inline constexpr size_t kListEndMarkerSize = sizeof(kListEndMarker);

enum class ListScanStatus {
    Complete,      // reached the end marker
    NoEndMarker,   // the text ran out first (wrong pass phrase, truncated list)
    UnsafeName,    // a name that would lead outside the module directory
    NameTooLong,   // a name field of more than kListNameMaxChars bytes
    DigestTooLong, // a digest segment of more than kListDigestMaxChars bytes
    OutOfMemory,   // appending an entry failed
};

struct ListScanResult {
    ListScanStatus status = ListScanStatus::NoEndMarker;
    size_t offset = 0; // where the scan stopped
    size_t line = 1;   // 1-based line of that offset (LF-counted)
};

// Scans `size` bytes of list text and appends one entry per entry line to `list`, in
// text order. Entries appended before a failure stay. Never throws.
ListScanResult ScanListTextDetailed(const unsigned char* text, size_t size,
                                    std::vector<UpdateListEntry>& list);

// True exactly when the scan reached the end marker without refusing anything.
bool ScanListText(const unsigned char* text, size_t size, std::vector<UpdateListEntry>& list);

// False for a name that begins with '\\' or '/', has ':' as its second character, or has
// ".." as a whole component (either separator). `name` is zero-terminated.
bool IsSafeListName(const char* name);

// The list file's name, on the server and beside the library.
inline constexpr char kListFileName[] = "KVR.S";

// The library takes any listed name that begins with its own file name (ASCII letters in
// any case) for a new copy of itself; the list tool refuses other files named so.
inline constexpr std::string_view kLibraryFileName = "renovix.dll";
bool IsLibraryCopyName(std::string_view listedName);

// True when the text holds the end marker anywhere.
bool HasListEndMarker(const unsigned char* text, size_t size);

// Short English description of a status, for tools and traces.
const char* ListScanStatusText(ListScanStatus status);
