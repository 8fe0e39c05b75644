/*
 * Stands between a pass and the release it downloads. When Active() is false, each step lets the
 * pass go on and the list is read from its normal place. Otherwise the work goes through the
 * member functions that `checks_` points to, and a missing table refuses the release instead of
 * skipping the check. Downloads wait under staged names, which the destructor clears.
 */
#include "pass/SignedRelease.h"

#include "base/TempName.h"

#include <windows.h>

#include "base/Trace.h"
#include "delta/BlockIndex.h"

namespace {

// The list and manifest as downloaded, until they have been checked.
constexpr char kStagedSuffix[] = ".unverified";
constexpr char kNoChecks[] = "release keys without the checks (RequireSignedReleases)";

} // namespace

// While inactive, `listTarget_` is the list itself; otherwise it is the staged name, so a download
// leaves the present list alone.
SignedRelease::SignedRelease(const PassContext& context)
    : context_(context), keys_(context.releaseKeys), checks_(context.releaseChecks),
      listPath_(context.moduleDirectory + kListFileName), listTarget_(listPath_) {
    if (!Active())
        return;
    listTarget_ = listPath_ + kStagedSuffix;
    manifestPath_ = listPath_ + std::string(kManifestSuffix);
    manifestStaged_ = manifestPath_ + kStagedSuffix;
    storePath_ = listPath_ + std::string(kReleaseStoreSuffix);
}

// The early return is vital: while inactive, `listTarget_` names the real list, and the delete
// below would remove it.
SignedRelease::~SignedRelease() {
    if (!Active())
        return;
    // Once placed they are gone, and deleting them fails harmlessly.
    DeleteFileA(listTarget_.c_str());
    DeleteFileA(manifestStaged_.c_str());
}

// Names are built from `listPath_` because the other path members are filled only when active.
// Five files, each with its temporary name, give ten entries in either mode.
std::vector<std::string> SignedRelease::WorkingFiles() const {
    const std::string manifest = listPath_ + std::string(kManifestSuffix);
    std::vector<std::string> files;
    for (const std::string& f :
         {listPath_, listPath_ + kStagedSuffix, manifest, manifest + kStagedSuffix,
          listPath_ + std::string(kReleaseStoreSuffix)}) {
        files.push_back(f);
        files.push_back(f + std::string(kDownloadTempSuffix));
    }
    return files;
}

// The pass sees the same reason for every refusal; the details go to the trace alone.
RenovixFailReason SignedRelease::Refuse(const char* why) const {
    Trace("Release refused: ", why);
    return ReasonListUnreadable;
}

RenovixFailReason SignedRelease::FetchManifest(const std::string& listUrl) {
    if (!Active())
        return ReasonNone;
    return checks_ ? (this->*checks_->fetchManifest)(listUrl) : Refuse(kNoChecks);
}

RenovixFailReason SignedRelease::VerifyManifest() {
    if (!Active())
        return ReasonNone;
    return checks_ ? (this->*checks_->verifyManifest)() : Refuse(kNoChecks);
}

RenovixFailReason SignedRelease::Accept(const UpdateEntries& entries) {
    if (!Active())
        return ReasonNone;
    return checks_ ? (this->*checks_->accept)(entries) : Refuse(kNoChecks);
}

bool SignedRelease::BlocksAllowed(const std::string& listUrl, const char* md5,
                                  const BodyExpectation*& expect) {
    expect = nullptr;
    if (!Active())
        return true;
    // Asked once per object, and a failure is remembered as well: later calls return false without
    // another request.
    if (!blockRecordAsked_) {
        blockRecordAsked_ = true;
        blockRecordOk_ = checks_ != nullptr && (this->*checks_->fetchBlockRecord)(listUrl);
    }
    const std::string name = BlockIndexName(md5);
    if (!blockRecordOk_ || name.empty())
        return false;
    // `indexExpectations_` runs parallel to `blockRecord_.files`, so both must be filled in the
    // same order. The pointer handed out stays owned by this object.
    for (size_t i = 0; i < blockRecord_.files.size(); ++i) {
        if (blockRecord_.files[i].name == name) {
            expect = &indexExpectations_[i];
            return true;
        }
    }
    return false;
}

std::string SignedRelease::ListRequestUrl(const std::string& listUrl) const {
    return Active() ? listUrl + listQuery_ : listUrl;
}

// When active, the list is parsed from the bytes in memory, not from the file. They are moved out,
// so a second call would parse an empty list.
ListRead SignedRelease::ReadList() {
    if (!Active())
        return ReadUpdateList(listTarget_.c_str());
    const std::vector<unsigned char> bytes = std::move(listBytes_);
    listBytes_.clear();
    return ReadUpdateListBytes(bytes.data(), bytes.size());
}

const BodyExpectation* SignedRelease::ExpectationFor(size_t index) const {
    if (!Active())
        return nullptr;
    // Null means that nothing is expected, so an index out of range gets `unmeetable_` instead of
    // passing unchecked.
    return index < expectations_.size() ? &expectations_[index] : &unmeetable_;
}
