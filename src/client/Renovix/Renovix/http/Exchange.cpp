/*
 * Takes a GET from its URL to a complete response header, and paces the loops that read the body
 * afterwards. OpenAnswer makes one exchange per hop, asking the session for a kept connection to
 * that host and port first, and goes round again with the resolved Location until an answer is no
 * redirect. The Answer then owns the open socket for the body, and KeepConnection may hand that
 * socket back to the session.
 */
#include "http/Exchange.h"

#include <windows.h>

#include <string>

#include "base/Tuning.h"
#include "http/DownloadSession.h"
#include "http/UrlSplit.h"

namespace {

constexpr size_t kLocationCapacity = kHeaderCapacity; // whatever a header can carry

// Why an exchange brought no complete header: the socket's error, or the answer's state.
std::string NoAnswer(const CHttpSocket& http) {
    if (!http.Connected()) {
        switch (const int error = http.ConnectError()) {
        case WSAHOST_NOT_FOUND:
        case WSANO_DATA:
            return "host not found (socket error " + std::to_string(error) + ")";
        case WSAECONNREFUSED:
            return "connection refused (socket error " + std::to_string(error) + ")";
        case WSAETIMEDOUT:
            return "no connection within the time limit (socket error " + std::to_string(error) +
                   ")";
        case WSANOTINITIALISED:
            return "sockets not started by the host (socket error " + std::to_string(error) + ")";
        default:
            return "no connection (socket error " + std::to_string(error) + ")";
        }
    }
    return http.ResponseBytesReceived() == 0 ? "no answer" : "no complete response header";
}

// Connects (or takes over `kept`), sends the request and reads the response header.
void Exchange(CHttpSocket& http, const Answer& a, const RangeRequest* range, SOCKET kept,
              const NetworkLimits& limits) {
    const bool connected = kept != INVALID_SOCKET ? http.AdoptSocket(kept, limits)
                                                  : http.Connect(a.host.c_str(), a.port, limits);
    if (!connected)
        return;
    int requestLength = 0;
    http.FormatRequest(a.path.c_str(), a.host.c_str(), &requestLength, range);
    if (http.SendRequest())
        http.ReceiveHeader(nullptr);
}

} // namespace

bool OpenAnswer(const std::string& url, const RangeRequest* range, DownloadSession* session,
                const NetworkLimits& limits, TransferProgress* begin, Answer& a) {
    a.url = url;
    for (int redirects = 0;; ++redirects) {
        SplitUrl(a.url.c_str(), a.host, a.path, a.port);
        // A CHttpSocket reads its header only once, so each hop needs a new one. Emplacing
        // destroys the one before, which closes its socket: a redirect's own connection is not
        // kept.
        a.http.emplace();
        const SOCKET kept = session ? session->connection.Take(a.host, a.port) : INVALID_SOCKET;
        Exchange(*a.http, a, range, kept, limits);
        if (kept != INVALID_SOCKET && a.http->ResponseBytesReceived() == 0) {
            // The server let the kept connection go unanswered: once more on a fresh one.
            a.http.emplace();
            Exchange(*a.http, a, range, INVALID_SOCKET, limits);
        }
        if (begin != nullptr)
            begin->BeginTransfer();
        // ReceiveHeader marks the header as read even when it stopped early, so completeness is
        // asked separately.
        if (!a.http->HeaderRead() || !a.http->HeaderComplete()) {
            a.why = NoAnswer(*a.http);
            return false;
        }
        if (JudgeStatus(a.http->GetStatus()) != StatusKind::Redirect)
            return true;
        char location[kLocationCapacity];
        // The count is of redirects already followed: with a limit of 10, the eleventh answer may
        // still be the final one, but fails if it redirects again.
        if (redirects >= kMaxRedirects) {
            a.why = "more than " + std::to_string(kMaxRedirects) + " redirects";
            return false;
        }
        if (a.http->GetField("Location", location, sizeof(location)) != FieldResult::Found) {
            a.why = "a redirect without a usable Location";
            return false;
        }
        std::string next;
        switch (ResolveLocation(location, a.host, a.port, a.path, &next)) {
        case RedirectResult::Ok:
            break;
        case RedirectResult::UnsupportedScheme:
            a.why = std::string("a redirect to another scheme than http: ") + location;
            return false;
        default:
            a.why = "a redirect that cannot be followed";
            return false;
        }
        a.url = std::move(next);
    }
}

void KeepConnection(Answer& a, DownloadSession* session) {
    // Bytes still in the header buffer stay behind when the socket is detached, so such a
    // connection is not handed on.
    if (session != nullptr && a.http && !a.http->BodyPrefixPending() &&
        ResponseKeepsConnection(a.http->HeaderText()))
        session->connection.Keep(a.http->DetachSocket(), a.host, a.port);
}

bool Pacer::CancelRequested() {
    lastQuery_ = GetTickCount();
    return progress_.CancelRequested();
}

bool Pacer::QueryDue() const {
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    return GetTickCount() - lastQuery_ >= kTransferUiIntervalMs;
}

void Pacer::Show(int64_t done, int64_t total, bool force) {
    const DWORD now = GetTickCount();
    if (!force && now - lastBar_ < kTransferUiIntervalMs)
        return;
    lastBar_ = now;
    progress_.ShowTransfer(done, total);
}

// Only a reference to the limits is kept, so they must outlive this object.
SpeedFloor::SpeedFloor(const NetworkLimits& limits) : start_(GetTickCount()), limits_(limits) {}

// The total is the running count, not the latest piece. With a window of 10000 ms and a floor of
// 1000 bytes, going from 5000 to 5900 within a window gives 900 and fails. A window is judged only
// when a call comes after its end.
bool SpeedFloor::Holds(int64_t total) {
    const DWORD now = GetTickCount();
    if (now - start_ < limits_.lowSpeedWindowMs)
        return true;
    if (total - startTotal_ < limits_.lowSpeedBytes)
        return false;
    start_ = now;
    startTotal_ = total;
    return true;
}
