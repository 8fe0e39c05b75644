// A new file that only the user who makes it may open, on Windows: where keygen writes the
// secret key. (Elsewhere keygen gives the file mode 0600.)
#pragma once

#include <filesystem>
#include <string>

struct OwnerOnlyWrite {
    bool written = false;
    std::string why; // when not written
    // When written but not known to be the owner's alone (the volume keeps no access
    // lists, or the user's account could not be read): what happened, for the user.
    std::string notRestricted;
};

// Creates `path` with `bytes`, failing when it exists. The file gets an explicit access
// list that lets in the current user alone and takes nothing from the folder; the list is
// read back to tell whether it held. A file that could not be written whole is removed.
OwnerOnlyWrite WriteOwnerOnlyFile(const std::filesystem::path& path, const std::string& bytes);
