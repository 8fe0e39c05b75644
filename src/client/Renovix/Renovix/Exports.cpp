// The library's exports and its entry point. Each export is a firewall: nothing thrown
// inside ever reaches the host.
#define RENOVIX_API // the exports are named by Renovix.def
#include "Renovix.h"

#include <windows.h>

#include <cstring>
#include <string_view>

#include "ModulePath.h"
#include "ReleaseCrypto.h"
#include "State.h"
#include "UpdatePass.h"
#include "progress/ProgressWindow.h"

namespace {

// Only what the attach must do, in its order; nothing is allocated under the loader lock.
void Attach(HMODULE module) {
    RegisterCryptoAlgorithms();
    g_moduleHandle = module;
    ModuleDirectory(module, g_moduleDirectory, sizeof(g_moduleDirectory));
    Trace("CurrentPath: ", g_moduleDirectory);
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

#ifndef RENOVIX_RELEASE_PUBLIC_KEY
#error "RENOVIX_RELEASE_PUBLIC_KEY comes from the build (renovix_release_key)"
#endif
constexpr std::string_view kReleaseKeySetting = RENOVIX_RELEASE_PUBLIC_KEY;

// Configure has checked the setting; should it still not parse, the set holds no key and
// every release is refused rather than taken unsigned.
ReleaseKeySet ParsedReleaseKeys() {
    ReleaseKeySet keys; // left without keys by a setting that does not parse
    ParseReleaseKeySetting(kReleaseKeySetting, keys);
    return keys;
}

// The keys releases must be signed by; null when this build takes unsigned lists.
const ReleaseKeySet* BuiltInReleaseKeys() {
    if (kReleaseKeySetting.empty())
        return nullptr;
    static const ReleaseKeySet keys = ParsedReleaseKeys();
    return &keys;
}

// Launch, first status, pass, close: the window is closed whatever happened in between.
PassOutcome RunUpdate(const char* baseUrl) {
    const std::string moduleDirectory = g_moduleDirectory;
    UpdateLock lock(moduleDirectory);
    PassOutcome outcome;
    outcome.reason = ReasonListDownloadFailed; // if the window cannot even be started
    ProgressLaunch window;
    try {
        window = LaunchProgressWindow();
        // Its last text has gone out by the time it ends, before the close.
        ProgressWindow progress(window.Window());
        progress.SetStatus(kCheckUpdateStatus, "", 1, 1);
        PassContext context{moduleDirectory, progress};
        context.releaseKeys = BuiltInReleaseKeys();
        outcome = RunUpdatePass(context, baseUrl);
    } catch (...) {
    }
    try {
        CloseProgressWindow(window);
    } catch (...) {
    }
    return outcome;
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        Attach(instance);
    return TRUE;
}

extern "C" unsigned int __stdcall GetUpdateFailReason() {
    return FailReason();
}

extern "C" RenovixBool __stdcall GetNewUpdateModuleFileName(char* buffer, unsigned int size) {
    const std::string& path = NewModulePath();
    if (buffer == nullptr || size <= path.size())
        return 0;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 1;
}

extern "C" RenovixBool __stdcall StartUpdate(const char* baseUrl) {
    try {
        const PassOutcome outcome = RunUpdate(baseUrl ? baseUrl : "");
        StoreOutcome(outcome);
        return outcome.ok ? 1 : 0;
    } catch (...) {
        PassOutcome failed;
        failed.reason = ReasonListDownloadFailed;
        StoreOutcome(failed);
        return 0;
    }
}
