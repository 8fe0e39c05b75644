// The library's exports and its entry point. Each export is a firewall: nothing thrown
// inside ever reaches the host.
#include <windows.h>

#include <cstring>
#include <new>

#include "PathSplit.h"
#include "State.h"

namespace {

bool IsAnsiLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != FALSE; }

void Trace(const char* label, const char* value) {
    OutputDebugStringA(label);
    OutputDebugStringA(value);
    OutputDebugStringA("\n");
}

std::string DetermineModuleDirectory(HMODULE module) {
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    // A full buffer means the path may have been cut: never use a truncated path.
    if (n == 0 || n >= MAX_PATH)
        return std::string();
    PathParts parts;
    if (!SplitFilePath(std::string_view(path, n), IsAnsiLeadByte, kModulePathCapacity, parts))
        return std::string();
    return parts.drive + parts.dir;
}

void Attach(HMODULE module) {
    RegisterCryptoAlgorithms();
    g_moduleHandle = module;
    try {
        g_moduleDirectory = DetermineModuleDirectory(module);
    } catch (...) {
        g_moduleDirectory.clear();
    }
    Trace("CurrentPath: ", g_moduleDirectory.c_str());
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        Attach(instance);
    return TRUE;
}

extern "C" unsigned int __stdcall GetUpdateFailReason() { return g_failReason; }

extern "C" unsigned char __stdcall GetNewUpdateModuleFileName(char* buffer, unsigned int size) {
    const size_t length = g_newModulePath.size();
    if (buffer == nullptr || size <= length)
        return 0;
    std::memcpy(buffer, g_newModulePath.c_str(), length + 1);
    return 1;
}

extern "C" unsigned char __stdcall StartUpdate(const char* baseUrl) {
    return 0;
}
