/*
 * Splits a path into drive, directory, name and extension by finding three end offsets in one
 * forward scan. Both public functions take the offsets from FindBounds and let Fits hold each part
 * against its capacity before they give a result.
 */
#include "PathSplit.h"

namespace {

// Where the drive, directory, name and extension of `path` end.
struct PathBounds {
    size_t driveEnd = 0;
    size_t dirEnd = 0; // one past the last separator
    size_t nameEnd = 0;
};

// For "C:\a.b\c.txt" the ends are 2, 7 and 8, so the extension is ".txt" with its dot.
PathBounds FindBounds(std::string_view path, LeadBytePredicate isLeadByte) {
    if (!isLeadByte)
        isLeadByte = NoLeadBytes;
    PathBounds b;
    if (path.size() >= 2 && path[1] == ':' && !isLeadByte(static_cast<unsigned char>(path[0])))
        b.driveEnd = 2;
    b.dirEnd = b.driveEnd;
    size_t lastDot = std::string_view::npos;
    for (size_t i = b.driveEnd; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        // In some code pages a trail byte can equal a backslash, so it must not be tested as a
        // separator.
        if (isLeadByte(c)) {
            ++i; // the trail byte is part of the character
            continue;
        }
        if (c == '\\' || c == '/') {
            b.dirEnd = i + 1;
            // A dot before a separator belongs to a directory, not to the extension.
            lastDot = std::string_view::npos;
        } else if (c == '.') {
            lastDot = i;
        }
    }
    if (b.dirEnd > path.size())
        b.dirEnd = path.size();
    b.nameEnd = lastDot == std::string_view::npos ? path.size() : lastDot;
    return b;
}

bool Fits(const PathBounds& b, size_t size, const PathCapacity& cap) {
    return b.driveEnd <= cap.drive && b.dirEnd - b.driveEnd <= cap.dir &&
           b.nameEnd - b.dirEnd <= cap.name && size - b.nameEnd <= cap.ext;
}

} // namespace

bool SplitFilePath(std::string_view path, LeadBytePredicate isLeadByte, const PathCapacity& cap,
                   PathParts& out) {
    const PathBounds b = FindBounds(path, isLeadByte);
    // Checked before the first assignment, so a refused path leaves `out` untouched.
    if (!Fits(b, path.size(), cap))
        return false;
    out.drive.assign(path.substr(0, b.driveEnd));
    out.dir.assign(path.substr(b.driveEnd, b.dirEnd - b.driveEnd));
    out.name.assign(path.substr(b.dirEnd, b.nameEnd - b.dirEnd));
    out.ext.assign(path.substr(b.nameEnd));
    return true;
}

size_t DirectoryPrefixLength(std::string_view path, LeadBytePredicate isLeadByte,
                             const PathCapacity& cap) {
    const PathBounds b = FindBounds(path, isLeadByte);
    // Zero means either no drive and directory or a part over its capacity.
    return Fits(b, path.size(), cap) ? b.dirEnd : 0;
}
