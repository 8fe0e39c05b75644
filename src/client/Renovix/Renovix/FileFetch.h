// Fetching one listed file into place, or a new copy of the library into a temporary file.
#pragma once

#include <string>

#include "PassContext.h"

enum class FetchResult {
    Placed,         // the file was downloaded and is in place, or queued for it in the
                    // context's session
    DownloadFailed, // the download failed or was cancelled; the target is unchanged
    UrlInvalid,     // the list URL cannot form the file's address
    NewModule,      // a new copy of the library is complete in its temporary file
};

// `expectedMd5` is the listed digest: a download that does not match a well-formed digest
// is never placed. For a new copy of the library, `newModulePath` receives the path of its
// temporary file as soon as that file exists, whatever the outcome. With `cacheCleared`
// the caller has already removed the file URL's cache entry.
FetchResult FetchFile(const PassContext& context, const char* localPath, const char* fileName,
                      const char* listUrl, const char* expectedMd5, std::string& newModulePath,
                      bool cacheCleared = false);

// The file's URL: the list URL's drive and directory, then the listed name. False when the
// list URL's parts do not fit their capacities.
bool FileUrlOf(const char* listUrl, const char* fileName, std::string& url);
