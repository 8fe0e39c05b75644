// Everything the update tells the person watching it: the status line with the current
// file and counter, and a download's bar and cancel question. The progress window
// implements it; so does the tests' window double.
#pragma once

#include "http/TransferProgress.h"

// The status texts of a pass: checking a listed file, and fetching one that differs.
inline constexpr char kCheckUpdateStatus[] = "Check Update";
inline constexpr char kDownloadingStatus[] = "Downloading";

class ProgressSink : public TransferProgress {
  public:
    // The status text, the current file's name and the counter "n / m".
    virtual void SetStatus(const char* status, const char* fileName, int n, int m) = 0;

  protected:
    ~ProgressSink() = default;
};
