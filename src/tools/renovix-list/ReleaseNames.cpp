/*
 * Decides which file names may go into a list, and turns names into the forms used in lists, in
 * messages and on disk. ListedName joins the parts of a path with backslashes, RefusalReason tests
 * the joined name along with its parts, and ListedFilePath leads back from a listed name to a path
 * on this system. Printable and QuotedName make names fit for messages. The functions share no
 * state and do not touch the file system.
 */
#include "ReleaseNames.h"

#include <algorithm>
#include <cstdio>

namespace {

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

std::string Hex(unsigned char c) {
    char text[8];
    std::snprintf(text, sizeof(text), "0x%02X", c);
    return text;
}

// Characters that change what the file's download URL asks for in a library that sends
// names as they stand (every one before names were encoded): the fragment, and an escape
// the server would decode into another name.
constexpr std::string_view kUrlSpecial = "#%";

} // namespace

// The parts "data", "maps" and "a.pak" give data\maps\a.pak; a single part comes back unchanged,
// and no parts give an empty name.
std::string ListedName(const std::vector<std::string>& components) {
    std::string name;
    for (const std::string& c : components) {
        if (!name.empty())
            name += '\\';
        name += c;
    }
    return name;
}

// The first rule that a name breaks gives the reason, so the order matters. Control characters go
// first, which also means that no NUL is left to cut the name short when it is passed on as a C
// string.
std::string RefusalReason(const std::vector<std::string>& components) {
    const std::string name = ListedName(components);
    for (const unsigned char c : name) {
        if (c == '\r' || c == '\n')
            return "holds the control character " + Hex(c) + ", which breaks the list's lines";
        if (IsControl(c))
            return "holds the control character " + Hex(c) +
                   (c < 0x20 ? ", which Windows does not allow in file names"
                             : ", which most programs do not show");
    }
    for (const unsigned char c : name) {
        if (c >= 0x80)
            return "holds a non-ASCII character; the library reads names in the player's ANSI "
                   "code page, so only ASCII names are portable";
    }
    // The library's own check, so that pack never writes a list the library refuses.
    if (const ListNameProblem problem = CheckListName(name.c_str());
        problem != ListNameProblem::None)
        return ListNameProblemText(problem);
    // This has to look at the parts: in the joined name such a backslash looks just like a
    // separator, so the parts "a\b" and "a", "b" would both be listed as a\b.
    for (const std::string& component : components) {
        if (component.find('\\') != std::string::npos)
            return "holds a backslash inside a file or folder name; the library takes it for a "
                   "folder separator";
    }
    if (name.find(',') != std::string::npos)
        return "holds a comma, which ends the name in the list";
    for (const char c : name) {
        if (kUrlSpecial.find(c) != std::string_view::npos)
            return std::string("holds '") + c +
                   "', which changes the file's download URL for libraries that send names as "
                   "they stand";
    }
    if (name.size() > kListNameMaxChars)
        return "is " + std::to_string(name.size()) + " bytes long; a listed name has at most " +
               std::to_string(kListNameMaxChars);
    if (HasShortNamePart(name))
        return "has a part shaped like a Windows short name (as GAMEDA~1.PAK), which may be "
               "another file's";
    // The library's own file is allowed under its exact name, letter case ignored, and only at the
    // top of the release folder.
    const bool isLibraryItself =
        components.size() == 1 && EqualsIgnoringAsciiCase(name, kLibraryFileName);
    if (IsLibraryCopyName(name) && !isLibraryItself)
        return "begins with \"renovix.dll\"; the library would take it for a new copy of itself";
    return std::string();
}

// The views borrow from `names`, and their order is kept, so the indexes in the result fit the
// caller's vector.
std::vector<std::pair<size_t, size_t>> TempTwins(const std::vector<std::string>& names) {
    return FindTempTwins(std::vector<std::string_view>(names.begin(), names.end()));
}

// Only control characters are replaced, so the escape character comes out as \x1B. Bytes from 0x80
// up pass unchanged, and a backslash is not doubled.
std::string Printable(std::string_view name) {
    std::string out;
    for (const char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (IsControl(c)) {
            char text[8];
            std::snprintf(text, sizeof(text), "\\x%02X", c);
            out += text;
        } else {
            out += ch;
        }
    }
    return out;
}

std::string QuotedName(std::string_view name) {
    // The limit counts the name's bytes before they are escaped, so the text shown can be longer:
    // 60 control characters take 240.
    if (name.size() > kQuotedNameMax)
        return "\"" + Printable(name.substr(0, kQuotedNameMax)) + "...\"";
    return "\"" + Printable(name) + "\"";
}

std::filesystem::path ListedFilePath(const std::filesystem::path& folder, const std::string& name) {
#ifdef _WIN32
    return folder / std::filesystem::path(name);
#else
    // Here a backslash is an ordinary character in a file name, so the name would otherwise be
    // looked up as one file in `folder`.
    std::string native = name;
    std::replace(native.begin(), native.end(), '\\', '/');
    return folder / std::filesystem::path(native);
#endif
}
