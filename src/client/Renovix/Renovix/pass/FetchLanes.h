// Outdated files fetched beside the walk, each on a connection of its own: many small
// files then cost one round trip per connection at once, not one after another. What a
// host or a player sees stays as with one connection: each file's place among the
// placements is reserved in list order as the walk hands it over, so files are placed in
// list order whatever order they arrive in, and after a failure or a cancel nothing listed
// later is placed; once a cancel is seen, no later file is asked for.
#pragma once

#include <atomic>
#include <deque>
#include <string>
#include <utility>

#include "base/Threads.h"
#include "base/Tuning.h"
#include "http/PlacementQueue.h"
#include "pass/FileFetch.h"
#include "progress/ProgressSink.h"

// The window as the walk and its lanes share it: one call at a time, and a cancel, once
// seen by any of them, the answer to all. The player sees what one connection would show:
// a file handed to a lane stays the one shown as downloading, with its bar, until it has
// come; what the walk said meanwhile follows then, in order. After a file that failed or
// was cancelled nothing more is shown, as the walk would have stopped there.
class SharedProgress final : public ProgressSink {
  public:
    explicit SharedProgress(ProgressSink& sink) : sink_(sink) {}
    void SetStatus(ProgressStatus kind, const char* fileName, int n, int m) override;
    void BeginTransfer() override;
    void ShowTransfer(int64_t done, int64_t total) override;
    bool CancelRequested() override;
    bool CancelSeen() const { return cancelled_; }

    // The file at `position`, whose downloading status was the last one set, goes to a
    // lane: what is set after it waits until Finished(position).
    void Handed(int position);
    void Finished(int position, bool ok);
    // The bar of the file at `position`: shown only while that file is the one shown.
    void Transfer(int position, bool begin, int64_t done, int64_t total);

  private:
    struct Status {
        ProgressStatus kind;
        std::string fileName;
        int n, m;
        int handed; // the position handed to a lane with it (0: none)
    };
    void Release(); // locked

    ProgressSink& sink_;
    Mutex mutex_;
    std::atomic<bool> cancelled_{false};
    std::deque<Status> waiting_;                // set while a handed file is shown, in order
    int shown_ = 0;                             // the handed file shown as downloading (0: none)
    std::deque<std::pair<int, bool>> finished_; // handed files come, not yet reached
    bool stopped_ = false;                      // a shown file failed: nothing more
};

// A lane's bar and cancel question for one file.
class LaneProgress final : public TransferProgress {
  public:
    LaneProgress(SharedProgress& shared, int position) : shared_(shared), position_(position) {}
    void BeginTransfer() override { shared_.Transfer(position_, true, 0, 0); }
    void ShowTransfer(int64_t done, int64_t total) override {
        shared_.Transfer(position_, false, done, total);
    }
    bool CancelRequested() override { return shared_.CancelRequested(); }

  private:
    SharedProgress& shared_;
    int position_;
};

class FetchLanes {
  public:
    // Up to `lanes` threads (none: the walk fetches everything itself), started as files
    // come; `context`'s session is the walk's own.
    FetchLanes(const PassContext& context, size_t lanes);
    // Finish, then the threads end.
    ~FetchLanes();
    FetchLanes(const FetchLanes&) = delete;
    FetchLanes& operator=(const FetchLanes&) = delete;

    SharedProgress& Progress() { return progress_; }

    // Hands the file to a lane, its place reserved; false when it is not one to fetch
    // beside the walk (FetchableAside) or no lane runs: the walk fetches it itself, once
    // Finish has returned.
    bool Hand(const FetchRequest& request, int position);
    // Waits until every file handed over is fetched or given up. One that a lane gave back
    // (its server left a further connection unanswered), or that no lane is left for, is
    // fetched here on the walk's connection.
    void Finish();
    // Finish, then the session's placements: true when every file so far is in place.
    bool WaitPlaced();

  private:
    struct Job {
        FetchRequest request;
        std::string localPath; // request.localPath points here
        PlacementQueue::Ticket ticket;
        int position; // in the window's counter
    };

    void StartLane();
    void LaneLoop();
    bool Run(Job& job, const PassContext& context, bool aside);

    const PassContext& context_;
    SharedProgress progress_;
    const size_t lanes_;
    Mutex mutex_;
    Condition work_; // a job queued, or stopping
    Condition idle_; // a job done, or a lane ended
    std::deque<Job> jobs_;
    size_t busy_ = 0; // jobs being fetched
    size_t live_ = 0; // lanes that take jobs
    bool stopping_ = false;
    bool startRefused_ = false; // a lane did not start: no more are tried
    size_t started_ = 0;
    Thread threads_[kFetchConnections];
};
