// An HTTP test server inside the test process: 127.0.0.1, a port of the system's choice,
// one thread for accepting and one per connection. Each connection either follows a
// scripted reply (canned bytes, drips, stalls, closes, resets) or, when no script is
// queued, is served from a map of paths to bodies. Every request's bytes are recorded
// exactly as they arrived. All public members may be called from any thread.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace loopback {

// A point in a script where the server holds the connection until the test opens it, so
// that the test acts while a response is known to be held, not after a guessed pause.
class Gate {
  public:
    void Open();
    // Waits until a script has come to this gate (it may have passed it since); false
    // after `ms`.
    bool WaitReached(unsigned ms) const;

  private:
    friend class LoopbackServer;
    void Arrive();
    // Waits until open, or until `stop` is set; true when open.
    bool WaitOpen(const std::atomic<bool>& stop);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool open_ = false;
    bool reached_ = false;
};

// What the server does on one connection, step by step. Unless WithoutRequestRead() was
// called, the server first reads the request through its blank line. A script that ends
// without Close, Reset or Stall closes the connection in order, as Close does.
class Script {
  public:
    // Sends `bytes` at once.
    Script& Send(std::string bytes);
    // Sends `bytes` in pieces of `pieceSize`, pausing `pauseMs` before every piece but the first.
    Script& Drip(std::string bytes, size_t pieceSize, unsigned pauseMs);
    // Sends the header of `response` (through its blank line) and its first `bodyBytes`
    // body bytes, then closes in order.
    Script& SendTruncated(const std::string& response, size_t bodyBytes);
    // Waits `ms` milliseconds (cut short when the server stops).
    Script& Pause(unsigned ms);
    // Keeps the connection open and silent until the client closes it or the server stops.
    Script& Stall();
    // Holds here until `gate` opens (or the server stops, which ends the connection).
    Script& Hold(std::shared_ptr<Gate> gate);
    // Orderly close: shuts down sending, waits for the client's close (at most a few
    // seconds), then closes the socket.
    Script& Close();
    // Abortive close: SO_LINGER with a zero time-out, so the client sees a reset.
    Script& Reset();
    // Starts the steps right after accepting, before any request is read.
    Script& WithoutRequestRead();
    // Waits for the client's next request on this connection and records it; when the
    // client closes instead, the connection ends there.
    Script& ReadRequest();

    struct Step {
        enum class Kind { Send, Drip, Pause, Stall, Hold, Close, Reset, ReadRequest };
        Kind kind = Kind::Send;
        std::string bytes;
        size_t pieceSize = 0;
        unsigned pauseMs = 0;
        std::shared_ptr<Gate> gate;
    };
    std::vector<Step> steps;
    bool readRequest = true;
};

// "HTTP/1.1 200 OK" style status line, fields such as "Content-Length: 5", and a body.
// The request line of a GET of `path`, as the library sends it.
inline std::string GetLine(const std::string& path) {
    return "GET " + path + " HTTP/1.1";
}

std::string HttpResponse(const std::string& statusLine, const std::vector<std::string>& fields,
                         const std::string& body);
// 200 with a Content-Length that matches the body.
std::string OkResponse(const std::string& body);
// A redirect with the given code and Location, and an empty body.
std::string RedirectResponse(int code, const std::string& location);

struct ConnectionRecord {
    std::string request;               // the bytes of the first request, blank line included
    std::vector<std::string> requests; // every request on this connection, in order
    size_t bytesSent = 0;              // bytes that send() accepted on this connection
    bool peerClosed = false;           // the client closed or reset while the server waited on it
};

class LoopbackServer {
  public:
    // Starts WSAStartup, binds 127.0.0.1 on port 0, listens and starts accepting.
    LoopbackServer();
    // Stops accepting, ends every connection (stalls included) and joins the threads.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path` (which should begin with "/").
    std::string Url(const std::string& path) const;

    // The next connection, in the order queued, follows `script` instead of the file map.
    void QueueScript(Script script);
    // Simple mode: GET `path` answers 200 with Content-Length and `body`; unknown paths 404.
    void ServeFile(const std::string& path, std::string body);
    // Simple mode: a request for `path` follows `script` (after its request was read),
    // every time until cleared.
    void SetOverride(const std::string& path, Script script);
    void ClearOverride(const std::string& path);
    // At most `n` connections open at once (0: any number): a further one is closed as soon
    // as it is accepted, its request unread and unanswered, as a server that takes one
    // connection per client does.
    void AcceptAtOnce(size_t n);
    // Simple mode: every answer waits `ms` after its request, as a distant server's does.
    void DelayAnswers(unsigned ms);
    // Connections closed unanswered by AcceptAtOnce.
    size_t Turned() const;

    // Called with every request as it arrives, before it is answered, on the connection's
    // thread: a test looks at the world at the moment of a request.
    void OnRequest(std::function<void(const std::string& request)> observer);

    // Every request received, in order of arrival, exactly as received (a keep-alive
    // connection in simple mode contributes one entry per request).
    std::vector<std::string> Requests() const;
    std::vector<ConnectionRecord> Connections() const;
    size_t ConnectionCount() const;

  private:
    void AcceptLoop();
    void Serve(SOCKET s, size_t index, const std::optional<Script>& queued);
    void RunScript(SOCKET s, size_t index, const Script& script, std::string& pending);
    bool ReadRequest(SOCKET s, std::string& pending, std::string& request);
    bool SendAll(SOCKET s, size_t index, const char* data, size_t size);
    bool WaitReadable(SOCKET s, unsigned ms);
    bool Wait(SOCKET s, unsigned ms, bool forWriting);
    bool Sleep(unsigned ms);
    // Reads and drops what the client sends; false once it has closed.
    bool DrainSome(SOCKET s, size_t index);
    void OrderlyClose(SOCKET s, size_t index);
    void AbortiveClose(SOCKET s);
    void AddRequest(size_t index, const std::string& request);

    SOCKET listener_ = INVALID_SOCKET;
    uint16_t port_ = 0;
    bool wsaStarted_ = false;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;

    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::deque<Script> queue_;
    std::map<std::string, std::string> files_;
    std::map<std::string, Script> overrides_;
    std::vector<std::string> requests_;
    std::vector<ConnectionRecord> connections_;
    std::function<void(const std::string&)> observer_;
    size_t acceptAtOnce_ = 0;
    size_t open_ = 0; // connections being served
    size_t turned_ = 0;
    unsigned answerDelayMs_ = 0;
};

// A port of 127.0.0.1 that refuses connections for as long as this lives: bound, never
// listening, so nobody else takes it meanwhile.
class DeadPort {
  public:
    DeadPort();
    ~DeadPort();
    DeadPort(const DeadPort&) = delete;
    DeadPort& operator=(const DeadPort&) = delete;
    unsigned short Port() const { return port_; }

  private:
    SOCKET socket_ = INVALID_SOCKET;
    unsigned short port_ = 0;
};

// A port of 127.0.0.1 whose queue of connections waiting to be accepted is full for as long
// as this lives: the system drops new connection requests, so a connect there is never
// answered.
class UnansweredPort {
  public:
    UnansweredPort();
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;
    unsigned short Port() const { return port_; }

  private:
    SOCKET listener_ = INVALID_SOCKET;
    std::vector<SOCKET> fillers_;
    unsigned short port_ = 0;
};

} // namespace loopback
