// What a killed pass left behind: the temporary file of a listed name ("<name>.tmp"),
// which no later pass would otherwise remove when its file is current by then.
#pragma once

#include <string>
#include <vector>

#include "list/ListText.h"

// Removes each listed name's temporary file below `moduleDirectory`: one look through each
// folder that holds listed files, never through a link, and only files, never a link or a
// folder. What cannot be removed stays; the download of that name removes it anyway. With
// `foldersToLook` (folded folder parts, ListedTargetClash), only those folders are looked
// through: the others were seen to hold no "*.tmp" file.
void RemoveLeftoverTemporaryFiles(const std::string& moduleDirectory, const UpdateEntries& entries,
                                  std::vector<std::string>* foldersToLook = nullptr);
