// The steps of a signed release that need the manifest parser and libsodium's signing
// code. A file of its own, reached only through RequireSignedReleases: the linker keeps
// every function of an object it takes in (each one's unwind entry holds on to it), so an
// unsigned library must not take this one in at all.
#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <new>

#include "ScopedHandle.h"
#include "base/TempName.h"
#include "base/Trace.h"
#include "base/Tuning.h"
#include "delta/BlockIndex.h"
#include "list/PlayerNames.h"
#include "pass/SignedRelease.h"

namespace {

// The record of block indexes, while it is read.
constexpr char kStagedRecordSuffix[] = ".unverified";

constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull; // 1970 in 100 ns since 1601
constexpr uint64_t kFileTimeTicksPerSecond = 10000000;

enum class ReadResult { Ok, Missing, TooLarge, Failed };

// Hands the file's bytes to `sink` in pieces, never more than `max` of them.
ReadResult ReadFileBounded(const std::string& path, uint64_t max,
                           const std::function<void(const unsigned char*, size_t)>& sink) {
    const ScopedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? ReadResult::Missing : ReadResult::Failed;
    }
    const std::unique_ptr<unsigned char[]> chunk(
        new (std::nothrow) unsigned char[kReleaseCheckReadSize]);
    if (!chunk)
        return ReadResult::Failed;
    uint64_t total = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), chunk.get(), static_cast<DWORD>(kReleaseCheckReadSize), &got,
                      nullptr))
            return ReadResult::Failed;
        if (got == 0)
            return ReadResult::Ok;
        total += got;
        if (total > max)
            return ReadResult::TooLarge;
        sink(chunk.get(), got);
    }
}

ReadResult ReadFileBytes(const std::string& path, uint64_t max, std::vector<unsigned char>& bytes) {
    bytes.clear();
    return ReadFileBounded(path, max, [&bytes](const unsigned char* p, size_t n) {
        bytes.insert(bytes.end(), p, p + n);
    });
}

// Renames `from` over `target`, read-only or not (Windows refuses a read-only target).
bool PlaceStaged(const std::string& from, const std::string& target) {
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    return MoveFileExA(from.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

// The file written beside `path`, flushed, then renamed over it in one step.
bool WriteFileAtomically(const std::string& path, const std::string& bytes) {
    const std::string temp = path + std::string(kDownloadTempSuffix);
    bool ok = false;
    {
        const ScopedHandle file(CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        ok = static_cast<bool>(file) &&
             WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                       nullptr) &&
             written == bytes.size() && FlushFileBuffers(file.get());
    }
    ok = ok && PlaceStaged(temp, path);
    if (!ok)
        DeleteFileA(temp.c_str());
    return ok;
}

// Seconds since 1970, now, as the manifest writes its expiry.
uint64_t UnixTimeNow() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return ticks < kFileTimeUnixEpoch ? 0 : (ticks - kFileTimeUnixEpoch) / kFileTimeTicksPerSecond;
}

} // namespace

void RequireSignedReleases(PassContext& context, const ReleaseKeySet& keys) {
    static constexpr ReleaseChecks kChecks{
        &SignedRelease::CheckedFetchManifest, &SignedRelease::CheckedVerifyManifest,
        &SignedRelease::CheckedAccept, &SignedRelease::CheckedFetchBlockRecord};
    context.releaseKeys = &keys;
    context.releaseChecks = &kChecks;
}

// libsodium starts before the first of its functions is called, the manifest download's
// SHA-256 included.
RenovixFailReason SignedRelease::CheckedFetchManifest(const std::string& listUrl) {
    if (!SodiumReady())
        return Refuse("libsodium cannot start");
    const std::string url = listUrl + std::string(kManifestSuffix);
    DeleteUrlCacheEntryA(url.c_str());
    SetFileAttributesA(manifestStaged_.c_str(), FILE_ATTRIBUTE_NORMAL);
    BodyExpectation cap;
    cap.maxLength = static_cast<int64_t>(kMaxManifestSize);
    if (DownloadFile(url.c_str(), manifestStaged_.c_str(), nullptr, context_.progress,
                     context_.limits, &cap) != DownloadResult::Ok)
        return ReasonListDownloadFailed;
    // Only the form here, for the digest the list is asked by; the signature and the rest
    // are checked once the list is in.
    std::vector<unsigned char> bytes;
    if (ReadFileBytes(manifestStaged_, kMaxManifestSize, bytes) != ReadResult::Ok)
        return Refuse("the manifest cannot be read");
    Manifest m;
    const ManifestParseResult parsed = ParseManifest(bytes.data(), bytes.size(), m);
    if (parsed.status != ManifestStatus::Ok)
        return Refuse(ManifestStatusText(parsed.status));
    listQuery_ = std::string(kListDigestQuery) + LowerHex(m.listSha256.data(), m.listSha256.size());
    return ReasonNone;
}

RenovixFailReason SignedRelease::CheckedVerifyManifest() {
    std::vector<unsigned char> bytes;
    if (ReadFileBytes(manifestStaged_, kMaxManifestSize, bytes) != ReadResult::Ok)
        return Refuse("the manifest cannot be read");
    Manifest m;
    const ManifestParseResult parsed =
        ParseManifest(bytes.data(), bytes.size(), m, PlayerNameSystem());
    if (parsed.status != ManifestStatus::Ok)
        return Refuse(ManifestStatusText(parsed.status));
    if (const ReleaseCheck c = CheckManifestSignature(bytes.data(), bytes.size(), m, *keys_);
        c != ReleaseCheck::Ok)
        return Refuse(ReleaseCheckText(c));

    // One read: the bytes hashed here are the bytes the pass parses (ReadList).
    if (ReadFileBytes(listTarget_, static_cast<uint64_t>(kMaxListBytes), listBytes_) !=
        ReadResult::Ok)
        return Refuse("the list cannot be read");
    Sha256Stream list;
    list.Update(listBytes_.data(), listBytes_.size());
    if (const ReleaseCheck c = CheckListDigest(m, list.Finish()); c != ReleaseCheck::Ok)
        return Refuse(ReleaseCheckText(c));
    if (const ReleaseCheck c = CheckExpiry(m, UnixTimeNow()); c != ReleaseCheck::Ok)
        return Refuse(ReleaseCheckText(c));

    std::vector<unsigned char> store;
    const ReadResult stored = ReadFileBytes(storePath_, kMaxReleaseStoreSize, store);
    highest_ = 0;
    if (stored != ReadResult::Missing &&
        (stored != ReadResult::Ok ||
         !ParseReleaseStore(
             std::string_view(reinterpret_cast<const char*>(store.data()), store.size()),
             highest_)))
        return Refuse("the release store cannot be read");
    if (const ReleaseCheck c = CheckRollback(m, highest_); c != ReleaseCheck::Ok)
        return Refuse(ReleaseCheckText(c));
    manifest_ = std::move(m);
    return ReasonNone;
}

RenovixFailReason SignedRelease::CheckedAccept(const UpdateEntries& entries) {
    if (const ReleaseCheck c = CheckManifestEntries(manifest_, entries.data(), entries.size());
        c != ReleaseCheck::Ok)
        return Refuse(ReleaseCheckText(c));
    for (const UpdateListEntry& e : entries) {
        if (IsReservedReleaseName(e.fileName))
            return Refuse("the list names the manifest or the release store");
    }
    // Recorded before anything is placed: a release once verified stays the floor, even
    // when this pass fails later on.
    if (manifest_.release > highest_ &&
        !WriteFileAtomically(storePath_, FormatReleaseStore(manifest_.release)))
        return Refuse("the release cannot be recorded");
    if (!PlaceStaged(listTarget_, listPath_) || !PlaceStaged(manifestStaged_, manifestPath_))
        return ReasonListDownloadFailed;
    expectations_.reserve(manifest_.files.size());
    for (const ManifestFile& f : manifest_.files) {
        BodyExpectation e;
        e.exactLength = static_cast<int64_t>(f.size);
        e.sha256 = &f.sha256;
        expectations_.push_back(e);
    }
    return ReasonNone;
}

// The release's record of its block indexes: downloaded beside the list under a staged
// name and removed once read; it counts only when one of the keys signed it for the very
// list and release this pass accepted.
bool SignedRelease::CheckedFetchBlockRecord(const std::string& listUrl) {
    const std::string url = listUrl + kBlockManifestSuffix;
    const std::string staged = listPath_ + kBlockManifestSuffix + kStagedRecordSuffix;
    DeleteUrlCacheEntryA(url.c_str());
    BodyExpectation cap;
    cap.maxLength = static_cast<int64_t>(kMaxManifestSize);
    std::vector<unsigned char> bytes;
    const bool read = DownloadFile(url.c_str(), staged.c_str(), nullptr, context_.progress,
                                   context_.limits, &cap) == DownloadResult::Ok &&
                      ReadFileBytes(staged, kMaxManifestSize, bytes) == ReadResult::Ok;
    DeleteFileA(staged.c_str());
    Manifest m;
    if (!read || ParseManifest(bytes.data(), bytes.size(), m).status != ManifestStatus::Ok ||
        CheckManifestSignature(bytes.data(), bytes.size(), m, *keys_) != ReleaseCheck::Ok ||
        CheckListDigest(m, manifest_.listSha256) != ReleaseCheck::Ok ||
        m.release != manifest_.release) {
        Trace("Block indexes refused: ", "no signed record of them for this release");
        return false;
    }
    blockRecord_ = std::move(m);
    indexExpectations_.clear();
    for (const ManifestFile& f : blockRecord_.files) {
        BodyExpectation e;
        e.exactLength = f.size;
        e.sha256 = &f.sha256;
        indexExpectations_.push_back(e);
    }
    return true;
}
