#include "base/Trace.h"

#include <windows.h>

#include <atomic>

#include "ScopedHandle.h"
#include "base/Threads.h"
#include "base/Tuning.h"
#include "base/WineDebugSetting.h"

namespace {

// Under Wine every debug string is a round trip to the wine server, received or not: a
// pass over thousands of files would spend most of its time tracing into the void. So a
// pass traces only while something can receive it; a finding that nothing can is looked
// at again after kTraceReceiverRecheckMs, so that a listener started meanwhile misses little.
constexpr DWORD kWineDebugCapacity = 1024;
std::atomic<bool> g_receiverKnown{false};
std::atomic<bool> g_receiverPresent{false};
std::atomic<DWORD> g_receiverCheckedAt{0};

bool ListenerPresent() {
    for (const char* name : {"DBWIN_BUFFER", "Global\\DBWIN_BUFFER"}) {
        const ScopedHandle buffer(OpenFileMappingA(FILE_MAP_READ, FALSE, name));
        if (buffer)
            return true;
    }
    char setting[kWineDebugCapacity] = {};
    const DWORD n = GetEnvironmentVariableA("WINEDEBUG", setting, kWineDebugCapacity);
    // A setting too long for the buffer is taken to show them.
    return n >= kWineDebugCapacity || (n > 0 && WineDebugShowsDebugStrings(setting));
}

bool TraceReceiverPresent() {
    if (IsDebuggerPresent())
        return true;
    const DWORD now = GetTickCount();
    if (g_receiverKnown && now - g_receiverCheckedAt < kTraceReceiverRecheckMs)
        return g_receiverPresent;
    const bool present = ListenerPresent();
    g_receiverPresent = present;
    g_receiverCheckedAt = now;
    g_receiverKnown = true;
    return present;
}

} // namespace

namespace {
// A line's three pieces go out together, whichever of the pass's connections traces it.
Mutex g_traceLock;
} // namespace

void Trace(const char* label, const char* value) {
    Lock lock(g_traceLock);
    OutputDebugStringA(label);
    OutputDebugStringA(value);
    OutputDebugStringA("\n");
}

void PassTrace(const char* label, const char* value) {
    if (TraceReceiverPresent())
        Trace(label, value);
}
