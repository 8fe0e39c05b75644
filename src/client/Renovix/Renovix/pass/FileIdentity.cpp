#include "pass/FileIdentity.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "ScopedHandle.h"
#include "base/Ascii.h"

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

const char* ListedTargetClash(HMODULE library, const std::string& moduleDirectory,
                              const std::vector<UpdateListEntry>& entries,
                              const std::vector<std::string>& workingFiles) {
    std::vector<FileId> working;
    working.reserve(workingFiles.size() + 1);
    FileId id;
    if (LibraryIdentity(library, id))
        working.push_back(id);
    const size_t libraryIds = working.size();
    for (const std::string& path : workingFiles)
        if (IdentityOf(path, id))
            working.push_back(id);

    // Each listed target that exists, with the entry it came from.
    std::vector<std::pair<FileId, size_t>> targets;
    targets.reserve(entries.size());
    std::string path = moduleDirectory;
    for (size_t i = 0; i < entries.size(); ++i) {
        path.resize(moduleDirectory.size());
        path += entries[i].fileName;
        if (!IdentityOf(path, id))
            continue;
        const auto hit = std::find(working.begin(), working.end(), id);
        if (hit != working.end()) {
            // The library's own file under its own listed name is a new copy of it.
            if (hit - working.begin() < static_cast<std::ptrdiff_t>(libraryIds) &&
                IsLibraryCopyName(entries[i].fileName))
                continue;
            return hit - working.begin() < static_cast<std::ptrdiff_t>(libraryIds)
                       ? "a listed name reaches the library's own file"
                       : "a listed name reaches a working file of the library";
        }
        targets.emplace_back(id, i);
    }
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
