/*
 * Decides which listed files can skip hashing, and keeps the record on disk that makes this
 * possible. The constructor fills arrays that run parallel to the entry list: settled stamps, and
 * the MD5s that a good record vouches for. During the walk, Current marks an entry as confirmed
 * and Fetched withdraws the record's word for it. Save then writes the entries that have a settled
 * stamp and either mark, through a temporary file and a rename. An index means the same entry
 * throughout, so the list must outlive the store and keep its order.
 */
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

// CreateFile opens a directory only with FILE_FLAG_BACKUP_SEMANTICS. Full sharing lets others go
// on working in the folder meanwhile.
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
    // The two halves make one 64-bit index: high 1 and low 2 give 0x100000002.
    id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

// The record read in pieces into `reader`; false when it cannot be, or is too long.
bool ReadInPieces(const std::string& path, FileRecordReader& reader) {
    // Sharing for reading alone keeps the record from being written, renamed or deleted while it
    // is read.
    const ScopedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER size;
    if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
        static_cast<uint64_t>(size.QuadPart) > kMaxFileRecordSize)
        return false;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kFileRecordReadSize]);
    if (!buffer)
        return false;
    // An empty file skips the loop and returns true with nothing fed, which leaves the verdict to
    // the caller's Finish.
    for (uint64_t left = static_cast<uint64_t>(size.QuadPart); left > 0;) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<uint64_t>(left, kFileRecordReadSize));
        // Zero bytes while some are still due means the file ended early; without that test the
        // loop would not end.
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
    // The temporary name lies in the record's own folder, so the rename stays on one volume.
    const std::string temp = path + std::string(kDownloadTempSuffix);
    // Never written through whatever has the name: it is removed and made anew.
    DeleteFileA(temp.c_str());
    {
        // CREATE_NEW fails if the delete above left something under the name.
        ScopedHandle file(CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return false;
        // WriteFile may take less than it was given: of 10 bytes with 4 written, the remaining 6
        // go round again. A write of nothing counts as failure, not as a reason to retry.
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
        // The order matters: Finish completes the text, the flush puts it on disk, and the handle,
        // opened without sharing, must be closed before the rename. On failure the handle is
        // closed first too, or the delete could not succeed.
        if (!writer.Finish(check) || !FlushFileBuffers(file.get()) || !file.reset()) {
            file.reset();
            DeleteFileA(temp.c_str());
            return false;
        }
    }
    // If the rename fails, the old record stays as it was and the temporary file goes.
    if (!MoveFileExA(temp.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileA(temp.c_str());
        return false;
    }
    return true;
}

} // namespace

// An early return before `active_` is set leaves `known_` empty, so Known gives null for every
// index and Save reports success without writing.
FileRecordStore::FileRecordStore(FileRecordUse use, const std::string& moduleDirectory,
                                 const UpdateEntries& entries, ListedStamps&& stamps)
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
    // Stamps are matched to entries by position alone, so a differing count makes them unusable.
    if (stamps.stamps.size() != n || stamps.stamped.size() != n)
        return;
    stamps_ = std::move(stamps.stamps);
    stamped_ = std::move(stamps.stamped);
    takenAt_ = stamps.takenAt;
    known_.assign(n, false);
    current_.assign(n, false);
    md5_.resize(n);
    // A stamp that has not settled counts as not read, which also keeps its entry out of what Save
    // writes.
    for (size_t i = 0; i < n; ++i)
        stamped_[i] = stamped_[i] && StampSettled(stamps_[i], takenAt_);
    // Set before the record is read: a missing or damaged record still leaves the store active,
    // and Save then writes a new one.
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
    // Clearing the flags is enough. MD5s already copied may stay in `md5_`, since Known and Save
    // look at the flags first.
    if (!ReadInPieces(path_, reader) || !reader.Finish()) {
        known_.assign(n, false);
        return;
    }
    readCheck_ = reader.CheckLine();
}

FileRecordStore::~FileRecordStore() = default;

// The pointer leads into `md5_`, which keeps its size after construction; a later Current for the
// same index changes the bytes behind it.
const unsigned char* FileRecordStore::Known(size_t index) const {
    return index < known_.size() && known_[index] ? md5_[index].data() : nullptr;
}

void FileRecordStore::Current(size_t index, const unsigned char (&md5)[kMd5Size]) {
    if (!active_ || index >= current_.size())
        return;
    // The slot is shared with the recorded MD5, so a newly hashed value replaces the old one and
    // is what Save writes.
    current_[index] = true;
    std::memcpy(md5_[index].data(), md5, kMd5Size);
}

void FileRecordStore::Fetched(size_t index) {
    if (index < known_.size())
        known_[index] = false;
}

bool FileRecordStore::Save() {
    // Having no record to keep is not a failure.
    if (!active_)
        return true;
    // One formatter serves both the trial run and the real write, so the check compared is that of
    // the text written. With entry 0 found current, entry 1 merely known and entry 2 fetched and
    // not marked current, lines go out for 0 and 1 if their stamps had settled.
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
    // An empty `readCheck_` means no good record was read, or none was asked for as with Renew,
    // and the record is then written in any case.
    if (!readCheck_.empty() && check == readCheck_)
        return true;
    if (!WriteInPieces(path_, folder_, write)) {
        Trace("File record not written: ", path_.c_str());
        return false;
    }
    return true;
}
