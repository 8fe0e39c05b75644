// renovix-host: a console host that does what a game does at start-up, for trying the
// library and for scripted updates.
//   renovix-host [--no-wsastartup] [--verify] BASE_URL [BASE_URL ...]
//   renovix-host --version
// One update pass per URL, in order, in one process; with --verify each reads every
// listed file, whatever the library recorded of them (StartFullUpdate). Exit code: 0 when the last
// pass succeeded, else its failure reason (4097..4102); 1 for a usage error, 2 when the library
// cannot be loaded.
#include <windows.h>
#include <winsock2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ModulePath.h"
#include "Renovix.h"
#include "RenovixVersion.h"

namespace {

constexpr DWORD kPathSize = MAX_PATH;
constexpr int kExitUsage = 1;
constexpr int kExitNoLibrary = 2;

struct ReasonText {
    unsigned int value;
    const char* name;
    const char* meaning;
};

constexpr ReasonText kReasons[] = {
    {ReasonFileDownloadFailed, "ReasonFileDownloadFailed",
     "a listed file could not be downloaded or did not match its listed digest, or the user "
     "cancelled"},
    {ReasonFileUrlInvalid, "ReasonFileUrlInvalid",
     "the list URL cannot form the address of a listed file"},
    {ReasonNewModuleDownloaded, "ReasonNewModuleDownloaded",
     "a new copy of the library was downloaded; install it and run again"},
    {ReasonListUnreadable, "ReasonListUnreadable",
     "the update list cannot be read (wrong pass phrase or damaged list), or a signed build "
     "refused the release"},
    {ReasonListDownloadFailed, "ReasonListDownloadFailed",
     "the update list could not be downloaded, or the user cancelled"},
    {ReasonNoModuleDirectory, "ReasonNoModuleDirectory",
     "the library's own directory cannot be determined"},
};

const ReasonText* FindReason(unsigned int value) {
    for (const ReasonText& r : kReasons)
        if (r.value == value)
            return &r;
    return nullptr;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: renovix-host [--no-wsastartup] [--verify] BASE_URL [BASE_URL ...]\n"
                 "       renovix-host --version\n"
                 "Loads Renovix.dll from this program's folder and runs one update pass per\n"
                 "URL; --verify reads every listed file, whatever the library recorded of\n"
                 "them. Exit code: 0 the folder's files match the release, 4097..4102 the\n"
                 "failure reason of the last pass, 1 usage error, 2 library not loadable.\n");
    return kExitUsage;
}

class Library {
  public:
    explicit Library(const std::string& path) : module_(LoadLibraryA(path.c_str())) {}
    ~Library() {
        if (module_)
            FreeLibrary(module_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    explicit operator bool() const { return module_ != nullptr; }
    template <typename Fn> Fn Proc(const char* name) const {
        // FARPROC has no real signature; going through void* keeps the cast explicit.
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }

  private:
    HMODULE module_;
};

} // namespace

int main(int argc, char** argv) {
    bool startWinsock = true;
    int first = 1;
    if (first < argc && std::strcmp(argv[first], "--no-wsastartup") == 0) {
        startWinsock = false;
        ++first;
    }
    bool verify = false;
    if (first < argc && std::strcmp(argv[first], "--verify") == 0) {
        verify = true;
        ++first;
    }
    if (first >= argc || std::strcmp(argv[first], "--help") == 0)
        return Usage();
    if (std::strcmp(argv[first], "--version") == 0) {
        std::printf("renovix-host %s\n", RENOVIX_VERSION_TEXT);
        return 0;
    }

    WSADATA wsa;
    if (startWinsock && WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        std::fprintf(stderr, "renovix-host: WSAStartup failed\n");
        return kExitNoLibrary;
    }
    const std::string dllPath = ModuleDirectory(nullptr) + "Renovix.dll";
    Library library(dllPath);
    if (!library) {
        std::fprintf(stderr, "renovix-host: cannot load %s (error %lu)\n", dllPath.c_str(),
                     GetLastError());
        return kExitNoLibrary;
    }
    auto startUpdate = library.Proc<RenovixStartUpdateFn>(verify ? RENOVIX_PROC_START_FULL_UPDATE
                                                                 : RENOVIX_PROC_START_UPDATE);
    auto failReason = library.Proc<RenovixGetUpdateFailReasonFn>(RENOVIX_PROC_GET_FAIL_REASON);
    auto newModule = library.Proc<RenovixGetNewUpdateModuleFileNameFn>(RENOVIX_PROC_GET_NEW_MODULE);
    if (!startUpdate || !failReason || !newModule) {
        std::fprintf(stderr, "renovix-host: %s lacks the Renovix exports\n", dllPath.c_str());
        return kExitNoLibrary;
    }

    int exitCode = 0;
    for (int i = first; i < argc; ++i) {
        const DWORD start = GetTickCount();
        const bool ok = (startUpdate(argv[i]) & 0xFF) != 0;
        const double seconds = (GetTickCount() - start) / 1000.0;
        if (ok) {
            // The pass cannot tell whether it downloaded anything, only that every listed
            // file now has its listed digest.
            std::printf("files match %s (%.1f s)\n", argv[i], seconds);
            exitCode = 0;
        } else {
            const unsigned int reason = failReason();
            const ReasonText* text = FindReason(reason);
            std::printf("update failed: %u %s: %s (%.1f s)\n", reason,
                        text ? text->name : "unknown", text ? text->meaning : "unknown reason",
                        seconds);
            if (reason == ReasonNewModuleDownloaded) {
                char path[kPathSize] = {};
                if (newModule(path, sizeof path) & 0xFF)
                    std::printf("new module: %s\n", path);
            }
            exitCode = static_cast<int>(reason);
        }
        std::fflush(stdout);
    }
    if (startWinsock)
        WSACleanup();
    return exitCode;
}
