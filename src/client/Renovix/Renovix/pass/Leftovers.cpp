/*
 * Clears away temporary downloads by grouping the listed names by folder and searching each
 * group's folder once for names with the temporary suffix. A file found there is deleted only if
 * its folded name belongs to a listed entry, so other programs' temporary files stay. Folder keys
 * and file names pass through the same folding, which lets different spellings in the list meet in
 * one group.
 */
#include "pass/Leftovers.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "ModulePath.h"
#include "base/Ascii.h"
#include "base/TempName.h"
#include "pass/FileIdentity.h"

namespace {

std::string Key(std::string_view text) {
    std::string key = FoldAsciiCase(text);
    for (char& c : key)
        c = c == '/' ? '\\' : c;
    return key;
}

// A path that is missing or cannot be queried counts as no link.
bool IsLink(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// True when a folder on the way to `folder` (below the module directory) is a link.
bool FolderPassesThroughLink(const std::string& moduleDirectory, std::string_view folder) {
    // Each prefix before a slash is tested: for "a\b\" first "a", then "a\b". The byte after a
    // lead byte is skipped because it may have the value of a backslash without being one.
    for (size_t i = 0; i < folder.size(); ++i) {
        if (IsAnsiLeadByte(static_cast<unsigned char>(folder[i])) && i + 1 < folder.size()) {
            ++i;
            continue;
        }
        if ((folder[i] == '\\' || folder[i] == '/') &&
            IsLink(moduleDirectory + std::string(folder.substr(0, i))))
            return true;
    }
    return false;
}

// A folder's look, closed on every way out.
class FolderSearch {
  public:
    // Opening the search already fills `found` with the first match, so the caller must handle
    // that before it calls Next.
    FolderSearch(const std::string& pattern, WIN32_FIND_DATAA& found)
        : find_(FindFirstFileExA(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                 nullptr, 0)) {}
    ~FolderSearch() {
        if (find_ != INVALID_HANDLE_VALUE && find_ != nullptr)
            FindClose(find_);
    }
    FolderSearch(const FolderSearch&) = delete;
    FolderSearch& operator=(const FolderSearch&) = delete;
    bool Found() const { return find_ != INVALID_HANDLE_VALUE && find_ != nullptr; }
    bool Next(WIN32_FIND_DATAA& found) const { return FindNextFileA(find_, &found) != FALSE; }

  private:
    HANDLE find_;
};

} // namespace

void RemoveLeftoverTemporaryFiles(const std::string& moduleDirectory, const UpdateEntries& entries,
                                  std::vector<std::string>* foldersToLook) {
    // The binary search below needs sorted keys; the caller's own vector is reordered.
    if (foldersToLook != nullptr)
        std::sort(foldersToLook->begin(), foldersToLook->end());
    // The temporary names per folder, folded: the folder as first listed, and the names.
    std::map<std::string, std::pair<std::string, std::set<std::string>>> folders;
    for (const UpdateListEntry& e : entries) {
        const std::string_view name(e.fileName);
        if (name.empty())
            continue;
        const size_t split = ListedFolderLength(name);
        std::string key = Key(name.substr(0, split));
        if (foldersToLook != nullptr &&
            !std::binary_search(foldersToLook->begin(), foldersToLook->end(), key))
            continue;
        auto& folder = folders[std::move(key)];
        // The set is empty only before the group's first insert, so the first spelling in the list
        // is the one used for paths.
        if (folder.second.empty())
            folder.first = std::string(name.substr(0, split));
        // "Data/A.dat" goes under the key "data\" as "a.dat.tmp".
        folder.second.insert(Key(name.substr(split)) + std::string(kDownloadTempSuffix));
    }
    for (const auto& [key, folder] : folders) {
        const std::string& spelled = folder.first;
        // Deleting through a linked folder would reach files outside the module directory's own
        // tree.
        if (FolderPassesThroughLink(moduleDirectory, spelled))
            continue;
        const std::string base = moduleDirectory + spelled;
        WIN32_FIND_DATAA found;
        const FolderSearch search(base + "*" + std::string(kDownloadTempSuffix), found);
        if (!search.Found())
            continue;
        do {
            if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
                continue;
            // The wildcard is only a first sieve; membership in the set decides.
            if (folder.second.count(Key(found.cFileName)) != 0) {
                const std::string path = base + found.cFileName;
                // DeleteFile refuses a read-only file, so the attributes are reset first.
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(path.c_str());
            }
        } while (search.Next(found));
    }
}
