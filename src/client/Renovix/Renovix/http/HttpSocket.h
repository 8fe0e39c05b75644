// One TCP connection to an HTTP server: connect, send one GET request, read the response
// header, answer lookups of its fields, then hand out the body as it arrives. Every wait
// is bounded by the limits given to Connect.
#pragma once

#include <winsock2.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/HttpText.h"
#include "http/NetworkLimits.h"

class CHttpSocket {
  public:
    CHttpSocket();
    virtual ~CHttpSocket();
    CHttpSocket(const CHttpSocket&) = delete;
    CHttpSocket& operator=(const CHttpSocket&) = delete;

    // False only when closing the socket failed; the handle is then kept.
    bool Close();
    // Resolves `host`, creates the socket and connects it within limits.connectMs; sends
    // then wait at most limits.sendMs, each receive limits.receiveMs and the whole header
    // limits.headerMs. A null host changes nothing.
    bool Connect(const char* host, int port, const NetworkLimits& limits = NetworkLimits());
    // Composes the request, with Range fields when `range` is given. A request that would
    // not fit, or whose path or host would break its lines, is refused: the request is
    // then empty and *length 0. A plain request fits in kRequestCapacity, as always.
    const char* FormatRequest(const char* path, const char* host, int* length,
                              const RangeRequest* range = nullptr);
    // Sends the whole request. True when it went out.
    bool SendRequest();
    // Reads the header once, in pieces, until its blank line, a full buffer, the peer's
    // close or the header time-out. *length receives the header's length.
    const char* ReceiveHeader(int* length);
    // The value of header field `key` into `value` (`capacity` bytes with the
    // terminator); a value with control bytes or too long for the buffer is refused,
    // never cut. *length, when given, receives the value's length.
    FieldResult GetField(const char* key, char* value, size_t capacity,
                         size_t* length = nullptr) const;
    // Body bytes: first those that came with the header, then from the socket. The count,
    // or 0 once the peer closed, or -1 on an error or a receive time-out.
    int Receive(char* buffer, int size);

    // Takes over a connection that an earlier object left open (see DetachSocket), for
    // this object's one request; its waits are bounded by `limits`. False when this
    // object already has a socket.
    bool AdoptSocket(SOCKET s, const NetworkLimits& limits = NetworkLimits());
    // Gives the open connection away, so that closing this object leaves it open.
    SOCKET DetachSocket();
    // Bytes of the response received so far, header and body prefix (0: no answer yet).
    size_t ResponseBytesReceived() const { return m_header.Received(); }
    // True when the header's buffer holds body bytes Receive has not handed out yet.
    bool BodyPrefixPending() const { return m_prefixTaken < m_header.BodyPrefix().size(); }

    bool Connected() const { return m_connected != 0; }
    // The socket error that ended the last Connect (WSAHOST_NOT_FOUND, WSAECONNREFUSED,
    // WSAETIMEDOUT...), 0 when none was seen.
    int ConnectError() const { return m_error; }
    bool HasSocket() const { return m_socket != 0 && m_socket != INVALID_SOCKET; }
    int Port() const { return m_port; }
    bool HeaderRead() const { return m_headerRead != 0; }
    // Bytes of the header read, -1 before it was read.
    int32_t HeaderLength() const { return m_headerLength; }
    // True when the header's blank line arrived within the header buffer.
    bool HeaderComplete() const;
    // The status line's code, or -1.
    int GetStatus() const;
    // The header bytes, blank line included (what was received when incomplete).
    std::string_view HeaderText() const;

  private:
    char m_request[kRangeRequestCapacity];
    HeaderScanner m_header;
    int32_t m_port;
    int m_connected;
    SOCKET m_socket;
    hostent* m_hostEntry;
    int m_headerRead;
    int32_t m_headerLength;
    size_t m_prefixTaken; // body bytes of the header buffer already handed out
    int m_error = 0;
    NetworkLimits m_limits;
};
