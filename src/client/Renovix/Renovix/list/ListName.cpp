/*
 * Judges the names in an update list: whether one may serve as a path below the game folder, how
 * it reads as a URL path, and which files can be hashed ahead of their turn. CheckListName tries
 * the whole name, then its bytes, then its components, and gives the first problem found. Walks
 * over raw names take a lead-byte predicate, because the second byte of a two-byte character may
 * look like a separator or a forbidden byte. Questions about several names, such as duplicates and
 * temporary-file clashes, are answered by sorting on a key that ignores ASCII case and the kind of
 * slash, then searching.
 */
#include "list/ListName.h"

#include <algorithm>
#include <iterator>

#include "base/Ascii.h"

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Windows' device names. COM and LPT take one digit 1 to 9, or a superscript 1, 2 or 3
// (its byte in the Western code page).
constexpr std::string_view kDevices[] = {"con", "prn", "aux", "nul", "conin$", "conout$", "clock$"};
constexpr std::string_view kNumberedDevices[] = {"com", "lpt"};
constexpr unsigned char kSuperscriptDigits[] = {0xB9, 0xB2, 0xB3};

// Expects the part before the first '.', with trailing blanks gone, as IsDeviceComponent prepares
// it.
bool IsDeviceBase(std::string_view base) {
    for (std::string_view device : kDevices) {
        if (EqualsIgnoringAsciiCase(base, device))
            return true;
    }
    for (std::string_view device : kNumberedDevices) {
        // Exactly one byte must follow the prefix: "com1" goes on to the digit test, "com" and
        // "com10" do not.
        if (base.size() != device.size() + 1 || !StartsWithIgnoringAsciiCase(base, device))
            continue;
        const auto d = static_cast<unsigned char>(base.back());
        // Returning from inside the loop is enough, as a base cannot begin with both prefixes.
        // "com0" ends here as false.
        return (d >= '1' && d <= '9') ||
               std::find(std::begin(kSuperscriptDigits), std::end(kSuperscriptDigits), d) !=
                   std::end(kSuperscriptDigits);
    }
    return false;
}

// The components of a name, split at the separators that are not the second byte of a
// two-byte character. Calls `visit(component)` for each until it answers false.
template <typename Visit>
void ForEachComponent(std::string_view name, LeadBytePredicate isLeadByte, Visit visit) {
    // Runs one step past the last byte so that the final component is visited too. "a\b" gives "a"
    // and "b", "a\" gives "a" and an empty part, and an empty name gives one empty part.
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        // A lead byte at the very end has no partner and is treated as an ordinary byte.
        if (i < name.size() && isLeadByte(static_cast<unsigned char>(name[i])) &&
            i + 1 < name.size()) {
            ++i;
            continue;
        }
        if (i == name.size() || IsSeparator(name[i])) {
            if (!visit(name.substr(start, i - start)))
                return;
            start = i + 1;
        }
    }
}

// Reads name[0], so the name must not be empty; CheckListName returns before this for an empty
// one. Rooted names and drive forms such as "C:x" are caught by their first two bytes. Any ".."
// part counts, even in "a\..\b", which would come back inside.
bool LeadsOutside(std::string_view name, LeadBytePredicate isLeadByte) {
    if (IsSeparator(name[0]) || (name.size() > 1 && name[1] == ':'))
        return true;
    bool parent = false;
    ForEachComponent(name, isLeadByte, [&](std::string_view c) {
        parent = c == "..";
        return !parent;
    });
    return parent;
}

ListNameProblem ComponentProblem(std::string_view c) {
    // Must come first, since back() on an empty view is undefined.
    if (c.empty())
        return ListNameProblem::EmptyPart;
    // Catches "." as well. A ".." part does not get this far from CheckListName, because
    // LeadsOutside has already refused it.
    if (c.back() == '.' || c.back() == ' ')
        return ListNameProblem::DotOrBlankEnd;
    if (IsDeviceComponent(c))
        return ListNameProblem::DeviceName;
    return ListNameProblem::None;
}

// The first byte problem of a name: forbidden bytes and streams, skipping the second
// bytes of two-byte characters.
ListNameProblem ByteProblem(std::string_view name, LeadBytePredicate isLeadByte) {
    for (size_t i = 0; i < name.size(); ++i) {
        // Taken as unsigned because a byte from 0x80 up would be negative in a signed char and
        // pass for a control byte below.
        const auto b = static_cast<unsigned char>(name[i]);
        if (isLeadByte(b) && i + 1 < name.size()) {
            ++i;
            continue;
        }
        if (b < 0x20 || kForbiddenNameBytes.find(name[i]) != std::string_view::npos)
            return ListNameProblem::ForbiddenByte;
        // Reached only by a ':' further in than the second byte, as LeadsOutside takes the drive
        // form before.
        if (b == ':')
            return ListNameProblem::Stream;
    }
    return ListNameProblem::None;
}

// Separators are not in the set because ListNameUrlPath handles them first. '%' is missing too, so
// a literal one becomes "%25" and is not read as the start of an escape.
bool IsUrlPathByte(unsigned char c) {
    static constexpr std::string_view kKept = "-._~!$&'()*+,;=:@";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kKept.find(static_cast<char>(c)) != std::string_view::npos;
}

// Tests the shape of a Windows 8.3 alias only: "PROGRA~1.EXE" has a base of 8 with something after
// the '~' and an extension of 3. An ordinary name of that shape, such as "a~b", matches as well.
bool IsShortNameComponent(std::string_view c) {
    const size_t dot = c.find('.');
    const std::string_view base = c.substr(0, dot);
    const std::string_view ext =
        dot == std::string_view::npos ? std::string_view() : c.substr(dot + 1);
    const size_t tilde = base.find('~');
    return !base.empty() && base.size() <= 8 && tilde != std::string_view::npos &&
           tilde + 1 < base.size() && ext.size() <= 3 && ext.find('.') == std::string_view::npos &&
           c.find(' ') == std::string_view::npos;
}

} // namespace

// Bytes outside ASCII stay as they are, so names that differ only in the case of such letters get
// different keys.
std::string AsciiListNameKey(std::string_view name) {
    std::string key = FoldAsciiCase(name);
    std::replace(key.begin(), key.end(), '/', '\\');
    return key;
}

// Windows takes a component for a device by what comes before its first '.', blanks
// before that '.' dropped: "nul", "NUL.txt" and "nul .tar.gz" all open the device.
bool IsDeviceComponent(std::string_view component) {
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    return IsDeviceBase(base);
}

// The order decides which problem is reported when a name has several. TempTwin is never returned
// from here: it depends on the other names of the list, which FindTempTwins looks at.
ListNameProblem CheckListName(const char* name, const ListNameSystem& system) {
    const std::string_view n(name);
    // An empty name has no problem by this function; a caller that needs a real name must test for
    // that itself, as IsPlainListName does.
    if (n.empty())
        return ListNameProblem::None;
    if (LeadsOutside(n, system.isLeadByte))
        return ListNameProblem::LeadsOutside;
    if (const ListNameProblem p = ByteProblem(n, system.isLeadByte); p != ListNameProblem::None)
        return p;
    ListNameProblem found = ListNameProblem::None;
    ForEachComponent(n, system.isLeadByte, [&](std::string_view c) {
        found = ComponentProblem(c);
        return found == ListNameProblem::None;
    });
    if (found != ListNameProblem::None)
        return found;
    // Compares the whole name, so the same file name inside a subfolder is accepted.
    if (EqualsIgnoringAsciiCase(n, kListTempFileName))
        return ListNameProblem::ListTempName;
    return ListNameProblem::None;
}

bool IsSafeListName(const char* name, const ListNameSystem& system) {
    return CheckListName(name, system) == ListNameProblem::None;
}

// Each text is the rest of a sentence that begins with the name. The last return serves values
// outside the enumeration.
const char* ListNameProblemText(ListNameProblem problem) {
    switch (problem) {
    case ListNameProblem::None:
        return "is fine";
    case ListNameProblem::LeadsOutside:
        return "would lead outside the game folder";
    case ListNameProblem::Stream:
        return "holds ':', which Windows reads as a drive or as a stream of another file";
    case ListNameProblem::ForbiddenByte:
        return "holds a control byte or one of * < > | \" ?, which Windows does not allow in "
               "file names";
    case ListNameProblem::EmptyPart:
        return "has an empty part (two separators in a row, or one at the end), which Windows "
               "drops";
    case ListNameProblem::DotOrBlankEnd:
        return "has a part that ends in '.' or a blank (or is \".\"), which Windows drops";
    case ListNameProblem::DeviceName:
        return "has a part that Windows opens as a device (CON, PRN, AUX, NUL, CONIN$, "
               "CONOUT$, CLOCK$, COM1-9, LPT1-9, with any extension)";
    case ListNameProblem::ListTempName:
        return "is the temporary file of the list's own download";
    case ListNameProblem::TempTwin:
        return "is another listed name plus \".tmp\", the temporary file of that name's "
               "download";
    }
    return "is refused";
}

// Only the first component counts, so everything below a folder whose name has the working prefix
// is included.
bool IsListOrWorkingFileName(std::string_view listedName) {
    const std::string_view first = listedName.substr(0, listedName.find_first_of("\\/"));
    return EqualsIgnoringAsciiCase(first, kListFileName) ||
           StartsWithIgnoringAsciiCase(first, kWorkingFilePrefix);
}

// Returns pairs of a name's index and the index of the listed name equal to it plus the temporary
// suffix. With an ASCII key, "a.dat" and "A.DAT.tmp" at 0 and 1 give (0, 1).
std::vector<std::pair<size_t, size_t>> FindTempTwins(const std::vector<std::string_view>& names,
                                                     ListNameKeyFunction key) {
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        keys.emplace_back(key(names[i]), i);
    std::sort(keys.begin(), keys.end());
    std::vector<std::pair<size_t, size_t>> twins;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string temp(names[i]);
        temp += kDownloadTempSuffix;
        // The key is taken of the joined name rather than joined to the name's key, so `key` need
        // not work byte by byte.
        const std::string tempKey = key(temp);
        // Index 0 is the smallest second member, so the search lands on the first of several equal
        // keys and the loop below reports each of them.
        auto at = std::lower_bound(keys.begin(), keys.end(), std::make_pair(tempKey, size_t{0}));
        for (; at != keys.end() && at->first == tempKey; ++at)
            twins.emplace_back(i, at->second);
    }
    // Groups the result by the temporary name's index, then by the name it clashes with, which
    // makes the order independent of the keys.
    std::sort(twins.begin(), twins.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    return twins;
}

std::string ListNameUrlPath(std::string_view name, LeadBytePredicate isLeadByte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string path;
    // The worst case, with every byte becoming "%XX".
    path.reserve(name.size() * 3);
    auto escape = [&](unsigned char c) {
        path += '%';
        path += kHex[c >> 4];
        path += kHex[c & 0x0F];
    };
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // Both bytes are escaped whatever the second one is. Where 0x83 is a lead byte, 0x83 0x5C
        // becomes "%83%5C"; tested alone, the 0x5C would turn into a '/'.
        if (isLeadByte(c) && i + 1 < name.size()) {
            escape(c);
            escape(static_cast<unsigned char>(name[++i]));
        } else if (IsSeparator(name[i])) {
            path += '/';
        } else if (IsUrlPathByte(c)) {
            path += name[i];
        } else {
            escape(c);
        }
    }
    return path;
}

bool HasShortNamePart(std::string_view name) {
    bool found = false;
    ForEachComponent(name, NoLeadBytes, [&](std::string_view c) {
        found = IsShortNameComponent(c);
        return !found;
    });
    return found;
}

// A prefix test: the library's file name with anything after it counts too.
bool IsLibraryCopyName(std::string_view listedName) {
    return StartsWithIgnoringAsciiCase(listedName, kLibraryFileName);
}

// Accepts only names whose reading does not depend on the code page: printable ASCII, no '~' and
// so no 8.3 alias, and no part that starts with a blank.
bool IsPlainListName(std::string_view name) {
    // The copy supplies the terminating NUL that CheckListName needs. A NUL inside the view would
    // cut that check short, but the loop below sees every byte and refuses it.
    if (name.empty() || !IsSafeListName(std::string(name).c_str()))
        return false;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c > 0x7E || c == '~')
            return false;
    }
    bool blankStart = false;
    ForEachComponent(name, NoLeadBytes, [&](std::string_view c) {
        blankStart = !c.empty() && c.front() == ' ';
        return !blankStart;
    });
    return !blankStart;
}

namespace {

// AsciiListNameKey one byte at a time: folding twice is folding once, so a name and its key
// compare alike.
char KeyByte(char c) {
    c = LowerAscii(c);
    return c == '/' ? '\\' : c;
}

// Gives the order that comparing two AsciiListNameKey strings would give, without building them.
// "Data/x" and "data\X" are equal here: neither comes before the other.
bool KeyBefore(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(KeyByte(a[i]));
        const auto y = static_cast<unsigned char>(KeyByte(b[i]));
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

} // namespace

// Marks names whose file no other entry shares or uses as its temporary file. Clashes are counted
// over the whole list, including names beyond the point where the marking stops.
std::vector<bool> HashableAhead(const std::vector<std::string_view>& names) {
    // The names' order by key, as indexes: no key is kept (100,000 names would take some
    // 10 MiB of strings).
    std::vector<size_t> order(names.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return KeyBefore(names[a], names[b]); });
    // equal_range compares index with key and key with index, so both forms are needed.
    struct ByKey {
        const std::vector<std::string_view>& names;
        bool operator()(size_t a, std::string_view key) const { return KeyBefore(names[a], key); }
        bool operator()(std::string_view key, size_t b) const { return KeyBefore(key, names[b]); }
    };
    auto count = [&](std::string_view key) {
        const auto [from, to] = std::equal_range(order.begin(), order.end(), key, ByKey{names});
        return static_cast<size_t>(to - from);
    };
    const size_t suffix = kDownloadTempSuffix.size();
    std::string temp;
    std::vector<bool> ahead(names.size(), false);
    // The loop ends at the first name that is not plain, so every later entry stays false, however
    // plain it is itself.
    for (size_t i = 0; i < names.size() && IsPlainListName(names[i]); ++i) {
        const std::string_view name = names[i];
        // Two negated KeyBefore calls mean equality by key, so ".TMP" matches as well. The size
        // test leaves at least one byte of name before the suffix.
        const bool tempOfAnother =
            name.size() > suffix &&
            !KeyBefore(name.substr(name.size() - suffix), kDownloadTempSuffix) &&
            !KeyBefore(kDownloadTempSuffix, name.substr(name.size() - suffix)) &&
            count(name.substr(0, name.size() - suffix)) > 0;
        temp.assign(name);
        temp += kDownloadTempSuffix;
        // The count is 1 when the name finds only itself; a duplicate in other case or with other
        // slashes makes it 2. Given "a.dat" and "a.dat.tmp", both stay false: the first has its
        // temporary name listed, the second is that temporary name.
        ahead[i] = count(name) == 1 && !tempOfAnother && count(temp) == 0;
    }
    return ahead;
}
