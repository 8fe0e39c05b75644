/*
 * Carries one HTTP exchange over a Winsock TCP socket, with time limits on connecting, sending and
 * receiving. The order is Connect or AdoptSocket, FormatRequest, SendRequest, ReceiveHeader, then
 * Receive until the body ends. The header's receives may bring the first body bytes along, so
 * Receive empties that buffer before it reads the socket. Close does not reset the header state,
 * so an object serves one response; DetachSocket lets the connection itself live on in another
 * object.
 */
#include "http/HttpSocket.h"

#include <windows.h>

#include <cstring>

namespace {

constexpr int kDefaultPort = 80;
constexpr int kIpv4AddressLength = 4;

// The time left as select wants it: a limit of 2500 ms with 1000 ms gone gives 1 second and 500000
// microseconds. Once the limit has passed it is zero, which makes select return at once.
timeval RemainingTime(DWORD start, unsigned long limitMs) {
    const DWORD elapsed = GetTickCount() - start;
    const DWORD left = elapsed >= limitMs ? 0 : limitMs - elapsed;
    timeval tv;
    tv.tv_sec = static_cast<long>(left / 1000);
    tv.tv_usec = static_cast<long>((left % 1000) * 1000);
    return tv;
}

bool SetBlocking(SOCKET s, bool blocking) {
    u_long nonBlocking = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
}

bool SetTimeout(SOCKET s, int option, unsigned long ms) {
    // Winsock takes these time-outs as a DWORD of milliseconds, not as a timeval; 0 would mean no
    // limit.
    const DWORD value = ms;
    return setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&value),
                      sizeof(value)) == 0;
}

// Waits for a non-blocking connect to finish; true when it succeeded in time.
// False with the socket error in `error` (WSAETIMEDOUT when the limit ran out).
bool AwaitConnect(SOCKET s, unsigned long limitMs, int& error) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    // Winsock reports a failed connect in the exception set, not the writable one, so both are
    // watched; otherwise a refusal would look like a time-out.
    FD_SET(s, &failed);
    timeval tv = RemainingTime(GetTickCount(), limitMs);
    const int ready = select(0, nullptr, &writable, &failed, &tv);
    if (ready <= 0) {
        error = ready == 0 ? WSAETIMEDOUT : WSAGetLastError();
        return false;
    }
    error = 0;
    int size = sizeof(error);
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
        error = WSAGetLastError();
        return false;
    }
    return error == 0 && !FD_ISSET(s, &failed) && FD_ISSET(s, &writable);
}

bool IsOpen(SOCKET s) {
    // Zero is this class's own mark for having no socket, beside Winsock's INVALID_SOCKET.
    return s != 0 && s != INVALID_SOCKET;
}

} // namespace

CHttpSocket::CHttpSocket()
    : m_request{}, m_port(kDefaultPort), m_connected(0), m_socket(0), m_hostEntry(nullptr),
      m_headerRead(0), m_headerLength(-1), m_prefixTaken(0) {}

CHttpSocket::~CHttpSocket() {
    Close();
}

bool CHttpSocket::Close() {
    if (IsOpen(m_socket) && closesocket(m_socket) == SOCKET_ERROR)
        return false;
    m_socket = 0;
    m_connected = 0;
    return true;
}

bool CHttpSocket::Connect(const char* host, int port, const NetworkLimits& limits) {
    if (host == nullptr)
        return false;
    if (m_connected && !Close())
        return false;
    m_port = port;
    m_limits = limits;
    // An empty name would resolve to this machine: it is no host.
    m_hostEntry = *host != '\0' ? gethostbyname(host) : nullptr;
    if (m_hostEntry == nullptr || m_hostEntry->h_addrtype != AF_INET ||
        m_hostEntry->h_length != kIpv4AddressLength || m_hostEntry->h_addr_list[0] == nullptr) {
        m_error = m_hostEntry == nullptr ? WSAGetLastError() : WSAHOST_NOT_FOUND;
        // The last error may be 0, as gethostbyname is not called for an empty name. A code is set
        // so that ConnectError does not report that nothing went wrong.
        if (m_error == 0)
            m_error = WSAHOST_NOT_FOUND;
        return false;
    }
    if (!IsOpen(m_socket))
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
    if (!IsOpen(m_socket))
        return false;

    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(m_port & 0xFFFF));
    // The host entry belongs to Winsock and a later lookup may overwrite it, so the address is
    // copied out here; the entry must not be freed.
    std::memcpy(&address.sin_addr, m_hostEntry->h_addr_list[0], kIpv4AddressLength);

    // A non-blocking connect, so that an unanswered connect ends within the limit.
    if (!SetBlocking(m_socket, false))
        return false;
    if (connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        m_error = WSAGetLastError();
        // WSAEWOULDBLOCK only says that the connect is under way. AwaitConnect then replaces it in
        // m_error with the real outcome.
        if (m_error != WSAEWOULDBLOCK || !AwaitConnect(m_socket, m_limits.connectMs, m_error))
            return false;
        m_error = 0;
    }
    // The send and receive time-outs bound blocking calls only, so the socket must be blocking
    // again before it is used.
    if (!SetBlocking(m_socket, true) || !SetTimeout(m_socket, SO_SNDTIMEO, m_limits.sendMs) ||
        !SetTimeout(m_socket, SO_RCVTIMEO, m_limits.receiveMs))
        return false;
    m_connected = 1;
    return true;
}

// No time-outs are set here: the socket still has those of the Connect that opened it.
// ReceiveHeader takes limits.receiveMs to be in force already, so the limits should match that
// Connect's.
bool CHttpSocket::AdoptSocket(SOCKET s, const NetworkLimits& limits) {
    if (IsOpen(m_socket) || !IsOpen(s))
        return false;
    m_socket = s;
    m_connected = 1;
    m_limits = limits;
    return true;
}

// The caller owns the socket from here on, and Close finds nothing to close. Without a socket the
// result is 0, not INVALID_SOCKET.
SOCKET CHttpSocket::DetachSocket() {
    const SOCKET s = m_socket;
    m_socket = 0;
    m_connected = 0;
    return s;
}

const char* CHttpSocket::FormatRequest(const char* path, const char* host, int* length,
                                       const RangeRequest* range) {
    // SendRequest finds the request's length with strlen, so the buffer is cleared of any earlier
    // request first.
    std::memset(m_request, 0, sizeof(m_request));
    size_t n = 0;
    ComposeRequest(path, host, m_request,
                   range != nullptr ? kRangeRequestCapacity : kRequestCapacity, &n, range);
    if (length != nullptr)
        *length = static_cast<int>(n);
    return m_request;
}

bool CHttpSocket::SendRequest() {
    if (!m_connected)
        return false;
    const int total = static_cast<int>(std::strlen(m_request));
    if (total == 0)
        return false;
    // One send may take only part of the request: if 200 of 300 bytes go out, the next call starts
    // at offset 200 with 100 left.
    for (int sent = 0; sent < total;) {
        const int n = send(m_socket, m_request + sent, total - sent, 0);
        if (n == SOCKET_ERROR || n <= 0)
            return false;
        sent += n;
    }
    return true;
}

const char* CHttpSocket::ReceiveHeader(int* length) {
    if (!m_headerRead) {
        // Blocking receives bounded by the socket's time-out, not select: under Wine a
        // select costs a hundred times a receive. The time-out is lowered only when less
        // than a receive's wait is left of the header's.
        const DWORD start = GetTickCount();
        unsigned long timeout = m_limits.receiveMs; // as Connect set it
        while (m_connected && m_header.Current() == HeaderScanner::State::NeedMore) {
            const DWORD elapsed = GetTickCount() - start;
            if (elapsed >= m_limits.headerMs)
                break;
            // This is at least 1, since the loop has ended if the time is used up; a time-out of 0
            // would wait without limit. With a header limit of 10000 ms and a receive limit of
            // 4000, the wait stays 4000 until 6000 ms have gone, and after 7000 it is 3000.
            const unsigned long left = m_limits.headerMs - elapsed;
            const unsigned long wait = left < m_limits.receiveMs ? left : m_limits.receiveMs;
            if (wait != timeout) {
                if (!SetTimeout(m_socket, SO_RCVTIMEO, wait))
                    break;
                timeout = wait;
            }
            const int n =
                recv(m_socket, m_header.Space(), static_cast<int>(m_header.SpaceLeft()), 0);
            if (n <= 0)
                break;
            m_header.Advance(static_cast<size_t>(n));
        }
        if (timeout != m_limits.receiveMs && !SetTimeout(m_socket, SO_RCVTIMEO, m_limits.receiveMs))
            Close(); // the body's reads would not be bounded as they must be
        m_headerLength = static_cast<int32_t>(m_header.Header().size());
        // Set even after a time-out or a close, so a second call returns the same bytes without
        // touching the socket.
        m_headerRead = 1;
    }
    if (length != nullptr)
        *length = m_headerLength;
    return m_header.Header().data();
}

FieldResult CHttpSocket::GetField(const char* key, char* value, size_t capacity,
                                  size_t* length) const {
    if (key == nullptr || value == nullptr)
        return FieldResult::Absent;
    return CopyField(HeaderText(), key, value, capacity, length);
}

int CHttpSocket::Receive(char* buffer, int size) {
    // Not 0, which would tell the caller that the peer had closed.
    if (size <= 0)
        return -1;
    const std::string_view prefix = m_header.BodyPrefix();
    // A call never mixes buffered and socket bytes, so it may return less than was asked. With 500
    // bytes buffered and a size of 200, the calls give 200, 200 and 100, and the next one reads
    // the socket. Buffered bytes are handed out even after the connection is closed.
    if (m_prefixTaken < prefix.size()) {
        size_t n = prefix.size() - m_prefixTaken;
        if (n > static_cast<size_t>(size))
            n = static_cast<size_t>(size);
        std::memcpy(buffer, prefix.data() + m_prefixTaken, n);
        m_prefixTaken += n;
        return static_cast<int>(n);
    }
    if (!m_connected)
        return -1;
    const int n = recv(m_socket, buffer, size, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

bool CHttpSocket::HeaderComplete() const {
    return m_header.Current() == HeaderScanner::State::Complete;
}

int CHttpSocket::GetStatus() const {
    return ParseStatusCode(HeaderText());
}

std::string_view CHttpSocket::HeaderText() const {
    // Empty until ReceiveHeader has run, so field and status lookups made before it find nothing.
    return m_headerRead ? m_header.Header() : std::string_view();
}
