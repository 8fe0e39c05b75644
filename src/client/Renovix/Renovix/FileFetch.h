// Fetching one listed file into place, or a new copy of the library into a temporary file.
#pragma once

#include <string>

#include "PassContext.h"

struct BodyExpectation;

enum class FetchResult {
    Placed,         // the file was downloaded and is in place
    DownloadFailed, // the download failed or was cancelled; the target is unchanged
    UrlInvalid,     // the list URL cannot form the file's address
    NewModule,      // a new copy of the library is complete in its temporary file
};

// `expectedMd5` is the listed digest: a download that does not match a well-formed digest
// is never placed, nor one that misses `expect` (a signed release's entry). For a new copy
// of the library, `newModulePath` receives the path of its temporary file as soon as that
// file exists, whatever the outcome.
FetchResult FetchFile(const PassContext& context, const char* localPath, const char* fileName,
                      const char* listUrl, const char* expectedMd5, std::string& newModulePath,
                      const BodyExpectation* expect = nullptr);
