/*
 * Finds the files of a release folder, reads small files whole, settles where output goes, and
 * replaces a file only once its new content is complete. The walk gets its folder listing from a
 * function passed in and sorts what it meets into regular files and refused entries, while a
 * system error ends it. Output is staged: StagedFile::Write fills a temporary beside the target,
 * Place then renames it over the target, and the destructor removes a temporary that was never
 * placed. IsStagedFileName recognises such temporaries by the constants that Write builds their
 * names from.
 */
#include "ToolFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "SystemRandom.h"
#include "base/ReleaseCrypto.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kStagedSuffixBytes = 6;
constexpr std::string_view kStagedInfix = ".tmp-";

ToolStatus InputFailure(std::string message) {
    return Failure(ListToolExit::Input, std::move(message));
}

// Works on a copy, so that sibling entries all start from the same parent components. The root's
// own name is not included: a/b.txt under the root becomes {"a", "b.txt"}.
std::vector<std::string> Below(const std::vector<std::string>& parent, const fs::path& entry) {
    std::vector<std::string> c = parent;
    c.push_back(entry.filename().u8string());
    return c;
}

// Goes depth first and appends to `files` and `refused`. A refused entry does not stop the walk,
// so one run collects them all; after a failure both lists hold only what was met until then.
ToolStatus WalkFolder(const fs::path& folder, const std::vector<std::string>& components,
                      const FolderLister& lister, std::vector<WalkedFile>& files,
                      std::vector<WalkRefusal>& refused) {
    std::vector<fs::path> entries;
    if (const std::error_code ec = lister(folder, entries))
        return InputFailure("cannot list the folder " + PathAndReason(folder, ec));
    // A fixed order, so that a fault shows the same way at every run.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& p : entries) {
        std::error_code ec;
        // The entry's own type is kept apart from the type behind a link, because a link to a file
        // is taken while a link to a folder is refused.
        const fs::file_status own = fs::symlink_status(p, ec);
        if (ec)
            return InputFailure("cannot look at " + PathAndReason(p, ec));
        fs::file_status seen = own;
        if (fs::is_symlink(own)) {
            seen = fs::status(p, ec);
            if (ec)
                return InputFailure("cannot follow the link " + PathAndReason(p, ec));
        }
        const std::vector<std::string> name = Below(components, p);
        if (fs::is_directory(seen)) {
            // Tested before the recursion: a link that points back up the tree would otherwise
            // lead the walk through the same folders again.
            if (fs::is_symlink(own))
                refused.push_back({name, "a link to a folder, which pack does not follow"});
            else
                RETURN_IF_FAILED(WalkFolder(p, name, lister, files, refused));
            continue;
        }
        if (!fs::is_regular_file(seen)) {
            refused.push_back({name, "not a regular file"});
            continue;
        }
        // For a link this is the size of the file it points to, in line with `seen`.
        const uintmax_t size = fs::file_size(p, ec);
        if (ec)
            return InputFailure("cannot read the size of " + PathAndReason(p, ec));
        files.push_back({name, p, size});
    }
    return ToolStatus{};
}

} // namespace

std::string PathAndReason(const fs::path& path, const std::error_code& ec) {
    return path.u8string() + ": " + ec.message();
}

// Must be called before any other call that can change errno.
std::error_code LastSystemError() {
    return std::error_code(errno, std::generic_category());
}

// A file of exactly `max` bytes is accepted. On an error `bytes` may hold the part read so far, so
// the result has to be checked first.
std::error_code ReadSmallFile(const fs::path& path, size_t max, std::string& bytes) {
#ifdef _WIN32
    std::FILE* f = _wfopen(path.wstring().c_str(), L"rb");
#else
    std::FILE* f = std::fopen(path.c_str(), "rb");
#endif
    if (f == nullptr)
        return LastSystemError();
    bytes.clear();
    std::error_code ec;
    char chunk[4096];
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof(chunk), f);
        // Tested before appending, so `bytes` never grows past `max`: with max 5000 and a
        // 6000-byte file, the second chunk makes 4096 + 1904 = 6000, and the read stops with 4096
        // bytes held.
        if (bytes.size() + got > max) {
            ec = std::make_error_code(std::errc::file_too_large);
            break;
        }
        bytes.append(chunk, got);
        // A short fread means either the end of the file or a read error; only ferror tells them
        // apart.
        if (got < sizeof(chunk)) {
            if (std::ferror(f))
                ec = LastSystemError();
            break;
        }
    }
    std::fclose(f);
    return ec;
}

// Appends to `entries` without clearing it; after an error it may hold part of the folder.
std::error_code ListFolder(const fs::path& folder, std::vector<fs::path>& entries) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // An error turns the iterator into the end: it is looked at after every step, never
    // left for the loop's condition to swallow.
    while (!ec && it != fs::directory_iterator()) {
        entries.push_back(it->path());
        it.increment(ec);
    }
    return ec;
}

ToolStatus WalkReleaseFolder(const fs::path& root, const FolderLister& lister,
                             std::vector<WalkedFile>& files, std::vector<WalkRefusal>& refused) {
    std::error_code ec;
    // Follows links, so the root itself may be a link to a folder, unlike the folders below it.
    const fs::file_status s = fs::status(root, ec);
    if (s.type() == fs::file_type::not_found)
        return InputFailure("the release folder " + root.u8string() + " does not exist");
    if (ec)
        return InputFailure("cannot look at the release folder " + PathAndReason(root, ec));
    if (!fs::is_directory(s))
        return InputFailure("the release folder " + root.u8string() + " is not a folder");
    return WalkFolder(root, {}, lister, files, refused);
}

// On success `target` is the path to write and `exists` tells whether a regular file is already
// there. A missing path is a success too, with `target` as given.
ToolStatus ResolveOutputPath(const std::string& given, fs::path& target, bool& exists) {
    const fs::path p(given);
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(p, ec);
    exists = false;
    target = p;
    // The type is looked at before `ec`, since a missing path can set `ec` as well and is no
    // failure here.
    if (own.type() == fs::file_type::not_found)
        return ToolStatus{};
    if (ec)
        return InputFailure("cannot look at " + PathAndReason(p, ec));
    fs::file_status seen = own;
    if (fs::is_symlink(own)) {
        seen = fs::status(p, ec);
        if (seen.type() == fs::file_type::not_found)
            return InputFailure(given +
                                " is a link to nothing; the tool writes through a link to a "
                                "file and never replaces the link");
        if (ec)
            return InputFailure("cannot follow the link " + PathAndReason(p, ec));
    }
    std::string kind;
    switch (seen.type()) {
    case fs::file_type::regular:
        break;
    case fs::file_type::directory:
        kind = "a folder";
        break;
    case fs::file_type::block:
    case fs::file_type::character:
        kind = "a device";
        break;
    case fs::file_type::fifo:
        kind = "a pipe";
        break;
    case fs::file_type::socket:
        kind = "a socket";
        break;
    default:
        kind = "not a regular file";
        break;
    }
    if (!kind.empty())
        return Failure(ListToolExit::Usage, given + " is " + kind +
                                                "; -o writes only regular files (-o - writes the "
                                                "list to standard output)");
    if (fs::is_symlink(own)) {
        // The link is resolved to the real file, because a rename onto the link's own path would
        // replace the link and leave the file behind it untouched.
        target = fs::canonical(p, ec);
        if (ec)
            return InputFailure("cannot follow the link " + PathAndReason(p, ec));
    }
    exists = true;
    return ToolStatus{};
}

StagedFile::~StagedFile() {
    if (!placed_) {
        std::error_code ignored;
        fs::remove(temp_, ignored);
    }
}

// Leaves the target itself untouched; only a later Place changes it. `shownTarget` is the name
// used in messages.
ToolStatus StagedFile::Write(const fs::path& target, const std::string& shownTarget,
                             const std::vector<unsigned char>& bytes) {
    unsigned char suffix[kStagedSuffixBytes];
    if (!SystemRandomBytes(suffix, sizeof(suffix)))
        return InputFailure("the system's random source failed");
    const std::string tail = std::string(kStagedInfix) + LowerHex(suffix, sizeof(suffix));
    target_ = target;
    shown_ = shownTarget;
    // The temporary lies in the target's own folder, which keeps the later rename within one
    // folder. For "list" the name is "list.tmp-" and 12 hex digits.
    temp_ = target;
    temp_ += tail;
    const std::string shownTemp = shownTarget + tail;
#ifdef _WIN32
    const int fd = _wopen(temp_.wstring().c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                          _S_IREAD | _S_IWRITE);
#else
    // O_EXCL makes the open fail if the name is already taken, so an existing file is never
    // overwritten.
    const int fd = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
    if (fd < 0)
        return InputFailure("cannot write " + PathAndReason(shownTemp, LastSystemError()));
    // Set only once the open has created the file: from here on the destructor removes the
    // temporary, and a name that was already taken is not marked for removal by this call.
    placed_ = false;
    std::error_code failed;
    for (size_t done = 0; !failed && done < bytes.size();) {
#ifdef _WIN32
        const int n = _write(fd, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
#else
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
#endif
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing counts as a full disk; otherwise the loop could go round
        // forever without progress.
        if (n <= 0)
            failed =
                n < 0 ? LastSystemError() : std::make_error_code(std::errc::no_space_on_device);
        else
            done += static_cast<size_t>(n);
    }
#ifdef _WIN32
    if (!failed && _commit(fd) != 0)
        failed = LastSystemError();
    if (_close(fd) != 0 && !failed)
        failed = LastSystemError();
#else
    // Flushed before the close, so that a late disk error shows up here, while the old target is
    // still in place.
    if (!failed && fsync(fd) != 0)
        failed = LastSystemError();
    // The descriptor is closed even after a failure, but an earlier error is kept as the reason.
    if (close(fd) != 0 && !failed)
        failed = LastSystemError();
#endif
    if (failed)
        return InputFailure("cannot write " + PathAndReason(shownTemp, failed));
    return ToolStatus{};
}

// Call only after Write has succeeded. If the rename fails, `placed_` stays false and the
// destructor still removes the temporary.
ToolStatus StagedFile::Place() {
    std::error_code ec;
    fs::rename(temp_, target_, ec);
    if (ec)
        return InputFailure("cannot replace " + PathAndReason(shown_, ec));
    placed_ = true;
    return ToolStatus{};
}

// Looks at the name alone, not at the file. In "list.tmp-0123456789ab" the tail is 5 + 12 = 17 of
// 21 characters, so the infix must start at index 4.
bool IsStagedFileName(const std::string& name) {
    const size_t hexDigits = 2 * kStagedSuffixBytes;
    const size_t tail = kStagedInfix.size() + hexDigits;
    // `<=` also turns down a name that is nothing but the tail, and it keeps the subtraction after
    // it from wrapping around.
    if (name.size() <= tail ||
        name.compare(name.size() - tail, kStagedInfix.size(), kStagedInfix) != 0)
        return false;
    return std::all_of(name.end() - static_cast<std::ptrdiff_t>(hexDigits), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}
