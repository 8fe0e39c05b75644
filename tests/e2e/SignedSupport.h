// Signed releases for the end-to-end tests: a release folder as a publisher signs it (the
// list, and its manifest under a key the test holds), the fixed key that the test
// flavour of the library (bin/signed/Renovix.dll) is built with, and what a game folder
// and a server saw.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/ReleaseCrypto.h"

namespace signedtest {

using Files = std::vector<std::pair<std::string, std::string>>; // name -> bytes, list order

struct ReleasePlan {
    Files files;
    uint64_t number = 100;
    std::optional<uint64_t> expires;
    std::map<std::string, std::string> listedMd5; // a name's listed digest, when not its own
};

// What a publisher uploads beside the files.
struct Published {
    std::string list;     // KVR.S
    std::string manifest; // KVR.S.sig
};

// The list of `plan` (each file with its MD5 unless overridden) and its manifest signed
// by `key`.
Published Publish(const ReleasePlan& plan, const ReleaseSecretKey& key);
// A manifest for exactly these list bytes and files, signed by `key`.
std::string SignedManifest(const std::string& list, const Files& files, uint64_t number,
                           std::optional<uint64_t> expires, const ReleaseSecretKey& key);

// The pair whose public key the test flavour of the library requires.
const ReleaseSecretKey& TestFlavourKey();
// Where the test flavour is built.
std::string SignedLibraryPath();

// Every file below `dir` with its bytes; names as ListFiles gives them.
std::map<std::string, std::string> Snapshot(const std::string& dir);

// The path of each request, in order, with `prefix` taken off; a list digest's hex digits
// in a query read "*" (the exact request has a test of its own).
std::vector<std::string> RequestedNames(const std::vector<std::string>& requests,
                                        const std::string& prefix);

} // namespace signedtest
