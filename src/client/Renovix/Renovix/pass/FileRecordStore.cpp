// The folder listing that gives file indexes and change times came with Vista, which the
// library needs anyway (base/ThreadsWin32.cpp).
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600

#include "pass/FileRecordStore.h"

#include <windows.h>

#include <cstring>
#include <new>
#include <unordered_map>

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

// The stamps of one folder's listed files: `names` maps a folded file name to its entry.
void StampFolder(const std::string& path, const std::unordered_map<std::string, size_t>& names,
                 std::vector<FileStamp>& stamps, std::vector<bool>& stamped) {
    const ScopedHandle folder = OpenFolder(path);
    FolderIdentity id;
    if (!folder || !IdentifyFolder(folder.get(), id))
        return;
    std::unique_ptr<unsigned char[]> buffer(
        new (std::nothrow) unsigned char[kFolderListingBufferSize]);
    if (!buffer)
        return;
    std::string name;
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
                const auto at = names.find(name);
                if (at != names.end()) {
                    FileStamp& s = stamps[at->second];
                    s.volume = id.volume;
                    s.fileIndex = Ticks(entry.FileId);
                    s.size = Ticks(entry.EndOfFile);
                    s.lastWrite = Ticks(entry.LastWriteTime);
                    s.change = Ticks(entry.ChangeTime);
                    stamped[at->second] = true;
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

// A record's last line: the digest of all before it, so the same line means the same text.
std::string CheckLineOf(const std::string& text) {
    const size_t last = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
    return last == std::string::npos ? text : text.substr(last + 1);
}

bool ReadWhole(const std::string& path, std::string& text) {
    const ScopedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER size;
    if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
        static_cast<uint64_t>(size.QuadPart) > kMaxFileRecordSize)
        return false;
    text.resize(static_cast<size_t>(size.QuadPart));
    size_t got = 0;
    while (got < text.size()) {
        DWORD n = 0;
        if (!ReadFile(file.get(), &text[got], static_cast<DWORD>(text.size() - got), &n, nullptr) ||
            n == 0)
            return false;
        got += n;
    }
    return true;
}

// Temporary file, flush, rename: a reader finds the old record or the new one, whole.
bool WriteWhole(const std::string& path, const std::string& text) {
    const std::string temp = path + std::string(kDownloadTempSuffix);
    // Never written through whatever has the name: it is removed and made anew.
    DeleteFileA(temp.c_str());
    {
        ScopedHandle file(CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return false;
        size_t done = 0;
        while (done < text.size()) {
            DWORD n = 0;
            if (!WriteFile(file.get(), text.data() + done, static_cast<DWORD>(text.size() - done),
                           &n, nullptr) ||
                n == 0) {
                file.reset();
                DeleteFileA(temp.c_str());
                return false;
            }
            done += n;
        }
        if (!FlushFileBuffers(file.get()) || !file.reset()) {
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
        if (!folder || !IdentifyFolder(folder.get(), read_.folder))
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
    // Each folder's listed files, by folder, then by folded file name.
    std::unordered_map<std::string, std::unordered_map<std::string, size_t>> folders;
    for (size_t i = 0; i < n && i < eligible.size(); ++i) {
        if (!eligible[i])
            continue;
        const std::string_view name = entries[i].fileName;
        size_t cut = name.size();
        while (cut > 0 && !IsSeparator(name[cut - 1]))
            --cut;
        std::string folder(name.substr(0, cut));
        for (char& c : folder)
            c = IsSeparator(c) ? '\\' : LowerAscii(c);
        folders[folder].emplace(FoldAsciiCase(name.substr(cut)), i);
    }
    for (const auto& [folder, names] : folders)
        StampFolder(moduleDirectory + folder, names, stamps_, stamped_);
    for (size_t i = 0; i < n; ++i)
        stamped_[i] = stamped_[i] && StampSettled(stamps_[i], takenAt_);
    active_ = true;

    if (use != FileRecordUse::Trust)
        return;
    {
        // The text goes once read: only its check line (its digest) is kept.
        std::string text;
        if (!ReadWhole(path_, text) || !ParseFileRecord(text, read_.folder, read_))
            return;
        readCheck_ = CheckLineOf(text);
    }
    const RecordIndex index(std::move(read_.files));
    for (size_t i = 0; i < n; ++i) {
        if (!stamped_[i])
            continue;
        const RecordedFile* r = index.Find(entries[i].fileName);
        if (r == nullptr || r->stamp != stamps_[i])
            continue;
        known_[i] = true;
        std::memcpy(md5_[i].data(), r->md5, kMd5Size);
    }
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
    FileRecord record;
    record.folder = read_.folder;
    for (size_t i = 0; i < entries_.size(); ++i) {
        // Found current now, or still vouched for by the record where the walk did not get.
        if (!stamped_[i] || !(current_[i] || known_[i]))
            continue;
        RecordedFile f;
        f.name = entries_[i].fileName;
        f.stamp = stamps_[i];
        std::memcpy(f.md5, md5_[i].data(), kMd5Size);
        record.files.push_back(std::move(f));
    }
    const std::string text = FormatFileRecord(record);
    record = FileRecord();
    if (!readCheck_.empty() && CheckLineOf(text) == readCheck_)
        return true;
    if (!WriteWhole(path_, text)) {
        Trace("File record not written: ", path_.c_str());
        return false;
    }
    return true;
}
