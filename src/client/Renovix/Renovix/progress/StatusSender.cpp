/*
 * Shows texts from two threads in one order: the caller's thread sends what goes out at once, and
 * a thread started by the first text that has to wait sends check texts as they fall due. The
 * schedule is touched only under state_, and show_ runs with state_ released, so a new text can be
 * put in waiting during a show.
 */
#include "progress/StatusSender.h"

#include <utility>

StatusSender::StatusSender(Show show, MillisecondClock clock, uint64_t intervalMs)
    : show_(std::move(show)), clock_(clock), interval_(intervalMs), schedule_(intervalMs) {}

StatusSender::~StatusSender() {
    Stop();
    Flush();
}

void StatusSender::Offer(const StatusText& text) {
    Lock lock(state_);
    if (text.status == ProgressStatus::Check &&
        !schedule_.OfferCheck(text.fileName.c_str(), text.n, text.m)) {
        if (HandToThread())
            return;
        // Nothing would send it later: now, then.
        SendInTurn(lock, nullptr);
        return;
    }
    SendInTurn(lock, &text);
}

void StatusSender::Flush() {
    Lock lock(state_);
    if (schedule_.Holding())
        SendInTurn(lock, nullptr);
}

void StatusSender::Stop() noexcept {
    {
        Lock lock(state_);
        stop_ = true;
        wake_.WakeAll();
    }
    // Outside the lock, since Run must take state_ again to see stop_ and return.
    thread_.Join();
}

void StatusSender::SendInTurn(Lock& lock, const StatusText* next) {
    StatusText waiting;
    const bool held = schedule_.TakeHeld(waiting);
    // One time covers both texts, and the interval runs from before they are shown.
    if (held || next != nullptr)
        schedule_.Sent(clock_());
    Lock send(sending_);
    lock.Unlock();
    if (held)
        show_(waiting);
    if (next != nullptr)
        show_(*next);
}

bool StatusSender::HandToThread() {
    if (stop_)
        return false;
    if (!thread_.Running())
        return thread_.Start(ThreadKind::Sender, [this] { Run(); });
    // A thread in its timed sleep looks again by itself; only an idle one needs waking.
    if (idle_) {
        idle_ = false;
        wake_.WakeOne();
    }
    return true;
}

void StatusSender::Run() {
    Lock lock(state_);
    while (!stop_) {
        const uint64_t now = clock_();
        StatusText text;
        if (schedule_.TakeDue(now, text)) {
            schedule_.Sent(now);
            {
                Lock send(sending_);
                lock.Unlock();
                show_(text);
            }
            // sending_ is released by now: holding it while taking state_ could deadlock with
            // SendInTurn, which takes them the other way round.
            lock.Relock();
            continue;
        }
        if (schedule_.Holding()) {
            // Looked at again once due, and at least every interval: the clock may be one
            // that a test moves.
            const uint64_t due = schedule_.DueAt();
            wake_.SleepFor(lock, static_cast<uint32_t>(
                                     due > now && due - now < interval_ ? due - now : interval_));
        } else {
            idle_ = true;
            wake_.Wait(lock, [this] { return stop_ || !idle_; });
        }
    }
}
