// The status texts of a pass on their way to the window, paced by a StatusSchedule: a check
// text that must wait goes out from a thread of the sender's own once due, so that the pass
// never waits for the window's messages; whatever else is shown goes out on the caller's
// thread, the waiting text first. Texts reach `show` one at a time, in the order the
// schedule gave them out. No <windows.h>: the clock and what showing means are handed in,
// so it runs and is tested natively (ThreadSanitizer included).
#pragma once

#include <cstdint>
#include <functional>

#include "base/Threads.h"
#include "progress/StatusSchedule.h"

// Milliseconds on a steady clock.
using MillisecondClock = uint64_t (*)();

class StatusSender {
  public:
    using Show = std::function<void(const StatusText&)>;

    StatusSender(Show show, MillisecondClock clock, uint64_t intervalMs = kCheckTextIntervalMs);
    // Ends the thread, then sends what still waits.
    ~StatusSender();
    StatusSender(const StatusSender&) = delete;
    StatusSender& operator=(const StatusSender&) = delete;

    // A status as the pass gives it: a check text that must wait waits for the thread;
    // anything else goes out now, after the text that was waiting.
    void Offer(const StatusText& text);
    // Sends the waiting text now, if any.
    void Flush();
    // Ends the thread: what waits then goes out only with the next Offer or Flush.
    void Stop() noexcept;

  private:
    // Called with `lock` on `state_` held, which it lets go of: sends the waiting text, if
    // any, and then `next`, if given, as one turn at the window.
    void SendInTurn(Lock& lock, const StatusText* next);
    // Called with `state_` held, after a text began to wait. False when no thread can send
    // it later.
    bool HandToThread();
    void Run();

    Show show_;
    MillisecondClock clock_;
    uint64_t interval_;
    // Two locks: `state_` for the schedule, `sending_` for `show`. Whoever sends takes
    // `sending_` before it lets go of `state_`, so the texts go out in the schedule's order.
    Mutex state_;
    Mutex sending_;
    Condition wake_; // a text waits for an idle thread, or the end has come
    StatusSchedule schedule_;
    bool stop_ = false;
    bool idle_ = false; // the thread waits for a text, not for a time
    Thread thread_;     // last: it ends before the members it uses go
};
