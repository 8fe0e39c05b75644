#include "PathSplit.h"

bool SplitFilePath(std::string_view path, LeadBytePredicate isLeadByte, const PathCapacity& cap,
                   PathParts& out) {
    if (!isLeadByte)
        isLeadByte = NoLeadBytes;
    size_t driveEnd = 0;
    if (path.size() >= 2 && path[1] == ':' && !isLeadByte(static_cast<unsigned char>(path[0])))
        driveEnd = 2;

    size_t dirEnd = driveEnd; // one past the last separator
    size_t lastDot = std::string_view::npos;
    for (size_t i = driveEnd; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (isLeadByte(c)) {
            ++i; // the trail byte is part of the character
            continue;
        }
        if (c == '\\' || c == '/') {
            dirEnd = i + 1;
            lastDot = std::string_view::npos;
        } else if (c == '.') {
            lastDot = i;
        }
    }
    if (dirEnd > path.size())
        dirEnd = path.size();
    const size_t nameEnd = lastDot == std::string_view::npos ? path.size() : lastDot;

    const std::string_view drive = path.substr(0, driveEnd);
    const std::string_view dir = path.substr(driveEnd, dirEnd - driveEnd);
    const std::string_view name = path.substr(dirEnd, nameEnd - dirEnd);
    const std::string_view ext = path.substr(nameEnd);
    if (drive.size() > cap.drive || dir.size() > cap.dir || name.size() > cap.name ||
        ext.size() > cap.ext)
        return false;
    out.drive.assign(drive);
    out.dir.assign(dir);
    out.name.assign(name);
    out.ext.assign(ext);
    return true;
}
