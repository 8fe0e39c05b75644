// One listed file fetched as a pass fetches it, with the pass's partial store in GAME_DIR,
// and what it took printed on one line. With KILL_AT the process ends itself the moment
// the bar has shown that many bytes, as a host killed mid-download ends: nothing after it
// runs, the next run finds what it left.
//   bench_resume URL GAME_DIR NAME MD5 [KILL_AT]
#include <winsock2.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "http/Download.h"
#include "http/DownloadSession.h"
#include "http/PartialStore.h"
#include "list/ListCrypt.h"

namespace {

class KillingProgress final : public TransferProgress {
  public:
    explicit KillingProgress(long long killAt) : killAt_(killAt) {}
    void BeginTransfer() override {}
    void ShowTransfer(int64_t done, int64_t) override {
        if (killAt_ > 0 && done >= killAt_) {
            std::printf("killed at %lld\n", static_cast<long long>(done));
            std::fflush(stdout);
            TerminateProcess(GetCurrentProcess(), 9);
        }
    }
    bool CancelRequested() override { return false; }

  private:
    long long killAt_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench_resume URL GAME_DIR NAME MD5 [KILL_AT]\n");
        return 2;
    }
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return 1;
    RegisterListAlgorithms();
    std::string dir = argv[2];
    if (dir.back() != '\\')
        dir += '\\';
    KillingProgress progress(argc > 5 ? std::atoll(argv[5]) : 0);
    PartialStore store(dir);
    DownloadReport report;
    DownloadResult result;
    {
        DownloadSession session;
        session.partials = &store;
        result = DownloadFile(argv[1], (dir + argv[3]).c_str(), argv[4], progress, NetworkLimits(),
                              nullptr, &session, &report);
    }
    std::printf("result=%d length=%lld received=%lld from_partial=%lld resumes=%d restarts=%d\n",
                static_cast<int>(result), static_cast<long long>(report.length),
                static_cast<long long>(report.received), static_cast<long long>(report.fromPartial),
                report.resumes, report.restarts);
    WSACleanup();
    return result == DownloadResult::Ok ? 0 : 1;
}
