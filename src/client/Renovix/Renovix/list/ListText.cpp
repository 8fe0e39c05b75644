#include "list/ListText.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>

#include "base/Ascii.h"

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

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

UpdateListEntry BuildEntry(const Collections& c) {
    UpdateListEntry e = {};
    std::memcpy(e.fileName, c.name, BoundedLength(c.name, kListNameMaxChars));
    std::memcpy(e.md5, c.digest, BoundedLength(c.digest, kListDigestMaxChars));
    return e;
}

// Builds the entry and appends it, unless its name is empty (passed over), refused, or
// memory runs out.
ListScanStatus Append(const Collections& c, std::vector<UpdateListEntry>& list,
                      ListNameProblem& problem) {
    const UpdateListEntry e = BuildEntry(c);
    if (e.fileName[0] == '\0')
        return ListScanStatus::Complete;
    problem = CheckListName(e.fileName);
    if (problem != ListNameProblem::None)
        return ListScanStatus::UnsafeName;
    try {
        list.push_back(e);
    } catch (...) {
        return ListScanStatus::OutOfMemory;
    }
    return ListScanStatus::Complete;
}

constexpr size_t kNoStop = std::numeric_limits<size_t>::max();

// The scan itself. With `stopAt`, the entry of that index (counted from the list's size
// at the start) is refused as a TempTwin instead of being appended.
ListScanResult Scan(const unsigned char* text, size_t size, std::vector<UpdateListEntry>& list,
                    size_t stopAt) {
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
        return Append(c, list, r.problem);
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
size_t FirstTempTwin(const std::vector<UpdateListEntry>& list, size_t first) {
    std::vector<std::string_view> names;
    names.reserve(list.size() - first);
    for (size_t i = first; i < list.size(); ++i)
        names.emplace_back(list[i].fileName);
    size_t earliest = kNoStop;
    for (const auto& [base, twin] : FindTempTwins(names))
        earliest = std::min(earliest, std::max(base, twin));
    return earliest;
}

bool IsSeparatorOrEnd(char c) {
    return c == '\0' || IsSeparator(c);
}

// Windows' device names. COM and LPT take one digit 1 to 9, or a superscript 1, 2 or 3
// (its byte in the Western code page).
constexpr std::string_view kDevices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
constexpr std::string_view kNumberedDevices[] = {"com", "lpt"};
constexpr unsigned char kSuperscriptDigits[] = {0xB9, 0xB2, 0xB3};

bool IsDeviceBase(std::string_view base) {
    for (std::string_view device : kDevices) {
        if (EqualsIgnoringAsciiCase(base, device))
            return true;
    }
    for (std::string_view device : kNumberedDevices) {
        if (base.size() != device.size() + 1 || !StartsWithIgnoringAsciiCase(base, device))
            continue;
        const auto d = static_cast<unsigned char>(base.back());
        return (d >= '1' && d <= '9') ||
               std::find(std::begin(kSuperscriptDigits), std::end(kSuperscriptDigits), d) !=
                   std::end(kSuperscriptDigits);
    }
    return false;
}

bool LeadsOutside(const char* name) {
    if (IsSeparator(name[0]))
        return true;
    if (name[0] != '\0' && name[1] == ':')
        return true;
    const char* component = name;
    for (const char* p = name;; ++p) {
        if (IsSeparatorOrEnd(*p)) {
            if (p - component == 2 && component[0] == '.' && component[1] == '.')
                return true;
            if (*p == '\0')
                return false;
            component = p + 1;
        }
    }
}

// The file system's view of a name: ASCII letter case and the two separators folded.
char FoldNameChar(char c) {
    return c == '/' ? '\\' : LowerAscii(c);
}

bool FoldedLess(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return FoldNameChar(x) < FoldNameChar(y);
    });
}

bool FoldedEqual(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return FoldNameChar(x) == FoldNameChar(y);
           });
}

} // namespace

// Windows takes a component for a device by what comes before its first '.', blanks
// before that '.' dropped: "nul", "NUL.txt" and "nul .tar.gz" all open the device.
bool IsDeviceComponent(std::string_view component) {
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    return IsDeviceBase(base);
}

ListScanResult ScanListTextDetailed(const unsigned char* text, size_t size,
                                    std::vector<UpdateListEntry>& list) {
    const size_t first = list.size();
    ListScanResult r = Scan(text, size, list, kNoStop);
    if (r.status == ListScanStatus::OutOfMemory)
        return r;
    size_t twin = kNoStop;
    try {
        twin = FirstTempTwin(list, first);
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
    list.resize(first);
    return Scan(text, size, list, twin);
}

bool ScanListText(const unsigned char* text, size_t size, std::vector<UpdateListEntry>& list) {
    return ScanListTextDetailed(text, size, list).status == ListScanStatus::Complete;
}

ListNameProblem CheckListName(const char* name) {
    if (LeadsOutside(name))
        return ListNameProblem::LeadsOutside;
    const char* component = name;
    for (const char* p = name;; ++p) {
        if (*p == ':')
            return ListNameProblem::Stream;
        if (!IsSeparatorOrEnd(*p))
            continue;
        const std::string_view c(component, static_cast<size_t>(p - component));
        if (!c.empty() && (c.back() == '.' || c.back() == ' '))
            return ListNameProblem::DotOrBlankEnd;
        if (IsDeviceComponent(c))
            return ListNameProblem::DeviceName;
        if (*p == '\0')
            break;
        component = p + 1;
    }
    if (EqualsIgnoringAsciiCase(name, kListTempFileName))
        return ListNameProblem::ListTempName;
    return ListNameProblem::None;
}

bool IsSafeListName(const char* name) {
    return CheckListName(name) == ListNameProblem::None;
}

const char* ListNameProblemText(ListNameProblem problem) {
    switch (problem) {
    case ListNameProblem::None:
        return "is fine";
    case ListNameProblem::LeadsOutside:
        return "would lead outside the game folder";
    case ListNameProblem::Stream:
        return "holds ':', which Windows reads as a drive or as a stream of another file";
    case ListNameProblem::DotOrBlankEnd:
        return "has a part that ends in '.' or a blank (or is \".\"), which Windows drops";
    case ListNameProblem::DeviceName:
        return "has a part that Windows opens as a device (CON, PRN, AUX, NUL, COM1-9, "
               "LPT1-9, with any extension)";
    case ListNameProblem::ListTempName:
        return "is the temporary file of the list's own download";
    case ListNameProblem::TempTwin:
        return "is another listed name plus \".tmp\", the temporary file of that name's "
               "download";
    }
    return "is refused";
}

std::vector<std::pair<size_t, size_t>> FindTempTwins(const std::vector<std::string_view>& names) {
    std::vector<size_t> order(names.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return FoldedLess(names[a], names[b]); });
    std::vector<std::pair<size_t, size_t>> twins;
    const size_t suffix = kDownloadTempSuffix.size();
    for (size_t j = 0; j < names.size(); ++j) {
        const std::string_view name = names[j];
        if (name.size() <= suffix ||
            !FoldedEqual(name.substr(name.size() - suffix), kDownloadTempSuffix))
            continue;
        const std::string_view base = name.substr(0, name.size() - suffix);
        auto at =
            std::lower_bound(order.begin(), order.end(), base,
                             [&](size_t i, std::string_view v) { return FoldedLess(names[i], v); });
        for (; at != order.end() && FoldedEqual(names[*at], base); ++at)
            twins.emplace_back(*at, j);
    }
    return twins;
}

bool IsLibraryCopyName(std::string_view listedName) {
    return StartsWithIgnoringAsciiCase(listedName, kLibraryFileName);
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
