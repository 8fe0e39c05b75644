// A signed build's part of an update pass. The pass calls each step at its place; with no
// release keys in the context (an unsigned build) every step passes at once, nothing more
// is requested and nothing is written, so the pass is exactly the unsigned one.
//
// The steps that need the manifest parser and libsodium's signing code are reached only
// through the checks that RequireSignedReleases installs in the context. Only a signed
// build calls it, so an unsigned library links none of them. Keys without the checks
// refuse every release.
//
// Signed, the manifest is downloaded first and the list is asked for by the digest the
// manifest names (KVR.S?sha256=<hex>): a cache between keys that copy by its content, so no
// time-to-live can pair one publish's manifest with another's list (a static server ignores
// the query). Both are downloaded beside the list under staged names and only put in
// place once everything about them has been checked, so a refused release leaves the
// folder as it was. The highest release accepted for the folder is kept beside
// the list (kReleaseStoreSuffix), written before the walk begins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Renovix.h"
#include "http/Download.h"
#include "list/ListText.h"
#include "list/Manifest.h"
#include "list/UpdateList.h"
#include "pass/PassContext.h"

// Passes run with `context` require releases signed by one of `keys`, which must outlive
// them.
void RequireSignedReleases(PassContext& context, const ReleaseKeySet& keys);

class SignedRelease {
  public:
    explicit SignedRelease(const PassContext& context);
    // Deletes the staged list and manifest unless they were put in place.
    ~SignedRelease();
    SignedRelease(const SignedRelease&) = delete;
    SignedRelease& operator=(const SignedRelease&) = delete;

    bool Active() const { return keys_ != nullptr; }

    // Where the pass downloads the list and reads it from.
    const std::string& ListTarget() const { return listTarget_; }

    // Every file the library itself writes beside the list, signed or not: the list, the
    // manifest, the release store, the staged copies and their temporary files. No listed
    // name may reach one of them.
    std::vector<std::string> WorkingFiles() const;

    // Before the list's download: the manifest from beside the list URL, at most
    // kMaxManifestSize bytes (4101), in the manifest's form (4100).
    RenovixFailReason FetchManifest(const std::string& listUrl);

    // Where the list is asked for: `listUrl`, or signed, the same with the query that names
    // the manifest's list digest.
    std::string ListRequestUrl(const std::string& listUrl) const;

    // Before the list is read: the manifest's form and signature, the list's bytes against
    // its digest, its expiry and its release against the folder's highest (4100).
    RenovixFailReason VerifyManifest();

    // The list as the pass reads it: unsigned, from its file; signed, from the bytes that
    // VerifyManifest read and checked, which are let go of then.
    ListRead ReadList();

    // After the list is read: the same entries as the manifest and no name of the
    // manifest or the store (4100); then the release is recorded (4100 when it cannot be)
    // and the list and manifest are put in place (4101 when they cannot be).
    RenovixFailReason Accept(const UpdateEntries& entries);

    // What the download of the accepted list's entry `index` must match; null when
    // unsigned. Signed, an index the manifest lacks gets one that nothing meets.
    const BodyExpectation* ExpectationFor(size_t index) const;

    // Whether the file of listed digest `md5` may be built from blocks, and what its block
    // index must be. Unsigned: any index (`expect` null). Signed: only an index that the
    // release's signed record of indexes names, of the size and SHA-256 it gives there; the
    // record (beside the list, kBlockManifestSuffix) is fetched at the first question, and
    // one that is missing, unsigned or of another list allows none.
    bool BlocksAllowed(const std::string& listUrl, const char* md5, const BodyExpectation*& expect);

  private:
    friend void RequireSignedReleases(PassContext& context, const ReleaseKeySet& keys);

    // The steps behind FetchManifest, VerifyManifest and Accept, for an active release.
    RenovixFailReason CheckedFetchManifest(const std::string& listUrl);
    RenovixFailReason CheckedVerifyManifest();
    RenovixFailReason CheckedAccept(const UpdateEntries& entries);
    bool CheckedFetchBlockRecord(const std::string& listUrl);
    RenovixFailReason Refuse(const char* why) const;

    const PassContext& context_;
    const ReleaseKeySet* keys_;
    const ReleaseChecks* checks_;
    std::string listPath_;       // the list in place
    std::string listTarget_;     // where it is downloaded: listPath_, or staged
    std::string manifestPath_;   // the manifest in place
    std::string manifestStaged_; // where it is downloaded
    std::string storePath_;      // the highest release accepted here
    std::string listQuery_;      // "?sha256=<hex>" of the manifest fetched
    uint64_t highest_ = 0;       // the highest release accepted here before this pass
    Manifest manifest_;
    std::vector<unsigned char> listBytes_;      // the staged list as checked, until it is read
    std::vector<BodyExpectation> expectations_; // one per entry, once accepted
    bool blockRecordAsked_ = false;
    bool blockRecordOk_ = false;
    Manifest blockRecord_;                           // its entries are named by the digest
    std::vector<BodyExpectation> indexExpectations_; // one per entry of the record
    Sha256Digest noDigest_{};                        // no body has it
    BodyExpectation unmeetable_{0, 0, &noDigest_};
};

// The table of those steps (SignedRelease.cpp fills it in).
struct ReleaseChecks {
    RenovixFailReason (SignedRelease::*fetchManifest)(const std::string& listUrl);
    RenovixFailReason (SignedRelease::*verifyManifest)();
    RenovixFailReason (SignedRelease::*accept)(const UpdateEntries& entries);
    bool (SignedRelease::*fetchBlockRecord)(const std::string& listUrl);
};
