#include "HttpSocket.h"

#include <windows.h>

#include <cstring>

namespace {

constexpr int kDefaultPort = 80;
constexpr int kIpv4AddressLength = 4;

timeval RemainingTime(DWORD start, DWORD limitMs) {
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

// Waits for a non-blocking connect to finish; true when it succeeded in time.
bool AwaitConnect(SOCKET s) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval tv = RemainingTime(GetTickCount(), kNetworkTimeoutMs);
    if (select(0, nullptr, &writable, &failed, &tv) <= 0 || FD_ISSET(s, &failed))
        return false;
    int error = 0;
    int size = sizeof(error);
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
        return false;
    return error == 0 && FD_ISSET(s, &writable);
}

} // namespace

CHttpSocket::CHttpSocket()
    : m_request{}, m_header{}, m_port(kDefaultPort), m_connected(0), m_socket(0),
      m_hostEntry(nullptr), m_headerRead(0), m_headerLength(-1), m_receivedLength(0),
      m_headerComplete(0) {}

CHttpSocket::~CHttpSocket() {
    Close();
}

bool CHttpSocket::Close() {
    if (m_socket != 0 && m_socket != INVALID_SOCKET && closesocket(m_socket) == SOCKET_ERROR)
        return false;
    m_socket = 0;
    m_connected = 0;
    return true;
}

bool CHttpSocket::Connect(const char* host, int port) {
    if (host == nullptr)
        return false;
    if (m_connected && !Close())
        return false;
    m_port = port;
    // An empty name would resolve to this machine: it is no host.
    m_hostEntry = *host != '\0' ? gethostbyname(host) : nullptr;
    if (m_hostEntry == nullptr || m_hostEntry->h_addrtype != AF_INET ||
        m_hostEntry->h_length != kIpv4AddressLength || m_hostEntry->h_addr_list[0] == nullptr)
        return false;
    if (m_socket == 0)
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
    if (m_socket == INVALID_SOCKET)
        return false;

    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(m_port & 0xFFFF));
    std::memcpy(&address.sin_addr, m_hostEntry->h_addr_list[0], kIpv4AddressLength);

    // A non-blocking connect, so that an unanswered connect ends within the limit.
    if (!SetBlocking(m_socket, false))
        return false;
    if (connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
        (WSAGetLastError() != WSAEWOULDBLOCK || !AwaitConnect(m_socket)))
        return false;
    if (!SetBlocking(m_socket, true))
        return false;
    const DWORD timeout = kNetworkTimeoutMs;
    if (setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout),
                   sizeof(timeout)) != 0)
        return false;
    m_connected = 1;
    return true;
}

const char* CHttpSocket::FormatRequest(const char* path, const char* host, int* length) {
    std::memset(m_request, 0, sizeof(m_request));
    size_t n = 0;
    ComposeRequest(path, host, m_request, sizeof(m_request), &n);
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
    for (int sent = 0; sent < total;) {
        const int n = send(m_socket, m_request + sent, total - sent, 0);
        if (n == SOCKET_ERROR || n <= 0)
            return false;
        sent += n;
    }
    ReceiveHeader(nullptr);
    return true;
}

const char* CHttpSocket::ReceiveHeader(int* length) {
    if (!m_headerRead) {
        const DWORD start = GetTickCount();
        size_t count = 0;
        size_t end = 0;
        while (count < sizeof(m_header) && m_socket != 0 && m_socket != INVALID_SOCKET) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(m_socket, &readable);
            timeval tv = RemainingTime(start, kNetworkTimeoutMs);
            if (select(0, &readable, nullptr, nullptr, &tv) <= 0)
                break;
            const int n =
                recv(m_socket, m_header + count, static_cast<int>(sizeof(m_header) - count), 0);
            if (n <= 0)
                break;
            // The blank line may straddle two receives: look back three bytes.
            const size_t from = count >= 3 ? count - 3 : 0;
            count += static_cast<size_t>(n);
            const size_t found = FindHeaderEnd(std::string_view(m_header + from, count - from));
            if (found != 0) {
                end = from + found;
                break;
            }
        }
        m_receivedLength = static_cast<int32_t>(count);
        m_headerComplete = end != 0;
        m_headerLength = static_cast<int32_t>(end != 0 ? end : count);
        m_headerRead = 1;
    }
    if (length != nullptr)
        *length = m_headerLength;
    return m_header;
}

int CHttpSocket::GetField(const char* key, char* value, size_t capacity) const {
    if (key == nullptr || value == nullptr)
        return -1;
    size_t n = 0;
    if (CopyField(HeaderText(), key, value, capacity, &n) != FieldResult::Found)
        return -1;
    return static_cast<int>(n);
}

int CHttpSocket::GetStatus() const {
    return ParseStatusCode(HeaderText());
}

bool CHttpSocket::HeaderComplete() const {
    return m_headerComplete != 0;
}

std::string_view CHttpSocket::HeaderText() const {
    if (m_headerLength <= 0)
        return std::string_view();
    return std::string_view(m_header, static_cast<size_t>(m_headerLength));
}

std::string_view CHttpSocket::BodyPrefix() const {
    if (!m_headerComplete || m_receivedLength <= m_headerLength)
        return std::string_view();
    return std::string_view(m_header + m_headerLength,
                            static_cast<size_t>(m_receivedLength - m_headerLength));
}
