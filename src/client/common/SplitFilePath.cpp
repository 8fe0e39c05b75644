// The allocating half of the path split, apart so that what needs no std::string links
// without it.
#include "PathSplit.h"

bool SplitFilePath(std::string_view path, LeadBytePredicate isLeadByte, const PathCapacity& cap,
                   PathParts& out) {
    PathBounds b;
    if (!FindPathBounds(path, isLeadByte, cap, b))
        return false;
    out.drive.assign(path.substr(0, b.driveEnd));
    out.dir.assign(path.substr(b.driveEnd, b.dirEnd - b.driveEnd));
    out.name.assign(path.substr(b.dirEnd, b.nameEnd - b.dirEnd));
    out.ext.assign(path.substr(b.nameEnd));
    return true;
}
