// When the status texts of a pass reach the window. Each text costs several messages to
// another process, which for a long run of current files costs more than the check itself.
// So check texts wait, each in place of the one before, and one goes out once the interval
// since the previous text has passed, from a thread of its own (StatusSender); the waiting
// one always goes out before anything else is shown. Only the first text of all goes out
// at once. Every other status goes out at once. This is only the decision, on times it is
// given: no thread, no clock, no <windows.h>.
#pragma once

#include <cstdint>
#include <string>

#include "base/Tuning.h"
#include "progress/ProgressStatus.h"

struct StatusText {
    ProgressStatus status = ProgressStatus::Check;
    std::string fileName;
    int n = 0;
    int m = 0;
};

class StatusSchedule {
  public:
    explicit StatusSchedule(uint64_t intervalMs = kCheckTextIntervalMs) : interval_(intervalMs) {}

    // A check text: true when it is to go out at once, being the first text of all (the
    // caller sends it and calls Sent); false when it waits, in place of any text that
    // waited before.
    bool OfferCheck(const char* fileName, int n, int m);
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
