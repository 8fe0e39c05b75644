// Everything the update tells the person watching it: the status line with the current
// file and counter, and a download's bar and cancel question. The progress window
// implements it; so does the tests' window double.
#pragma once

#include "http/TransferProgress.h"
#include "progress/ProgressStatus.h"

class ProgressSink : public TransferProgress {
  public:
    // The status (shown as ProgressStatusText), the current file's name and the counter "n / m".
    virtual void SetStatus(ProgressStatus kind, const char* fileName, int n, int m) = 0;

  protected:
    ~ProgressSink() = default;
};
