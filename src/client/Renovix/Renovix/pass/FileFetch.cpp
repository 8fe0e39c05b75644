#include "pass/FileFetch.h"

#include <windows.h>
#include <wininet.h>

#include <string>
#include <vector>

#include "ModulePath.h"
#include "PathSplit.h"
#include "PrivateFolder.h"
#include "ScopedHandle.h"
#include "delta/BlockIndex.h"
#include "http/BlockDownload.h"
#include "http/Download.h"
#include "list/ListText.h"
#include "pass/EarlierCopies.h"
#include "pass/FileIdentity.h"

namespace {

// A new copy of the library goes to NEW<random>\NEW.tmp in the temporary folder: the
// path still begins with the temporary folder and NEW, as hosts have known it.
constexpr char kNewModuleFolderPrefix[] = "NEW";
constexpr char kNewModuleFileName[] = "NEW.tmp";
constexpr DWORD kTempPathSize = MAX_PATH;

// True when `path` is the library's own file under whatever name: a short name, letter
// case the file system folds beyond ASCII, another link to it.
bool IsLibraryFile(HMODULE library, const char* path) {
    FileId a, b;
    return IdentityOf(path, a) && LibraryIdentity(library, b) && a == b;
}

// Readies the folders of `fileName` below the module directory, and checks the file itself
// (its attributes as the caller read them): false when one of them is a junction or a
// symbolic link (what is written there would land elsewhere), is a file, or is missing and
// cannot be made. A release may add folders: they are made here, one part after another,
// so none is ever made through a link. (The download's temporary file is never opened
// through a link: the download removes whatever has its name.) The folders made go into
// `made`, outermost first.
bool PrepareFolders(const std::string& moduleDirectory, const char* fileName, DWORD fileAttributes,
                    std::vector<std::string>& made) {
    for (const char* p = fileName; *p != '\0'; ++p) {
        if (IsAnsiLeadByte(static_cast<unsigned char>(*p)) && p[1] != '\0') {
            ++p;
            continue;
        }
        if (*p != '\\' && *p != '/')
            continue;
        const std::string folder = moduleDirectory + std::string(fileName, p - fileName);
        const DWORD attributes = GetFileAttributesA(folder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            if (CreateDirectoryA(folder.c_str(), nullptr))
                made.push_back(folder);
            else if (GetLastError() != ERROR_ALREADY_EXISTS)
                return false;
            continue;
        }
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return false;
    }
    return fileAttributes == INVALID_FILE_ATTRIBUTES ||
           !(fileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The file's attributes (INVALID_FILE_ATTRIBUTES when it is not there) and its size, in the
// one look GetFileAttributesA would take.
DWORD AttributesAndSize(const char* path, uint64_t& size) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data))
        return INVALID_FILE_ATTRIBUTES;
    size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return data.dwFileAttributes;
}

// The file from the blocks its old copy shares with the new one.
BlockDownloadResult ByBlocks(const PassContext& context, const FetchRequest& request,
                             const std::string& url, const std::string& target,
                             const BodyExpectation* indexExpect, DownloadSession* session) {
    const std::string name = BlockIndexName(request.expectedMd5);
    if (name.empty())
        return BlockDownloadResult::Whole;
    // In the folder beside the list named after it, as the list tool writes it.
    const std::string indexUrl =
        std::string(request.listUrl) + kBlockIndexFolderSuffix + "/" + name;
    DownloadReport own;
    DownloadReport& report = request.report != nullptr ? *request.report : own;
    return DownloadByBlocks(url.c_str(), target.c_str(), request.expectedMd5, indexUrl.c_str(),
                            indexExpect, request.progress ? *request.progress : context.progress,
                            context.limits, request.expect, session, report);
}

bool Download(const PassContext& context, const FetchRequest& request, const std::string& url,
              const std::string& target, bool targetExists, uint64_t targetSize,
              DownloadSession* session) {
    if (!request.cacheCleared)
        DeleteUrlCacheEntryA(url.c_str());
    if (targetExists)
        SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    const BodyExpectation* indexExpect = nullptr;
    if (targetExists && BlocksWorthTrying(targetSize, kMinIndexedFileSize) &&
        (!request.allowBlocks || request.allowBlocks(indexExpect))) {
        switch (ByBlocks(context, request, url, target, indexExpect, session)) {
        case BlockDownloadResult::Ok:
            return true;
        case BlockDownloadResult::Cancelled:
            return false;
        case BlockDownloadResult::Whole:
            break; // once, whole, as without an index
        }
    }
    return DownloadFile(url.c_str(), target.c_str(), request.expectedMd5,
                        request.progress ? *request.progress : context.progress, context.limits,
                        request.expect, session, request.report) == DownloadResult::Ok;
}

} // namespace

bool FileUrlOf(const char* listUrl, const char* fileName, std::string& url) {
    PathParts parts;
    if (!SplitFilePath(listUrl, IsAnsiLeadByte, kUrlPathCapacity, parts))
        return false;
    url = parts.drive + parts.dir + ListNameUrlPath(fileName, IsAnsiLeadByte);
    return true;
}

bool FetchableAside(const PassContext& context, FetchRequest& request) {
    std::string url;
    if (IsLibraryCopyName(request.fileName) || !FileUrlOf(request.listUrl, request.fileName, url))
        return false;
    uint64_t size = 0;
    const DWORD attributes =
        request.seenMissing ? INVALID_FILE_ATTRIBUTES : AttributesAndSize(request.localPath, size);
    if (attributes != INVALID_FILE_ATTRIBUTES && (BlocksWorthTrying(size, kMinIndexedFileSize) ||
                                                  IsLibraryFile(context.module, request.localPath)))
        return false;
    request.looked = true;
    request.attributes = attributes;
    request.size = size;
    return true;
}

FetchResult FetchFile(const PassContext& context, const FetchRequest& request,
                      std::string& newModulePath) {
    const char* localPath = request.localPath;
    const char* fileName = request.fileName;
    std::string fileUrl;
    if (!FileUrlOf(request.listUrl, fileName, fileUrl))
        return FetchResult::UrlInvalid;

    // One look at the target, none when the caller has seen it missing: a file that is not
    // there is neither the library's own file nor a link, and has no attributes to clear.
    // (Under Wine each look at a missing name reads the whole folder: a fifth of a
    // millisecond in a folder of 500 files.)
    uint64_t size = request.size;
    const DWORD attributes = request.looked        ? request.attributes
                             : request.seenMissing ? INVALID_FILE_ATTRIBUTES
                                                   : AttributesAndSize(localPath, size);
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!IsLibraryCopyName(fileName) && !(exists && IsLibraryFile(context.module, localPath))) {
        std::vector<std::string> made;
        const bool fetched =
            PrepareFolders(context.moduleDirectory, fileName, attributes, made) &&
            // Placed by the session's queue, in list order, when the pass has one.
            Download(context, request, fileUrl, localPath, exists, size, context.session);
        if (fetched)
            return FetchResult::Placed;
        // A folder made for a file that did not come stays only if something else is in it.
        for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
            RemoveDirectoryA(folder->c_str());
        return FetchResult::DownloadFailed;
    }

    // The new library waits for the host in a folder nobody else can write to; the host
    // learns its path only once the copy is whole and matches its digest. A failed copy
    // leaves nothing behind.
    char temp[kTempPathSize] = {};
    const DWORD n = GetTempPathA(kTempPathSize, temp);
    if (n == 0 || n >= kTempPathSize)
        return FetchResult::DownloadFailed;
    RemoveEarlierCopies(temp, kNewModuleFolderPrefix, kNewModuleFileName);
    PrivateFolder folder; // removed with whatever is in it, unless kept
    if (!folder.Create(temp, kNewModuleFolderPrefix))
        return FetchResult::DownloadFailed;
    const std::string target = folder.Path() + kNewModuleFileName;
    // Complete when the download returns: never through the session's queue.
    if (!Download(context, request, fileUrl, target, false, 0, nullptr))
        return FetchResult::DownloadFailed;
    newModulePath = target;
    RememberPendingCopy(folder.Path());
    folder.Keep();
    return FetchResult::NewModule;
}
