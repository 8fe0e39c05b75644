/*
 * Keeps unfinished downloads on disk as pairs of files, bytes and record, under a key made from
 * the digest. Public calls that work on files take mutex_; the private helpers take no lock and
 * rely on that. A record's temp field tells where the bytes are: Note and Claim set it to the
 * download's path, and Keep clears it once the bytes are in the store. Claim and Peek look in the
 * store first and at that path second.
 */
#include "http/PartialStore.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "ScopedHandle.h"
#include "base/Ascii.h"

namespace {

struct PlainFileInfo {
    int64_t size = 0;
    uint64_t written = 0; // last write time
};

// A regular file of one name only: no folder, no junction or link, no second hard link
// (whatever is written to it then lands nowhere else).
bool PlainFile(const std::string& path, PlainFileInfo* info = nullptr) {
    // Opened for its attributes only and shared fully, so a file in use can be looked at. With
    // FILE_FLAG_OPEN_REPARSE_POINT a link is examined itself, not its target.
    const ScopedHandle file(CreateFileA(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION data{};
    if (!file || !GetFileInformationByHandle(file.get(), &data))
        return false;
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        data.nNumberOfLinks != 1)
        return false;
    if (info != nullptr) {
        info->size = static_cast<int64_t>((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
        info->written = (uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                        data.ftLastWriteTime.dwLowDateTime;
    }
    return true;
}

// The store's folder, made when missing; never one that is a junction or a link.
bool EnsureFolder(const std::string& folder) {
    if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    // ERROR_ALREADY_EXISTS also comes when a plain file has the name, so what is there is looked
    // at either way.
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A folder's listing, closed on every way out.
class FolderListing {
  public:
    explicit FolderListing(const std::string& pattern)
        : find_(FindFirstFileA(pattern.c_str(), &found_)) {}
    ~FolderListing() {
        if (find_ != nullptr && find_ != INVALID_HANDLE_VALUE)
            FindClose(find_);
    }
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;
    // The next name, or null at the end.
    const char* Next() {
        if (find_ == nullptr || find_ == INVALID_HANDLE_VALUE)
            return nullptr;
        // The constructor has already fetched the first name, so the first call gives that one
        // without moving on. The pointer leads into found_, whose text changes with the next call.
        if (!first_ && !FindNextFileA(find_, &found_))
            return nullptr;
        first_ = false;
        return found_.cFileName;
    }

  private:
    // Must stay before find_: members are initialised in this order, and found_{} after
    // FindFirstFileA would wipe the first name.
    WIN32_FIND_DATAA found_{};
    HANDLE find_;
    bool first_ = true;
};

// Unlike EnsureFolder it creates nothing, so looking up or removing a partial does not make an
// empty folder.
bool FolderUsable(const std::string& folder) {
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

} // namespace

PartialStore::PartialStore(std::string gameFolder)
    : folder_(std::move(gameFolder) + std::string(kPartialStoreName) + "\\") {}

std::string PartialStore::DataPath(const std::string& key) const {
    return folder_ + key + std::string(kPartialDataSuffix);
}

std::string PartialStore::RecordPath(const std::string& key) const {
    return folder_ + key + std::string(kPartialRecordSuffix);
}

bool PartialStore::ReadRecord(const std::string& key, PartialRecord& record) const {
    const std::string path = RecordPath(key);
    PlainFileInfo info;
    if (!PlainFile(path, &info) || info.size > static_cast<int64_t>(kMaxPartialRecordSize))
        return false;
    const ScopedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        return false;
    char text[kMaxPartialRecordSize];
    DWORD got = 0;
    if (!ReadFile(file.get(), text, sizeof(text), &got, nullptr))
        return false;
    return ParsePartialRecord(std::string_view(text, got), record);
}

bool PartialStore::WriteRecord(const std::string& key, const PartialRecord& record) {
    const std::string text = FormatPartialRecord(record);
    if (text.empty() || !EnsureFolder(folder_))
        return false;
    const std::string path = RecordPath(key);
    // Always a new file: whatever had the name is removed, never written through.
    DeleteFileA(path.c_str());
    const ScopedHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    const bool ok =
        file &&
        WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
        written == text.size();
    if (!ok)
        DeleteFileA(path.c_str());
    return ok;
}

void PartialStore::Remove(const std::string& key) {
    DeleteFileA(DataPath(key).c_str());
    DeleteFileA(RecordPath(key).c_str());
}

bool PartialStore::Note(const char* md5, const std::string& tempPath, const PartialRecord& record) {
    Lock lock(mutex_);
    const std::string key = PartialKey(md5 != nullptr ? md5 : "");
    if (key.empty())
        return false;
    PartialRecord noted = record;
    noted.temp = tempPath;
    DeleteFileA(DataPath(key).c_str()); // the download writes the bytes anew
    return WriteRecord(key, noted);
}

// `record` and `have` are set only on success. With a length of 1000, a file of 400 bytes gives
// 400 and a full one 999.
bool PartialStore::Claim(const char* md5, const std::string& tempPath, PartialRecord& record,
                         int64_t& have) {
    Lock lock(mutex_);
    const std::string key = PartialKey(md5 != nullptr ? md5 : "");
    if (key.empty() || !FolderUsable(folder_))
        return false;
    PartialRecord r;
    if (!ReadRecord(key, r)) {
        Remove(key);
        return false;
    }
    PlainFileInfo info;
    const std::string data = DataPath(key);
    bool inStore = PlainFile(data, &info);
    // Bytes outside the store count only at the path this download will write to, compared without
    // case as Windows names are. The store goes first because Keep moves the bytes before it
    // rewrites the record: a host killed in between leaves a record that still names the temp
    // path.
    if (!inStore && !(r.temp.size() == tempPath.size() &&
                      EqualsIgnoringAsciiCase(r.temp, tempPath) && PlainFile(tempPath, &info))) {
        Remove(key);
        return false;
    }
    if (info.size <= 0 ||
        (inStore && !MoveFileExA(data.c_str(), tempPath.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))) {
        Remove(key);
        return false;
    }
    // All of it may have come before the host went: the last byte is asked for again, so
    // that the server still confirms the validator.
    have = std::min(info.size, r.length - 1);
    // The record now names the temp path, so a host killed during this download leaves bytes that
    // the next Claim can find. A failed write is let pass: the bytes are already in place for this
    // download.
    r.temp = tempPath;
    WriteRecord(key, r);
    record = std::move(r);
    return true;
}

bool PartialStore::Keep(const char* md5, const std::string& tempPath, const PartialRecord& record) {
    Lock lock(mutex_);
    const std::string key = PartialKey(md5 != nullptr ? md5 : "");
    if (key.empty() || !EnsureFolder(folder_))
        return false;
    // Without MOVEFILE_COPY_ALLOWED a move across volumes fails, so the temporary file has to be
    // on the store's volume.
    if (!MoveFileExA(tempPath.c_str(), DataPath(key).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileA(RecordPath(key).c_str());
        return false;
    }
    PartialRecord kept = record;
    kept.temp.clear();
    // False here differs from a failed move: the bytes have left `tempPath` and are removed too,
    // since without a record they could not be resumed.
    if (!WriteRecord(key, kept)) {
        Remove(key);
        return false;
    }
    Trim(key);
    return true;
}

void PartialStore::Forget(const char* md5) {
    Lock lock(mutex_);
    const std::string key = PartialKey(md5 != nullptr ? md5 : "");
    if (!key.empty() && FolderUsable(folder_)) {
        Remove(key);
        RemoveDirectoryA(folder_.c_str()); // only when nothing else is kept
    }
}

// Removes nothing, even when the partial is unfit. The lock ends with the call, so the path holds
// only until another call moves or removes the file.
bool PartialStore::Peek(const char* md5, std::string& path, int64_t& have,
                        PartialRecord& record) const {
    Lock lock(mutex_);
    const std::string key = PartialKey(md5 != nullptr ? md5 : "");
    PartialRecord r;
    if (key.empty() || !FolderUsable(folder_) || !ReadRecord(key, r))
        return false;
    PlainFileInfo info;
    std::string at = DataPath(key);
    if (!PlainFile(at, &info)) {
        at = r.temp;
        if (at.empty() || !PlainFile(at, &info))
            return false;
    }
    if (info.size <= 0)
        return false;
    path = std::move(at);
    // The full length is allowed here, where Claim stops one byte short: no server is asked for
    // the rest.
    have = std::min(info.size, r.length);
    record = std::move(r);
    return true;
}

// Keep calls this with the mutex held. The oldest partials go until both bounds hold; the one
// under `keep` is counted but never removed, even if it alone exceeds the size bound. Only data
// files are listed, so a record whose bytes are still at a temp path is left alone.
void PartialStore::Trim(const std::string& keep) {
    struct Stored {
        std::string key;
        PlainFileInfo info;
    };
    std::vector<Stored> others;
    int64_t total = 0;
    PlainFileInfo kept;
    if (PlainFile(DataPath(keep), &kept))
        total = kept.size;
    FolderListing listing(folder_ + "*" + std::string(kPartialDataSuffix));
    for (const char* name = listing.Next(); name != nullptr; name = listing.Next()) {
        std::string key;
        if (!IsPartialStoreFileName(name, &key) || key == keep)
            continue;
        Stored s{key, {}};
        if (PlainFile(DataPath(key), &s.info)) {
            total += s.info.size;
            others.push_back(std::move(s));
        }
    }
    std::sort(others.begin(), others.end(),
              [](const Stored& a, const Stored& b) { return a.info.written < b.info.written; });
    // The 1 is the partial just kept: with 9 others and a bound of 8 files, the count starts at 10
    // and the two oldest go.
    size_t count = others.size() + 1;
    for (const Stored& s : others) {
        if (count <= static_cast<size_t>(kMaxStoredPartials) && total <= kMaxPartialStoreBytes)
            break;
        Remove(s.key);
        total -= s.info.size;
        --count;
    }
}

void PartialStore::RemoveAll() {
    Lock lock(mutex_);
    if (!FolderUsable(folder_))
        return;
    // Names are collected first so that the folder does not change while it is being listed.
    std::vector<std::string> names;
    FolderListing listing(folder_ + "*");
    for (const char* name = listing.Next(); name != nullptr; name = listing.Next()) {
        if (IsPartialStoreFileName(name, nullptr))
            names.emplace_back(name);
    }
    for (const std::string& name : names)
        DeleteFileA((folder_ + name).c_str());
    RemoveDirectoryA(folder_.c_str());
}
