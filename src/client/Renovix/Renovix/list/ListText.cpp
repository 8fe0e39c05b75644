#include "list/ListText.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string_view>

namespace {

size_t BoundedLength(const unsigned char* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n] != 0)
        ++n;
    return n;
}

bool EndMarkerAt(const unsigned char* text, size_t size, size_t i) {
    return size - i >= kListEndMarkerSize &&
           std::memcmp(text + i, kListEndMarker, kListEndMarkerSize) == 0;
}

// The two field collections of the scan. The name keeps one byte more than it may fill,
// so it always ends in a zero; the digest is cut at 32 when it is copied out.
struct Collections {
    unsigned char name[kListFileNameSize] = {};
    unsigned char digest[kListDigestMaxChars] = {};

    void Clear() {
        std::memset(name, 0, sizeof(name));
        std::memset(digest, 0, sizeof(digest));
    }
};

// Appends the entry, unless its name is empty (passed over), refused, or memory runs out.
ListScanStatus Append(const Collections& c, UpdateEntries& list, const ListNameSystem& system,
                      ListNameProblem& problem) {
    const char* name = reinterpret_cast<const char*>(c.name);
    if (name[0] == '\0')
        return ListScanStatus::Complete;
    problem = CheckListName(name, system);
    if (problem != ListNameProblem::None)
        return ListScanStatus::UnsafeName;
    const std::string_view digest(reinterpret_cast<const char*>(c.digest),
                                  BoundedLength(c.digest, kListDigestMaxChars));
    if (!list.Add(std::string_view(name, BoundedLength(c.name, kListNameMaxChars)), digest))
        return ListScanStatus::OutOfMemory;
    return ListScanStatus::Complete;
}

// Lines with something before their first comma: no more entries than that can come of the
// text, so the scan's entries are allocated once.
size_t NamedLines(const unsigned char* text, size_t size) {
    size_t lines = 0;
    bool inName = true;
    bool named = false;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char b = text[i];
        if (b == '\n') {
            lines += named;
            inName = true;
            named = false;
        } else if (b == ',') {
            inName = false;
        } else if (inName && b != '\r') {
            named = true;
        }
    }
    return lines + named;
}

constexpr size_t kNoStop = std::numeric_limits<size_t>::max();

// The scan itself. With `stopAt`, the entry of that index (counted from the list's size
// at the start) is refused as a TempTwin instead of being appended.
ListScanResult Scan(const unsigned char* text, size_t size, UpdateEntries& list,
                    const ListNameSystem& system, size_t stopAt) {
    const size_t first = list.size();
    Collections c;
    bool inDigest = false;
    size_t position = 0;
    ListScanResult r;
    auto append = [&]() {
        if (list.size() - first == stopAt && c.name[0] != 0) {
            r.problem = ListNameProblem::TempTwin;
            return ListScanStatus::UnsafeName;
        }
        return Append(c, list, system, r.problem);
    };
    for (size_t i = 0; i < size; ++i) {
        r.offset = i;
        if (EndMarkerAt(text, size, i)) {
            r.status = i > 0 ? append() : ListScanStatus::Complete;
            return r;
        }
        switch (const unsigned char b = text[i]) {
        case ',':
            // The digest restarts at its first byte but keeps what lies behind.
            inDigest = true;
            position = 0;
            break;
        case '\n':
            if (const ListScanStatus s = append(); s != ListScanStatus::Complete) {
                r.status = s;
                return r;
            }
            c.Clear();
            inDigest = false;
            position = 0;
            ++r.line;
            break;
        case '\r':
            break;
        default:
            if (inDigest) {
                if (position >= kListDigestMaxChars) {
                    r.status = ListScanStatus::DigestTooLong;
                    return r;
                }
                c.digest[position++] = b;
            } else {
                if (position >= kListNameMaxChars) {
                    r.status = ListScanStatus::NameTooLong;
                    return r;
                }
                c.name[position++] = b;
            }
            break;
        }
    }
    r.offset = size;
    r.status = ListScanStatus::NoEndMarker;
    return r;
}

// The index (from `first`) of the earliest entry that completes a TempTwin pair, or kNoStop.
size_t FirstTempTwin(const UpdateEntries& list, size_t first, ListNameKeyFunction key) {
    std::vector<std::string_view> names;
    names.reserve(list.size() - first);
    for (size_t i = first; i < list.size(); ++i)
        names.emplace_back(list[i].fileName);
    size_t earliest = kNoStop;
    for (const auto& [base, twin] : FindTempTwins(names, key))
        earliest = std::min(earliest, std::max(base, twin));
    return earliest;
}

} // namespace

ListScanResult ScanListTextDetailed(const unsigned char* text, size_t size, UpdateEntries& list,
                                    const ListNameSystem& system) {
    const size_t first = list.size();
    list.Reserve(first + NamedLines(text, size));
    ListScanResult r = Scan(text, size, list, system, kNoStop);
    if (r.status == ListScanStatus::OutOfMemory)
        return r;
    size_t twin = kNoStop;
    try {
        twin = FirstTempTwin(list, first, system.key);
    } catch (...) {
        // A scan that failed anyway keeps its own reason.
        if (r.status == ListScanStatus::Complete)
            r.status = ListScanStatus::OutOfMemory;
        return r;
    }
    if (twin == kNoStop)
        return r;
    // Scanned again to stop where a scan that knew would have: the entries before the
    // clash stay, and the offset and line are those of the clashing entry. No allocation:
    // the list shrinks and regrows within its capacity.
    list.Truncate(first);
    return Scan(text, size, list, system, twin);
}

bool ScanListText(const unsigned char* text, size_t size, UpdateEntries& list,
                  const ListNameSystem& system) {
    return ScanListTextDetailed(text, size, list, system).status == ListScanStatus::Complete;
}

std::vector<bool> HashableAhead(const UpdateEntries& entries) {
    std::vector<std::string_view> names;
    names.reserve(entries.size());
    for (const UpdateListEntry& e : entries)
        names.emplace_back(e.fileName);
    return HashableAhead(names);
}

bool HasListEndMarker(const unsigned char* text, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (EndMarkerAt(text, size, i))
            return true;
    }
    return false;
}

const char* ListScanStatusText(ListScanStatus status) {
    switch (status) {
    case ListScanStatus::Complete:
        return "complete";
    case ListScanStatus::NoEndMarker:
        return "no end marker (wrong pass phrase, or a truncated list)";
    case ListScanStatus::UnsafeName:
        return "a file name the library refuses";
    case ListScanStatus::NameTooLong:
        return "a file name longer than 259 bytes";
    case ListScanStatus::DigestTooLong:
        return "a digest longer than 32 characters";
    case ListScanStatus::OutOfMemory:
        return "out of memory";
    }
    return "unknown";
}

bool UpdateEntries::Add(std::string_view name, std::string_view md5) noexcept {
    name = name.substr(0, kListNameMaxChars);
    md5 = md5.substr(0, kListDigestMaxChars);
    const size_t need = name.size() + 1 + md5.size() + 1;
    static_assert(kListFileNameSize + kListDigestSize <= kListPoolPieceSize);
    try {
        if (entries_.size() == entries_.capacity())
            entries_.reserve(entries_.empty() ? 16 : entries_.size() * 2);
        if (pieces_.empty() || kListPoolPieceSize - used_ < need) {
            std::unique_ptr<Piece> piece(new Piece); // left unfilled: it is written as used
            pieces_.push_back(std::move(piece));
            used_ = 0;
        }
    } catch (...) {
        return false;
    }
    char* at = pieces_.back()->bytes + used_;
    std::memcpy(at, name.data(), name.size());
    at[name.size()] = '\0';
    char* digest = at + name.size() + 1;
    std::memcpy(digest, md5.data(), md5.size());
    digest[md5.size()] = '\0';
    used_ += need;
    entries_.push_back({at, digest}); // within its capacity: cannot throw
    return true;
}

void UpdateEntries::Truncate(size_t count) noexcept {
    if (count >= entries_.size())
        return;
    entries_.resize(count);
    if (count == 0) {
        pieces_.resize(pieces_.empty() ? 0 : 1);
        used_ = 0;
        return;
    }
    // Entries are packed in order: the room after the last one kept is free again.
    const UpdateListEntry& last = entries_.back();
    const char* end = last.md5 + std::strlen(last.md5) + 1;
    const std::less_equal<const char*> notAfter;
    while (pieces_.size() > 1 && !notAfter(pieces_.back()->bytes, last.fileName))
        pieces_.pop_back();
    used_ = static_cast<size_t>(end - pieces_.back()->bytes);
}

bool UpdateEntries::Reserve(size_t count) noexcept {
    try {
        entries_.reserve(count);
    } catch (...) {
        return false;
    }
    return true;
}
