// Fetches one URL repeatedly, alternating DownloadFile (no progress window) with WinINet
// (InternetOpenUrlA and 1 MiB InternetReadFile pieces into a file), and prints each
// run, the medians and the medians of each round's ratios. DownloadFile flushes its file before
// placing it; WinINet is also measured with the same flush, to tell the network path from the disk.
//   bench_download URL TARGET RUNS [MD5]
// With MD5 (32 hexadecimal digits), DownloadFile with the digest check is measured too.
#include <winsock2.h>

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchCommon.h"
#include "http/Download.h"
#include "list/ListCrypt.h"
#include "progress/ProgressWindow.h"

namespace {

using bench::Measure;
using bench::Median;

constexpr DWORD kReadPiece = 1 << 20;

struct InternetHandle {
    HINTERNET h;
    explicit InternetHandle(HINTERNET handle) : h(handle) {}
    ~InternetHandle() {
        if (h != nullptr)
            InternetCloseHandle(h);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
};

// Bytes written, or -1. With `flush`, the file is flushed before it is closed, as
// DownloadFile does before it puts the file in place.
long long FetchWinInet(const char* url, const char* target, bool flush) {
    InternetHandle session(InternetOpenA("bench", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
    if (session.h == nullptr)
        return -1;
    InternetHandle request(InternetOpenUrlA(
        session.h, url, nullptr, 0,
        INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE, 0));
    if (request.h == nullptr)
        return -1;
    const HANDLE file = CreateFileA(target, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    std::unique_ptr<char[]> buffer(new char[kReadPiece]);
    long long total = 0;
    DWORD n = 0;
    bool ok = true;
    while ((ok = InternetReadFile(request.h, buffer.get(), kReadPiece, &n) != FALSE) && n > 0) {
        DWORD written = 0;
        if (!WriteFile(file, buffer.get(), n, &written, nullptr) || written != n) {
            ok = false;
            break;
        }
        total += n;
    }
    if (ok && flush)
        ok = FlushFileBuffers(file) != FALSE;
    CloseHandle(file);
    return ok ? total : -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_download URL TARGET RUNS [MD5]\n");
        return 2;
    }
    const char* url = argv[1];
    const char* target = argv[2];
    const int runs = std::atoi(argv[3]);
    const char* md5 = argc > 4 ? argv[4] : nullptr;
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return 1;
    RegisterListAlgorithms();

    ProgressWindow noWindow(nullptr);
    auto ours = [&] { return DownloadFile(url, target, nullptr, noWindow) == DownloadResult::Ok; };
    auto ourChecked = [&] {
        return DownloadFile(url, target, md5, noWindow) == DownloadResult::Ok;
    };
    auto winInet = [&] { return FetchWinInet(url, target, false) > 0; };
    auto winInetFlushed = [&] { return FetchWinInet(url, target, true) > 0; };

    // One round measures each way back to back, in an order that rotates, so that neither
    // always meets a warm server. The ratios are taken within a round, where the machine is
    // in one phase: their medians are steadier than the ratio of two medians.
    enum Way { Ours, WinInet, WinInetFlushed, kWays };
    const std::function<bool()> fetch[kWays] = {ours, winInet, winInetFlushed};
    std::vector<double> speed[kWays];
    std::vector<double> checked;
    std::vector<double> toFlushed;
    std::vector<double> toPlain;
    std::vector<double> checkedToFlushed;
    for (int i = 0; i < runs; ++i) {
        double v[kWays];
        for (int k = 0; k < kWays; ++k) {
            const int way = (k + i) % kWays;
            v[way] = Measure(target, fetch[way]);
            if (v[way] < 0) {
                std::fprintf(stderr, "run %d failed (%s)\n", i + 1,
                             way == Ours ? "DownloadFile" : "WinINet");
                return 1;
            }
            speed[way].push_back(v[way]);
        }
        toFlushed.push_back(v[Ours] / v[WinInetFlushed]);
        toPlain.push_back(v[Ours] / v[WinInet]);
        std::printf(
            "  run %d: DownloadFile %7.1f MB/s   WinINet %7.1f MB/s   WinINet+flush %7.1f MB/s",
            i + 1, v[Ours], v[WinInet], v[WinInetFlushed]);
        if (md5 != nullptr) {
            const double z = Measure(target, ourChecked);
            checked.push_back(z);
            checkedToFlushed.push_back(z / v[WinInetFlushed]);
            std::printf("   DownloadFile+MD5 %7.1f MB/s", z);
        }
        std::printf("   ours/flushed %.2f\n", toFlushed.back());
        std::fflush(stdout);
    }
    const double ma = Median(speed[Ours]);
    const double mb = Median(speed[WinInet]);
    const double md = Median(speed[WinInetFlushed]);
    std::printf("  median: DownloadFile %.1f MB/s, WinINet %.1f MB/s, WinINet with the same "
                "flush %.1f MB/s",
                ma, mb, md);
    if (!checked.empty())
        std::printf(", DownloadFile with MD5 check %.1f MB/s", Median(checked));
    std::printf(
        "\n  median of the rounds' ratios: to WinINet with the flush %.2f, to WinINet %.2f\n",
        Median(toFlushed), Median(toPlain));
    // For the bench's summary.
    std::printf("medians ours=%.1f wininet=%.1f wininet_flush=%.1f ours_md5=%.1f "
                "ratio_flush=%.4f ratio_plain=%.4f ratio_md5_flush=%.4f\n",
                ma, mb, md, checked.empty() ? 0.0 : Median(checked), Median(toFlushed),
                Median(toPlain), checkedToFlushed.empty() ? 0.0 : Median(checkedToFlushed));
    WSACleanup();
    return 0;
}
