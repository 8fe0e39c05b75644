#include "UpdatePass.h"

#include <windows.h>
#include <wininet.h>

#include <tomcrypt.h>

#include "FileFetch.h"
#include "SignedRelease.h"
#include "State.h"
#include "UpdateList.h"
#include "http/Download.h"

namespace {

// A list is a few hundred bytes per file; a longer one is not read at all.
constexpr int64_t kMaxListBytes = 64 * 1024 * 1024;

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

RenovixFailReason Walk(const PassContext& context, const std::vector<UpdateListEntry>& entries,
                       const std::string& listUrl, const SignedRelease& release, PassState& state) {
    const int total = static_cast<int>(entries.size());
    int position = 1;
    for (const UpdateListEntry& entry : entries) {
        context.progress.SetStatus("Check Update", entry.fileName, position, total);
        const std::string localPath = context.moduleDirectory + entry.fileName;
        Trace("FileName: ", localPath.c_str());
        unsigned char digest[kMd5Size] = {};
        bool current = false;
        if (HashLocalFile(localPath.c_str(), digest)) {
            char digestText[kMd5TextSize];
            Md5ToHex(digest, digestText);
            Trace("MD5 Value: ", digestText);
            Trace("Download MD5 Value: ", entry.md5);
            current = ListedDigestMatches(digestText, entry.md5);
        } else {
            Trace("Iter FileName: ", entry.fileName);
        }
        if (!current) {
            context.progress.SetStatus("Downloading", entry.fileName, position, total);
            const FetchResult fetched =
                FetchFile(context, localPath.c_str(), entry.fileName, listUrl.c_str(), entry.md5,
                          state.newModulePath, release.ExpectationFor(position - 1));
            if (fetched != FetchResult::Placed)
                return ReasonForFetch(fetched);
        }
        ++position;
    }
    return ReasonNone;
}

RenovixFailReason Run(const PassContext& context, const char* baseUrl, PassState& state) {
    if (context.moduleDirectory.empty())
        return ReasonNoModuleDirectory;
    Enter(context, PassStep::ListDownload, state);
    const std::string listUrl = MakeListUrl(baseUrl);
    DeleteUrlCacheEntryA(listUrl.c_str());
    SignedRelease release(context);
    const std::string& localList = release.ListTarget();
    SetFileAttributesA(localList.c_str(), FILE_ATTRIBUTE_NORMAL);
    NetworkLimits listLimits = context.limits;
    if (listLimits.maxBodyBytes > kMaxListBytes)
        listLimits.maxBodyBytes = kMaxListBytes;
    if (DownloadFile(listUrl.c_str(), localList.c_str(), nullptr, context.progress, listLimits) !=
        DownloadResult::Ok)
        return ReasonListDownloadFailed;
    if (const RenovixFailReason r = release.FetchManifest(listUrl); r != ReasonNone)
        return r;

    Enter(context, PassStep::ListRead, state);
    if (const RenovixFailReason r = release.VerifyManifest(); r != ReasonNone)
        return r;
    const ListRead list = ReadUpdateList(localList.c_str());
    if (!list.ok)
        return ReasonListUnreadable;
    if (const RenovixFailReason r = release.Accept(list.entries); r != ReasonNone)
        return r;

    Enter(context, PassStep::Walk, state);
    return Walk(context, list.entries, listUrl, release, state);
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
        Trace("File hash error: ", error_to_string(err));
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
