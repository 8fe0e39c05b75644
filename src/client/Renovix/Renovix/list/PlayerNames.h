// How the player's Windows reads a listed name: the ANSI code page's lead bytes and the
// file system's letter case (beyond ASCII: "\xC9.dat" and "\xE9.dat" are one file on a
// Western system).
#pragma once

#include <string>
#include <string_view>

#include "list/ListName.h"

// The file system's key of a name: its characters in the ANSI code page, upper-cased by
// the system's file-name rule, '/' taken for '\\'.
std::string PlayerListNameKey(std::string_view name);

const ListNameSystem& PlayerNameSystem();
