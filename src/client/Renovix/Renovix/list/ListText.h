// The update list's text: entries and the line scan (the names' rule: ListName.h). No
// <windows.h>.
#pragma once

#include <cstddef>
#include <vector>

#include "list/ListName.h"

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
    UnsafeName,    // a name the library refuses; ListScanResult::problem tells why
    NameTooLong,   // a name field of more than kListNameMaxChars bytes
    DigestTooLong, // a digest segment of more than kListDigestMaxChars bytes
    OutOfMemory,   // appending an entry failed
};

struct ListScanResult {
    ListScanStatus status = ListScanStatus::NoEndMarker;
    size_t offset = 0;                               // where the scan stopped
    size_t line = 1;                                 // 1-based line of that offset (LF-counted)
    ListNameProblem problem = ListNameProblem::None; // with UnsafeName
};

// Scans `size` bytes of list text and appends one entry per entry line to `list`, in
// text order, each name checked by CheckListName under `system`. A line with an empty
// name is no entry and is passed over. Entries appended before a failure stay; a name that
// clashes with an earlier one of the same text (TempTwin, by `system`'s key) counts as the
// failure, whichever of the two comes first. Never throws.
ListScanResult ScanListTextDetailed(const unsigned char* text, size_t size,
                                    std::vector<UpdateListEntry>& list,
                                    const ListNameSystem& system = kAsciiNameSystem);

// True exactly when the scan reached the end marker without refusing anything.
bool ScanListText(const unsigned char* text, size_t size, std::vector<UpdateListEntry>& list,
                  const ListNameSystem& system = kAsciiNameSystem);

// HashableAhead (ListName.h) of the entries' names.
std::vector<bool> HashableAhead(const std::vector<UpdateListEntry>& entries);

// True when the text holds the end marker anywhere.
bool HasListEndMarker(const unsigned char* text, size_t size);

// Short English description of a status, for tools and traces.
const char* ListScanStatusText(ListScanStatus status);
