#include "http/KeptConnection.h"

namespace {

bool IsOpen(SOCKET s) {
    return s != 0 && s != INVALID_SOCKET;
}

} // namespace

KeptConnection::~KeptConnection() {
    Close();
}

void KeptConnection::Close() {
    if (IsOpen(socket_))
        closesocket(socket_);
    socket_ = INVALID_SOCKET;
}

SOCKET KeptConnection::Take(const std::string& host, uint16_t port) {
    SOCKET s = socket_;
    socket_ = INVALID_SOCKET;
    if (!IsOpen(s))
        return INVALID_SOCKET;
    // Whether the server closed it meanwhile shows when it leaves the request unanswered;
    // asking the socket first would cost more than the rare retry.
    if (host != host_ || port != port_) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

void KeptConnection::Keep(SOCKET s, const std::string& host, uint16_t port) {
    Close();
    if (!IsOpen(s))
        return;
    try {
        host_ = host;
    } catch (...) {
        closesocket(s);
        return;
    }
    port_ = port;
    socket_ = s;
}
