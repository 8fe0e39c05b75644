/*
 * Runs a small HTTP server on the loopback address for tests. One thread polls the listener, gives
 * each accepted socket a place in the connection records and, if one is queued, a script, and
 * starts a worker thread for it. The worker either plays that script or answers requests from the
 * path maps, and closes the socket itself. A single mutex guards the queue, maps, records and
 * counters, while an atomic stop flag, looked at in the polling waits, lets the destructor join
 * the threads. Two small classes at the end provide ports that refuse a connection or leave it
 * unanswered.
 */
#include "LoopbackServer.h"

#include <ws2tcpip.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace loopback {

namespace {

// Checked before each read, so the buffer can go past it by less than one piece: 65535 bytes held
// plus 4096 read gives 69631.
constexpr size_t kMaxRequestBytes = 64 * 1024;
constexpr size_t kReadPiece = 4096;
constexpr size_t kSendPiece = 256 * 1024;
// The step in which waits are cut up, and so roughly how late a waiting thread notices the stop.
// Time-outs are counted in whole steps: a Wait of 30 ms gives up after two of them, about 40 ms.
constexpr unsigned kPollMs = 20;
constexpr unsigned kCloseDrainMs = 5000;
constexpr int kBacklog = 64;
constexpr char kBlankLine[] = "\r\n\r\n";
constexpr int kUnansweredFillers = 4; // more than a queue of one holds

} // namespace

namespace {

Script::Step MakeStep(Script::Step::Kind kind, std::string bytes = std::string()) {
    Script::Step s;
    s.kind = kind;
    s.bytes = std::move(bytes);
    return s;
}

} // namespace

Script& Script::Send(std::string bytes) {
    steps.push_back(MakeStep(Step::Kind::Send, std::move(bytes)));
    return *this;
}

Script& Script::Drip(std::string bytes, size_t pieceSize, unsigned pauseMs) {
    Step s = MakeStep(Step::Kind::Drip, std::move(bytes));
    // A piece size of 0 would leave the Drip loop at the same offset for ever, so it becomes 1.
    s.pieceSize = pieceSize == 0 ? 1 : pieceSize;
    s.pauseMs = pauseMs;
    steps.push_back(std::move(s));
    return *this;
}

// The cut is counted from the end of the blank line: a 40-byte header and `bodyBytes` of 3 send 43
// bytes. The header goes out unchanged, so a Content-Length in it still announces the full body. A
// response without a blank line counts as all header, and substr clips a count beyond the end.
Script& Script::SendTruncated(const std::string& response, size_t bodyBytes) {
    const size_t end = response.find(kBlankLine);
    const size_t headerSize = end == std::string::npos ? response.size() : end + 4;
    return Send(response.substr(0, headerSize + bodyBytes)).Close();
}

Script& Script::Pause(unsigned ms) {
    Step s = MakeStep(Step::Kind::Pause);
    s.pauseMs = ms;
    steps.push_back(std::move(s));
    return *this;
}

Script& Script::Stall() {
    steps.push_back(MakeStep(Step::Kind::Stall));
    return *this;
}

Script& Script::Hold(std::shared_ptr<Gate> gate) {
    Step s = MakeStep(Step::Kind::Hold);
    s.gate = std::move(gate);
    steps.push_back(std::move(s));
    return *this;
}

Script& Script::Close() {
    steps.push_back(MakeStep(Step::Kind::Close));
    return *this;
}

Script& Script::Reset() {
    steps.push_back(MakeStep(Step::Kind::Reset));
    return *this;
}

// A flag of the whole script rather than a step. It matters for queued scripts; an override runs
// after its request was read, so there it changes nothing.
Script& Script::WithoutRequestRead() {
    readRequest = false;
    return *this;
}

// Opening is permanent: a script that comes to the gate later passes without waiting, and one gate
// can release several connections.
void Gate::Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
}

// The predicate looks at a flag that stays set, so a script that arrived before this call makes it
// return true at once.
bool Gate::WaitReached(unsigned ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return reached_; });
}

void Gate::Arrive() {
    std::lock_guard<std::mutex> lock(mutex_);
    reached_ = true;
    changed_.notify_all();
}

// The server's stop flag is set without notifying this condition variable, so the wait is cut into
// short steps that look at it again.
bool Gate::WaitOpen(const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!open_ && !stop)
        changed_.wait_for(lock, std::chrono::milliseconds(kPollMs));
    return open_;
}

Script& Script::ReadRequest() {
    steps.push_back(MakeStep(Step::Kind::ReadRequest));
    return *this;
}

// Adds no field of its own: the caller must give a Content-Length if the client is to know where
// the body ends on a connection that stays open.
std::string HttpResponse(const std::string& statusLine, const std::vector<std::string>& fields,
                         const std::string& body) {
    std::string r = statusLine + "\r\n";
    for (const std::string& f : fields)
        r += f + "\r\n";
    r += "\r\n";
    r += body;
    return r;
}

std::string OkResponse(const std::string& body) {
    return HttpResponse("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(body.size())},
                        body);
}

std::string RedirectResponse(int code, const std::string& location) {
    return HttpResponse("HTTP/1.1 " + std::to_string(code) + " Moved",
                        {"Location: " + location, "Content-Length: 0"}, "");
}

LoopbackServer::LoopbackServer() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        throw std::runtime_error("WSAStartup failed");
    wsaStarted_ = true;
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener_ == INVALID_SOCKET)
        throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose. getsockname below writes the chosen port back into `address`,
    // in network byte order.
    address.sin_port = 0;
    int size = sizeof(address);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_, kBacklog) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // A constructor that throws gets no destructor call, so the socket and the Winsock start
        // are undone here.
        closesocket(listener_);
        WSACleanup();
        throw std::runtime_error("bind/listen failed");
    }
    port_ = ntohs(address.sin_port);
    // Started last, because the loop uses the listening socket from its first round.
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

// The order matters. Once the acceptor is joined, no worker can be added. The workers are then
// joined without the lock, since each takes it at its end to lower `open_`; holding it here would
// deadlock. The listener is closed after the thread that polls it has gone.
LoopbackServer::~LoopbackServer() {
    stop_ = true;
    if (acceptor_.joinable())
        acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);
    }
    for (std::thread& t : workers)
        t.join();
    closesocket(listener_);
    if (wsaStarted_)
        WSACleanup();
}

std::string LoopbackServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::QueueScript(Script script) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(script));
}

void LoopbackServer::ServeFile(const std::string& path, std::string body) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[path] = std::move(body);
}

void LoopbackServer::SetOverride(const std::string& path, Script script) {
    std::lock_guard<std::mutex> lock(mutex_);
    overrides_[path] = std::move(script);
}

void LoopbackServer::ClearOverride(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    overrides_.erase(path);
}

std::vector<std::string> LoopbackServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// A copy of the moment: a connection still being served can add requests and bytes after this
// returns.
std::vector<ConnectionRecord> LoopbackServer::Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

void LoopbackServer::AcceptAtOnce(size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    acceptAtOnce_ = n;
}

void LoopbackServer::DelayAnswers(unsigned ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    answerDelayMs_ = ms;
}

size_t LoopbackServer::Turned() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return turned_;
}

size_t LoopbackServer::ConnectionCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
}

void LoopbackServer::AcceptLoop() {
    while (!stop_) {
        if (!WaitReadable(listener_, kPollMs))
            continue;
        SOCKET s = accept(listener_, nullptr, nullptr);
        if (s == INVALID_SOCKET)
            continue;
        // Non-blocking, so that every wait can notice the server stopping.
        u_long nonBlocking = 1;
        ioctlsocket(s, FIONBIO, &nonBlocking);
        // The script is taken here, in the order of accepting, not when a thread starts.
        std::lock_guard<std::mutex> lock(mutex_);
        // With a limit of 2 and two connections open, the third is reset here. It gets no record
        // and takes no script, so a queued script waits for the next connection that is let in.
        if (acceptAtOnce_ > 0 && open_ >= acceptAtOnce_) {
            AbortiveClose(s);
            ++turned_;
            continue;
        }
        ++open_;
        // Workers keep the index and not a reference, because the vector may move its elements
        // when it grows. Records are not removed, so the index stays valid.
        const size_t index = connections_.size();
        connections_.emplace_back();
        std::optional<Script> script;
        if (!queue_.empty()) {
            script = std::move(queue_.front());
            queue_.pop_front();
        }
        // The thread owns its script, already taken from the queue. Its place under the limit is
        // freed after Serve has returned, so after the socket was closed. The finished thread
        // object stays in `workers_` until the destructor joins it.
        workers_.emplace_back([this, s, index, script = std::move(script)] {
            Serve(s, index, script);
            std::lock_guard<std::mutex> lock(mutex_);
            --open_;
        });
    }
}

bool LoopbackServer::WaitReadable(SOCKET s, unsigned ms) {
    return Wait(s, ms, false);
}

// True when the socket is ready, false on a select error, on the stop or when `ms` has run out. At
// least one poll is made, even for 0 ms. With INFINITE, in practice the socket or the stop flag
// ends the wait.
bool LoopbackServer::Wait(SOCKET s, unsigned ms, bool forWriting) {
    for (unsigned waited = 0;;) {
        // Built anew each round, because select removes the sockets that were not ready.
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(s, &ready);
        timeval tv{0, static_cast<long>(kPollMs * 1000)};
        const int r = forWriting ? select(0, nullptr, &ready, nullptr, &tv)
                                 : select(0, &ready, nullptr, nullptr, &tv);
        // Zero means that this poll timed out. A connection closed by the client counts as
        // readable, so the recv that follows is what finds the end.
        if (r != 0)
            return r > 0;
        waited += kPollMs;
        if (stop_ || waited >= ms)
            return false;
    }
}

// Sleeps in steps, 50 ms as 20, 20 and 10. False means that the server is stopping, even if the
// full time has passed.
bool LoopbackServer::Sleep(unsigned ms) {
    for (unsigned waited = 0; waited < ms; waited += kPollMs) {
        if (stop_)
            return false;
        ::Sleep(ms - waited < kPollMs ? ms - waited : kPollMs);
    }
    return !stop_;
}

void LoopbackServer::OnRequest(std::function<void(const std::string&)> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

void LoopbackServer::AddRequest(size_t index, const std::string& request) {
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        if (connections_[index].request.empty())
            connections_[index].request = request;
        connections_[index].requests.push_back(request);
        // Copied under the lock but called outside it, so the observer may itself call methods
        // such as Requests(), which lock the same mutex. The request is already recorded by then,
        // and its answer waits until the observer returns.
        observer = observer_;
    }
    if (observer)
        observer(request);
}

// `pending` carries bytes from one call to the next, and is searched before anything is read. If
// it holds "GET /a HTTP/1.1", a blank line and "GET /b", the blank line is found at 15, the first
// 19 bytes become the request and "GET /b" stays for the next call. False means that the client
// closed, the server stops, or the size limit was reached without a blank line.
bool LoopbackServer::ReadRequest(SOCKET s, std::string& pending, std::string& request) {
    for (;;) {
        const size_t end = pending.find(kBlankLine);
        if (end != std::string::npos) {
            request = pending.substr(0, end + 4);
            pending.erase(0, end + 4);
            return true;
        }
        if (pending.size() >= kMaxRequestBytes)
            return false;
        if (!WaitReadable(s, INFINITE))
            return false;
        char buffer[kReadPiece];
        const int n = recv(s, buffer, sizeof(buffer), 0);
        // A socket reported as ready may still have nothing to give; that is no error, so wait
        // again.
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK)
            continue;
        if (n <= 0)
            return false;
        pending.append(buffer, static_cast<size_t>(n));
    }
}

// send may take less than it is offered, so data and size advance by what it took. If each piece
// is taken whole, 600 KiB go out as 256, 256 and 88.
bool LoopbackServer::SendAll(SOCKET s, size_t index, const char* data, size_t size) {
    while (size > 0) {
        // Wait looks at the flag after a poll that found nothing ready, so with a client that
        // reads steadily this test is what ends a long transfer.
        if (stop_)
            return false;
        if (!Wait(s, INFINITE, true))
            return false;
        const int piece = static_cast<int>(size < kSendPiece ? size : kSendPiece);
        const int n = send(s, data, piece, 0);
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK)
            continue;
        if (n <= 0)
            return false;
        {
            // Updated after each piece, so a test can watch the count grow during a transfer. It
            // tells what the system accepted for sending, not what the client has read.
            std::lock_guard<std::mutex> lock(mutex_);
            connections_[index].bytesSent += static_cast<size_t>(n);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool LoopbackServer::DrainSome(SOCKET s, size_t index) {
    char buffer[kReadPiece];
    const int n = recv(s, buffer, sizeof(buffer), 0);
    if (n > 0 || (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK))
        return true;
    std::lock_guard<std::mutex> lock(mutex_);
    connections_[index].peerClosed = true;
    return false;
}

void LoopbackServer::OrderlyClose(SOCKET s, size_t index) {
    // Closes one direction: the client finds the end of the data after everything sent, while this
    // side can still receive.
    shutdown(s, SD_SEND);
    // Reading what the client still sends keeps the close a FIN rather than a reset.
    const DWORD start = GetTickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    while (GetTickCount() - start < kCloseDrainMs && WaitReadable(s, kCloseDrainMs)) {
        if (!DrainSome(s, index))
            break;
    }
    closesocket(s);
}

// Drops data not yet sent. Used also where a reply breaks off, so that the client gets an error
// and not an ordinary end of data.
void LoopbackServer::AbortiveClose(SOCKET s) {
    linger l{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof(l));
    closesocket(s);
}

// Takes over the socket: it is closed on each way out, so the caller must not use it afterwards.
// Steps that follow a Close, Reset or Stall are not reached.
void LoopbackServer::RunScript(SOCKET s, size_t index, const Script& script, std::string& pending) {
    for (const Script::Step& step : script.steps) {
        switch (step.kind) {
        case Script::Step::Kind::ReadRequest: {
            std::string request;
            if (!ReadRequest(s, pending, request)) {
                closesocket(s);
                return;
            }
            AddRequest(index, request);
            break;
        }
        case Script::Step::Kind::Send:
            if (!SendAll(s, index, step.bytes.data(), step.bytes.size())) {
                AbortiveClose(s);
                return;
            }
            break;
        case Script::Step::Kind::Drip:
            // Ten bytes in pieces of 4 go out as 4, 4 and 2, with a pause before the second and
            // third.
            for (size_t at = 0; at < step.bytes.size(); at += step.pieceSize) {
                if (at != 0 && !Sleep(step.pauseMs)) {
                    AbortiveClose(s);
                    return;
                }
                const size_t n = std::min(step.pieceSize, step.bytes.size() - at);
                if (!SendAll(s, index, step.bytes.data() + at, n)) {
                    AbortiveClose(s);
                    return;
                }
            }
            break;
        case Script::Step::Kind::Pause:
            // The result is not needed: sends and waits in later steps look at the stop flag
            // themselves.
            Sleep(step.pauseMs);
            break;
        case Script::Step::Kind::Hold:
            // Announced before waiting, so a test in WaitReached wakes while the connection is
            // held. The gate must not be null.
            step.gate->Arrive();
            if (!step.gate->WaitOpen(stop_)) {
                AbortiveClose(s);
                return;
            }
            break;
        case Script::Step::Kind::Stall:
            // Silent until the client goes away; what it sends is read and dropped.
            while (WaitReadable(s, INFINITE)) {
                if (!DrainSome(s, index))
                    break;
            }
            closesocket(s);
            return;
        case Script::Step::Kind::Close:
            OrderlyClose(s, index);
            return;
        case Script::Step::Kind::Reset:
            AbortiveClose(s);
            return;
        }
    }
    OrderlyClose(s, index);
}

void LoopbackServer::Serve(SOCKET s, size_t index, const std::optional<Script>& queued) {
    std::string pending;
    std::string request;
    if (queued) {
        if (queued->readRequest) {
            if (!ReadRequest(s, pending, request)) {
                closesocket(s);
                return;
            }
            AddRequest(index, request);
        }
        // `pending` goes along, so bytes that arrived together with the first request are there
        // for a later ReadRequest step.
        RunScript(s, index, *queued, pending);
        return;
    }
    Script script;

    // Simple mode: one answer per request, for as long as the client keeps the connection.
    while (ReadRequest(s, pending, request)) {
        AddRequest(index, request);
        std::string path;
        // The path lies between the first two spaces: in "GET /a?x=1 HTTP/1.1" they are at 3 and
        // 10, which gives "/a?x=1". The method is not looked at. With fewer than two spaces the
        // path stays empty.
        const size_t sp1 = request.find(' ');
        const size_t sp2 = sp1 == std::string::npos ? sp1 : request.find(' ', sp1 + 1);
        if (sp2 != std::string::npos)
            path = request.substr(sp1 + 1, sp2 - sp1 - 1);
        std::string response;
        bool overridden = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // As a static server does, a query is ignored, unless its own path is served.
            const std::string plain = path.substr(0, path.find('?'));
            if (overrides_.count(path) == 0 && files_.count(path) == 0)
                path = plain;
            // An override wins over a file served under the same path.
            auto o = overrides_.find(path);
            if (o != overrides_.end()) {
                overridden = true;
                // A copy, so that SetOverride or ClearOverride on another thread cannot change the
                // steps while they run without the lock.
                script = o->second;
            } else {
                auto f = files_.find(path);
                response = f != files_.end() ? OkResponse(f->second)
                                             : HttpResponse("HTTP/1.1 404 Not Found",
                                                            {"Content-Length: 9"}, "not found");
            }
        }
        if (overridden) {
            // The script closes the connection, so the keep-alive loop does not go on after an
            // override.
            RunScript(s, index, script, pending);
            return;
        }
        unsigned delay = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Read for each answer, so a new delay also applies to connections already open.
            // Scripted replies do not pass here.
            delay = answerDelayMs_;
        }
        if (delay > 0 && !Sleep(delay)) {
            closesocket(s);
            return;
        }
        if (!SendAll(s, index, response.data(), response.size())) {
            AbortiveClose(s);
            return;
        }
    }
    closesocket(s);
}

namespace {

// A TCP socket bound to 127.0.0.1 on a port of the system's choice, with that address;
// INVALID_SOCKET when that failed.
SOCKET BindLoopback(sockaddr_in& address) {
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s != INVALID_SOCKET &&
        (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
         getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0)) {
        closesocket(s);
        s = INVALID_SOCKET;
    }
    return s;
}

} // namespace

DeadPort::DeadPort() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    sockaddr_in address;
    // Without a call to listen, the system refuses connects to this port. If binding fails, Port()
    // stays 0.
    socket_ = BindLoopback(address);
    if (socket_ != INVALID_SOCKET)
        port_ = ntohs(address.sin_port);
}

DeadPort::~DeadPort() {
    if (socket_ != INVALID_SOCKET)
        closesocket(socket_);
    // Winsock counts its starts, so this ends the one made by this object and leaves a running
    // server's own in force.
    WSACleanup();
}

UnansweredPort::UnansweredPort() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    sockaddr_in address;
    listener_ = BindLoopback(address);
    // On failure Port() stays 0 and the destructor closes whatever socket there is.
    if (listener_ == INVALID_SOCKET || listen(listener_, 1) != 0)
        return;
    // Connections that are never accepted fill the queue.
    for (int i = 0; i < kUnansweredFillers; ++i) {
        const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // Connecting must not block here, because nobody accepts and the later fillers would wait
        // for an answer.
        u_long nonBlocking = 1;
        ioctlsocket(s, FIONBIO, &nonBlocking);
        connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Kept open until the destructor, since closing a filler could free its place in the
        // queue.
        fillers_.push_back(s);
    }
    // Set last, so a port other than 0 means that the fillers have been started.
    port_ = ntohs(address.sin_port);
}

UnansweredPort::~UnansweredPort() {
    for (SOCKET s : fillers_)
        closesocket(s);
    if (listener_ != INVALID_SOCKET)
        closesocket(listener_);
    WSACleanup();
}

} // namespace loopback
