// The folder a module was loaded from, for the library, the window program and the hosts,
// with the player's ANSI code page deciding which bytes are lead bytes.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

bool IsAnsiLeadByte(unsigned char c);

// Drive and directory of `module`'s file (null: the program's own), ending in a separator,
// into `out` of `capacity` characters with the terminator. Empty when the path cannot be
// had whole (a full buffer may hold a cut path) or does not split within the module path
// capacities. Returns the length. Allocates nothing, so it may run while the library is
// being attached.
size_t ModuleDirectory(HMODULE module, char* out, size_t capacity);

// Inline, so that the window program links the buffer form without std::string.
inline std::string ModuleDirectory(HMODULE module) {
    char dir[MAX_PATH];
    const size_t n = ModuleDirectory(module, dir, sizeof(dir));
    return std::string(dir, n);
}
