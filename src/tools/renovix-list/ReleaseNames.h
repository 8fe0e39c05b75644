// What names the list tool may put into a list: everything the library reads back as the
// same file on a player's machine, and how names are shown and found. No file system
// access here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Ascii.h"
#include "list/ListText.h"

// The listed name of a file whose path below the release folder has these components
// (bytes as the file system gives them, UTF-8 on Windows): joined with backslashes.
std::string ListedName(const std::vector<std::string>& components);

// Empty when the file may be listed; otherwise why not, as a short sentence.
std::string RefusalReason(const std::vector<std::string>& components);

// Pairs (i, j) of listed names where names[j] is names[i] plus ".tmp" (the library's rule,
// letter case ignored): the download of names[i] would write over names[j] first.
std::vector<std::pair<size_t, size_t>> TempTwins(const std::vector<std::string>& names);

// Bytes that would break a terminal or a message shown as \xHH.
std::string Printable(std::string_view name);

// A name for a message: quoted, printable, cut after kQuotedNameMax bytes.
inline constexpr size_t kQuotedNameMax = 60;
std::string QuotedName(std::string_view name);

// Where a listed name is found below `folder` on this system (backslashes separate).
std::filesystem::path ListedFilePath(const std::filesystem::path& folder, const std::string& name);
