#include "FileFetch.h"

#include <windows.h>
#include <wininet.h>

#include "ListText.h"
#include "ModulePath.h"
#include "PathSplit.h"
#include "http/Download.h"

namespace {

constexpr DWORD kTempPathSize = MAX_PATH;

// A new empty file with a unique NEW* name in the temporary folder, or false.
bool MakeNewModuleFile(std::string& path) {
    char folder[kTempPathSize] = {};
    const DWORD n = GetTempPathA(kTempPathSize, folder);
    if (n == 0 || n >= kTempPathSize)
        return false;
    char name[kTempPathSize] = {};
    if (GetTempFileNameA(folder, "NEW", 0, name) == 0)
        return false;
    path = name;
    return true;
}

} // namespace

bool FileUrlOf(const char* listUrl, const char* fileName, std::string& url) {
    PathParts parts;
    if (!SplitFilePath(listUrl, IsAnsiLeadByte, kUrlPathCapacity, parts))
        return false;
    url = parts.drive + parts.dir + fileName;
    return true;
}

FetchResult FetchFile(const PassContext& context, const char* localPath, const char* fileName,
                      const char* listUrl, const char* expectedMd5, std::string& newModulePath,
                      bool cacheCleared) {
    const bool libraryCopy = IsLibraryCopyName(fileName);
    std::string target = localPath;
    if (libraryCopy) {
        std::string newModule;
        if (!MakeNewModuleFile(newModule))
            return FetchResult::DownloadFailed;
        newModulePath = newModule;
        target = newModule;
    }

    std::string fileUrl;
    if (!FileUrlOf(listUrl, fileName, fileUrl))
        return FetchResult::UrlInvalid;
    if (!cacheCleared)
        DeleteUrlCacheEntryA(fileUrl.c_str());
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    // A new copy of the library is complete when the download returns; other files are
    // placed by the session's queue, in list order.
    DownloadSession* session = libraryCopy ? nullptr : context.session;
    if (DownloadFile(fileUrl.c_str(), target.c_str(), expectedMd5, context.progress, context.limits,
                     session) != DownloadResult::Ok)
        return FetchResult::DownloadFailed;
    return libraryCopy ? FetchResult::NewModule : FetchResult::Placed;
}
