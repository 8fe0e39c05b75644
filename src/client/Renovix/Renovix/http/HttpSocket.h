// One TCP connection to an HTTP server: connect, send one GET request, read the
// response header and answer lookups of its fields. The download reads the body
// straight from m_socket, after the bytes that arrived with the header.
#pragma once

#include <winsock2.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "HttpText.h"

// Connecting, sending, the whole header, and each body read wait at most this long.
inline constexpr unsigned long kNetworkTimeoutMs = 10000;

class CHttpSocket {
  public:
    CHttpSocket();
    virtual ~CHttpSocket();
    CHttpSocket(const CHttpSocket&) = delete;
    CHttpSocket& operator=(const CHttpSocket&) = delete;

    // False only when closing the socket failed; the handle then stays in m_socket.
    bool Close();
    // Resolves `host` and connects m_socket to it (creating the socket when there is
    // none), within kNetworkTimeoutMs. A null host changes nothing.
    bool Connect(const char* host, int port);
    // Composes the request into m_request. A request that would not fit, or whose path or
    // host would break its lines, is refused: m_request is then empty and *length 0.
    const char* FormatRequest(const char* path, const char* host, int* length);
    // Sends m_request and reads the response header. True when the request went out.
    bool SendRequest();
    // Reads the header once, in pieces, until its blank line, a full buffer, the peer's
    // close or kNetworkTimeoutMs for the whole header. *length receives m_headerLength.
    const char* ReceiveHeader(int* length);
    // Copies the value of header field `key` into `value` (`capacity` bytes with the
    // terminator). Returns the value's length, or -1 when the field is absent or its
    // value is refused (control bytes, or too long for the buffer: never cut).
    int GetField(const char* key, char* value, size_t capacity) const;

    // The status line's code, or -1.
    int GetStatus() const;
    // True when the header's blank line arrived within m_header.
    bool HeaderComplete() const;
    // The header bytes, blank line included (what was received when incomplete).
    std::string_view HeaderText() const;
    // Body bytes that arrived in the same receives as the header.
    std::string_view BodyPrefix() const;

    char m_request[kRequestCapacity];
    char m_header[kHeaderCapacity];
    int32_t m_port;
    int m_connected;
    SOCKET m_socket;
    hostent* m_hostEntry;
    int m_headerRead;
    int32_t m_headerLength;
    int32_t m_receivedLength; // bytes in m_header: the header and the body's first bytes
    int m_headerComplete;
};
