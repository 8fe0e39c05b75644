#include "FileFetch.h"

#include <windows.h>
#include <wininet.h>

#include <string>

#include "PathSplit.h"
#include "State.h"
#include "UpdatePass.h"
#include "http/Download.h"

namespace {

constexpr char kLibraryFileName[] = "renovix.dll";
constexpr DWORD kTempPathSize = MAX_PATH;

bool IsAnsiLeadByte(unsigned char c) {
    return IsDBCSLeadByte(c) != FALSE;
}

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

bool IsLibraryCopyName(const char* fileName) {
    for (size_t i = 0; kLibraryFileName[i] != '\0'; ++i) {
        char c = fileName[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kLibraryFileName[i])
            return false;
    }
    return true;
}

bool FetchFile(const char* localPath, const char* fileName, const char* listUrl,
               const char* expectedMd5) {
    const bool libraryCopy = IsLibraryCopyName(fileName);
    std::string target = localPath;
    if (libraryCopy) {
        std::string newModule;
        if (!MakeNewModuleFile(newModule)) {
            SetFailReason(ReasonFileDownloadFailed);
            return false;
        }
        g_newModulePath = newModule;
        target = newModule;
    }

    PathParts parts;
    if (!SplitFilePath(listUrl, IsAnsiLeadByte, kUrlPathCapacity, parts)) {
        SetFailReason(ReasonFileUrlInvalid);
        return false;
    }
    const std::string fileUrl = parts.drive + parts.dir + fileName;
    DeleteUrlCacheEntryA(fileUrl.c_str());
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (DownloadFile(fileUrl.c_str(), target.c_str(), expectedMd5) != kDownloadOk) {
        SetFailReason(ReasonFileDownloadFailed);
        return false;
    }
    if (libraryCopy) {
        SetFailReason(ReasonNewModuleDownloaded);
        return false;
    }
    return true;
}
