// The library's exports and its entry point. Each export is a firewall: nothing thrown
// inside ever reaches the host.
#include <windows.h>

#include <cstring>
#include <new>

#include "PathSplit.h"
#include "State.h"
#include "UpdatePass.h"
#include "progress/ProgressWindow.h"

namespace {

bool IsAnsiLeadByte(unsigned char c) {
    return IsDBCSLeadByte(c) != FALSE;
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

// Two hosts updating one game folder at once would fight over the same files and their
// ".tmp" siblings: the second waits until the first is done, then finds little to do.
class UpdateLock {
  public:
    explicit UpdateLock(const std::string& moduleDirectory) {
        std::string folded = moduleDirectory;
        if (!folded.empty())
            CharLowerBuffA(&folded[0], static_cast<DWORD>(folded.size()));
        unsigned long long h = 14695981039346656037ull; // FNV-1a
        for (unsigned char c : folded)
            h = (h ^ c) * 1099511628211ull;
        char name[64] = {};
        wsprintfA(name, "Local\\RenovixUpdate-%08lx%08lx", static_cast<unsigned long>(h >> 32),
                  static_cast<unsigned long>(h));
        m_mutex = CreateMutexA(nullptr, FALSE, name);
        if (m_mutex) {
            const DWORD w = WaitForSingleObject(m_mutex, INFINITE);
            // An abandoned lock (its host was killed) is ours now; its files were left
            // whole by the atomic placement.
            m_owned = (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED);
        }
    }
    ~UpdateLock() {
        if (m_owned)
            ReleaseMutex(m_mutex);
        if (m_mutex)
            CloseHandle(m_mutex);
    }
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;

  private:
    HANDLE m_mutex = nullptr;
    bool m_owned = false;
};

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        Attach(instance);
    return TRUE;
}

extern "C" unsigned int __stdcall GetUpdateFailReason() {
    return g_failReason;
}

extern "C" unsigned char __stdcall GetNewUpdateModuleFileName(char* buffer, unsigned int size) {
    const size_t length = g_newModulePath.size();
    if (buffer == nullptr || size <= length)
        return 0;
    std::memcpy(buffer, g_newModulePath.c_str(), length + 1);
    return 1;
}

extern "C" unsigned char __stdcall StartUpdate(const char* baseUrl) {
    bool ok = false;
    try {
        UpdateLock lock(g_moduleDirectory);
        bool passStarted = false;
        try {
            LaunchProgressWindow();
            SetProgressStatus("Check Update", "", 1, 1);
            passStarted = true;
            ok = RunUpdatePass(baseUrl ? baseUrl : "");
        } catch (...) {
            ok = false;
            SetFailReason(passStarted ? ReasonForInterruptedPass() : ReasonListDownloadFailed);
        }
        try {
            CloseProgressWindow();
        } catch (...) {
        }
    } catch (...) {
        ok = false;
        SetFailReason(ReasonListDownloadFailed);
    }
    return ok ? 1 : 0;
}
