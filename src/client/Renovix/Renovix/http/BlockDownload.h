// An outdated file built from the blocks its old copy already holds and the missing runs
// fetched as byte ranges, on the pass's kept connection; checked and placed exactly as a
// whole download. Whatever goes wrong short of a cancel ends in a whole download instead,
// so that no file fails this way that a whole download would have brought.
#pragma once

#include <cstddef>
#include <cstdint>

#include "http/Download.h"
#include "http/NetworkLimits.h"
#include "http/TransferProgress.h"

class DownloadSession;

enum class BlockDownloadResult {
    Ok,        // as DownloadFile's Ok
    Whole,     // nothing placed: download the file whole
    Cancelled, // the user asked to stop
};

// `indexUrl` names the file's block index; `indexExpect`, when given (a signed release),
// its exact length and SHA-256. `target` is the old copy, replaced only as DownloadFile
// replaces it; the rest as DownloadFile. `report` receives how it came: by blocks, or why
// not (notByBlocks), and the index's bytes either way.
BlockDownloadResult DownloadByBlocks(const char* url, const char* targetPath,
                                     const char* expectedMd5, const char* indexUrl,
                                     const BodyExpectation* indexExpect, TransferProgress& progress,
                                     const NetworkLimits& limits, const BodyExpectation* expect,
                                     DownloadSession* session, DownloadReport& report);
