// The update list's text: entries and the line scan (the names' rule: ListName.h). No
// <windows.h>.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "base/Tuning.h"
#include "list/ListName.h"

inline constexpr size_t kListFileNameSize = 260; // 259 characters and a zero
inline constexpr size_t kListDigestSize = 33;    // 32 characters and a zero
inline constexpr size_t kListNameMaxChars = kListFileNameSize - 1;
inline constexpr size_t kListDigestMaxChars = kListDigestSize - 1;

// One listed file: its name and its digest as the list spells them, each zero-ended, kept
// by the UpdateEntries it came from.
struct UpdateListEntry {
    const char* fileName; // 1 to kListNameMaxChars bytes
    const char* md5;      // 0 to kListDigestMaxChars bytes
};

// A list's entries in list order, their names and digests packed one after another in
// pieces of kListPoolPieceSize (base/Tuning.h): a 100,000-entry list takes some 5 MiB, not
// the 28 MiB of fixed-size fields. Moving it keeps every entry's pointers valid.
class UpdateEntries {
  public:
    UpdateEntries() = default;
    UpdateEntries(UpdateEntries&&) noexcept = default;
    UpdateEntries& operator=(UpdateEntries&&) noexcept = default;
    UpdateEntries(const UpdateEntries&) = delete;
    UpdateEntries& operator=(const UpdateEntries&) = delete;

    // Appends a copy of `name` and `md5`, each cut at its maximum. False when memory ran
    // out; nothing is appended then.
    bool Add(std::string_view name, std::string_view md5) noexcept;
    // Keeps the first `count` entries and gives back the room of the others.
    void Truncate(size_t count) noexcept;
    // Room for `count` entries up front; false (and nothing changed) when memory ran out.
    bool Reserve(size_t count) noexcept;

    size_t size() const { return entries_.size(); }
    size_t capacity() const { return entries_.capacity(); }
    bool empty() const { return entries_.empty(); }
    const UpdateListEntry& operator[](size_t i) const { return entries_[i]; }
    const UpdateListEntry* data() const { return entries_.data(); }
    std::vector<UpdateListEntry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<UpdateListEntry>::const_iterator end() const { return entries_.end(); }

  private:
    struct Piece {
        char bytes[kListPoolPieceSize];
    };
    std::vector<UpdateListEntry> entries_;
    std::vector<std::unique_ptr<Piece>> pieces_;
    size_t used_ = 0; // bytes taken of the last piece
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
ListScanResult ScanListTextDetailed(const unsigned char* text, size_t size, UpdateEntries& list,
                                    const ListNameSystem& system = kAsciiNameSystem);

// True exactly when the scan reached the end marker without refusing anything.
bool ScanListText(const unsigned char* text, size_t size, UpdateEntries& list,
                  const ListNameSystem& system = kAsciiNameSystem);

// HashableAhead (ListName.h) of the entries' names.
std::vector<bool> HashableAhead(const UpdateEntries& entries);

// True when the text holds the end marker anywhere.
bool HasListEndMarker(const unsigned char* text, size_t size);

// Short English description of a status, for tools and traces.
const char* ListScanStatusText(ListScanStatus status);
