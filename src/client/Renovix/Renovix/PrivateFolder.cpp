#include "PrivateFolder.h"

#include <windows.h>

#include <cstdio>

#include "ScopedHandle.h"

// RtlGenRandom, exported by advapi32 as SystemFunction036 (present since Windows XP).
extern "C" BOOLEAN NTAPI SystemFunction036(PVOID buffer, ULONG length);

namespace {

constexpr DWORD kTempPathSize = MAX_PATH;
constexpr size_t kRandomBytes = 8; // 16 hexadecimal digits: not to be guessed
constexpr int kCreateAttempts = 4; // a clash of 64 random bits is already unheard of
constexpr DWORD kTokenUserSize = sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE;
constexpr DWORD kAclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE;

// The user whose rights the files get: the thread's when it impersonates, else the
// process's.
bool CurrentUser(unsigned char* buffer, DWORD size, PSID* sid) {
    ScopedHandle token;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.out()) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out()))
        return false;
    DWORD needed = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, size, &needed))
        return false;
    *sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    return true;
}

// Full access for `user` alone, passed on to everything created inside, and nothing
// taken over from the temporary folder.
bool OwnerOnlyDescriptor(PSID user, ACL* acl, SECURITY_DESCRIPTOR* sd) {
    return InitializeAcl(acl, kAclSize, ACL_REVISION) &&
           AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                 FILE_ALL_ACCESS, user) &&
           InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(sd, TRUE, acl, FALSE) &&
           SetSecurityDescriptorControl(sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

} // namespace

PrivateFolder::~PrivateFolder() {
    if (path_.empty() || keep_)
        return;
    for (const std::string& f : files_)
        DeleteFileA((path_ + f).c_str());
    RemoveDirectoryA(path_.c_str());
}

bool PrivateFolder::Create(const char* prefix) {
    char temp[kTempPathSize] = {};
    const DWORD n = GetTempPathA(kTempPathSize, temp);
    if (n == 0 || n >= kTempPathSize)
        return false;
    alignas(TOKEN_USER) unsigned char tokenUser[kTokenUserSize];
    alignas(ACL) unsigned char aclBuffer[kAclSize];
    SECURITY_DESCRIPTOR sd;
    PSID user = nullptr;
    if (!CurrentUser(tokenUser, sizeof(tokenUser), &user) ||
        !OwnerOnlyDescriptor(user, reinterpret_cast<ACL*>(aclBuffer), &sd))
        return false;
    SECURITY_ATTRIBUTES sa = {sizeof(sa), &sd, FALSE};
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        unsigned char random[kRandomBytes];
        if (!SystemFunction036(random, sizeof(random)))
            return false;
        std::string path = std::string(temp) + prefix;
        for (unsigned char b : random) {
            char hex[3];
            std::snprintf(hex, sizeof(hex), "%02x", b);
            path += hex;
        }
        if (path.size() + 1 >= kTempPathSize)
            return false;
        // Fails when the name exists, whatever it is: a planted folder or link is never used.
        if (CreateDirectoryA(path.c_str(), &sa)) {
            path_ = path + '\\';
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}
