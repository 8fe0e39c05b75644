// Process-wide state of the library, as the exports keep it between calls. It lives for
// the life of the load; nothing of it is saved. The host calls the exports from one thread
// at a time, so there is no lock. The update itself works on a pass context instead.
#pragma once

#include <windows.h>

#include <string>

#include "Renovix.h"

struct PassOutcome;

extern HMODULE g_moduleHandle;
// Ends in a backslash, or empty. A fixed buffer: it is filled while the library is being
// attached, where nothing is allocated.
extern char g_moduleDirectory[MAX_PATH];
extern HWND g_progressWindow; // the window of the latest launch; null when none was found

// The reason of the latest failure: 0 or one of the RenovixFailReason values, never reset.
unsigned int FailReason();
// The latest downloaded new copy of the library; empty when none.
const std::string& NewModulePath();

// What an update leaves for the host: a failure's reason, and the path of a new copy of
// the library once there is one. A success leaves the reason of an earlier failure.
void StoreOutcome(const PassOutcome& outcome);

// A diagnostic trace: label, value and a line feed, as three debugger-output pieces.
void Trace(const char* label, const char* value);
// The same, for the lines of an update pass: sent only while something can receive them
// (a debugger, a debug-output listener, or Wine's log of debug strings).
void PassTrace(const char* label, const char* value);

// Registers libtomcrypt's algorithms in the order the library relies on (results ignored).
void RegisterCryptoAlgorithms();
