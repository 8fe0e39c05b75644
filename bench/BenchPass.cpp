// One update pass over a game folder, without a progress window, timed: the hashing of
// a folder with nothing to do, or the fetching of many small files; signed when given the
// release public key; with --record keeping and trusting the folder's record of hashed files;
// with `--placers N`, N threads flushing the downloads (0: none); with `--connections N`,
// N connections at most for the files.
//   bench_pass [--record] [--placers N] [--connections N] MODULE_DIR BASE_URL [PUBLIC_KEY]
// Prints "seconds=S ok=0|1 reason=N".
#include <winsock2.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "UpdatePass.h"
#include "base/ReleaseCrypto.h"
#include "list/ListCrypt.h"
#include "pass/SignedRelease.h"
#include "progress/ProgressWindow.h"

int main(int argc, char** argv) {
    const bool record = argc > 1 && std::string(argv[1]) == "--record";
    if (record) {
        --argc;
        ++argv;
    }
    size_t placers = kPlacers;
    if (argc >= 3 && std::strcmp(argv[1], "--placers") == 0) {
        placers = static_cast<size_t>(std::strtoul(argv[2], nullptr, 10));
        argv += 2;
        argc -= 2;
    }
    size_t connections = kFetchConnections;
    if (argc >= 3 && std::strcmp(argv[1], "--connections") == 0) {
        connections = static_cast<size_t>(std::strtoul(argv[2], nullptr, 10));
        argv += 2;
        argc -= 2;
    }
    ReleaseKeySet keys;
    if ((argc != 3 && argc != 4) || (argc == 4 && !ParseReleaseKeySetting(argv[3], keys))) {
        std::fprintf(
            stderr,
            "usage: bench_pass [--record] [--placers N] [--connections N] MODULE_DIR BASE_URL "
            "[PUBLIC_KEY]\n");
        return 2;
    }
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return 2;
    RegisterListAlgorithms();
    std::string dir = argv[1];
    if (!dir.empty() && dir.back() != '\\')
        dir += '\\';
    ProgressWindow noWindow(nullptr);
    PassContext context{dir, noWindow};
    context.fileRecord = record ? FileRecordUse::Trust : FileRecordUse::Off;
    context.placers = placers;
    context.connections = connections;
    if (argc == 4)
        RequireSignedReleases(context, keys);
    LARGE_INTEGER freq, start, end;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&start);
    const PassOutcome outcome = RunUpdatePass(context, argv[2]);
    QueryPerformanceCounter(&end);
    std::printf("seconds=%.3f ok=%d reason=%u\n",
                static_cast<double>(end.QuadPart - start.QuadPart) / freq.QuadPart,
                outcome.ok ? 1 : 0, static_cast<unsigned>(outcome.reason));
    WSACleanup();
    return outcome.ok ? 0 : 1;
}
