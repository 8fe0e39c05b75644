#include "pass/FetchLanes.h"

#include "base/Trace.h"
#include "http/Download.h"
#include "http/DownloadSession.h"

void SharedProgress::SetStatus(ProgressStatus kind, const char* fileName, int n, int m) {
    Lock lock(mutex_);
    if (stopped_)
        return;
    if (shown_ == 0 && waiting_.empty()) {
        sink_.SetStatus(kind, fileName, n, m);
        return;
    }
    try {
        waiting_.push_back(Status{kind, fileName != nullptr ? fileName : "", n, m, 0});
    } catch (...) {
    }
}

void SharedProgress::BeginTransfer() {
    Lock lock(mutex_);
    sink_.BeginTransfer();
}

void SharedProgress::ShowTransfer(int64_t done, int64_t total) {
    Lock lock(mutex_);
    sink_.ShowTransfer(done, total);
}

bool SharedProgress::CancelRequested() {
    if (cancelled_)
        return true;
    Lock lock(mutex_);
    if (sink_.CancelRequested())
        cancelled_ = true;
    return cancelled_;
}

void SharedProgress::Handed(int position) {
    Lock lock(mutex_);
    if (!waiting_.empty())
        waiting_.back().handed = position;
    else if (!stopped_)
        shown_ = position;
}

void SharedProgress::Finished(int position, bool ok) {
    Lock lock(mutex_);
    if (position == shown_) {
        shown_ = 0;
        stopped_ = stopped_ || !ok;
    } else {
        try {
            finished_.emplace_back(position, ok);
        } catch (...) {
            stopped_ = true; // out of memory: the window keeps what it shows
        }
    }
    Release();
}

void SharedProgress::Transfer(int position, bool begin, int64_t done, int64_t total) {
    Lock lock(mutex_);
    if (position != shown_ || stopped_)
        return;
    if (begin)
        sink_.BeginTransfer();
    else
        sink_.ShowTransfer(done, total);
}

// What waited goes out up to the next handed file still on its way, which is shown then.
// A handed file that came meanwhile shows its whole bar at once.
void SharedProgress::Release() {
    if (stopped_)
        waiting_.clear();
    while (shown_ == 0 && !waiting_.empty()) {
        const Status s = std::move(waiting_.front());
        waiting_.pop_front();
        sink_.SetStatus(s.kind, s.fileName.c_str(), s.n, s.m);
        if (s.handed == 0)
            continue;
        sink_.BeginTransfer();
        auto came = finished_.begin();
        while (came != finished_.end() && came->first != s.handed)
            ++came;
        if (came == finished_.end()) {
            shown_ = s.handed;
            break;
        }
        const bool ok = came->second;
        finished_.erase(came);
        if (!ok) {
            stopped_ = true;
            waiting_.clear();
            break;
        }
        sink_.ShowTransfer(0, 0);
    }
}

FetchLanes::FetchLanes(const PassContext& context, size_t lanes)
    : context_(context), progress_(context.progress),
      lanes_(lanes < kFetchConnections ? lanes : kFetchConnections) {}

FetchLanes::~FetchLanes() {
    Finish();
    {
        Lock lock(mutex_);
        stopping_ = true;
    }
    work_.WakeAll();
    for (size_t i = 0; i < started_; ++i)
        threads_[i].Join();
}

// Called locked: one more lane while every running one has a file.
void FetchLanes::StartLane() {
    if (startRefused_ || started_ == lanes_ || jobs_.size() + busy_ < live_)
        return;
    ++live_;
    if (threads_[started_].Start(ThreadKind::FetchLane, [this] { LaneLoop(); })) {
        ++started_;
        return;
    }
    --live_;
    startRefused_ = true; // a thread that cannot start now will not later: the walk fetches
}

bool FetchLanes::Hand(const FetchRequest& request, int position) {
    if (lanes_ == 0)
        return false;
    {
        Lock lock(mutex_);
        if (startRefused_ && live_ == 0)
            return false;
    }
    Job job{request, request.localPath, PlacementQueue::kNoTicket, position};
    job.request.allowBlocks = nullptr; // never asked: such a file stays with the walk
    if (!FetchableAside(context_, job.request))
        return false;
    // No file of its name is still on its way here either: DownloadSession.h.
    PlacementQueue& placements = context_.session->placements;
    job.ticket = placements.Reserve(kFetchLaneCheckMs);
    if (job.ticket == PlacementQueue::kNoTicket) {
        Finish(); // the lanes' files fetched, here if need be: only placing is left
        job.ticket = placements.Reserve(kFetchLaneCheckMs);
        if (job.ticket == PlacementQueue::kNoTicket)
            return false;
    }
    const PlacementQueue::Ticket ticket = job.ticket;
    {
        Lock lock(mutex_);
        try {
            jobs_.push_back(std::move(job));
        } catch (...) {
            lock.Unlock();
            placements.Drop(ticket); // out of memory: the pass ends there
            return false;
        }
        progress_.Handed(position);
        // With no lane to take it, Finish fetches it here.
        StartLane();
        work_.WakeOne();
    }
    return true;
}

void FetchLanes::Finish() {
    if (lanes_ == 0)
        return;
    Lock lock(mutex_);
    for (;;) {
        if (!jobs_.empty() && live_ == 0) {
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.Unlock();
            Run(job, context_, false);
            lock.Relock();
            continue;
        }
        if (jobs_.empty() && busy_ == 0)
            return;
        idle_.WaitFor(lock, kFetchLaneCheckMs,
                      [this] { return (jobs_.empty() && busy_ == 0) || live_ == 0; });
    }
}

bool FetchLanes::WaitPlaced() {
    Finish();
    return context_.session->placements.WaitPlaced();
}

void FetchLanes::LaneLoop() {
    try {
        DownloadSession session(*context_.session);
        PassContext context = context_;
        context.session = &session;
        Lock lock(mutex_);
        for (;;) {
            work_.Wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty())
                break;
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            ++busy_;
            lock.Unlock();
            const bool done = Run(job, context, true);
            lock.Relock();
            --busy_;
            idle_.WakeAll();
            if (!done) {
                // Given back, ahead of the files after it; this lane takes no more.
                try {
                    jobs_.push_front(std::move(job));
                } catch (...) {
                    context_.session->placements.Drop(job.ticket);
                }
                break;
            }
        }
    } catch (...) {
    }
    Lock lock(mutex_);
    --live_;
    idle_.WakeAll();
    work_.WakeOne();
}

// False when the file is given back: the lane's request got no answer at all, which a
// server that takes fewer connections gives.
bool FetchLanes::Run(Job& job, const PassContext& context, bool aside) {
    DownloadSession& session = *context.session;
    if (progress_.CancelSeen() || session.placements.FailedBefore(job.ticket)) {
        session.placements.Drop(job.ticket);
        progress_.Finished(job.position, false);
        return true;
    }
    DownloadReport report;
    LaneProgress progress(progress_, job.position);
    job.request.progress = &progress;
    job.request.localPath = job.localPath.c_str();
    job.request.report = &report;
    session.ticket = job.ticket;
    FetchResult fetched = FetchResult::DownloadFailed;
    try {
        std::string noModule; // never one: FetchableAside
        fetched = FetchFile(context, job.request, noModule);
        if (report.length >= 0)
            PassTrace("Fetched: ", DescribeDownload(report).c_str());
    } catch (...) {
    }
    session.ticket = PlacementQueue::kNoTicket;
    if (fetched != FetchResult::Placed && aside && report.unanswered && !progress_.CancelSeen())
        return false;
    if (fetched != FetchResult::Placed)
        session.placements.Drop(job.ticket);
    progress_.Finished(job.position, fetched == FetchResult::Placed);
    return true;
}
