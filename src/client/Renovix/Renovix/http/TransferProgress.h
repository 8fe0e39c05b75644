// What a download tells whoever shows it, and what it asks: the bar and the cancel
// question. The download never knows whether a window, a test or nobody listens.
#pragma once

#include <cstdint>

class TransferProgress {
  public:
    // A new response body begins: the bar starts again from empty, and whatever shows
    // it is made visible.
    virtual void BeginTransfer() = 0;
    // `done` of `total` body bytes have arrived (total 0: nothing to wait for).
    virtual void ShowTransfer(int64_t done, int64_t total) = 0;
    // True once the user has asked to stop.
    virtual bool CancelRequested() = 0;

  protected:
    ~TransferProgress() = default;
};
