// The text values of a Windows binary's version resource, read from the file's bytes alone,
// so that the Linux tool can tell what a library is.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

enum class PeVersionResult {
    Ok,
    NotPe,     // no PE header where the DOS header points
    NoVersion, // a PE file without a version resource
    Damaged,   // a table or block that runs past its end or the file's
};

// The StringFileInfo values of the first string table (names and values as ASCII; anything
// else becomes '?').
PeVersionResult ReadPeVersionStrings(std::string_view file,
                                     std::map<std::string, std::string>& values);
