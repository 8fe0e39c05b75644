// What names the list tool may put into a list: everything the library reads back as the
// same file on a player's machine. No file system access here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The library takes any listed name that begins with this (ASCII letters in any case) for
// a new copy of itself.
inline constexpr std::string_view kLibraryFileName = "renovix.dll";
// The list file itself, beside the library.
inline constexpr std::string_view kListFileName = "KVR.S";

inline char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringAsciiCase(std::string_view s, std::string_view prefix);
std::string FoldAsciiCase(std::string_view s);

// True when the library would take `listedName` for a new copy of itself.
bool IsLibraryCopyName(std::string_view listedName);

// The listed name of a file whose path below the release folder has these components
// (bytes as the file system gives them, UTF-8 on Windows): joined with backslashes.
std::string ListedName(const std::vector<std::string>& components);

// Empty when the file may be listed; otherwise why not, as a short sentence.
std::string RefusalReason(const std::vector<std::string>& components);

// Bytes that would break a terminal or a message shown as \xHH.
std::string Printable(std::string_view name);
