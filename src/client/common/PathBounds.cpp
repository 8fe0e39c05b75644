// Where the parts of a path end, without allocating: what the attach needs under the loader
// lock. The half that makes strings of them is SplitFilePath.cpp.
#include "PathSplit.h"

namespace {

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
        if (isLeadByte(c)) {
            ++i; // the trail byte is part of the character
            continue;
        }
        if (c == '\\' || c == '/') {
            b.dirEnd = i + 1;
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

bool FindPathBounds(std::string_view path, LeadBytePredicate isLeadByte, const PathCapacity& cap,
                    PathBounds& out) {
    out = FindBounds(path, isLeadByte);
    return Fits(out, path.size(), cap);
}

size_t DirectoryPrefixLength(std::string_view path, LeadBytePredicate isLeadByte,
                             const PathCapacity& cap) {
    PathBounds b;
    return FindPathBounds(path, isLeadByte, cap, b) ? b.dirEnd : 0;
}
