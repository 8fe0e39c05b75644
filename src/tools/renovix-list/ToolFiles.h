// The list tool's file system side: the walk of a release folder, where its output may go,
// and writing files so that a reader sees the old one or the whole new one. Every failure
// names the path the user gave and the system's reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "ToolStatus.h"

// "path: reason", the system's words for `ec`.
std::string PathAndReason(const std::filesystem::path& path, const std::error_code& ec);
// The last system error (errno) as an error code.
std::error_code LastSystemError();

// A small file's bytes, at most `max` of them (a longer file is an error, EFBIG).
std::error_code ReadSmallFile(const std::filesystem::path& path, size_t max, std::string& bytes);

// The names in one folder (full paths), any order; an error ends the listing. The walk
// takes one of these so that tests can make a folder fail or change while it is walked.
using FolderLister = std::function<std::error_code(const std::filesystem::path&,
                                                   std::vector<std::filesystem::path>&)>;
std::error_code ListFolder(const std::filesystem::path& folder,
                           std::vector<std::filesystem::path>& entries);

struct WalkedFile {
    std::vector<std::string> components; // below the root
    std::filesystem::path path;
    uintmax_t size = 0;
};
struct WalkRefusal {
    std::vector<std::string> components;
    std::string reason;
};

// Every file below `root`: regular files (through a link too), each folder entered once.
// Links to folders and special files are refused, not entered. Any error of the file
// system fails the walk with the path and the reason: nothing is ever skipped.
ToolStatus WalkReleaseFolder(const std::filesystem::path& root, const FolderLister& lister,
                             std::vector<WalkedFile>& files, std::vector<WalkRefusal>& refused);

// Where a file the tool writes goes: `given` itself, or with a link the file it points to
// (a link is followed, never replaced). Refuses a folder, a device, a pipe or a socket, and
// a link that leads nowhere.
ToolStatus ResolveOutputPath(const std::string& given, std::filesystem::path& target, bool& exists);

// A new file beside `target`, written whole and flushed to the disk; removed again unless
// Keep() is called. Its name is the target's plus ".tmp-" and 12 hex digits.
class StagedFile {
  public:
    StagedFile() = default;
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    ToolStatus Write(const std::filesystem::path& target, const std::string& shownTarget,
                     const std::vector<unsigned char>& bytes);
    // Renames it over its target.
    ToolStatus Place();
    const std::filesystem::path& Path() const { return temp_; }

  private:
    std::filesystem::path target_;
    std::string shown_;
    std::filesystem::path temp_;
    bool placed_ = true; // nothing to remove
};

// True for a name the tool's StagedFile may leave behind: NAME.tmp-<12 hex digits>.
bool IsStagedFileName(const std::string& name);
