// Splits a file path (or a URL treated as one) into drive, directory, file name and
// extension, the way the library's attach and its file fetch need it. No <windows.h>:
// the caller passes the ANSI code page's lead-byte test.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

using LeadBytePredicate = bool (*)(unsigned char);

struct PathCapacity {
    size_t drive;
    size_t dir;
    size_t name;
    size_t ext;
};

// Capacities in characters, terminator not counted.
inline constexpr PathCapacity kModulePathCapacity{2, 255, 255, 255};
inline constexpr PathCapacity kUrlPathCapacity{255, 255, 255, 255};

struct PathParts {
    std::string drive; // "C:" when the second character is a colon
    std::string dir;   // up to and including the last '\\' or '/'
    std::string name;  // the rest, without the extension
    std::string ext;   // from the last '.' of the rest on
};

// Where the drive, directory, name and extension of a path end.
struct PathBounds {
    size_t driveEnd = 0;
    size_t dirEnd = 0; // one past the last separator
    size_t nameEnd = 0;
};

// False when a part does not fit `cap`. Allocates nothing.
bool FindPathBounds(std::string_view path, LeadBytePredicate isLeadByte, const PathCapacity& cap,
                    PathBounds& out);

// False when a part does not fit its capacity; `out` is then unspecified.
// A byte that follows a lead byte is never taken for a separator or a full stop.
bool SplitFilePath(std::string_view path, LeadBytePredicate isLeadByte, const PathCapacity& cap,
                   PathParts& out);

// The length of the drive and directory of `path` (what SplitFilePath gives as drive
// followed by dir), or 0 when a part does not fit `cap`. Allocates nothing.
size_t DirectoryPrefixLength(std::string_view path, LeadBytePredicate isLeadByte,
                             const PathCapacity& cap);

// A lead-byte test for single-byte code pages.
inline bool NoLeadBytes(unsigned char) {
    return false;
}
