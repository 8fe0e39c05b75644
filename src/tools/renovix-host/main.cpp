// renovix-host: a console host that does what a game does at start-up, for trying the
// library, for scripted updates, and as the reference for the new-library hand-over.
// Usage and exit codes: Usage() below, and docs/host.md.
#include <windows.h>
#include <winsock2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ModulePath.h"
#include "Renovix.h"
#include "RenovixVersion.h"
#include "TraceListener.h"

namespace {

constexpr DWORD kPathSize = MAX_PATH;
constexpr DWORD kMessageSize = 512;
// Exit codes, distinct in their low 8 bits (all that Wine passes on): a failed pass exits
// with its reason (4097..4102, low bytes 1..6).
constexpr int kExitCancelled = 10;
constexpr int kExitUsage = 64;
constexpr int kExitNoLibrary = 69;
// The new library is put in place while the old one may still be held for a moment (a
// scanner, the loader): tries, and the pause between them.
constexpr int kReplaceAttempts = 20;
constexpr DWORD kReplacePauseMs = 250;

constexpr const char* kUsage =
    "usage: renovix-host [--no-wsastartup] [--verify] BASE_URL [BASE_URL ...]\n"
    "       renovix-host --help | -h\n"
    "       renovix-host --version\n"
    "Loads Renovix.dll from this program's folder and runs one update pass per URL.\n"
    "--verify reads every listed file, whatever the library recorded of them.\n"
    "A new Renovix.dll from the release is put in place and its pass run again, once.\n"
    "On a failure it says why: the library's own reason, and what the library traced.\n"
    "Exit code (of the last pass):\n"
    "  0          the folder's files match the release\n"
    "  4097-4102  the failure reason (low byte 1-6)\n"
    "  10         the player cancelled\n"
    "  64         usage error\n"
    "  69         the library cannot be loaded or started\n";

const char* ReasonName(unsigned int reason) {
    switch (reason) {
    case ReasonFileDownloadFailed:
        return "ReasonFileDownloadFailed";
    case ReasonFileUrlInvalid:
        return "ReasonFileUrlInvalid";
    case ReasonNewModuleDownloaded:
        return "ReasonNewModuleDownloaded";
    case ReasonListUnreadable:
        return "ReasonListUnreadable";
    case ReasonListDownloadFailed:
        return "ReasonListDownloadFailed";
    case ReasonNoModuleDirectory:
        return "ReasonNoModuleDirectory";
    default:
        return "unknown";
    }
}

std::string SystemMessage(DWORD error) {
    char text[kMessageSize] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, text, kMessageSize, nullptr);
    while (n > 0 &&
           (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.'))
        text[--n] = '\0';
    return n > 0 ? std::string(text, n) : std::string("no text for this error");
}

class Library {
  public:
    // `full`: passes read every listed file, whatever the library recorded of them.
    explicit Library(bool full) : full_(full) {}
    ~Library() { Unload(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // False with the reason in `why`.
    bool Load(const std::string& path, std::string& why) {
        Unload();
        module_ = LoadLibraryA(path.c_str());
        if (!module_) {
            const DWORD error = GetLastError();
            why = "cannot load " + path + ": " + SystemMessage(error) + " (error " +
                  std::to_string(error) + ")";
            return false;
        }
        start_ = Proc<RenovixStartUpdateFn>(full_ ? RENOVIX_PROC_START_FULL_UPDATE
                                                  : RENOVIX_PROC_START_UPDATE);
        reason_ = Proc<RenovixGetUpdateFailReasonFn>(RENOVIX_PROC_GET_FAIL_REASON);
        newModule_ = Proc<RenovixGetNewUpdateModuleFileNameFn>(RENOVIX_PROC_GET_NEW_MODULE);
        if (!start_ || !reason_ || !newModule_) {
            why = path + " lacks the Renovix exports";
            Unload();
            return false;
        }
        return true;
    }
    void Unload() {
        if (module_)
            FreeLibrary(module_);
        module_ = nullptr;
        start_ = nullptr;
        reason_ = nullptr;
        newModule_ = nullptr;
    }
    bool StartUpdate(const char* url) const { return (start_(url) & 0xFF) != 0; }
    unsigned int FailReason() const { return reason_(); }
    std::string NewModulePath() const {
        char path[kPathSize] = {};
        return (newModule_(path, sizeof path) & 0xFF) ? std::string(path) : std::string();
    }

  private:
    template <typename Fn> Fn Proc(const char* name) const {
        // FARPROC has no real signature; going through void* keeps the cast explicit.
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }
    bool full_;
    HMODULE module_ = nullptr;
    RenovixStartUpdateFn start_ = nullptr;
    RenovixGetUpdateFailReasonFn reason_ = nullptr;
    RenovixGetNewUpdateModuleFileNameFn newModule_ = nullptr;
};

// Moves `from` over `to`, trying again while either is held for a moment (a scanner, the
// loader). False with the reason in `why`.
bool MoveWithRetries(const std::string& from, const std::string& to, std::string& why) {
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
        if (attempt > 0)
            Sleep(kReplacePauseMs);
        if (MoveFileExA(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
            return true;
        error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED &&
            error != ERROR_LOCK_VIOLATION)
            break;
    }
    why = "cannot move " + from + " to " + to + ": " + SystemMessage(error) + " (error " +
          std::to_string(error) + ")";
    return false;
}

// Puts the downloaded library in place of the unloaded old one and loads it. The old one
// waits beside it until the new one has loaded, and comes back if it does not: a release
// with a broken library leaves the game as it was. False with the reason in `why`.
bool HandOver(Library& library, const std::string& newPath, const std::string& dllPath,
              std::string& why) {
    const std::string backup = dllPath + ".old";
    if (!MoveWithRetries(dllPath, backup, why)) {
        std::string ignored;
        library.Load(dllPath, ignored); // the old one, untouched
        return false;
    }
    std::string loadWhy;
    if (MoveWithRetries(newPath, dllPath, why) && library.Load(dllPath, loadWhy)) {
        DeleteFileA(backup.c_str());
        const size_t slash = newPath.find_last_of("\\/");
        if (slash != std::string::npos)
            RemoveDirectoryA(newPath.substr(0, slash).c_str()); // the library's own, now empty
        return true;
    }
    if (!loadWhy.empty())
        why = "the new library does not load (" + loadWhy + "); the old one is back in place";
    std::string restoreWhy;
    if (!MoveWithRetries(backup, dllPath, restoreWhy) || !library.Load(dllPath, restoreWhy))
        why += "; " + restoreWhy;
    return false;
}

// One pass against `url`, with the hand-over when it brings a new library (at most once
// per run: `handedOver`). The exit code.
int RunPass(Library& library, const std::string& dllPath, const char* url, bool& handedOver,
            TraceListener& traces) {
    for (;;) {
        traces.Clear();
        const DWORD start = GetTickCount();
        const bool ok = library.StartUpdate(url);
        const double seconds = (GetTickCount() - start) / 1000.0;
        if (ok) {
            // The pass cannot tell whether it downloaded anything, only that every listed
            // file now has its listed digest.
            std::printf("files match %s (%.1f s)\n", url, seconds);
            return 0;
        }
        const unsigned int reason = library.FailReason();
        std::printf("update failed: %u %s: %s (%.1f s)\n", reason, ReasonName(reason),
                    RenovixReasonText(reason), seconds);
        for (const std::string& line : traces.Causes())
            std::printf("  why: %s\n", line.c_str());
        if (reason != ReasonNewModuleDownloaded)
            return traces.Cancelled() ? kExitCancelled : static_cast<int>(reason);

        const std::string newPath = library.NewModulePath();
        std::printf("new module: %s\n", newPath.c_str());
        if (handedOver || newPath.empty())
            return static_cast<int>(reason);
        handedOver = true;
        library.Unload();
        std::string why;
        if (!HandOver(library, newPath, dllPath, why)) {
            std::fprintf(stderr, "renovix-host: %s\n", why.c_str());
            return kExitNoLibrary;
        }
        std::printf("new library in place: %s; running the pass again\n", dllPath.c_str());
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    bool startWinsock = true;
    bool verify = false;
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        const char* arg = argv[first];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::printf("renovix-host %s\n", RENOVIX_VERSION_TEXT);
            return 0;
        }
        if (std::strcmp(arg, "--no-wsastartup") == 0) {
            startWinsock = false;
            continue;
        }
        if (std::strcmp(arg, "--verify") == 0) {
            verify = true;
            continue;
        }
        std::fprintf(stderr, "renovix-host: unknown option %s\n%s", arg, kUsage);
        return kExitUsage;
    }
    if (first >= argc) {
        std::fprintf(stderr, "renovix-host: no BASE_URL given\n%s", kUsage);
        return kExitUsage;
    }

    WSADATA wsa;
    if (startWinsock && WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        std::fprintf(stderr, "renovix-host: WSAStartup failed\n");
        return kExitNoLibrary;
    }
    TraceListener traces;
    const std::string dllPath = ModuleDirectory(nullptr) + "Renovix.dll";
    Library library(verify);
    std::string why;
    if (!library.Load(dllPath, why)) {
        std::fprintf(stderr, "renovix-host: %s\n", why.c_str());
        return kExitNoLibrary;
    }

    int exitCode = 0;
    bool handedOver = false;
    for (int i = first; i < argc; ++i) {
        exitCode = RunPass(library, dllPath, argv[i], handedOver, traces);
        std::fflush(stdout);
        if (exitCode == kExitNoLibrary)
            break;
    }
    library.Unload();
    if (startWinsock)
        WSACleanup();
    return exitCode;
}
