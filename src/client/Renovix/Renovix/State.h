// Process-wide state of the library. It lives for the life of the load; nothing of it is
// saved. The host calls the exports from one thread at a time, so there is no lock.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ListText.h"

extern HMODULE g_moduleHandle;
extern std::string g_moduleDirectory; // ends in a backslash, or empty
extern DWORD g_failReason;            // 0 or one of 4097..4102, never reset
extern std::string g_newModulePath;
extern HWND g_progressWindow; // null when no progress window was found
extern std::vector<UpdateListEntry> updateList;

// Stores the reason of the latest failure.
inline void SetFailReason(DWORD reason) {
    g_failReason = reason;
}

// A diagnostic trace: label, value and a line feed, as three debugger-output pieces.
void Trace(const char* label, const char* value);

// Registers libtomcrypt's algorithms in the order the library relies on (results ignored).
void RegisterCryptoAlgorithms();
