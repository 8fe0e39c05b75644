// The folder reads by handle came with Vista, which the library needs anyway.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600

#include "pass/FileIdentity.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "ModulePath.h"
#include "ScopedHandle.h"
#include "base/Ascii.h"
#include "base/TempName.h"
#include "base/WideText.h"

namespace {

char Slashed(char c) {
    return c == '/' ? '\\' : LowerAscii(c);
}

bool SameSpelling(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Slashed(a[i]) != Slashed(b[i]))
            return false;
    return true;
}

} // namespace

bool IdentityOf(const std::string& path, FileId& id) {
    const ScopedHandle file(
        CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !GetFileInformationByHandle(file.get(), &info))
        return false;
    id.volume = info.dwVolumeSerialNumber;
    id.indexHigh = info.nFileIndexHigh;
    id.indexLow = info.nFileIndexLow;
    return true;
}

bool LibraryIdentity(HMODULE library, FileId& id) {
    char own[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(library, own, MAX_PATH);
    return n != 0 && n < MAX_PATH && IdentityOf(own, id);
}

namespace {

constexpr DWORD kFolderReadBytes = 64 * 1024; // one read of a folder's entries

// The entries of one folder by name, long and 8.3, upper case: one read through the folder
// gives every entry's file index, where opening each file would cost an open apiece (under
// Wine half a millisecond in a folder of 100,000 files).
struct Listed {
    FileId id;
    bool stampable = false; // a plain file by its long name, in ASCII: a record may know it
    FileStamp stamp;
};

struct Folder {
    bool read = false;
    bool holdsTemporary = false; // a long name ending in ".tmp", in any letter case
    std::unordered_map<WideText, Listed, WideTextHash> byName;
};

uint64_t Ticks(const LARGE_INTEGER& t) {
    return static_cast<uint64_t>(t.QuadPart);
}

bool EndsInTempSuffix(const wchar_t* text, size_t length) {
    const std::string_view suffix = kDownloadTempSuffix;
    if (length < suffix.size())
        return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        const wchar_t c = text[length - suffix.size() + i];
        if (c >= 0x80 || LowerAscii(static_cast<char>(c)) != suffix[i])
            return false;
    }
    return true;
}

bool AsciiName(const wchar_t* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == 0 || text[i] >= 0x80)
            return false;
    }
    return true;
}

// Upper case by the invariant table, as a file system compares names; kernel32's, so
// that loading the library still binds no user32.
// (ASCII, the most of names, the table maps as it is mapped here, without the call.)
WideText Upper(const wchar_t* text, size_t length) {
    WideText s(text, length);
    bool ascii = true;
    for (wchar_t& c : s) {
        ascii = ascii && c < 0x80;
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    if (!ascii)
        LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text, static_cast<int>(length), &s[0],
                     static_cast<int>(s.size()));
    return s;
}

bool ReadFolder(const std::string& path, Folder& folder) {
    const ScopedHandle dir(CreateFileA(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                       nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!dir || !GetFileInformationByHandle(dir.get(), &info))
        return false;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kFolderReadBytes]);
    if (!buffer)
        return false;
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(dir.get(), kind, buffer.get(), kFolderReadBytes)) {
        kind = FileIdBothDirectoryInfo;
        for (size_t at = 0;;) {
            const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.get() + at);
            Listed l;
            l.id.volume = info.dwVolumeSerialNumber;
            l.id.indexHigh = static_cast<DWORD>(e->FileId.HighPart);
            l.id.indexLow = e->FileId.LowPart;
            const size_t length = e->FileNameLength / sizeof(wchar_t);
            l.stampable = (e->FileAttributes &
                           (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                          AsciiName(e->FileName, length);
            l.stamp = {info.dwVolumeSerialNumber, Ticks(e->FileId), Ticks(e->EndOfFile),
                       Ticks(e->LastWriteTime), Ticks(e->ChangeTime)};
            folder.byName[Upper(e->FileName, length)] = l;
            folder.holdsTemporary = folder.holdsTemporary || EndsInTempSuffix(e->FileName, length);
            if (e->ShortNameLength > 0) {
                // The 8.3 name tells the file apart; it is never what a record knows it by.
                Listed& s =
                    folder.byName[Upper(e->ShortName, e->ShortNameLength / sizeof(wchar_t))];
                if (!(s.id == l.id)) {
                    s = Listed();
                    s.id = l.id;
                }
            }
            if (e->NextEntryOffset == 0 ||
                at + e->NextEntryOffset + sizeof(FILE_ID_BOTH_DIR_INFO) > kFolderReadBytes)
                break;
            at += e->NextEntryOffset;
        }
    }
    return GetLastError() == ERROR_NO_MORE_FILES;
}

// The listed name's last part as the file system spells names, upper case; empty when it
// cannot be had.
WideText WideKey(std::string_view name) {
    if (name.empty())
        return {};
    wchar_t wide[kListFileNameSize];
    // Every ANSI code page keeps ASCII as it is.
    int n = 0;
    while (static_cast<size_t>(n) < name.size() && static_cast<size_t>(n) < kListFileNameSize &&
           static_cast<unsigned char>(name[static_cast<size_t>(n)]) < 0x80) {
        wide[n] = static_cast<wchar_t>(name[static_cast<size_t>(n)]);
        ++n;
    }
    if (static_cast<size_t>(n) != name.size())
        n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(),
                                static_cast<int>(name.size()), wide, kListFileNameSize);
    return n > 0 ? Upper(wide, static_cast<size_t>(n)) : WideText();
}

} // namespace

size_t ListedFolderLength(std::string_view name) {
    size_t folder = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if (IsAnsiLeadByte(static_cast<unsigned char>(name[i])) && i + 1 < name.size()) {
            ++i;
            continue;
        }
        if (name[i] == '\\' || name[i] == '/')
            folder = i + 1;
    }
    return folder;
}

const char* ListedTargetClash(HMODULE library, const std::string& moduleDirectory,
                              const UpdateEntries& entries,
                              const std::vector<std::string>& workingFiles, ListedStamps* stamps,
                              std::vector<std::string>* tempFolders) {
    if (stamps != nullptr) {
        // Before anything is listed: a write from here on shows in the stamp.
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        stamps->takenAt = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        stamps->stamps.assign(entries.size(), FileStamp{});
        stamps->stamped.assign(entries.size(), false);
    }
    // One folder's listing held at a time: the entries are looked up folder by folder.
    Folder folder;
    std::string_view folderSpelled;
    bool listed = false;
    const auto lookUp = [&](std::string_view relative) -> const Listed* {
        const size_t split = ListedFolderLength(relative);
        const std::string_view part = relative.substr(0, split);
        if (!listed || !SameSpelling(part, folderSpelled)) {
            folder = Folder();
            const bool whole = ReadFolder(moduleDirectory + std::string(part), folder);
            folderSpelled = part;
            listed = true;
            if (tempFolders != nullptr && (!whole || folder.holdsTemporary)) {
                std::string key(part);
                for (char& c : key)
                    c = Slashed(c);
                tempFolders->push_back(std::move(key));
            }
        }
        const auto at = folder.byName.find(WideKey(relative.substr(split)));
        return at == folder.byName.end() ? nullptr : &at->second;
    };

    std::vector<FileId> working;
    working.reserve(workingFiles.size() + 1);
    FileId id;
    if (LibraryIdentity(library, id))
        working.push_back(id);
    const size_t libraryIds = working.size();
    for (const std::string& path : workingFiles)
        if (path.compare(0, moduleDirectory.size(), moduleDirectory) == 0)
            if (const Listed* l = lookUp(std::string_view(path).substr(moduleDirectory.size())))
                working.push_back(l->id);

    // The entries by folder (either slash, ASCII case ignored), each folder's in list order.
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto folderOf = [&](size_t e) {
        const std::string_view name(entries[e].fileName);
        return name.substr(0, ListedFolderLength(name));
    };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const std::string_view x = folderOf(a);
        const std::string_view y = folderOf(b);
        return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                            [](char p, char q) {
                                                return static_cast<unsigned char>(Slashed(p)) <
                                                       static_cast<unsigned char>(Slashed(q));
                                            });
    });
    std::vector<std::pair<FileId, size_t>> targets;
    targets.reserve(entries.size());
    for (const size_t i : order) {
        const Listed* l = lookUp(entries[i].fileName);
        if (l == nullptr)
            continue;
        if (stamps != nullptr && i < stamps->eligible.size() && stamps->eligible[i] &&
            l->stampable) {
            stamps->stamps[i] = l->stamp;
            stamps->stamped[i] = true;
        }
        targets.emplace_back(l->id, i);
    }
    folder = Folder();
    std::vector<size_t>().swap(order);

    // In list order, as a look at each name in turn would find them.
    std::sort(targets.begin(), targets.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    size_t kept = 0;
    for (const auto& [target, i] : targets) {
        const auto hit = std::find(working.begin(), working.end(), target);
        if (hit == working.end()) {
            targets[kept++] = {target, i};
            continue;
        }
        const bool isLibrary = hit - working.begin() < static_cast<std::ptrdiff_t>(libraryIds);
        // The library's own file under its own listed name is a new copy of it.
        if (isLibrary && IsLibraryCopyName(entries[i].fileName))
            continue;
        return isLibrary ? "a listed name reaches the library's own file"
                         : "a listed name reaches a working file of the library";
    }
    targets.resize(kept);

    // A name listed twice, in another letter case or with the other slash, is one name: the
    // list may do that. Two names that differ otherwise and reach one file may not.
    std::sort(targets.begin(), targets.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t first = 0;
    for (size_t i = 1; i < targets.size(); ++i) {
        if (!(targets[i].first == targets[first].first)) {
            first = i;
            continue;
        }
        if (!SameSpelling(entries[targets[i].second].fileName,
                          entries[targets[first].second].fileName))
            return "two listed names reach one file";
    }
    return nullptr;
}
