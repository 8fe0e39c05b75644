/*
 * Asks Windows for a module's file path and cuts it after its last separator; on failure `out`, if
 * usable, is left empty.
 */
#include "ModulePath.h"

#include <cstring>

#include "PathSplit.h"

bool IsAnsiLeadByte(unsigned char c) {
    return IsDBCSLeadByte(c) != FALSE;
}

size_t ModuleDirectory(HMODULE module, char* out, size_t capacity) {
    if (out == nullptr || capacity == 0)
        return 0;
    out[0] = '\0';
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return 0;
    const size_t length =
        DirectoryPrefixLength(std::string_view(path, n), IsAnsiLeadByte, kModulePathCapacity);
    // Equality fails because of the terminator: 18 characters need a capacity of 19.
    if (length == 0 || length >= capacity)
        return 0;
    std::memcpy(out, path, length);
    out[length] = '\0';
    return length;
}
