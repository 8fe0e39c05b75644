// Files told apart by what they are, not by how they are spelled: a short name, a letter
// case the file system folds, another link, all reach one file with one volume serial and
// file index. Before a pass writes anything, each listed name's target is held against the
// library's own working files and against the other listed targets.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "list/FileRecord.h"
#include "list/ListText.h"

struct FileId {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool operator==(const FileId& o) const {
        return volume == o.volume && indexHigh == o.indexHigh && indexLow == o.indexLow;
    }
    bool operator<(const FileId& o) const {
        if (volume != o.volume)
            return volume < o.volume;
        return indexHigh != o.indexHigh ? indexHigh < o.indexHigh : indexLow < o.indexLow;
    }
};

// The identity of what `path` names (a link itself, not what it points at); false when
// nothing is there or it cannot be opened.
bool IdentityOf(const std::string& path, FileId& id);

// The file of the library's module (null: the program's); false when it cannot be told.
bool LibraryIdentity(HMODULE library, FileId& id);

// Null when no listed name reaches the library, one of `workingFiles` (full paths below
// `moduleDirectory`) or the file of another listed name, by its long name or its 8.3 name
// in its folder. Otherwise what was found, for the trace. One read through each folder
// that holds listed files.
// The length of a listed name's folder part, up to its last slash (kept); a lead byte of
// the code page is never taken for a slash.
size_t ListedFolderLength(std::string_view name);

// With `stamps` (its `eligible` set), the same listing also gives the stamps of the eligible
// entries' files; with `tempFolders`, the folded folder parts (ASCII lower case, '\\') of
// the folders whose listing holds a name ending in ".tmp", or that could not be listed.
const char* ListedTargetClash(HMODULE library, const std::string& moduleDirectory,
                              const UpdateEntries& entries,
                              const std::vector<std::string>& workingFiles,
                              ListedStamps* stamps = nullptr,
                              std::vector<std::string>* tempFolders = nullptr);
