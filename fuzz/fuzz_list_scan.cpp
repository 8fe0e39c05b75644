// The list text scan with its name check: never reads or writes out of bounds, and what it
// appends is what the library may use: no empty names, no refused names, no ".tmp" twins.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "list/ListText.h"

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

bool Terminated(const char* field, size_t size) {
    return std::memchr(field, 0, size) != nullptr;
}

// Folds ASCII letters only and leaves other bytes alone, so the result does not depend on the
// locale.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Windows' device names by what comes before the first '.', trailing blanks dropped.
bool ReferenceDevice(const std::string& component) {
    std::string base = Lower(component.substr(0, component.find('.')));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (const char* d : {"con", "prn", "aux", "nul", "conin$", "conout$", "clock$"})
        if (base == d)
            return true;
    // "com1" and "LPT9.txt" are devices, while "com0", "com10" and plain "com" are not: exactly
    // one character from the accepted set must follow the three letters.
    if (base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0)) {
        const auto c = static_cast<unsigned char>(base[3]);
        return (c >= '1' && c <= '9') || c == 0xB9 || c == 0xB2 || c == 0xB3;
    }
    return false;
}

// The name rule written out plainly, as an oracle.
bool ReferenceSafe(const std::string& name) {
    if (!name.empty() && (name[0] == '\\' || name[0] == '/'))
        return false;
    // An empty name passes the rule itself; that no scanned entry has one is checked separately in
    // the fuzz entry point.
    if (name.empty())
        return true;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || std::strchr(":*<>|\"?", c) != nullptr)
            return false;
    // Starts with one component and opens another at each separator, so "a//b" gives an empty
    // middle component and "a/" an empty last one. Both are refused below.
    std::vector<std::string> components(1);
    for (char c : name) {
        if (c == '\\' || c == '/')
            components.emplace_back();
        else
            components.back() += c;
    }
    for (const std::string& c : components) {
        if (c.empty() || c == ".." || ReferenceDevice(c))
            return false;
        // A lone "." is refused here too, since it ends in a dot.
        if (!c.empty() && (c.back() == '.' || c.back() == ' '))
            return false;
    }
    return Lower(name) != "kvr.s.tmp";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UpdateEntries list;
    const ListScanResult r = ScanListTextDetailed(data, size, list);
    Check(r.offset <= size);
    if (r.status == ListScanStatus::Complete)
        Check(HasListEndMarker(data, size));
    size_t lineEnds = 0;
    for (size_t i = 0; i < size; ++i)
        lineEnds += data[i] == '\n';
    // An entry needs a line of its own, and n line feeds divide the text into at most n + 1 lines.
    Check(list.size() <= lineEnds + 1);
    for (const UpdateListEntry& e : list) {
        // Termination is checked with a bounded search first, because the checks after it read
        // both fields as C strings.
        Check(Terminated(e.fileName, kListFileNameSize));
        Check(Terminated(e.md5, kListDigestSize));
        Check(e.fileName[0] != '\0');
        Check(IsSafeListName(e.fileName));
        Check(std::strpbrk(e.fileName, ",\r\n") == nullptr);
        Check(std::strpbrk(e.md5, ",\r\n") == nullptr);
    }

    // Names are compared as Windows would, without case and with either separator: "A/b" and
    // "a\B.tmp" fold to "a\b" and "a\b.tmp", and that pair fails the check.
    std::set<std::string> folded;
    for (const UpdateListEntry& e : list) {
        std::string f = Lower(e.fileName);
        for (char& c : f)
            if (c == '/')
                c = '\\';
        folded.insert(f);
    }
    for (const std::string& f : folded)
        Check(folded.count(f + ".tmp") == 0);

    // The plain scan must agree with the detailed one on completeness and on the number of
    // entries.
    UpdateEntries again;
    Check(ScanListText(data, size, again) == (r.status == ListScanStatus::Complete));
    Check(again.size() == list.size());

    // The input has no terminator of its own, so the search for one is bounded by size; the copy
    // then supplies it for IsSafeListName.
    const std::string name(reinterpret_cast<const char*>(data),
                           strnlen(reinterpret_cast<const char*>(data), size));
    Check(IsSafeListName(name.c_str()) == ReferenceSafe(name));
    return 0;
}
