// Checks on what the library leaves on disk and what a started program loaded: the
// access lists of the private folder and its files, and where a module came from.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <psapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "ProgressTestSupport.h"

namespace progress_test {

// Where `process` loaded the module of file name `name` from; empty when it has none.
inline std::string ModulePathIn(HANDLE process, const std::string& name) {
    HMODULE modules[512];
    DWORD bytes = 0;
    if (!EnumProcessModules(process, modules, sizeof modules, &bytes))
        return std::string();
    for (DWORD i = 0; i < bytes / sizeof(HMODULE) && i < 512; ++i) {
        char path[MAX_PATH] = {};
        if (GetModuleFileNameExA(process, modules[i], path, MAX_PATH) == 0)
            continue;
        const std::string full = path;
        const std::string base = full.substr(full.find_last_of('\\') + 1);
        if (Lower(base) == Lower(name))
            return full;
    }
    return std::string();
}

inline std::string SystemFolder() {
    char path[MAX_PATH] = {};
    GetSystemDirectoryA(path, MAX_PATH);
    return path;
}

inline std::string SidText(PSID sid) {
    char* text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text))
        return std::string();
    std::string result = text;
    LocalFree(text);
    return result;
}

inline std::string CurrentUserSid() {
    ScopedHandle token;
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
        return std::string();
    token = ScopedHandle(raw);
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD needed = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &needed))
        return std::string();
    return SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

// The SIDs that the access list of `path` grants anything to, in its order; "?" when the
// list cannot be read, "null" for a missing list (which grants everybody everything).
inline std::vector<std::string> GrantedSids(const std::string& path) {
    std::vector<std::string> sids;
    DWORD needed = 0;
    GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    std::vector<unsigned char> descriptor(needed != 0 ? needed : 1);
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    if (needed == 0 ||
        !GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), needed,
                          &needed) ||
        !GetSecurityDescriptorDacl(descriptor.data(), &present, &acl, &defaulted))
        return {"?"};
    if (!present || acl == nullptr)
        return {"null"};
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(acl, i, &ace))
            return {"?"};
        auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE)
            sids.push_back(SidText(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart));
    }
    return sids;
}

// Only the current user, and the system, may open `path`. Windows keeps exactly the one
// entry made for the user; Wine answers from the file's Unix mode, which names the system
// too, and drops the entry for everyone once the mode shuts others out.
inline ::testing::AssertionResult OwnerOnly(const std::string& path) {
    const std::string user = CurrentUserSid();
    const std::vector<std::string> sids = GrantedSids(path);
    bool hasUser = false;
    for (const std::string& sid : sids) {
        if (sid == user)
            hasUser = true;
        else if (sid != "S-1-5-18")
            return ::testing::AssertionFailure() << path << " grants " << sid;
    }
    if (!hasUser)
        return ::testing::AssertionFailure() << path << " does not grant the user " << user;
    return ::testing::AssertionSuccess();
}

} // namespace progress_test
