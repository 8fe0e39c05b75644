// The manifest from the network: parsed and its signature checked without reading out of
// bounds; what is accepted is canonical, and a signature verifies only when the fuzzing
// key made exactly it. Seeds are signed with that key (a seed of 32 bytes 0x42).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "list/Manifest.h"

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

ReleaseSecretKey* key;
ReleaseKeySet keys;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    unsigned char seed[kReleaseSeedSize];
    std::memset(seed, 0x42, sizeof(seed));
    key = new ReleaseSecretKey;
    Check(key->FromSeed(seed));
    keys.keys[0] = key->PublicKey();
    keys.count = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Manifest m;
    const ManifestParseResult r = ParseManifest(data, size, m);
    Check(r.offset <= size);
    if (r.status != ManifestStatus::Ok)
        return 0;
    Check(m.signedSize < size);
    Check(std::memcmp(data + m.signedSize, "signature ", 10) == 0);

    // Canonical: written again, the same bytes.
    std::string again;
    Check(SerializeManifest(m, again));
    Check(again.size() == size && std::memcmp(again.data(), data, size) == 0);

    // A list with the manifest's own names matches it, one entry short does not.
    UpdateEntries list;
    for (size_t i = 0; i < m.files.size(); ++i) {
        Check(m.files[i].name.size() <= kListNameMaxChars);
        Check(list.Add(m.files[i].name, ""));
    }
    Check(CheckManifestEntries(m, list.data(), list.size()) == ReleaseCheck::Ok);
    if (!list.empty())
        Check(CheckManifestEntries(m, list.data(), list.size() - 1) ==
              ReleaseCheck::ManifestEntryNotInList);

    // Ed25519 signatures are deterministic: one that verifies is the one the key makes.
    if (CheckManifestSignature(data, size, m, keys) == ReleaseCheck::Ok) {
        ReleaseSignature made;
        Check(key->Sign(data, m.signedSize, made));
        Check(made == m.signature);
    }
    return 0;
}
