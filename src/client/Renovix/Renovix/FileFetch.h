// Fetching one listed file into place, or a new copy of the library into a temporary file.
#pragma once

// True when the file was downloaded and is in place; false after the failure reason was
// set (4097, 4098 or 4099). `expectedMd5` is the listed digest: a download that does not
// match a well-formed digest is never placed.
bool FetchFile(const char* localPath, const char* fileName, const char* listUrl,
               const char* expectedMd5);

// A listed name that begins with the library's own file name is a new copy of it.
bool IsLibraryCopyName(const char* fileName);
