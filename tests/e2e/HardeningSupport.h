// Pieces of the hardening tests: a folder's exact contents (never followed through a
// link), a temporary folder of the test's own for the code under test, and links planted
// where an update would write.
#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>

namespace harden {

// Every entry below a folder: files with their bytes, folders as "<dir>", links (reparse
// points, never entered) as "<link>". Names relative, with backslashes.
using Snapshot = std::map<std::string, std::string>;
Snapshot Take(const std::string& dir);
// {"added x", "changed y", "removed z"} between two snapshots; empty when equal.
using Changes = std::set<std::string>;
Changes Differences(const Snapshot& before, const Snapshot& after);

// Points TMP and TEMP, and so GetTempPathA, at `dir` for as long as it lives.
class TempFolderOverride {
  public:
    explicit TempFolderOverride(const std::string& dir);
    ~TempFolderOverride();
    TempFolderOverride(const TempFolderOverride&) = delete;
    TempFolderOverride& operator=(const TempFolderOverride&) = delete;

  private:
    std::string tmp_, temp_;
    bool hadTmp_ = false, hadTemp_ = false;
};

enum class LinkKind { Folder, File };
// A symbolic link at `link` to `target` (Windows paths). Windows' own call first; Wine
// answers it without making a link, so there the host system's ln makes it. False when
// neither made one.
bool MakeSymbolicLink(const std::string& link, const std::string& target, LinkKind kind);
bool IsReparsePoint(const std::string& path);
// Removes a tree without ever entering or following a link: links are removed themselves
// (under Wine by the host system's rm: Wine's own delete removes a link's target).
void RemoveTreeNoFollow(const std::string& dir);

// Holds a folder's update lock on a thread of its own (a mutex belongs to a thread), as a
// first host does, until told to release it or to end without releasing, as a killed host
// does.
class LockHolder {
  public:
    enum class End { Release, Abandon };
    explicit LockHolder(const std::string& dir);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool Held() const { return held_; }
    void Stop(End how);

  private:
    std::thread thread_;
    std::atomic<bool> taken_{false}, held_{false};
    std::atomic<int> end_{0};
};

bool UnderWine();

} // namespace harden
