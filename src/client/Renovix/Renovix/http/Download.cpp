#include "Download.h"

#include <winsock2.h>

#include <windows.h>

#include <commctrl.h>
#include <tomcrypt.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "HttpSocket.h"
#include "HttpText.h"
#include "ScopedHandle.h"
#include "State.h"
#include "UrlSplit.h"
#include "WindowProtocol.h"

namespace {

constexpr int kDownloadCancelled = static_cast<int>(E_ABORT);
constexpr size_t kTempPathCapacity = 1024; // target path, ".tmp" and the terminator
constexpr char kTempSuffix[] = ".tmp";
constexpr int kMaxRedirects = 10;
constexpr size_t kBodyChunk = 1 << 20;
constexpr size_t kLocationCapacity = kHeaderCapacity; // whatever a header can carry
constexpr DWORD kUiIntervalMs = 100;
constexpr int kBarRange = 1000;
// Less than kLowSpeedBytes within kLowSpeedWindowMs ends the download.
constexpr DWORD kLowSpeedWindowMs = 30000;
constexpr int64_t kLowSpeedBytes = 1024;

// The temporary file beside the target. It is deleted on every way out unless it has
// been moved over the target.
class TempFile {
  public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    ~TempFile() {
        file_.reset();
        if (created_ && !placed_)
            DeleteFileA(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool Create() {
        file_.reset(CreateFileA(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        created_ = static_cast<bool>(file_);
        return created_;
    }

    bool Write(const char* data, size_t size) {
        while (size > 0) {
            DWORD written = 0;
            const DWORD n = static_cast<DWORD>(size);
            if (!WriteFile(file_.get(), data, n, &written, nullptr) || written == 0)
                return false;
            data += written;
            size -= written;
        }
        return true;
    }

    // Flushes and closes the file, then puts it in the target's place in one step.
    bool Place(const char* target) {
        if (!FlushFileBuffers(file_.get()) || !file_.reset())
            return false;
        if (!MoveFileExA(path_.c_str(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return false;
        placed_ = true;
        return true;
    }

  private:
    std::string path_;
    ScopedHandle file_;
    bool created_ = false;
    bool placed_ = false;
};

// The running MD5 of the body, when the caller asked for a check.
class BodyDigest {
  public:
    bool Start(const char* expected) {
        expected_ = IsMd5Hex(expected) ? expected : nullptr;
        if (expected_ == nullptr)
            return true;
        index_ = find_hash("md5");
        return index_ >= 0 && hash_descriptor[index_].init(&state_) == CRYPT_OK;
    }
    bool Add(const char* data, size_t size) {
        if (expected_ == nullptr || size == 0)
            return true;
        return hash_descriptor[index_].process(&state_,
                                               reinterpret_cast<const unsigned char*>(data),
                                               static_cast<unsigned long>(size)) == CRYPT_OK;
    }
    bool Matches() {
        if (expected_ == nullptr)
            return true;
        unsigned char digest[kMd5Size];
        return hash_descriptor[index_].done(&state_, digest) == CRYPT_OK &&
               Md5Matches(digest, expected_);
    }

  private:
    const char* expected_ = nullptr;
    int index_ = -1;
    hash_state state_{};
};

// The progress window: the bar, the window's visibility and the cancel query. With no
// window nothing is sent and nobody cancels.
class Progress {
  public:
    explicit Progress(HWND window) : window_(window) {}

    // Bar to empty and scaled to per mille; the window shown if hidden.
    void Restart() {
        if (window_ == nullptr)
            return;
        bar_ = GetDlgItem(window_, IDC_PROGRESS);
        SendMessageA(bar_, PBM_SETRANGE32, 0, kBarRange);
        SendMessageA(bar_, PBM_SETPOS, 0, 0);
        if (!IsWindowVisible(window_))
            ShowWindow(window_, SW_SHOW);
    }

    bool CancelRequested() {
        lastQuery_ = GetTickCount();
        if (window_ == nullptr)
            return false;
        return (SendMessageA(window_, WM_QUERYCANCEL, 0, 0) & 0xFF) != 0;
    }

    bool QueryDue() const { return GetTickCount() - lastQuery_ >= kUiIntervalMs; }

    void Show(int64_t done, int64_t total, bool force) {
        const DWORD now = GetTickCount();
        if (!force && now - lastBar_ < kUiIntervalMs)
            return;
        lastBar_ = now;
        if (window_ == nullptr)
            return;
        const int64_t pos = total > 0 ? done * kBarRange / total : kBarRange;
        SendMessageA(bar_, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
    }

  private:
    HWND window_;
    HWND bar_ = nullptr;
    DWORD lastQuery_ = 0;
    DWORD lastBar_ = 0;
};

// Counts what arrives per window of kLowSpeedWindowMs; false once a window was too slow.
class SpeedFloor {
  public:
    explicit SpeedFloor(DWORD now) : start_(now) {}
    bool Holds(int64_t total) {
        const DWORD now = GetTickCount();
        if (now - start_ < kLowSpeedWindowMs)
            return true;
        if (total - startTotal_ < kLowSpeedBytes)
            return false;
        start_ = now;
        startTotal_ = total;
        return true;
    }

  private:
    DWORD start_;
    int64_t startTotal_ = 0;
};

// Receives `length` body bytes into the temporary file: first those that came with the
// header, then from the socket. Bytes past `length` are dropped.
int ReceiveBody(CHttpSocket& http, int32_t length, TempFile& temp, BodyDigest& digest,
                Progress& progress) {
    if (length > 0 && progress.CancelRequested())
        return kDownloadCancelled;
    int64_t total = 0;
    const std::string_view prefix = http.BodyPrefix();
    const size_t first =
        prefix.size() < static_cast<size_t>(length) ? prefix.size() : static_cast<size_t>(length);
    if (!temp.Write(prefix.data(), first) || !digest.Add(prefix.data(), first))
        return kDownloadFailed;
    total += static_cast<int64_t>(first);

    std::unique_ptr<char[]> chunk;
    if (total < length) {
        chunk.reset(new (std::nothrow) char[kBodyChunk]);
        if (!chunk)
            return kDownloadFailed;
    }
    SpeedFloor floor(GetTickCount());
    while (total < length) {
        if (progress.QueryDue() && progress.CancelRequested())
            return kDownloadCancelled;
        progress.Show(total, length, false);
        if (!http.m_connected)
            return kDownloadFailed;
        const int64_t left = length - total;
        const int want =
            static_cast<int>(left < static_cast<int64_t>(kBodyChunk) ? left : kBodyChunk);
        const int n = recv(http.m_socket, chunk.get(), want, 0);
        if (n == 0 || n == SOCKET_ERROR || n < 0)
            return kDownloadFailed;
        if (!temp.Write(chunk.get(), static_cast<size_t>(n)) ||
            !digest.Add(chunk.get(), static_cast<size_t>(n)))
            return kDownloadFailed;
        total += n;
        if (!floor.Holds(total))
            return kDownloadFailed;
    }
    progress.Show(total, length, true);
    return kDownloadOk;
}

struct Hop {
    enum class Kind { Done, Redirect } kind;
    int result;
};

// One request of the chain: either a final result or `url` replaced by the next location.
Hop FetchOnce(std::string& url, int redirects, TempFile& temp, BodyDigest& digest,
              Progress& progress) {
    const Hop failed{Hop::Kind::Done, kDownloadFailed};
    std::string host;
    std::string path;
    uint16_t port = 0;
    SplitUrl(url.c_str(), host, path, port);

    CHttpSocket http;
    if (!http.m_connected)
        http.m_socket = socket(AF_INET, SOCK_STREAM, 0);
    http.Connect(host.c_str(), port);
    int requestLength = 0;
    http.FormatRequest(path.c_str(), host.c_str(), &requestLength);
    http.SendRequest();
    const DWORD timeout = kNetworkTimeoutMs;
    if (http.m_connected)
        setsockopt(http.m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                   sizeof(timeout));
    progress.Restart();
    if (!http.m_headerRead || !http.HeaderComplete())
        return failed;

    switch (JudgeStatus(http.GetStatus())) {
    case StatusKind::Redirect: {
        char location[kLocationCapacity];
        if (redirects >= kMaxRedirects || http.GetField("Location", location, sizeof(location)) < 0)
            return failed;
        std::string next;
        if (ResolveLocation(location, host, port, path, &next) != RedirectResult::Ok)
            return failed;
        url = std::move(next);
        return Hop{Hop::Kind::Redirect, 0};
    }
    case StatusKind::Accepted: {
        int32_t length = 0;
        if (ParseContentLength(http.HeaderText(), &length) != LengthResult::Ok)
            return failed;
        return Hop{Hop::Kind::Done, ReceiveBody(http, length, temp, digest, progress)};
    }
    case StatusKind::Failed:
        break;
    }
    return failed;
}

int Download(const char* url, const char* targetPath, const char* expectedMd5) {
    if (url == nullptr || targetPath == nullptr)
        return kDownloadFailed;
    if (std::strlen(targetPath) + sizeof(kTempSuffix) > kTempPathCapacity)
        return kDownloadFailed;
    TempFile temp(std::string(targetPath) + kTempSuffix);
    if (!temp.Create())
        return kDownloadFailed;
    BodyDigest digest;
    if (!digest.Start(expectedMd5))
        return kDownloadFailed;
    Progress progress(g_progressWindow);

    std::string current(url);
    for (int redirects = 0;; ++redirects) {
        const Hop hop = FetchOnce(current, redirects, temp, digest, progress);
        if (hop.kind == Hop::Kind::Redirect)
            continue;
        if (hop.result != kDownloadOk)
            return hop.result;
        if (!digest.Matches() || !temp.Place(targetPath))
            return kDownloadFailed;
        return kDownloadOk;
    }
}

} // namespace

int DownloadFile(const char* url, const char* targetPath, const char* expectedMd5) {
    try {
        return Download(url, targetPath, expectedMd5);
    } catch (...) {
        return kDownloadFailed;
    }
}
