/*
 * Builds signed releases for tests and reads back what a folder holds and what a server was asked
 * for. Publish makes the encrypted list first, then hands those exact bytes to SignedManifest,
 * which hashes them and each file before signing. Failures inside these helpers are recorded as
 * gtest expectations and do not stop the caller.
 */
#include "SignedSupport.h"

#include <gtest/gtest.h>

#include "E2eSupport.h"
#include "TestFiles.h"
#include "list/Manifest.h"

namespace signedtest {

namespace {

const unsigned char* Bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

} // namespace

std::string SignedManifest(const std::string& list, const Files& files, uint64_t number,
                           std::optional<uint64_t> expires, const ReleaseSecretKey& key) {
    Manifest m;
    m.release = number;
    m.expires = expires;
    m.listSha256 = Sha256(Bytes(list), list.size());
    for (const auto& [name, bytes] : files) {
        ManifestFile f;
        f.size = static_cast<uint32_t>(bytes.size());
        f.sha256 = Sha256(Bytes(bytes), bytes.size());
        f.name = name;
        m.files.push_back(f);
    }
    std::string text;
    EXPECT_TRUE(SignManifest(m, key, text));
    return text;
}

Published Publish(const ReleasePlan& plan, const ReleaseSecretKey& key) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [name, bytes] : plan.files) {
        const auto listed = plan.listedMd5.find(name);
        // An override changes only the list's MD5; the manifest still carries the SHA-256 of the
        // real bytes, so the two can be made to disagree.
        entries.emplace_back(name, listed != plan.listedMd5.end() ? listed->second : Md5Hex(bytes));
    }
    Published p;
    p.list = e2e::EncryptList(e2e::ListText(entries));
    p.manifest = SignedManifest(p.list, plan.files, plan.number, plan.expires, key);
    return p;
}

const ReleaseSecretKey& TestFlavourKey() {
    static ReleaseSecretKey key;
    static const bool loaded = [] {
        unsigned char seed[kReleaseSeedSize];
        return ParseLowerHex(RENOVIX_TEST_RELEASE_SEED, seed, sizeof(seed)) && key.FromSeed(seed);
    }();
    // The key is seeded once, but this check runs on each call, so a bad seed fails every test
    // that asks for the key.
    EXPECT_TRUE(loaded);
    return key;
}

std::string SignedLibraryPath() {
    return BinDir() + "signed\\Renovix.dll";
}

std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const std::string& name : ListFiles(dir)) {
        std::string bytes;
        // The name is appended as it is, so `dir` must end with a separator.
        EXPECT_TRUE(ReadWholeFile(dir + name, bytes)) << name;
        files[name] = bytes;
    }
    return files;
}

std::vector<std::string> RequestedNames(const std::vector<std::string>& requests,
                                        const std::string& prefix) {
    std::vector<std::string> names;
    for (const std::string& r : requests) {
        // For "GET /rel/a.dat", start is 4; without a space, npos + 1 wraps to 0 and the whole
        // string is the path.
        const size_t start = r.find(' ') + 1;
        std::string path = r.substr(start, r.find(' ', start) - start);
        if (path.compare(0, prefix.size(), prefix) == 0)
            path.erase(0, prefix.size());
        const size_t query = path.find(kListDigestQuery);
        // Only a query ending in exactly 64 characters is masked; other lengths stay visible to
        // the test.
        if (query != std::string::npos && path.size() == query + kListDigestQuery.size() + 64)
            path.replace(query + kListDigestQuery.size(), 64, "*");
        names.push_back(path);
    }
    return names;
}

} // namespace signedtest
