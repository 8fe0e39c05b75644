/*
 * Makes a randomly named folder with an access list for one user, fills it with checked files, and
 * holds handles that keep both in place. Create builds the access list and opens the folder;
 * AddFile reuses that list, so it needs a created folder; Remove and Keep both end the hold, one
 * deleting and the other not. A non-empty path_ marks ownership, so whatever gives the folder up
 * clears it. The held handles do not share deletion, so they have to be closed before their files
 * or the folder can go.
 */
#include "PrivateFolder.h"

#include <ntsecapi.h>

#include <cstring>
#include <utility>

namespace {

constexpr size_t kTokenUserBytes = 128; // TOKEN_USER and the largest SID
constexpr size_t kAclBytes = 128;       // the ACL header and one ACE with that SID
constexpr size_t kVerifyPiece = 64 * 1024;

// Splitmix64's finaliser: spreads clock bits over the whole word.
uint64_t Mix(uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Fills from the right, lowest four bits first, so small values keep their leading zeros: 0x2f
// gives fourteen zeros, then "2f".
std::string Hex(uint64_t bits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(PrivateFolder::kRandomDigits, '0');
    for (size_t i = 0; i < text.size(); ++i)
        text[text.size() - 1 - i] = kDigits[(bits >> (4 * i)) & 0xF];
    return text;
}

// Whether the open file holds exactly `size` bytes equal to `bytes`.
bool HoldsBytes(HANDLE file, const void* bytes, size_t size) {
    LARGE_INTEGER length{};
    // The length is compared first, so a longer file with the right beginning fails too. With size
    // 0 the loop is skipped and the empty file counts as equal.
    if (!GetFileSizeEx(file, &length) || static_cast<uint64_t>(length.QuadPart) != size)
        return false;
    std::vector<unsigned char> piece(size < kVerifyPiece ? size : kVerifyPiece);
    const auto* expected = static_cast<const unsigned char*>(bytes);
    for (size_t done = 0; done < size;) {
        const DWORD want =
            static_cast<DWORD>(size - done < kVerifyPiece ? size - done : kVerifyPiece);
        DWORD got = 0;
        if (!ReadFile(file, piece.data(), want, &got, nullptr) || got != want ||
            std::memcmp(piece.data(), expected + done, want) != 0)
            return false;
        done += want;
    }
    return true;
}

} // namespace

// An access list with one entry, for the user the files are made as, inherited by
// everything below and closed to the parent's entries.
struct PrivateFolder::Security {
    alignas(TOKEN_USER) unsigned char tokenUser[kTokenUserBytes];
    alignas(ACL) unsigned char acl[kAclBytes];
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes;

    bool Build() {
        ScopedHandle token;
        // The thread's token is tried first, so that under impersonation the entry names the
        // impersonated user; a thread without one falls back to the process token. TRUE has the
        // right to open it checked against the process, not against that user.
        if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.out()) &&
            !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out()))
            return false;
        DWORD needed = 0;
        if (!GetTokenInformation(token.get(), TokenUser, tokenUser, sizeof tokenUser, &needed))
            return false;
        PSID user = reinterpret_cast<TOKEN_USER*>(tokenUser)->User.Sid;
        if (!IsValidSid(user))
            return false;
        // ACCESS_ALLOWED_ACE ends in a DWORD that is already the start of the SID, so it is
        // subtracted once. A 28-byte SID gives 8 + 12 - 4 + 28 = 44 bytes.
        const DWORD aclSize =
            sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(user);
        if (aclSize > sizeof acl)
            return false;
        auto* list = reinterpret_cast<PACL>(acl);
        if (!InitializeAcl(list, aclSize, ACL_REVISION) ||
            !AddAccessAllowedAceEx(list, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                   FILE_ALL_ACCESS, user) ||
            !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) ||
            !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return false;
        // The attributes point to the descriptor and the descriptor to the list, all inside this
        // object, so it must not be copied or moved once built. FALSE keeps child processes from
        // inheriting the handles.
        attributes = {sizeof attributes, &descriptor, FALSE};
        return true;
    }
};

uint64_t RandomNameBits() {
    uint64_t bits = 0;
    if (RtlGenRandom(&bits, sizeof bits))
        return bits;
    // Still unlikely to repeat, and a folder is never made over an existing name anyway.
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    // The process id goes into the upper half, away from the tick count's 32 bits, so that
    // processes asking at the same moment start from different values.
    return Mix(static_cast<uint64_t>(counter.QuadPart) ^
               (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^ GetTickCount());
}

PrivateFolder::PrivateFolder() = default;

PrivateFolder::~PrivateFolder() {
    Remove();
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : security_(std::move(other.security_)), path_(std::move(other.path_)),
      folder_(std::move(other.folder_)), files_(std::move(other.files_)) {
    // A moved-from string may still hold text; left there, it would make the other object's
    // destructor delete the folder that now belongs here.
    other.path_.clear();
}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
    if (this != &other) {
        Remove();
        security_ = std::move(other.security_);
        path_ = std::move(other.path_);
        other.path_.clear();
        folder_ = std::move(other.folder_);
        files_ = std::move(other.files_);
    }
    return *this;
}

bool PrivateFolder::Create(const std::string& parent, const std::string& prefix,
                           RandomSource random) {
    Remove();
    auto security = std::make_unique<Security>();
    if (!security->Build())
        return false;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        // The longest path the check below lets through has 257 characters: with the backslash, a
        // one-character name and the terminator that makes 260.
        std::string path = parent + prefix + Hex(random());
        // The folder with its backslash, and room for a name in it.
        if (path.size() + 2 >= kPathCapacity)
            return false;
        if (!CreateDirectoryA(path.c_str(), &security->attributes)) {
            // Only a taken name is worth another try; any other error would meet the next name as
            // well.
            if (GetLastError() == ERROR_ALREADY_EXISTS)
                continue; // somebody else's: left alone
            return false;
        }
        // Read access counts for sharing, so that a rename or delete of the folder is refused.
        ScopedHandle folder(CreateFileA(path.c_str(), FILE_LIST_DIRECTORY,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!folder) {
            RemoveDirectoryA(path.c_str());
            return false;
        }
        // The members are set only after every step has succeeded, so a failed call leaves the
        // object without a folder.
        security_ = std::move(security);
        path_ = path + "\\";
        folder_ = std::move(folder);
        return true;
    }
    return false;
}

bool PrivateFolder::AddFile(const std::string& name, const void* bytes, size_t size) {
    // WriteFile counts in a DWORD, so a larger size would be cut by the cast below.
    if (!Created() || size > MAXDWORD)
        return false;
    const std::string path = path_ + name;
    if (path.size() >= kPathCapacity)
        return false;
    {
        // Readers may look while it is written; nobody else writes or deletes it.
        ScopedHandle writer(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                        &security_->attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                        nullptr));
        if (!writer)
            return false; // there already: not ours
        DWORD written = 0;
        const bool whole = (size == 0 || WriteFile(writer.get(), bytes, static_cast<DWORD>(size),
                                                   &written, nullptr)) &&
                           written == size;
        // The writer is closed here, before the reader opens: the reader shares reading only and
        // would be refused while a write handle is open. A failed close counts as a failed write.
        if (!writer.reset() || !whole) {
            DeleteFileA(path.c_str());
            return false;
        }
    }
    // Between the two opens somebody may have written it; what is read back under the
    // held handle is what stays.
    ScopedHandle reader(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!reader || !HoldsBytes(reader.get(), bytes, size)) {
        // This handle would block the deletion if it were still open.
        reader.reset();
        DeleteFileA(path.c_str());
        return false;
    }
    try {
        files_.push_back(std::move(reader));
    } catch (...) {
        DeleteFileA(path.c_str());
        return false;
    }
    return true;
}

void PrivateFolder::Keep() {
    files_.clear();
    folder_.reset();
    // With no path left, the destructor's Remove finds nothing to delete.
    path_.clear();
}

bool PrivateFolder::Remove() {
    files_.clear();
    if (path_.empty())
        return true;
    bool removed = false;
    try {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((path_ + "*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::string entry = path_ + found.cFileName;
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    DeleteFileA(entry.c_str());
                else if (std::strcmp(found.cFileName, ".") != 0 &&
                         std::strcmp(found.cFileName, "..") != 0)
                    RemoveDirectoryA(entry.c_str()); // empty ones and links only
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
        folder_.reset();
        // The search handle and the folder handle are both closed by now, since either would keep
        // the folder from going. The path is passed without its final backslash.
        removed = RemoveDirectoryA(path_.substr(0, path_.size() - 1).c_str()) != FALSE;
    } catch (...) {
    }
    folder_.reset();
    // Forgotten even when the folder stayed, so a second call does not try again and returns true.
    path_.clear();
    security_.reset();
    return removed;
}
