// Fetching one listed file into place, or a new copy of the library into a temporary file.
#pragma once

#include <functional>
#include <string>

#include "pass/PassContext.h"

struct BodyExpectation;
struct DownloadReport;
class TransferProgress;

enum class FetchResult {
    Placed,         // the file was downloaded and is in place, or queued for it in the
                    // context's session
    DownloadFailed, // the download failed or was cancelled; the target is unchanged
    UrlInvalid,     // the list URL cannot form the file's address
    NewModule,      // a new copy of the library is complete in its temporary file
};

// One listed file to fetch.
struct FetchRequest {
    const char* localPath = "";   // where it goes: the module directory, then the name
    const char* fileName = "";    // its listed name
    const char* listUrl = "";     // the list's URL, whose folder holds the file
    const char* expectedMd5 = ""; // the listed digest
    // A signed release's entry for it; null when the release is not signed.
    const BodyExpectation* expect = nullptr;
    // The caller has already removed the file URL's cache entry.
    bool cacheCleared = false;
    // The caller has found no file at `localPath`; it is not looked at again.
    bool seenMissing = false;
    // Receives how the download went, when given.
    DownloadReport* report = nullptr;
    // The bar and the cancel question (null: the context's progress).
    TransferProgress* progress = nullptr;
    // FetchableAside has looked at the target: its attributes and size, not looked at again.
    bool looked = false;
    unsigned long attributes = 0;
    uint64_t size = 0;
    // An outdated file with an old copy large enough may be built from the blocks it
    // shares with the new one (by the index beside the list), when this allows it (asked
    // only then; null: always). A signed release allows that only for an index its record
    // names, whose exact size and SHA-256 it gives.
    std::function<bool(const BodyExpectation*& indexExpect)> allowBlocks = nullptr;
};

// A download that does not match a well-formed `expectedMd5` is never placed, nor one that
// misses `expect`. Nothing is written through a junction or symbolic link below the module
// directory. A new copy of the library (by its listed name, or because the target is the
// library's own file) goes into a private folder in the temporary folder; `newModulePath`
// receives its path only once it is whole and verified, and a failed copy leaves nothing.
// Other files go through the context's session when it has one.
FetchResult FetchFile(const PassContext& context, const FetchRequest& request,
                      std::string& newModulePath);

// Whether the file may be fetched on another connection beside the walk, in any order
// with its neighbours: a whole download into the folder (no copy of the library, no old
// copy large enough to be built from blocks, a URL that can be formed). Looks at the
// target once, and keeps what it saw in `request`.
bool FetchableAside(const PassContext& context, FetchRequest& request);

// The file's URL: the list URL's drive and directory, then the listed name as its URL path
// (ListNameUrlPath: the server is asked for exactly that name). False when the list URL's
// parts do not fit their capacities.
bool FileUrlOf(const char* listUrl, const char* fileName, std::string& url);
