// The library's exports and its entry point. Each export is a firewall: nothing thrown
// inside ever reaches the host.
#define RENOVIX_API // the exports are named by Renovix.def
#include "Renovix.h"

#include <windows.h>

#include <cstring>
#include <optional>
#include <string_view>

#include "ModulePath.h"
#include "State.h"
#include "UpdatePass.h"
#include "base/ReleaseCrypto.h"
#include "base/Trace.h"
#include "list/ListCrypt.h"
#include "pass/SignedRelease.h"
#include "pass/UpdateLock.h"
#include "progress/ProgressWindow.h"

namespace {

using WholeBool = unsigned int;
static_assert(sizeof(WholeBool) == 4 && sizeof(RenovixBool) <= sizeof(WholeBool));

HMODULE g_moduleHandle = nullptr;
// Ends in a backslash, or empty. A fixed buffer: it is filled while the library is being
// attached, where nothing is allocated.
char g_moduleDirectory[MAX_PATH] = {};

// Only what the attach must do, in its order; nothing is allocated under the loader lock.
void Attach(HMODULE module) {
    RegisterListAlgorithms();
    g_moduleHandle = module;
    ModuleDirectory(module, g_moduleDirectory, sizeof(g_moduleDirectory));
    Trace("CurrentPath: ", g_moduleDirectory);
}

// A test build gives up sooner, so that its wait can be watched to the end.
#ifdef RENOVIX_UPDATE_LOCK_WAIT_MS
constexpr DWORD kLockWaitMs = RENOVIX_UPDATE_LOCK_WAIT_MS;
#else
constexpr DWORD kLockWaitMs = kUpdateLockWaitMs;
#endif

#ifndef RENOVIX_RELEASE_PUBLIC_KEY
#error "RENOVIX_RELEASE_PUBLIC_KEY comes from the build (renovix_release_key)"
#endif
constexpr std::string_view kReleaseKeySetting = RENOVIX_RELEASE_PUBLIC_KEY;

// A signed build requires releases signed by its keys. The call exists in a signed build
// alone, so an unsigned library links none of the checks nor libsodium's signing code.
void RequireBuiltInReleaseKeys(PassContext& context) {
    if constexpr (!kReleaseKeySetting.empty()) {
        // Configure has checked the setting; should it still not parse, the set holds no
        // key and every release is refused rather than taken unsigned.
        static const ReleaseKeySet keys = [] {
            ReleaseKeySet parsed;
            ParseReleaseKeySetting(kReleaseKeySetting, parsed);
            return parsed;
        }();
        RequireSignedReleases(context, keys);
    }
}

#ifndef RENOVIX_FILE_RECORD
#error "RENOVIX_FILE_RECORD comes from the build (renovix_file_record)"
#endif
// Whether passes keep the folder's record of hashed files (the FileRecord build setting).
constexpr bool kKeepFileRecord = RENOVIX_FILE_RECORD != 0;

// How a pass uses the record: trusted by a start, renewed by a full check.
FileRecordUse RecordUseFor(bool checkEveryFile) {
    if (!kKeepFileRecord)
        return FileRecordUse::Off;
    return checkEveryFile ? FileRecordUse::Renew : FileRecordUse::Trust;
}

// Launch, the folder's lock, first status, pass, close: the window is closed whatever
// happened in between. A host behind another one's update waits in its own window, and
// gives up after a while as if the list could not be had.
PassOutcome RunUpdate(const char* baseUrl, bool checkEveryFile) {
    const std::string moduleDirectory = g_moduleDirectory;
    // Made once the program is starting: its name folds case through user32, which the
    // launch binds meanwhile. Let go after the window has closed.
    std::optional<UpdateLock> lock;
    PassOutcome outcome;
    outcome.reason = ReasonListDownloadFailed; // if the window cannot even be started
    ProgressLaunch window;
    // A pass that fetched nothing and failed in nothing has shown nothing worth reading:
    // the window then goes without its pause, and the player does not wait on it.
    CloseKind close = CloseKind::AfterPause;
    try {
        window = LaunchProgressWindow(g_moduleHandle, moduleDirectory);
        lock.emplace(moduleDirectory);
        // Its last text has gone out by the time it ends, before the close.
        ProgressWindow progress(window.Window());
        if (WaitForUpdateLock(*lock, progress, kLockWaitMs)) {
            progress.SetStatus(ProgressStatus::Check, "", 1, 1);
            PassContext context{moduleDirectory, progress};
            context.module = g_moduleHandle;
            context.fileRecord = RecordUseFor(checkEveryFile);
            RequireBuiltInReleaseKeys(context);
            outcome = RunUpdatePass(context, baseUrl);
        }
        if (outcome.ok && !progress.ShowedWork())
            close = CloseKind::AtOnce;
    } catch (...) {
    }
    try {
        CloseProgressWindow(window, close);
    } catch (...) {
    }
    return outcome;
}

} // namespace

// A host built with MSVC calls in with its stack aligned to 4 bytes only; the library's code
// keeps 16 for its SSE operands on the stack, its crypto libraries' too: each entry
// realigns the stack for everything below it.
#define RENOVIX_ENTRY __attribute__((force_align_arg_pointer))

extern "C" RENOVIX_ENTRY BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        Attach(instance);
    return TRUE;
}

extern "C" RENOVIX_ENTRY unsigned int __stdcall GetUpdateFailReason() {
    return FailReason();
}

// The booleans are answered in the whole 32-bit register: a host reads the low byte, as the
// header says, but one that declares them as BOOL reads the rest too, and a one-byte return
// type would leave whatever was there before. Renovix.def exports these under the header's
// names.
extern "C" RENOVIX_ENTRY WholeBool __stdcall GetNewUpdateModuleFileNameWhole(char* buffer,
                                                                             unsigned int size) {
    const std::string& path = NewModulePath();
    if (buffer == nullptr || size <= path.size())
        return 0;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 1;
}

// StartUpdate and StartFullUpdate.
static WholeBool Start(const char* baseUrl, bool checkEveryFile) {
    try {
        const PassOutcome outcome = RunUpdate(baseUrl ? baseUrl : "", checkEveryFile);
        StoreOutcome(outcome);
        return outcome.ok ? 1 : 0;
    } catch (...) {
        PassOutcome failed;
        failed.reason = ReasonListDownloadFailed;
        StoreOutcome(failed);
        return 0;
    }
}

extern "C" RENOVIX_ENTRY WholeBool __stdcall StartUpdateWhole(const char* baseUrl) {
    return Start(baseUrl, false);
}

extern "C" RENOVIX_ENTRY WholeBool __stdcall StartFullUpdateWhole(const char* baseUrl) {
    return Start(baseUrl, true);
}
