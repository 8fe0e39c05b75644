// One update pass: fetch the list, then bring every listed file in line with it.
#pragma once

#include <string>

#include "Renovix.h"
#include "base/Digest.h"
#include "pass/PassContext.h"

struct PassOutcome {
    bool ok = false;
    RenovixFailReason reason = ReasonNone; // why, when not ok
    std::string newModulePath;             // a new copy of the library, once whole and verified
};

// Every listed file current or fetched gives ok; otherwise the reason of the first
// failure. Nothing thrown inside escapes: a pass cut short by an exception ends with the
// reason of the step it had reached.
PassOutcome RunUpdatePass(const PassContext& context, const char* baseUrl) noexcept;

// The reason a pass cut short at `step` ends with.
RenovixFailReason ReasonForInterruptedPass(PassStep step);

// MD5 of a local file; traces the error text and answers false when it cannot be read.
bool HashLocalFile(const char* path, unsigned char (&digest)[kMd5Size]);

// The pass's own list URL for a base URL: "/" unless it ends with one, then the list name.
std::string MakeListUrl(const char* baseUrl);
