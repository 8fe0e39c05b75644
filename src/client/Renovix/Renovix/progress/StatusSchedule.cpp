/*
 * Keeps one waiting check text at most; whoever shows a text reports it through Sent, which starts
 * the next interval.
 */
#include "progress/StatusSchedule.h"

#include <utility>

bool StatusSchedule::OfferCheck(const char* fileName, int n, int m) {
    if (!sentAny_) {
        holding_ = false;
        return true;
    }
    held_.status = ProgressStatus::Check;
    held_.fileName = fileName;
    held_.n = n;
    held_.m = m;
    holding_ = true;
    return false;
}

bool StatusSchedule::TakeHeld(StatusText& out) {
    if (!holding_)
        return false;
    out = std::move(held_);
    holding_ = false;
    return true;
}

bool StatusSchedule::TakeDue(uint64_t now, StatusText& out) {
    // With an interval of 30 and the last text at 100, 129 is too early and 130 is due.
    return holding_ && Due(now) && TakeHeld(out);
}

void StatusSchedule::Sent(uint64_t now) {
    lastSent_ = now;
    sentAny_ = true;
}
