// The update list's text: entries, the line scan and the file name check. No <windows.h>.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "base/TempName.h"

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

// Why a listed name is refused: every spelling that Windows would take for another file
// than the one named, or for no file at all.
enum class ListNameProblem {
    None,
    LeadsOutside,  // begins with a separator, has a drive, or has a ".." component
    Stream,        // ':' elsewhere: an alternate data stream of another file
    DotOrBlankEnd, // a component ending in '.' or ' ' ("." included): Windows drops them
    DeviceName,    // a component that opens a device (CON, NUL, COM1 ...), any extension
    ListTempName,  // the list download's own temporary file
    TempTwin,      // another listed name plus ".tmp": that file's download would use it
};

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
// text order. A line with an empty name is no entry and is passed over. Entries appended
// before a failure stay; a name that clashes with an earlier one of the same text
// (TempTwin) counts as the failure, whichever of the two comes first. Never throws.
ListScanResult ScanListTextDetailed(const unsigned char* text, size_t size,
                                    std::vector<UpdateListEntry>& list);

// True exactly when the scan reached the end marker without refusing anything.
bool ScanListText(const unsigned char* text, size_t size, std::vector<UpdateListEntry>& list);

// The problem of one zero-terminated name on its own (never TempTwin). Components are
// split at '\\' and '/'. Device names are CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-COM9
// and LPT1-LPT9, also with the digits 1, 2 and 3 written as the superscript bytes of the
// Western code page, in any ASCII letter case, before any extension or blanks.
ListNameProblem CheckListName(const char* name);
// Whether one component of a name opens one of those devices.
bool IsDeviceComponent(std::string_view component);
bool IsSafeListName(const char* name);

// What is wrong with a name, as words that follow it ("a:b" holds ':', ...).
const char* ListNameProblemText(ListNameProblem problem);

// Pairs (i, j) of names where names[j] is names[i] plus ".tmp", letter case and the two
// separators not told apart, as the file system does not tell them apart. May throw
// std::bad_alloc.
std::vector<std::pair<size_t, size_t>> FindTempTwins(const std::vector<std::string_view>& names);

// The list file's name, on the server and beside the library, and the name its download
// writes first.
inline constexpr char kListFileName[] = "KVR.S";
inline constexpr std::string_view kListTempFileName = "KVR.S.tmp";
static_assert(kListTempFileName.substr(sizeof(kListFileName) - 1) == kDownloadTempSuffix &&
              kListTempFileName.substr(0, sizeof(kListFileName) - 1) == kListFileName);
// The folder beside the list where downloads that did not finish keep their bytes for the
// next pass. No listed file may live below it.
inline constexpr std::string_view kPartialStoreName = "KVR.S.partial";

// The library takes any listed name that begins with its own file name (ASCII letters in
// any case) for a new copy of itself; the list tool refuses other files named so. No other
// spelling of the top-level library file gets past CheckListName (".\\", trailing dots
// and blanks, streams are refused), so no normalising is needed here; the fetch also
// compares the target with the library's own file, which catches what names cannot
// (short names, case folding beyond ASCII, links).
inline constexpr std::string_view kLibraryFileName = "renovix.dll";
bool IsLibraryCopyName(std::string_view listedName);

// True when the text holds the end marker anywhere.
bool HasListEndMarker(const unsigned char* text, size_t size);

// Short English description of a status, for tools and traces.
const char* ListScanStatusText(ListScanStatus status);
