// Fetching one listed file into place, or a new copy of the library into a temporary file.
#pragma once

#include <string>

#include "pass/PassContext.h"

struct BodyExpectation;

enum class FetchResult {
    Placed,         // the file was downloaded and is in place, or queued for it in the
                    // context's session
    DownloadFailed, // the download failed or was cancelled; the target is unchanged
    UrlInvalid,     // the list URL cannot form the file's address
    NewModule,      // a new copy of the library is complete in its temporary file
};

// `expectedMd5` is the listed digest: a download that does not match a well-formed digest
// is never placed, nor one that misses `expect` (a signed release's entry). Nothing is
// written through a junction or symbolic link below the module directory. A new copy of the
// library (by its listed name, or because the target is the library's own file) goes into a
// private folder in the temporary folder; `newModulePath` receives its path only once it is
// whole and verified, and a failed copy leaves nothing. Other files go through the
// context's session when it has one. With `cacheCleared` the caller has already removed the
// file URL's cache entry; with `seenMissing` it has found no file at `localPath`, which is
// then not looked at again.
FetchResult FetchFile(const PassContext& context, const char* localPath, const char* fileName,
                      const char* listUrl, const char* expectedMd5, std::string& newModulePath,
                      const BodyExpectation* expect = nullptr, bool cacheCleared = false,
                      bool seenMissing = false);

// The file's URL: the list URL's drive and directory, then the listed name. False when the
// list URL's parts do not fit their capacities.
bool FileUrlOf(const char* listUrl, const char* fileName, std::string& url);
