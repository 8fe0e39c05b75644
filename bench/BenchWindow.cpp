// The same download with the progress window up and without one, alternating, in one
// process: what the window's cancel queries and bar updates cost.
//   bench_window URL TARGET RUNS
#include <winsock2.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BenchCommon.h"
#include "http/Download.h"
#include "list/ListCrypt.h"
#include "progress/ProgressWindow.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_window URL TARGET RUNS\n");
        return 2;
    }
    const char* url = argv[1];
    const char* target = argv[2];
    const int runs = std::atoi(argv[3]);
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return 1;
    RegisterListAlgorithms();
    // The window program is embedded in this driver as in the library.
    ProgressLaunch launch = LaunchProgressWindow(GetModuleHandleA(nullptr), "");
    const HWND window = launch.Window();
    if (window == nullptr) {
        std::fprintf(stderr, "bench_window: no progress window came up\n");
        return 1;
    }
    SetProgressStatus(window, "Downloading", "bench.bin", 1, 1);
    ProgressWindow shown(window);
    ProgressWindow none(nullptr);
    bool windowUp = false;
    auto fetch = [&] {
        TransferProgress& progress = windowUp ? static_cast<TransferProgress&>(shown) : none;
        return DownloadFile(url, target, nullptr, progress) == DownloadResult::Ok;
    };

    // As the download's bench: each round's ratio, with the machine in one phase.
    std::vector<double> with, without, ratios;
    int rc = 0;
    for (int i = 0; i < runs && rc == 0; ++i) {
        for (int k = 0; k < 2; ++k) {
            windowUp = (i + k) % 2 == 0;
            const double mbs = bench::Measure(target, fetch);
            if (mbs < 0) {
                std::fprintf(stderr, "run %d failed\n", i + 1);
                rc = 1;
                break;
            }
            (windowUp ? with : without).push_back(mbs);
        }
        if (rc == 0) {
            ratios.push_back(with.back() / without.back());
            std::printf("  run %d: window %7.1f MB/s   no window %7.1f MB/s   ratio %.2f\n", i + 1,
                        with.back(), without.back(), ratios.back());
        }
    }
    CloseProgressWindow(launch);
    if (rc == 0) {
        const double a = bench::Median(with), b = bench::Median(without);
        const double r = bench::Median(ratios);
        std::printf("  median: window %.1f MB/s, no window %.1f MB/s; of the rounds' ratios %.2f\n",
                    a, b, r);
        std::printf("medians window=%.1f nowindow=%.1f ratio=%.4f\n", a, b, r);
    }
    WSACleanup();
    return rc;
}
