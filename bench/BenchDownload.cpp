// Fetches one URL repeatedly, alternating DownloadFile (no progress window) with WinINet
// (InternetOpenUrlA and 1 MiB InternetReadFile pieces into a file), and prints each
// run and the medians. DownloadFile flushes its file before placing it; WinINet is also
// measured with the same flush, to tell the network path from the disk.
//   bench_download URL TARGET RUNS [MD5]
// With MD5 (32 hexadecimal digits), DownloadFile with the digest check is measured too.
#include <winsock2.h>

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchCommon.h"
#include "State.h"
#include "http/Download.h"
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
    RegisterCryptoAlgorithms();

    ProgressWindow noWindow(nullptr);
    auto ours = [&] { return DownloadFile(url, target, nullptr, noWindow) == DownloadResult::Ok; };
    auto ourChecked = [&] {
        return DownloadFile(url, target, md5, noWindow) == DownloadResult::Ok;
    };
    auto winInet = [&] { return FetchWinInet(url, target, false) > 0; };
    auto winInetFlushed = [&] { return FetchWinInet(url, target, true) > 0; };

    std::vector<double> a;
    std::vector<double> b;
    std::vector<double> c;
    std::vector<double> d;
    for (int i = 0; i < runs; ++i) {
        double x;
        double y;
        // Alternate which goes first, so that neither always meets a warm server.
        if (i % 2 == 0) {
            x = Measure(target, ours);
            y = Measure(target, winInet);
        } else {
            y = Measure(target, winInet);
            x = Measure(target, ours);
        }
        if (x < 0 || y < 0) {
            std::fprintf(stderr, "run %d failed (DownloadFile %s, WinINet %s)\n", i + 1,
                         x < 0 ? "failed" : "ok", y < 0 ? "failed" : "ok");
            return 1;
        }
        a.push_back(x);
        b.push_back(y);
        std::printf("  run %d: DownloadFile %7.1f MB/s   WinINet %7.1f MB/s", i + 1, x, y);
        const double w = Measure(target, winInetFlushed);
        d.push_back(w);
        std::printf("   WinINet+flush %7.1f MB/s", w);
        if (md5 != nullptr) {
            const double z = Measure(target, ourChecked);
            c.push_back(z);
            std::printf("   DownloadFile+MD5 %7.1f MB/s", z);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    const double ma = Median(a);
    const double mb = Median(b);
    const double md = Median(d);
    std::printf("  median: DownloadFile %.1f MB/s, WinINet %.1f MB/s, WinINet with the same "
                "flush %.1f MB/s",
                ma, mb, md);
    if (!c.empty())
        std::printf(", DownloadFile with MD5 check %.1f MB/s", Median(c));
    std::printf("\n");
    // For the bench's summary.
    std::printf("medians ours=%.1f wininet=%.1f wininet_flush=%.1f ours_md5=%.1f\n", ma, mb, md,
                c.empty() ? 0.0 : Median(c));
    WSACleanup();
    return 0;
}
