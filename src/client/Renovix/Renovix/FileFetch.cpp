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

FetchResult FetchFile(const PassContext& context, const char* localPath, const char* fileName,
                      const char* listUrl, const char* expectedMd5, std::string& newModulePath,
                      const BodyExpectation* expect) {
    const bool libraryCopy = IsLibraryCopyName(fileName);
    std::string target = localPath;
    if (libraryCopy) {
        std::string newModule;
        if (!MakeNewModuleFile(newModule))
            return FetchResult::DownloadFailed;
        newModulePath = newModule;
        target = newModule;
    }

    PathParts parts;
    if (!SplitFilePath(listUrl, IsAnsiLeadByte, kUrlPathCapacity, parts))
        return FetchResult::UrlInvalid;
    const std::string fileUrl = parts.drive + parts.dir + fileName;
    DeleteUrlCacheEntryA(fileUrl.c_str());
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (DownloadFile(fileUrl.c_str(), target.c_str(), expectedMd5, context.progress, context.limits,
                     expect) != DownloadResult::Ok)
        return FetchResult::DownloadFailed;
    return libraryCopy ? FetchResult::NewModule : FetchResult::Placed;
}
