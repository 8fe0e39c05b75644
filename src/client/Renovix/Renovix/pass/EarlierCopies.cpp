#include "pass/EarlierCopies.h"

#include <windows.h>

#include <aclapi.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "PrivateFolder.h"
#include "ScopedHandle.h"
#include "base/TempName.h"
#include "base/Threads.h"
#include "progress/ProgressWindow.h"

namespace {

constexpr size_t kTokenInfoBytes = 128; // TOKEN_USER or TOKEN_OWNER and the largest SID
constexpr size_t kMaxEntries = 2;       // the copy and its download's temporary file
// A copy handed to its host is moved within moments; one younger than this may belong to
// another process's host that has not moved it yet (it holds nothing open by then).
constexpr uint64_t kMinAge100ns = 60ULL * 60 * 10000000; // an hour
// A window's folder is held from a moment after its making until its removal.
constexpr uint64_t kMinWindowFolderAge100ns = 60ULL * 10000000; // a minute

// Whether `written` lies at least `minAge` in the past.
bool OldEnough(const FILETIME& written, uint64_t minAge) {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const auto value = [](const FILETIME& t) {
        return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return value(now) >= value(written) && value(now) - value(written) >= minAge;
}

// Closes a search when it goes out of scope.
struct Search {
    HANDLE handle;
    ~Search() {
        if (handle != INVALID_HANDLE_VALUE)
            FindClose(handle);
    }
};

Mutex pendingLock;
std::set<std::string> pending; // folders handed to this process's host, without separator

bool IsPending(const std::string& folder) {
    Lock hold(pendingLock);
    return pending.count(folder) != 0;
}

// The owner SID is the user's, or the default owner new objects get (an elevated token
// makes the administrators' group the owner of what it creates).
bool OwnedByCurrentUser(HANDLE folder) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    bool mine = false;
    ScopedHandle token;
    if (owner != nullptr && IsValidSid(owner) &&
        (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.out()) ||
         OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out()))) {
        alignas(TOKEN_USER) unsigned char user[kTokenInfoBytes];
        alignas(TOKEN_OWNER) unsigned char defaultOwner[kTokenInfoBytes];
        DWORD needed = 0;
        if (GetTokenInformation(token.get(), TokenUser, user, sizeof user, &needed))
            mine = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user)->User.Sid) != FALSE;
        if (!mine && GetTokenInformation(token.get(), TokenOwner, defaultOwner, sizeof defaultOwner,
                                         &needed))
            mine = EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(defaultOwner)->Owner) != FALSE;
    }
    LocalFree(sd);
    return mine;
}

// The plain files in `folder` (with separator), when they are only `allowed` names.
bool OnlyAllowedFiles(const std::string& folder, const std::string allowed[2],
                      std::vector<std::string>& files) {
    WIN32_FIND_DATAA found;
    const Search search{FindFirstFileA((folder + "*").c_str(), &found)};
    if (search.handle == INVALID_HANDLE_VALUE)
        return false;
    do {
        const char* name = found.cFileName;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const bool plain =
            !(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
        if (!plain || (allowed[0] != name && allowed[1] != name) || files.size() == kMaxEntries)
            return false;
        files.push_back(folder + name);
    } while (FindNextFileA(search.handle, &found));
    return true;
}

void RemoveIfEarlierCopy(const std::string& folder, const std::string allowed[2]) {
    if (IsPending(folder))
        return;
    {
        // Delete access, and no delete sharing: a pass still writing its copy holds its
        // folder without delete sharing, so this open fails for it. Let go before the
        // folder is listed, which this handle would refuse.
        ScopedHandle held(CreateFileA(
            folder.c_str(), DELETE | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        if (!held || !GetFileInformationByHandle(held.get(), &info) ||
            !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            !OwnedByCurrentUser(held.get()))
            return;
    }
    std::vector<std::string> files;
    if (!OnlyAllowedFiles(folder + "\\", allowed, files))
        return;
    for (const std::string& path : files) {
        // Deleted through a handle on the name itself, never a link's target, and only when
        // nobody has the file open (a host copying it into place). A file that stays keeps
        // the folder; what went is what an earlier copy may lose anyway.
        ScopedHandle file(CreateFileA(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE,
                                      nullptr));
        if (!file)
            return;
    }
    // Only an empty folder goes: whatever appeared since the listing keeps it.
    RemoveDirectoryA(folder.c_str());
}

} // namespace

bool IsNewModuleFolderName(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + PrivateFolder::kRandomDigits ||
        name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

void RememberPendingCopy(const std::string& folder) {
    std::string path = folder;
    while (!path.empty() && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    try {
        Lock hold(pendingLock);
        pending.insert(path);
    } catch (...) {
    }
}

namespace {

void RemoveEarlierFolders(const std::string& temp, const std::string& prefix,
                          const std::string allowed[2], uint64_t minAge) {
    std::vector<std::string> candidates;
    WIN32_FIND_DATAA found;
    const Search search{FindFirstFileA((temp + prefix + "*").c_str(), &found)};
    if (search.handle == INVALID_HANDLE_VALUE)
        return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            IsNewModuleFolderName(found.cFileName, prefix) &&
            OldEnough(found.ftLastWriteTime, minAge))
            candidates.push_back(temp + found.cFileName);
    } while (FindNextFileA(search.handle, &found));
    for (const std::string& folder : candidates)
        RemoveIfEarlierCopy(folder, allowed);
}

} // namespace

void RemoveEarlierCopies(const std::string& temp, const std::string& prefix,
                         const std::string& fileName) {
    try {
        const std::string allowed[2] = {fileName, fileName + std::string(kDownloadTempSuffix)};
        RemoveEarlierFolders(temp, prefix, allowed, kMinAge100ns);
    } catch (...) {
    }
}

void RemoveEarlierWindowFolders(const std::string& temp) {
    try {
        const std::string allowed[2] = {kWindowProgramName, kWindowSplashName};
        RemoveEarlierFolders(temp, kWindowFolderPrefix, allowed, kMinWindowFolderAge100ns);
    } catch (...) {
    }
}
