// The library's own trace lines, heard inside this process, so that a failed pass can say
// why (the URL, the HTTP status or socket error, the refused check, a cancel) without an
// export of its own. The library writes those lines whether or not a debugger listens;
// the debug string's exception reaches this process's handler first, and goes on to the
// system unchanged.
#pragma once

#include <windows.h>

#include <deque>
#include <string>
#include <vector>

class TraceListener {
  public:
    static constexpr size_t kKeptLines = 64;   // the latest lines of a pass
    static constexpr size_t kLineLimit = 2048; // longer lines are cut
    TraceListener();
    ~TraceListener();
    TraceListener(const TraceListener&) = delete;
    TraceListener& operator=(const TraceListener&) = delete;

    void Clear();
    // The lines that tell why a pass failed, oldest first.
    std::vector<std::string> Causes() const;
    // Whether the player cancelled during the pass.
    bool Cancelled() const;

  private:
    static LONG CALLBACK OnException(EXCEPTION_POINTERS* info);
    void Take(const char* text, size_t length);

    mutable CRITICAL_SECTION lock_;
    std::string pending_;
    std::deque<std::string> lines_;
    void* handler_ = nullptr;
};
