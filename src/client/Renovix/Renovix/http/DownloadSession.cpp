/*
 * Tells whether a new download may start, by comparing its target and temporary names, with ASCII
 * case folded, to those of recent downloads.
 */
#include "http/DownloadSession.h"

#include <string_view>

#include "base/Ascii.h"
#include "base/TempName.h"

namespace {

bool IsTempOf(std::string_view name, std::string_view target) {
    return name.size() == target.size() + kDownloadTempSuffix.size() &&
           name.substr(0, target.size()) == target &&
           name.substr(target.size()) == kDownloadTempSuffix;
}

} // namespace

bool DownloadSession::AwaitTarget(const std::string& target) {
    const std::string key = FoldAsciiCase(target);
    bool clash = false;
    for (const std::string& r : recent_)
        clash = clash || r == key || IsTempOf(r, key) || IsTempOf(key, r);
    if (recent_.size() >= kMaxPendingFiles)
        recent_.pop_front();
    recent_.push_back(key);
    // Without a clash this returns true at once; with one, WaitPlaced's result is the answer.
    return !clash || placements.WaitPlaced();
}
