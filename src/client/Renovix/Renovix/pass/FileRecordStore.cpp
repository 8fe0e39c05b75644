// The folder listing that gives file indexes and change times came with Vista, which the
// library needs anyway (base/ThreadsWin32.cpp).
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600

#include "pass/FileRecordStore.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "ScopedHandle.h"
#include "base/Ascii.h"
#include "base/TempName.h"
#include "base/Trace.h"
#include "base/Tuning.h"

namespace {

uint64_t Ticks(const LARGE_INTEGER& t) {
    return static_cast<uint64_t>(t.QuadPart);
}

uint64_t Now() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

ScopedHandle OpenFolder(const std::string& path) {
    return ScopedHandle(CreateFileA(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

bool IdentifyFolder(HANDLE folder, FolderIdentity& id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(folder, &info))
        return false;
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

// The name of a listing entry as the list would spell it, ASCII letters folded; false for
// a name with anything outside ASCII (no listed name has it).
bool FoldedName(const FILE_ID_BOTH_DIR_INFO& entry, std::string& name) {
    const size_t chars = entry.FileNameLength / sizeof(WCHAR);
    name.resize(chars);
    for (size_t i = 0; i < chars; ++i) {
        const WCHAR c = entry.FileName[i];
        if (c == 0 || c >= 0x80)
            return false;
        name[i] = LowerAscii(static_cast<char>(c));
    }
    return true;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

size_t FolderLength(std::string_view name) {
    size_t cut = name.size();
    while (cut > 0 && !IsSeparator(name[cut - 1]))
        --cut;
    return cut;
}

char FolderKeyByte(char c) {
    return IsSeparator(c) ? '\\' : LowerAscii(c);
}

// Names by folder (either slash, ASCII case ignored), then by file name (case ignored).
int CompareFolders(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(FolderKeyByte(a[i]));
        const auto y = static_cast<unsigned char>(FolderKeyByte(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool FileNameBefore(std::string_view a, std::string_view b) {
    return CompareFolders(a, b) < 0; // no separator in either
}

std::string_view FileNameOf(const char* listed) {
    const std::string_view name(listed);
    return name.substr(FolderLength(name));
}

// The stamps of one folder's listed files: `group` holds their entries, by file name.
void StampFolder(const std::string& path, const UpdateEntries& entries, const size_t* group,
                 size_t count, std::vector<FileStamp>& stamps, std::vector<bool>& stamped) {
    const ScopedHandle folder = OpenFolder(path);
    FolderIdentity id;
    if (!folder || !IdentifyFolder(folder.get(), id))
        return;
    std::unique_ptr<unsigned char[]> buffer(
        new (std::nothrow) unsigned char[kFolderListingBufferSize]);
    if (!buffer)
        return;
    std::string name;
    const size_t* end = group + count;
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(folder.get(), kind, buffer.get(),
                                        static_cast<DWORD>(kFolderListingBufferSize))) {
        kind = FileIdBothDirectoryInfo;
        size_t offset = 0;
        for (;;) {
            const auto& entry =
                *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.get() + offset);
            const bool plainFile = (entry.FileAttributes &
                                    (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
            if (plainFile && FoldedName(entry, name)) {
                const size_t* at =
                    std::lower_bound(group, end, name, [&](size_t e, const std::string& n) {
                        return FileNameBefore(FileNameOf(entries[e].fileName), n);
                    });
                if (at != end && CompareFolders(FileNameOf(entries[*at].fileName), name) == 0) {
                    FileStamp& s = stamps[*at];
                    s.volume = id.volume;
                    s.fileIndex = Ticks(entry.FileId);
                    s.size = Ticks(entry.EndOfFile);
                    s.lastWrite = Ticks(entry.LastWriteTime);
                    s.change = Ticks(entry.ChangeTime);
                    stamped[*at] = true;
                }
            }
            if (entry.NextEntryOffset == 0 ||
                offset + entry.NextEntryOffset >=
                    kFolderListingBufferSize - sizeof(FILE_ID_BOTH_DIR_INFO))
                break;
            offset += entry.NextEntryOffset;
        }
    }
}

// The eligible entries' stamps, one listing per folder: the entries sorted by folder, then
// by file name, so that each folder's are side by side (and no name is copied).
void StampFolders(const std::string& moduleDirectory, const UpdateEntries& entries,
                  const std::vector<bool>& eligible, std::vector<FileStamp>& stamps,
                  std::vector<bool>& stamped) {
    std::vector<size_t> order;
    for (size_t i = 0; i < entries.size() && i < eligible.size(); ++i) {
        if (eligible[i])
            order.push_back(i);
    }
    const auto folderOf = [&](size_t e) {
        const std::string_view name(entries[e].fileName);
        return name.substr(0, FolderLength(name));
    };
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int folders = CompareFolders(folderOf(a), folderOf(b));
        return folders != 0 ? folders < 0
                            : FileNameBefore(FileNameOf(entries[a].fileName),
                                             FileNameOf(entries[b].fileName));
    });
    std::string path;
    for (size_t from = 0; from < order.size();) {
        size_t to = from + 1;
        while (to < order.size() && CompareFolders(folderOf(order[from]), folderOf(order[to])) == 0)
            ++to;
        path = moduleDirectory;
        for (const char c : folderOf(order[from]))
            path += FolderKeyByte(c);
        StampFolder(path, entries, order.data() + from, to - from, stamps, stamped);
        from = to;
    }
}

// The record read in pieces into `reader`; false when it cannot be, or is too long.
bool ReadInPieces(const std::string& path, FileRecordReader& reader) {
    const ScopedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER size;
    if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
        static_cast<uint64_t>(size.QuadPart) > kMaxFileRecordSize)
        return false;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kFileRecordReadSize]);
    if (!buffer)
        return false;
    for (uint64_t left = static_cast<uint64_t>(size.QuadPart); left > 0;) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<uint64_t>(left, kFileRecordReadSize));
        if (!ReadFile(file.get(), buffer.get(), want, &n, nullptr) || n == 0 ||
            !reader.Feed(std::string_view(buffer.get(), n)))
            return false;
        left -= n;
    }
    return true;
}

// Temporary file, flush, rename: a reader finds the old record or the new one, whole. The
// text goes out as `write` formats it, in pieces.
bool WriteInPieces(const std::string& path, FolderIdentity folder,
                   const std::function<void(FileRecordWriter&)>& write) {
    const std::string temp = path + std::string(kDownloadTempSuffix);
    // Never written through whatever has the name: it is removed and made anew.
    DeleteFileA(temp.c_str());
    {
        ScopedHandle file(CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return false;
        FileRecordWriter writer(folder, [&file](std::string_view piece) {
            while (!piece.empty()) {
                DWORD n = 0;
                if (!WriteFile(file.get(), piece.data(), static_cast<DWORD>(piece.size()), &n,
                               nullptr) ||
                    n == 0)
                    return false;
                piece.remove_prefix(n);
            }
            return true;
        });
        write(writer);
        std::string check;
        if (!writer.Finish(check) || !FlushFileBuffers(file.get()) || !file.reset()) {
            file.reset();
            DeleteFileA(temp.c_str());
            return false;
        }
    }
    if (!MoveFileExA(temp.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileA(temp.c_str());
        return false;
    }
    return true;
}

} // namespace

FileRecordStore::FileRecordStore(FileRecordUse use, const std::string& moduleDirectory,
                                 const UpdateEntries& entries, const std::vector<bool>& eligible)
    : entries_(entries) {
    if (use == FileRecordUse::Off || moduleDirectory.empty())
        return;
    for (const UpdateListEntry& e : entries) {
        if (IsFileRecordName(e.fileName))
            return; // a download would overwrite it, or it the download
    }
    {
        const ScopedHandle folder = OpenFolder(moduleDirectory);
        if (!folder || !IdentifyFolder(folder.get(), folder_))
            return;
    }
    path_ = moduleDirectory + kListFileName + std::string(kFileRecordSuffix);
    const size_t n = entries.size();
    stamps_.resize(n);
    stamped_.assign(n, false);
    known_.assign(n, false);
    current_.assign(n, false);
    md5_.resize(n);

    // Before any file is read: a write during the hashing then shows in the stamp.
    takenAt_ = Now();
    StampFolders(moduleDirectory, entries, eligible, stamps_, stamped_);
    for (size_t i = 0; i < n; ++i)
        stamped_[i] = stamped_[i] && StampSettled(stamps_[i], takenAt_);
    active_ = true;

    if (use != FileRecordUse::Trust)
        return;
    // Each line is matched with the list as it is read; what it vouched for stands only once
    // the whole record has proved good.
    RecordVouchers vouchers(entries, stamps_, stamped_, known_, md5_);
    FileRecordReader reader(folder_, [&vouchers](std::string_view name, const FileStamp& stamp,
                                                 const unsigned char(&md5)[kMd5Size]) {
        vouchers.Recorded(name, stamp, md5);
    });
    if (!ReadInPieces(path_, reader) || !reader.Finish()) {
        known_.assign(n, false);
        return;
    }
    readCheck_ = reader.CheckLine();
}

FileRecordStore::~FileRecordStore() = default;

const unsigned char* FileRecordStore::Known(size_t index) const {
    return index < known_.size() && known_[index] ? md5_[index].data() : nullptr;
}

void FileRecordStore::Current(size_t index, const unsigned char (&md5)[kMd5Size]) {
    if (!active_ || index >= current_.size())
        return;
    current_[index] = true;
    std::memcpy(md5_[index].data(), md5, kMd5Size);
}

void FileRecordStore::Fetched(size_t index) {
    if (index < known_.size())
        known_[index] = false;
}

bool FileRecordStore::Save() {
    if (!active_)
        return true;
    const auto write = [this](FileRecordWriter& writer) {
        for (size_t i = 0; i < entries_.size(); ++i) {
            // Found current now, or still vouched for by the record where the walk did not get.
            if (stamped_[i] && (current_[i] || known_[i]))
                writer.Add(entries_[i].fileName, stamps_[i], md5_[i].data());
        }
    };
    // Formatted once for its check alone: a start with nothing new writes nothing.
    std::string check;
    {
        FileRecordWriter unchanged(folder_, nullptr);
        write(unchanged);
        unchanged.Finish(check);
    }
    if (!readCheck_.empty() && check == readCheck_)
        return true;
    if (!WriteInPieces(path_, folder_, write)) {
        Trace("File record not written: ", path_.c_str());
        return false;
    }
    return true;
}
