#include "UpdatePass.h"

#include <wininet.h>

#include <cstdio>
#include <string>

#include <tomcrypt.h>

#include "FileFetch.h"
#include "State.h"
#include "UpdateList.h"
#include "http/Download.h"
#include "progress/ProgressWindow.h"

namespace {

constexpr size_t kDigestTextSize = 33;
constexpr size_t kDigestTextChars = 32;

enum class PassStep { ListDownload, ListRead, Walk };
PassStep g_step = PassStep::ListDownload;

void DigestToText(const unsigned char digest[kMd5Size], char text[kDigestTextSize]) {
    for (size_t i = 0; i < kMd5Size; ++i)
        std::snprintf(text + 2 * i, kDigestTextSize - 2 * i, "%02X", digest[i]);
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case-insensitive over at most 32 characters; stops at the first difference or where
// both texts end.
bool DigestTextMatches(const char* digestText, const char* listed) {
    for (size_t i = 0; i < kDigestTextChars; ++i) {
        if (AsciiLower(digestText[i]) != AsciiLower(listed[i]))
            return false;
        if (digestText[i] == '\0')
            return true;
    }
    return true;
}

bool FetchEntry(const UpdateListEntry& entry, const std::string& localPath,
                const std::string& listUrl, int position, int total) {
    SetProgressStatus("Downloading", entry.fileName, position, total);
    return FetchFile(localPath.c_str(), entry.fileName, listUrl.c_str(), entry.md5);
}

} // namespace

std::string MakeListUrl(const char* baseUrl) {
    std::string url = baseUrl ? baseUrl : "";
    if (url.empty() || url.back() != '/')
        url += '/';
    url += kListFileName;
    return url;
}

DWORD ReasonForInterruptedPass() {
    switch (g_step) {
    case PassStep::ListDownload:
        return ReasonListDownloadFailed;
    case PassStep::ListRead:
        return ReasonListUnreadable;
    case PassStep::Walk:
        break;
    }
    return ReasonFileDownloadFailed;
}

bool HashLocalFile(const char* path, unsigned char digest[kMd5Size]) {
    unsigned long length = kMd5Size;
    const int err = hash_file(find_hash("md5"), path, digest, &length);
    if (err != CRYPT_OK) {
        Trace("File hash error: ", error_to_string(err));
        return false;
    }
    return true;
}

bool RunUpdatePass(const char* baseUrl) {
    g_step = PassStep::ListDownload;
    if (g_moduleDirectory.empty()) {
        SetFailReason(ReasonNoModuleDirectory);
        return false;
    }
    const std::string listUrl = MakeListUrl(baseUrl);
    DeleteUrlCacheEntryA(listUrl.c_str());
    const std::string localList = g_moduleDirectory + kListFileName;
    SetFileAttributesA(localList.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (DownloadFile(listUrl.c_str(), localList.c_str()) != kDownloadOk) {
        SetFailReason(ReasonListDownloadFailed);
        return false;
    }

    g_step = PassStep::ListRead;
    // Each pass compares against its own list only: entries of earlier passes would be
    // stale digests.
    updateList.clear();
    if (!ReadUpdateList(localList.c_str())) {
        SetFailReason(ReasonListUnreadable);
        return false;
    }

    g_step = PassStep::Walk;
    const int total = static_cast<int>(updateList.size());
    int position = 1;
    for (const UpdateListEntry& entry : updateList) {
        SetProgressStatus("Check Update", entry.fileName, position, total);
        const std::string localPath = g_moduleDirectory + entry.fileName;
        Trace("FileName: ", localPath.c_str());
        unsigned char digest[kMd5Size] = {};
        if (HashLocalFile(localPath.c_str(), digest)) {
            char digestText[kDigestTextSize] = {};
            DigestToText(digest, digestText);
            Trace("MD5 Value: ", digestText);
            Trace("Download MD5 Value: ", entry.md5);
            if (!DigestTextMatches(digestText, entry.md5) &&
                !FetchEntry(entry, localPath, listUrl, position, total))
                return false;
        } else {
            Trace("Iter FileName: ", entry.fileName);
            if (!FetchEntry(entry, localPath, listUrl, position, total))
                return false;
        }
        ++position;
    }
    return true;
}
