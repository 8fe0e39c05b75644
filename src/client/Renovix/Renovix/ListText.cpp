/*
 * Turns list text into entries in one pass over its bytes: a name up to the comma, a digest up to
 * the line feed. The scan fills one Collections, which Append turns into an entry, checks with
 * IsSafeListName and adds to the list. It stops at the end marker, at the first refusal or when
 * the bytes run out, and its result tells which and where.
 */
#include "ListText.h"

#include <cstring>

#include "Ascii.h"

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
    // The size test comes first so that memcmp stays inside the text; with 10 bytes and i at 7,
    // three are left and nothing is compared. It needs i <= size, or the subtraction wraps.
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
    // Zeroing supplies the terminators: at most 259 of 260 name bytes and 32 of 33 digest bytes
    // are copied over it.
    UpdateListEntry e = {};
    std::memcpy(e.fileName, c.name, BoundedLength(c.name, kListNameMaxChars));
    std::memcpy(e.md5, c.digest, BoundedLength(c.digest, kListDigestMaxChars));
    return e;
}

// Builds the entry and appends it, unless its name is refused or memory runs out.
ListScanStatus Append(const Collections& c, std::vector<UpdateListEntry>& list) {
    const UpdateListEntry e = BuildEntry(c);
    if (!IsSafeListName(e.fileName))
        return ListScanStatus::UnsafeName;
    try {
        list.push_back(e);
    } catch (...) {
        return ListScanStatus::OutOfMemory;
    }
    return ListScanStatus::Complete;
}

} // namespace

ListScanResult ScanListTextDetailed(const unsigned char* text, size_t size,
                                    std::vector<UpdateListEntry>& list) {
    Collections c;
    bool inDigest = false;
    size_t position = 0;
    ListScanResult r;
    for (size_t i = 0; i < size; ++i) {
        // Set before any check, so an early return reports the byte that stopped the scan.
        r.offset = i;
        if (EndMarkerAt(text, size, i)) {
            // The marker begins with the last line's own CR LF, so that line is still pending
            // here. At offset 0 no line precedes it, and the list is complete without an entry.
            r.status = i > 0 ? Append(c, list) : ListScanStatus::Complete;
            return r;
        }
        switch (const unsigned char b = text[i]) {
        case ',':
            // The digest restarts at its first byte but keeps what lies behind.
            inDigest = true;
            // For "a,1234,56" the second segment overwrites two bytes and the digest becomes
            // "5634".
            position = 0;
            break;
        case '\n':
            // Complete from Append only means that this line was added; the scan goes on.
            if (const ListScanStatus s = Append(c, list); s != ListScanStatus::Complete) {
                r.status = s;
                return r;
            }
            c.Clear();
            inDigest = false;
            position = 0;
            ++r.line;
            break;
        // Dropped wherever it stands, since the marker test has already run for this offset.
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
                // Tested before the write: 259 bytes fill indexes 0 to 258, and the next one is
                // refused.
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

bool ScanListText(const unsigned char* text, size_t size, std::vector<UpdateListEntry>& list) {
    return ScanListTextDetailed(text, size, list).status == ListScanStatus::Complete;
}

bool IsSafeListName(const char* name) {
    if (IsSeparator(name[0]))
        return false;
    // The first test keeps name[1] from being read past the end of an empty name.
    if (name[0] != '\0' && name[1] == ':')
        return false;
    const char* component = name;
    for (const char* p = name;; ++p) {
        if (*p == '\0' || IsSeparator(*p)) {
            // In "a/../b" the component starts at 2 and ends at 4, so it is refused; "..a" is
            // three long and passes. The terminator ends a component too, which catches a trailing
            // "..".
            if (p - component == 2 && component[0] == '.' && component[1] == '.')
                return false;
            if (*p == '\0')
                return true;
            component = p + 1;
        }
    }
}

bool IsLibraryCopyName(std::string_view listedName) {
    return StartsWithIgnoringAsciiCase(listedName, kLibraryFileName);
}

// Looks at the bytes without parsing lines, so it can be true for a text that the scan refuses
// earlier.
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
        return "a file name that leads outside the game folder";
    case ListScanStatus::NameTooLong:
        return "a file name longer than 259 bytes";
    case ListScanStatus::DigestTooLong:
        return "a digest longer than 32 characters";
    case ListScanStatus::OutOfMemory:
        return "out of memory";
    }
    return "unknown";
}
