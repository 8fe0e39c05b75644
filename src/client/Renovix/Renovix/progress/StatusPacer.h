// When the status texts of a pass reach the window. Each text costs the pass several
// messages to another process, which for a long run of current files costs more than the
// check itself. So a check text that comes sooner than the interval after the previous
// text waits, and a later one takes its place; the waiting one goes out once its time has
// come, and always before anything else is shown. Every other status goes out at once.
// No <windows.h>: tested natively with explicit times.
#pragma once

#include <cstdint>
#include <string>

inline constexpr uint64_t kCheckTextIntervalMs = 30;

struct StatusText {
    std::string status;
    std::string fileName;
    int n = 0;
    int m = 0;
};

class StatusPacer {
  public:
    explicit StatusPacer(uint64_t intervalMs = kCheckTextIntervalMs) : interval_(intervalMs) {}

    // A check text at `now`: true when it is to go out now (the caller sends it and calls
    // Sent); false when it waits, in place of any text that waited before.
    bool OfferCheck(const char* status, const char* fileName, int n, int m, uint64_t now);
    // Takes the waiting text, whatever the time, for it to go out before anything else.
    bool TakeHeld(StatusText& out);
    // Takes the waiting text once its time has come at `now`.
    bool TakeDue(uint64_t now, StatusText& out);
    // A text went out at `now`.
    void Sent(uint64_t now);

    bool Holding() const { return holding_; }
    // When the waiting text may go out.
    uint64_t DueAt() const { return lastSent_ + interval_; }

  private:
    bool Due(uint64_t now) const { return !sentAny_ || now < lastSent_ || now >= DueAt(); }

    uint64_t interval_;
    uint64_t lastSent_ = 0;
    bool sentAny_ = false;
    bool holding_ = false;
    StatusText held_;
};
