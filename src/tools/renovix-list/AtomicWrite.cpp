/*
 * Writes the bytes to a staged file first, then renames it over the target.
 */
#include "AtomicWrite.h"

#include "ToolFiles.h"

ToolStatus WriteAtomically(const std::filesystem::path& target,
                           const std::vector<unsigned char>& bytes) {
    StagedFile staged;
    RETURN_IF_FAILED(staged.Write(target, target.u8string(), bytes));
    return staged.Place();
}
