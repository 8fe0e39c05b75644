// A connection that the server left open after a complete response, kept for the next
// request to the same server: many small files then cost one connection, not one each.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <string>

class KeptConnection {
  public:
    KeptConnection() = default;
    ~KeptConnection();
    KeptConnection(const KeptConnection&) = delete;
    KeptConnection& operator=(const KeptConnection&) = delete;

    // The kept connection when it leads to `host`:`port`, otherwise INVALID_SOCKET. The
    // server may have closed it since: a request on it that gets no answer is the caller's
    // to repeat on a fresh connection. Either way it is no longer kept: the caller owns
    // what it gets.
    SOCKET Take(const std::string& host, uint16_t port);
    // Keeps `s` for the next request, closing whatever was kept before.
    void Keep(SOCKET s, const std::string& host, uint16_t port);
    void Close();

  private:
    SOCKET socket_ = INVALID_SOCKET;
    std::string host_;
    uint16_t port_ = 0;
};
