/*
 * Creates the secret key file under an access list that names the current user alone, then tells
 * the caller whether that list held. CurrentUser finds the user's SID, OwnerOnlyDescriptor wraps
 * it in a descriptor, and the file is created with that descriptor rather than restricted
 * afterwards. Once the bytes are written and flushed, CheckOwnerOnly reads the list back through
 * the same open handle. When the SID or the descriptor cannot be made, the file is still written,
 * with the reason in notRestricted.
 */
#include "OwnerOnlyFile.h"

#include <windows.h>

#include <aclapi.h>

#include <memory>
#include <vector>

#include "ScopedHandle.h"

namespace {

std::string ErrorText(DWORD error) {
    return "Windows error " + std::to_string(error);
}

// The SID of the user this process runs as, in `buffer`.
bool CurrentUser(std::vector<unsigned char>& buffer, PSID& sid) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
        return false;
    const ScopedHandle token(raw);
    DWORD size = 0;
    // This call has no buffer and is meant to fail; it only sets `size` to what the second call
    // needs. A size still at 0 means a real error.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0)
        return false;
    buffer.assign(size, 0);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return false;
    // `sid` points into `buffer`, so the caller must keep the buffer alive and unchanged for as
    // long as it uses the SID.
    sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    return IsValidSid(sid) != FALSE;
}

// A descriptor whose access list has one entry, all access for `sid`, and is protected
// from what the folder would pass down.
struct OwnerOnlyDescriptor {
    // `sd` keeps a pointer into this buffer, so the object must stay in place from Build until the
    // file is created.
    std::vector<unsigned char> acl;
    SECURITY_DESCRIPTOR sd{};

    bool Build(PSID sid) {
        // ACCESS_ALLOWED_ACE already counts the first DWORD of the SID, so that is taken off
        // again: for a SID of 28 bytes, 8 + 12 - 4 + 28 = 44.
        const DWORD size =
            sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
        acl.assign(size, 0);
        auto* list = reinterpret_cast<PACL>(acl.data());
        return InitializeAcl(list, size, ACL_REVISION) &&
               AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
               InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
               SetSecurityDescriptorDacl(&sd, TRUE, list, FALSE) &&
               SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    }
};

// Empty when the open file's access list is exactly the one entry for `sid`, protected.
std::string CheckOwnerOnly(HANDLE file, PSID sid) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD got = GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, &dacl, nullptr, &sd);
    if (got != ERROR_SUCCESS)
        return "its access list cannot be read (" + ErrorText(got) + "); the volume may keep none";
    // `dacl` points into the block that `sd` owns, so the block is freed only on return, after the
    // last look at the entries.
    const std::unique_ptr<void, decltype(&LocalFree)> held(sd, LocalFree);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (dacl == nullptr)
        return "it has no access list, so anyone may open it; the volume keeps none";
    ACE_HEADER* ace = nullptr;
    // The count comes first so that entry 0 exists, and the type comes before the cast, which
    // holds only for an allowed entry.
    if (dacl->AceCount != 1 || !GetAce(dacl, 0, reinterpret_cast<void**>(&ace)) ||
        ace->AceType != ACCESS_ALLOWED_ACE_TYPE ||
        !EqualSid(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, sid))
        return "its access list lets in more than its owner";
    if (!GetSecurityDescriptorControl(sd, &control, &revision) || !(control & SE_DACL_PROTECTED))
        return "its access list takes entries from the folder";
    return std::string();
}

} // namespace

OwnerOnlyWrite WriteOwnerOnlyFile(const std::filesystem::path& path, const std::string& bytes) {
    OwnerOnlyWrite w;
    std::vector<unsigned char> userBuffer;
    PSID user = nullptr;
    OwnerOnlyDescriptor descriptor;
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), &descriptor.sd, FALSE};
    const bool restricted = CurrentUser(userBuffer, user) && descriptor.Build(user);
    if (!restricted)
        w.notRestricted = "the user's account could not be read (" + ErrorText(GetLastError()) +
                          "), so it keeps the folder's access list";
    // CREATE_NEW leaves an existing file alone, share mode 0 keeps others from opening the file
    // while it is written, and READ_CONTROL lets CheckOwnerOnly read the list back through this
    // handle.
    ScopedHandle file(CreateFileW(path.wstring().c_str(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC,
                                  0, restricted ? &attributes : nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        w.why = ErrorText(GetLastError());
        return w;
    }
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        DWORD wrote = 0;
        ok = WriteFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                       &wrote, nullptr) &&
             wrote > 0;
        done += wrote;
    }
    ok = ok && FlushFileBuffers(file.get());
    if (!ok) {
        // The error is read before the calls below can change it, and the handle is closed before
        // the delete because share mode 0 would block it.
        w.why = ErrorText(GetLastError());
        file.reset();
        DeleteFileW(path.wstring().c_str());
        return w;
    }
    // A list that did not hold is not a failure: the file stays, `written` becomes true and the
    // caller passes the reason on.
    if (restricted)
        w.notRestricted = CheckOwnerOnly(file.get(), user);
    w.written = true;
    return w;
}
