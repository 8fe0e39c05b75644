// Files the list tool writes are replaced only when whole: written beside their target
// under a fresh random name, flushed, then renamed over it (a StagedFile).
#pragma once

#include <filesystem>
#include <vector>

#include "ToolStatus.h"

// Writes beside `target` and renames over it, so a failure never leaves half a file.
ToolStatus WriteAtomically(const std::filesystem::path& target,
                           const std::vector<unsigned char>& bytes);
