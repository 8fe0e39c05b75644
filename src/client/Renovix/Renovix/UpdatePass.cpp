#include "UpdatePass.h"

#include <windows.h>
#include <wininet.h>

#include <tomcrypt.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "ahead/HashAhead.h"
#include "base/Threads.h"
#include "base/Trace.h"
#include "base/Tuning.h"
#include "http/Download.h"
#include "http/DownloadSession.h"
#include "http/HttpText.h"
#include "http/PartialStore.h"
#include "list/UpdateList.h"
#include "pass/EarlierCopies.h"
#include "pass/FetchLanes.h"
#include "pass/FileFetch.h"
#include "pass/FileIdentity.h"
#include "pass/Leftovers.h"
#include "pass/SignedRelease.h"

namespace {

constexpr DWORD kTempPathSize = MAX_PATH + 1; // GetTempPathA's longest, with its terminator

RenovixFailReason ReasonForFetch(FetchResult result) {
    switch (result) {
    case FetchResult::Placed:
        break;
    case FetchResult::DownloadFailed:
        return ReasonFileDownloadFailed;
    case FetchResult::UrlInvalid:
        return ReasonFileUrlInvalid;
    case FetchResult::NewModule:
        return ReasonNewModuleDownloaded;
    }
    return ReasonNone;
}

// What a pass has done so far: the step it reached and a new copy's temporary file, kept
// even when an exception cuts the pass short.
struct PassState {
    PassStep reached = PassStep::ListDownload;
    std::string newModulePath;
};

void Enter(const PassContext& context, PassStep step, PassState& state) {
    state.reached = step;
    if (context.onStep)
        context.onStep(step);
}

// Threads that hash ahead: one per core, but no more than kMaxPassHashWorkers (Tuning.h).
size_t PassHashWorkers() {
    return std::min(AheadWorkersForThisMachine(), kMaxPassHashWorkers);
}

// Hashing ahead; none when it cannot start, and the walk hashes each file
// itself. A file that its hash shows outdated has its URL's cache entry removed right
// there, on the worker: still before its download, and off the walk's path.
std::unique_ptr<HashAhead> StartHashAhead(const PassContext& context, const UpdateEntries& entries,
                                          const std::string& listUrl,
                                          const std::vector<bool>& known,
                                          std::vector<bool> hashable) {
    // One removal at a time: the cache's own lock makes them take turns anyway, and a
    // crowd of workers contending for it costs more than the removals.
    auto cacheLock = std::make_shared<Mutex>();
    auto clearCache = [&entries, listUrl, cacheLock](size_t index, const FileHash& hash) {
        if (hash.error == CRYPT_OK) {
            char text[kMd5TextSize];
            Md5ToHex(hash.digest, text);
            if (ListedDigestMatches(text, entries[index].md5))
                return;
        }
        std::string url;
        if (FileUrlOf(listUrl.c_str(), entries[index].fileName, url)) {
            Lock lock(*cacheLock);
            DeleteUrlCacheEntryA(url.c_str());
        }
    };
    try {
        return std::make_unique<HashAhead>(context.moduleDirectory, entries, find_hash("md5"),
                                           PassHashWorkers(), clearCache, known,
                                           std::move(hashable));
    } catch (...) {
        return nullptr;
    }
}

// The entry's digest: the one the record vouches for, the one hashed ahead, or hashed
// here. Traces a hashing error. `ahead` tells whether it was hashed ahead; `missing`,
// that hashing ahead found no file.
bool DigestOf(HashAhead* hashes, const unsigned char* known, size_t index,
              const std::string& localPath, unsigned char (&digest)[kMd5Size], bool& ahead,
              bool& missing) {
    FileHash hash;
    ahead = hashes != nullptr && hashes->Take(index, hash);
    if (known != nullptr) {
        ahead = false;
        missing = false;
        std::memcpy(digest, known, kMd5Size);
        return true;
    }
    missing = ahead && hash.missing;
    if (!ahead)
        return HashLocalFile(localPath.c_str(), digest);
    if (hash.error != CRYPT_OK) {
        PassTrace("File hash error: ", error_to_string(hash.error));
        return false;
    }
    std::memcpy(digest, hash.digest, kMd5Size);
    return true;
}

// A fetched file is placed while the walk goes on, and most are fetched beside it on
// connections of their own (FetchLanes); these are the points where the walk waits for
// the files fetched so far to be in place, and stops when one could not be.
RenovixFailReason Walk(const PassContext& context, const UpdateEntries& entries,
                       const std::string& listUrl, SignedRelease& release, PassState& state,
                       ListedStamps& stamps) {
    PlacementQueue& placements = context.session->placements;
    // Written however the walk ends: what it found current stays known.
    struct Record {
        FileRecordStore store;
        ~Record() {
            try {
                store.Save();
            } catch (...) {
            }
        }
    };
    std::vector<bool> hashable = stamps.eligible; // HashableAhead, when the record is on
    Record record{{context.fileRecord, context.moduleDirectory, entries, std::move(stamps)}};
    const std::unique_ptr<HashAhead> ahead =
        StartHashAhead(context, entries, listUrl, record.store.KnownEntries(), std::move(hashable));
    FetchLanes lanes(context, context.connections > 1 ? context.connections : 0);
    SharedProgress& progress = lanes.Progress();
    const int total = static_cast<int>(entries.size());
    int position = 1;
    for (size_t index = 0; index < entries.size(); ++index) {
        const UpdateListEntry& entry = entries[index];
        if (placements.Failed() || progress.CancelSeen())
            return ReasonFileDownloadFailed;
        // A file not hashed ahead may be one fetched just before: it is hashed once those
        // are in place.
        const unsigned char* known = record.store.Known(index);
        const bool hashedHere =
            known == nullptr && (ahead == nullptr || !ahead->HashedAhead(index));
        if (hashedHere && !lanes.WaitPlaced())
            return ReasonFileDownloadFailed;
        progress.SetStatus(ProgressStatus::Check, entry.fileName, position, total);
        const std::string localPath = context.moduleDirectory + entry.fileName;
        PassTrace("FileName: ", localPath.c_str());
        unsigned char digest[kMd5Size] = {};
        bool current = false;
        bool hashedAhead = false;
        bool missing = false;
        if (DigestOf(ahead.get(), known, index, localPath, digest, hashedAhead, missing)) {
            char digestText[kMd5TextSize];
            Md5ToHex(digest, digestText);
            PassTrace("MD5 Value: ", digestText);
            PassTrace("Download MD5 Value: ", entry.md5);
            current = ListedDigestMatches(digestText, entry.md5);
        } else {
            PassTrace("Iter FileName: ", entry.fileName);
        }
        if (current)
            record.store.Current(index, digest);
        if (!current) {
            record.store.Fetched(index);
            progress.SetStatus(ProgressStatus::Downloading, entry.fileName, position, total);
            // A new copy of the library ends the pass: only once the files before it are in.
            if (IsLibraryCopyName(entry.fileName) && !lanes.WaitPlaced())
                return ReasonFileDownloadFailed;
            // The file is replaced next: the hashing must have let go of it. (Should its
            // close have failed, the replacement fails and says so.)
            if (ahead != nullptr)
                ahead->Release(index);
            FetchRequest request;
            request.localPath = localPath.c_str();
            request.fileName = entry.fileName;
            request.listUrl = listUrl.c_str();
            request.expectedMd5 = entry.md5;
            request.expect = release.ExpectationFor(position - 1);
            request.cacheCleared = hashedAhead; // its worker removed the entry (StartHashAhead)
            request.seenMissing = missing;
            request.allowBlocks = [&](const BodyExpectation*& indexExpect) {
                return release.BlocksAllowed(listUrl, entry.md5, indexExpect);
            };
            request.progress = &progress;
            if (lanes.Hand(request, position)) {
                ++position;
                continue;
            }
            // Here, on the walk's own connection, after every file handed over before it.
            lanes.Finish();
            if (placements.Failed() || progress.CancelSeen())
                return ReasonFileDownloadFailed;
            DownloadReport report;
            request.report = &report;
            const FetchResult fetched = FetchFile(context, request, state.newModulePath);
            if (report.length >= 0)
                PassTrace("Fetched: ", DescribeDownload(report).c_str());
            if (fetched != FetchResult::Placed)
                return lanes.WaitPlaced() ? ReasonForFetch(fetched) : ReasonFileDownloadFailed;
        }
        ++position;
    }
    return lanes.WaitPlaced() ? ReasonNone : ReasonFileDownloadFailed;
}

RenovixFailReason Run(const PassContext& given, const char* baseUrl, PassState& state) {
    if (given.moduleDirectory.empty())
        return ReasonNoModuleDirectory;
    // Nothing is requested: "https://" fetched as plain HTTP would look encrypted and not be.
    if (baseUrl && NamesAnotherScheme(baseUrl)) {
        Trace("Base URL refused: ", "only http:// is supported");
        return ReasonListDownloadFailed;
    }
    // What killed hosts left of their windows goes first, whatever the pass does after.
    char temp[kTempPathSize] = {};
    const DWORD tempLength = GetTempPathA(sizeof temp, temp);
    if (tempLength > 0 && tempLength < sizeof temp)
        RemoveEarlierWindowFolders(temp);
    // Its threads and its connection end with the pass, whatever way it ends.
    DownloadSession session(given.placers);
    PartialStore partials(given.moduleDirectory);
    session.partials = &partials;
    PassContext context = given;
    context.session = &session;
    Enter(context, PassStep::ListDownload, state);
    const std::string listUrl = MakeListUrl(baseUrl);
    DeleteUrlCacheEntryA(listUrl.c_str());
    SignedRelease release(context);
    const std::string& localList = release.ListTarget();
    SetFileAttributesA(localList.c_str(), FILE_ATTRIBUTE_NORMAL);
    NetworkLimits listLimits = context.limits;
    if (listLimits.maxBodyBytes > kMaxListBytes)
        listLimits.maxBodyBytes = kMaxListBytes;
    if (const RenovixFailReason r = release.FetchManifest(listUrl); r != ReasonNone)
        return r;
    const std::string listRequest = release.ListRequestUrl(listUrl);
    if (listRequest != listUrl)
        DeleteUrlCacheEntryA(listRequest.c_str());
    if (DownloadFile(listRequest.c_str(), localList.c_str(), nullptr, context.progress, listLimits,
                     nullptr, &session) != DownloadResult::Ok ||
        !session.placements.WaitPlaced())
        return ReasonListDownloadFailed;

    Enter(context, PassStep::ListRead, state);
    if (const RenovixFailReason r = release.VerifyManifest(); r != ReasonNone)
        return r;
    const ListRead list = release.ReadList();
    if (!list.ok)
        return ReasonListUnreadable;
    // Before anything is written: by what each listed target is, not by its spelling. The
    // same listing gives the stamps a file record goes by, before any file is hashed.
    ListedStamps stamps;
    if (context.fileRecord != FileRecordUse::Off)
        stamps.eligible = HashableAhead(list.entries);
    // It also tells which folders may hold a listed name's leftover temporary file.
    std::vector<std::string> tempFolders;
    if (const char* clash = ListedTargetClash(
            context.module, context.moduleDirectory, list.entries, release.WorkingFiles(),
            context.fileRecord == FileRecordUse::Off ? nullptr : &stamps, &tempFolders)) {
        Trace("List refused: ", clash);
        return ReasonListUnreadable;
    }
    if (const RenovixFailReason r = release.Accept(list.entries); r != ReasonNone)
        return r;
    RemoveLeftoverTemporaryFiles(context.moduleDirectory, list.entries, &tempFolders);

    Enter(context, PassStep::Walk, state);
    const RenovixFailReason walked = Walk(context, list.entries, listUrl, release, state, stamps);
    // Every listed file is current now: whatever a partial was kept for is done with. (A
    // new copy of the library ends the walk early, and keeps them.)
    if (walked == ReasonNone)
        partials.RemoveAll();
    return walked;
}

} // namespace

RenovixFailReason ReasonForInterruptedPass(PassStep step) {
    switch (step) {
    case PassStep::ListDownload:
        return ReasonListDownloadFailed;
    case PassStep::ListRead:
        return ReasonListUnreadable;
    case PassStep::Walk:
        break;
    }
    return ReasonFileDownloadFailed;
}

std::string MakeListUrl(const char* baseUrl) {
    std::string url = baseUrl ? baseUrl : "";
    if (url.empty() || url.back() != '/')
        url += '/';
    url += kListFileName;
    return url;
}

bool HashLocalFile(const char* path, unsigned char (&digest)[kMd5Size]) {
    unsigned long length = kMd5Size;
    const int err = hash_file(find_hash("md5"), path, digest, &length);
    if (err != CRYPT_OK) {
        PassTrace("File hash error: ", error_to_string(err));
        return false;
    }
    return true;
}

PassOutcome RunUpdatePass(const PassContext& context, const char* baseUrl) noexcept {
    PassState state;
    RenovixFailReason reason = ReasonNone;
    try {
        reason = Run(context, baseUrl, state);
    } catch (...) {
        reason = ReasonForInterruptedPass(state.reached);
    }
    PassOutcome outcome;
    outcome.ok = reason == ReasonNone;
    outcome.reason = reason;
    outcome.newModulePath = std::move(state.newModulePath); // a move: nothing to allocate
    return outcome;
}
