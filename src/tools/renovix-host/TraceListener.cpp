/*
 * Picks up debug strings through a vectored exception handler and joins their pieces into lines
 * that can be searched for the reason a pass ended. OnException runs on whichever thread raised
 * the exception and passes the text to Take; lock_ guards the lines against readers on other
 * threads. The handler finds its object through g_listener, so one listener at a time is served.
 */
#include "TraceListener.h"

#include <atomic>
#include <cstring>

namespace {

// The exception OutputDebugStringA raises first: its arguments are the length (with the
// terminator) and the address of the text.
constexpr DWORD kDebugPrintException = 0x40010006; // DBG_PRINTEXCEPTION_C
constexpr size_t kPieceLimit = 64 * 1024;          // a longer piece is taken as cut

std::atomic<TraceListener*> g_listener{nullptr};

// Labels of the library's lines that say why a pass ended.
bool IsCause(const std::string& line) {
    // The label ends at the first colon followed by a blank: "Download failed: 404" gives
    // "Download failed", which counts as a cause.
    const size_t colon = line.find(": ");
    if (colon == std::string::npos)
        return false;
    const std::string label = line.substr(0, colon);
    auto endsWith = [&](const char* tail) {
        const size_t n = std::strlen(tail);
        return label.size() >= n && label.compare(label.size() - n, n, tail) == 0;
    };
    return endsWith("failed") || endsWith("refused") || label == "Cancelled";
}

} // namespace

TraceListener::TraceListener() {
    InitializeCriticalSection(&lock_);
    // Lock and pointer are ready before the handler is registered, as an exception may arrive at
    // once.
    g_listener = this;
    handler_ = AddVectoredExceptionHandler(1, OnException);
}

TraceListener::~TraceListener() {
    if (handler_)
        RemoveVectoredExceptionHandler(handler_);
    g_listener = nullptr;
    DeleteCriticalSection(&lock_);
}

LONG CALLBACK TraceListener::OnException(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* r = info->ExceptionRecord;
    TraceListener* listener = g_listener;
    if (listener && r->ExceptionCode == kDebugPrintException && r->NumberParameters >= 2 &&
        r->ExceptionInformation[1] != 0) {
        const auto* text = reinterpret_cast<const char*>(r->ExceptionInformation[1]);
        size_t length = static_cast<size_t>(r->ExceptionInformation[0]);
        if (length > kPieceLimit)
            length = kPieceLimit;
        // Stops at the terminator, which the given length includes.
        length = strnlen(text, length);
        listener->Take(text, length);
    }
    return EXCEPTION_CONTINUE_SEARCH; // the system goes on as if nobody had looked
}

void TraceListener::Take(const char* text, size_t length) {
    EnterCriticalSection(&lock_);
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') {
            // Text without a newline waits in pending_, so "Download " and then "failed: 404\n"
            // become one line.
            lines_.push_back(std::move(pending_));
            pending_.clear();
            if (lines_.size() > kKeptLines)
                lines_.pop_front();
        } else if (pending_.size() < kLineLimit) {
            pending_ += text[i];
        }
    }
    LeaveCriticalSection(&lock_);
}

void TraceListener::Clear() {
    EnterCriticalSection(&lock_);
    lines_.clear();
    pending_.clear();
    LeaveCriticalSection(&lock_);
}

std::vector<std::string> TraceListener::Causes() const {
    std::vector<std::string> causes;
    EnterCriticalSection(&lock_);
    for (const std::string& line : lines_)
        if (IsCause(line))
            causes.push_back(line);
    LeaveCriticalSection(&lock_);
    return causes;
}

bool TraceListener::Cancelled() const {
    bool cancelled = false;
    EnterCriticalSection(&lock_);
    // Only finished lines among those still kept are looked at, and the word must stand at the
    // very start.
    for (const std::string& line : lines_)
        cancelled = cancelled || line.rfind("Cancelled: ", 0) == 0;
    LeaveCriticalSection(&lock_);
    return cancelled;
}
