// Signed releases, in-process: what every attack on a signed release gets from a pass of a
// signed build (the keys come from the context, so the test makes its own), how the
// highest accepted release is kept, and an unsigned build that never looks at a manifest.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "E2eSupport.h"
#include "FaultSupport.h"
#include "ScopedHandle.h"
#include "SignedSupport.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "UpdatePass.h"
#include "base/Ascii.h"
#include "base/ReleaseCrypto.h"
#include "base/Tuning.h"
#include "list/ListCrypt.h"
#include "list/Manifest.h"
#include "pass/SignedRelease.h"

namespace {

using signedtest::Files;
using signedtest::ReleasePlan;
using Folder = std::map<std::string, std::string>;

constexpr char kPrefix[] = "/rel/";
constexpr uint64_t kRelease = 100;
constexpr size_t kEndlessBytes = 4 << 20; // far past any listed size; the rest is a stall

// A published MD5 collision (Wang et al., 2004): two 128-byte blocks, one MD5.
const char kCollisionA[] =
    "d131dd02c5e6eec4693d9a0698aff95c2fcab58712467eab4004583eb8fb7f8955ad340609f4b30283e48883"
    "2571415a085125e8f7cdc99fd91dbdf280373c5bd8823e3156348f5bae6dacd436c919c6dd53e2b487da03fd"
    "02396306d248cda0e99f33420f577ee8ce54b67080a80d1ec69821bcb6a8839396f9652b6ff72a70";
const char kCollisionB[] =
    "d131dd02c5e6eec4693d9a0698aff95c2fcab50712467eab4004583eb8fb7f8955ad340609f4b30283e48883"
    "25f1415a085125e8f7cdc99fd91dbd7280373c5bd8823e3156348f5bae6dacd436c919c6dd53e23487da03fd"
    "02396306d248cda0e99f33420f577ee8ce54b67080280d1ec69821bcb6a8839396f965ab6ff72a70";

// Written and hashed in several pieces, and in one (PlacementQueue).
const std::string kLargeA = Pattern(2 * kPlacementPieceSize + kPlacementPieceSize / 2, 1);
const std::string kOnePieceB = Pattern(kPlacementPieceSize, 2);

std::string Flipped(const std::string& bytes, size_t at) {
    std::string b = bytes;
    b[at] = static_cast<char>(b[at] ^ 0x01);
    return b;
}

std::string FromHex(const char* hex) {
    std::string bytes(std::char_traits<char>::length(hex) / 2, '\0');
    EXPECT_TRUE(ParseLowerHex(hex, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()));
    return bytes;
}

// No window; each transfer's largest byte count, in order (a transfer is one response).
class TransferLog final : public ProgressSink {
  public:
    void SetStatus(ProgressStatus, const char*, int, int) override {}
    void BeginTransfer() override { transfers.push_back(0); }
    void ShowTransfer(int64_t done, int64_t) override {
        if (!transfers.empty())
            transfers.back() = std::max(transfers.back(), done);
    }
    bool CancelRequested() override { return false; }
    std::vector<int64_t> transfers;
};

struct Keys {
    ReleaseSecretKey publisher;
    ReleaseSecretKey rotated; // the publisher's next key
    ReleaseSecretKey other;   // nobody the library trusts
    Keys() {
        EXPECT_TRUE(publisher.Generate());
        EXPECT_TRUE(rotated.Generate());
        EXPECT_TRUE(other.Generate());
    }
};

const Keys& TestKeys() {
    static const Keys keys;
    return keys;
}

ReleaseKeySet KeySet(std::initializer_list<const ReleaseSecretKey*> keys) {
    ReleaseKeySet set;
    for (const ReleaseSecretKey* k : keys)
        set.keys[set.count++] = k->PublicKey();
    return set;
}

// One attack: the genuine release, the folder and the library's keys as the row leaves
// them, and what the server answers.
struct Scenario {
    ReleasePlan plan;
    signedtest::Published published;
    ReleaseKeySet trusted = KeySet({&TestKeys().publisher});
    Folder local = {{"a.dat", "old a"}, {"c.dat", "current c"}};
    std::map<std::string, std::string> served;       // below kPrefix
    std::map<std::string, loopback::Script> scripts; // below kPrefix, instead of `served`

    Scenario() {
        plan.number = kRelease;
        plan.files = {{"a.dat", "new a, longer"}, {"b.dat", "new b"}, {"c.dat", "current c"}};
        Publish();
    }
    // Signs `plan` with the publisher's key and serves it as it is.
    void Publish() {
        published = signedtest::Publish(plan, TestKeys().publisher);
        served.clear();
        for (const auto& [name, bytes] : plan.files)
            served[name] = bytes;
        served["KVR.S"] = published.list;
        served["KVR.S.sig"] = published.manifest;
    }
    std::string ManifestSignedBy(const ReleaseSecretKey& key) const {
        return signedtest::SignedManifest(published.list, plan.files, plan.number, plan.expires,
                                          key);
    }
    // The folder once `plan` is accepted: its list, manifest and release beside the list.
    Folder Accepted() const {
        Folder f = local;
        f["KVR.S"] = published.list;
        f["KVR.S.sig"] = published.manifest;
        f["KVR.S.release"] = std::to_string(plan.number) + "\n";
        return f;
    }
    // ... and its files in place.
    Folder Updated() const {
        Folder f = Accepted();
        for (const auto& [name, bytes] : plan.files)
            f[name] = bytes;
        return f;
    }
};

// What a row leaves in the folder.
enum class Leaves {
    AsItWas,  // not a byte changed: the release was refused before anything was placed
    Accepted, // the genuine release's list, manifest and number; every listed file as it was
    Updated,  // the genuine release in place
};

struct Pass {
    PassOutcome outcome;
    std::vector<std::string> requests;  // as received
    std::vector<std::string> requested; // their paths below kPrefix
    std::vector<int64_t> transfers;     // as TransferLog counts them
};

// How the pass's context is set up: as a signed build does, as an unsigned one does, or
// with the keys alone and none of the checks that hold releases to them.
enum class Build { Signed, Unsigned, KeysWithoutChecks };

// One pass of a fresh context (as a restarted or a second host makes) against a server
// that answers as `s` says; a signed build trusting `s.trusted` unless `build` says else.
Pass RunPass(const std::string& dir, const Scenario& s, Build build = Build::Signed,
             const std::string& base = kPrefix, size_t connections = kFetchConnections) {
    loopback::LoopbackServer server;
    for (const auto& [name, bytes] : s.served)
        server.ServeFile(e2e::UrlPath(kPrefix, name), bytes);
    for (const auto& [name, script] : s.scripts)
        server.SetOverride(e2e::UrlPath(kPrefix, name), script);
    TransferLog log;
    PassContext context{dir, log};
    context.connections = connections;
    if (build == Build::Signed)
        RequireSignedReleases(context, s.trusted);
    else if (build == Build::KeysWithoutChecks)
        context.releaseKeys = &s.trusted;
    Pass p;
    p.outcome = RunUpdatePass(context, server.Url(base).c_str());
    p.requests = server.Requests();
    p.requested = signedtest::RequestedNames(p.requests, kPrefix);
    p.transfers = log.transfers;
    return p;
}

loopback::Script Respond(const std::string& header, const std::string& body) {
    loopback::Script s;
    s.Send(header + "\r\n" + body).Stall();
    return s;
}

std::string LengthHeader(size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n";
}

struct AttackRow {
    const char* name;
    std::function<void(Scenario&)> attack;
    RenovixFailReason reason; // ReasonNone: the pass accepts the release
    Leaves leaves;
    std::vector<std::string> requested; // below kPrefix, in order
    int64_t maxLastTransfer = -1;       // the last response's bytes read at most (-1: any)
};

// The manifest first, then the list by the digest it names.
const std::vector<std::string> kListAndManifest = {"KVR.S.sig", "KVR.S?sha256=*"};
const std::vector<std::string> kManifestAlone = {"KVR.S.sig"};
const std::vector<std::string> kUpToA = {"KVR.S.sig", "KVR.S?sha256=*", "a.dat"};
const std::vector<std::string> kWholePass = {"KVR.S.sig", "KVR.S?sha256=*", "a.dat", "b.dat"};
const int64_t kSizeOfA = 13; // "new a, longer"

const AttackRow kAttackRows[] = {
    {"GenuineRelease", [](Scenario&) {}, ReasonNone, Leaves::Updated, kWholePass},
    {"ListTamperedOneBit", [](Scenario& s) { s.served["KVR.S"][20] ^= 0x01; }, ReasonListUnreadable,
     Leaves::AsItWas, kListAndManifest},
    {"ListedDigestTampered",
     [](Scenario& s) {
         // The pass phrase ships in every library: anyone can make a list that points
         // a.dat at their own bytes. The signed manifest still names the real list.
         s.served["KVR.S"] = e2e::EncryptList(e2e::ListText({{"a.dat", Md5Hex("evil")},
                                                             {"b.dat", Md5Hex("new b")},
                                                             {"c.dat", Md5Hex("current c")}}));
         s.served["a.dat"] = "evil";
     },
     ReasonListUnreadable, Leaves::AsItWas, kListAndManifest},
    {"ManifestTampered",
     [](Scenario& s) {
         std::string& m = s.served["KVR.S.sig"];
         const size_t line = m.find("file 13 ");
         m[line + 8] = m[line + 8] == '0' ? '1' : '0'; // the first digit of a.dat's SHA-256
     },
     ReasonListUnreadable, Leaves::AsItWas, kListAndManifest},
    {"SignedByAnotherKey",
     [](Scenario& s) { s.served["KVR.S.sig"] = s.ManifestSignedBy(TestKeys().other); },
     ReasonListUnreadable, Leaves::AsItWas, kListAndManifest},
    {"ManifestOfAnotherRelease",
     [](Scenario& s) {
         ReleasePlan other = s.plan;
         other.number = kRelease + 1;
         other.files[0].second = "another release's a";
         s.served["KVR.S.sig"] = signedtest::Publish(other, TestKeys().publisher).manifest;
     },
     ReasonListUnreadable, Leaves::AsItWas, kListAndManifest},
    {"ListEntryMissingFromTheManifest",
     [](Scenario& s) {
         Files fewer = s.plan.files;
         fewer.pop_back();
         s.served["KVR.S.sig"] = signedtest::SignedManifest(s.published.list, fewer, kRelease, {},
                                                            TestKeys().publisher);
     },
     ReasonListUnreadable, Leaves::AsItWas, kListAndManifest},
    {"ManifestEntryMissingFromTheList",
     [](Scenario& s) {
         Files more = s.plan.files;
         more.emplace_back("d.dat", "only in the manifest");
         s.served["KVR.S.sig"] =
             signedtest::SignedManifest(s.published.list, more, kRelease, {}, TestKeys().publisher);
     },
     ReasonListUnreadable, Leaves::AsItWas, kListAndManifest},
    {"OlderReleaseReplayed",
     [](Scenario& s) { s.local["KVR.S.release"] = std::to_string(kRelease + 50) + "\n"; },
     ReasonListUnreadable, Leaves::AsItWas, kListAndManifest},
    {"ExpiredManifest",
     [](Scenario& s) {
         s.plan.expires = 1000000000; // 2001
         s.Publish();
     },
     ReasonListUnreadable, Leaves::AsItWas, kListAndManifest},
    {"FileLongerThanItsSizeIsNotRead",
     [](Scenario& s) { s.served["a.dat"] = "new a, longer" + std::string(kEndlessBytes, 'x'); },
     ReasonFileDownloadFailed, Leaves::Accepted, kUpToA, 0},
    {"EndlessDataBehindTheListedLength",
     [](Scenario& s) {
         s.scripts["a.dat"] = Respond(LengthHeader(kSizeOfA), std::string(kEndlessBytes, 'x'));
     },
     ReasonFileDownloadFailed, Leaves::Accepted, kUpToA, kSizeOfA},
    {"EndlessDataWithoutALength",
     [](Scenario& s) {
         s.scripts["a.dat"] = Respond("HTTP/1.1 200 OK\r\n", std::string(kEndlessBytes, 'x'));
     },
     ReasonFileDownloadFailed, Leaves::Accepted, kUpToA, 0},
    // The right bytes first: the download stops at the listed size and places just them.
    {"EndlessDataAfterTheRightBytes",
     [](Scenario& s) {
         s.scripts["a.dat"] =
             Respond(LengthHeader(kSizeOfA), "new a, longer" + std::string(kEndlessBytes, 'x'));
     },
     ReasonNone, Leaves::Updated, kWholePass},
    {"FileShorterThanItsSize", [](Scenario& s) { s.served["a.dat"] = "new a"; },
     ReasonFileDownloadFailed, Leaves::Accepted, kUpToA, 0},
    {"FileWithTheListedMd5ButAnotherSha256FromAnMd5Collision",
     [](Scenario& s) {
         s.plan.files[0].second = FromHex(kCollisionA);
         s.Publish();
         s.served["a.dat"] = FromHex(kCollisionB);
     },
     ReasonFileDownloadFailed, Leaves::Accepted, kUpToA},
    // Bodies large enough that their two digests are taken on two threads.
    {"GenuineReleaseOfLargeFiles",
     [](Scenario& s) {
         s.plan.files[0].second = kLargeA;
         s.plan.files[1].second = kOnePieceB;
         s.Publish();
     },
     ReasonNone, Leaves::Updated, kWholePass},
    {"LargeFileWhoseSha256DiffersOnlyInItsLastByte",
     [](Scenario& s) {
         s.plan.files[0].second = Flipped(kLargeA, kLargeA.size() - 1);
         s.plan.listedMd5["a.dat"] = Md5Hex(kLargeA);
         s.Publish();
         s.served["a.dat"] = kLargeA;
     },
     ReasonFileDownloadFailed, Leaves::Accepted, kUpToA},
    {"OnePieceFileWhoseSha256DiffersOnlyInItsLastByte",
     [](Scenario& s) {
         s.plan.files.insert(s.plan.files.begin(),
                             {"p.dat", Flipped(kOnePieceB, kOnePieceB.size() - 1)});
         s.plan.listedMd5["p.dat"] = Md5Hex(kOnePieceB);
         s.Publish();
         s.served["p.dat"] = kOnePieceB;
     },
     ReasonFileDownloadFailed,
     Leaves::Accepted,
     {"KVR.S.sig", "KVR.S?sha256=*", "p.dat"}},
    {"LibraryCopyTampered",
     [](Scenario& s) {
         s.plan.files.insert(s.plan.files.begin(), {"Renovix.dll", "a new library"});
         s.Publish();
         s.served["Renovix.dll"] = "a bad library"; // as long: the SHA-256 refuses it
     },
     ReasonFileDownloadFailed,
     Leaves::Accepted,
     {"KVR.S.sig", "KVR.S?sha256=*", "Renovix.dll"}},
    {"ManifestMissing", [](Scenario& s) { s.served.erase("KVR.S.sig"); }, ReasonListDownloadFailed,
     Leaves::AsItWas, kManifestAlone},
    {"ManifestOverTheCapIsNotRead",
     [](Scenario& s) {
         s.scripts["KVR.S.sig"] =
             Respond(LengthHeader(kMaxManifestSize + 1), std::string(kEndlessBytes, 'x'));
     },
     ReasonListDownloadFailed, Leaves::AsItWas, kManifestAlone, 0},
    {"ManifestNotAManifest", [](Scenario& s) { s.served["KVR.S.sig"] = "signature: trust me\n"; },
     ReasonListUnreadable, Leaves::AsItWas, kManifestAlone},
    {"ListNamesTheReleaseStore",
     [](Scenario& s) {
         s.plan.files.emplace_back("kvr.s.release", "1\n"); // signed by the publisher, even
         s.Publish();
     },
     ReasonListUnreadable, Leaves::AsItWas, kListAndManifest},
    // Signed as two files, but one on a Western file system (e acute and E acute): both
    // would be written to one file, and each pass would fetch them again.
    {"TwoEntriesOfOneFileBeyondAsciiCase",
     [](Scenario& s) {
         s.plan.files.emplace_back("caf\xE9.dat", "one");
         s.plan.files.emplace_back("CAF\xC9.dat", "another");
         s.Publish();
     },
     ReasonListUnreadable, Leaves::AsItWas, kListAndManifest},
    {"SignedByTheSecondKeyWhileRotating",
     [](Scenario& s) {
         s.trusted = KeySet({&TestKeys().publisher, &TestKeys().rotated});
         s.published.manifest = s.ManifestSignedBy(TestKeys().rotated);
         s.served["KVR.S.sig"] = s.published.manifest;
     },
     ReasonNone, Leaves::Updated, kWholePass},
};

// Each row on one connection, where what is asked for and read is exact; and on several,
// where a file after a refused one may have been asked for (never placed), in any order.
class SignedAttackTest : public testing::TestWithParam<std::tuple<AttackRow, size_t>> {};

TEST_P(SignedAttackTest, GetsItsReasonAndNoByteOfTheAttackersInTheFolder) {
    const AttackRow& row = std::get<0>(GetParam());
    const size_t connections = std::get<1>(GetParam());
    RegisterListAlgorithms();
    Scenario s;
    row.attack(s);
    const std::string dir =
        FreshTempDir(std::string("signed-") + row.name + (connections == 1 ? "" : "-lanes"));
    for (const auto& [name, bytes] : s.local)
        ASSERT_TRUE(WriteWholeFile(dir + name, bytes));
    const Folder before = signedtest::Snapshot(dir);

    const Pass pass = RunPass(dir, s, Build::Signed, kPrefix, connections);
    const PassOutcome& outcome = pass.outcome;
    EXPECT_EQ(row.reason == ReasonNone, outcome.ok);
    EXPECT_EQ(row.reason, outcome.reason);
    if (connections == 1) {
        EXPECT_EQ(row.requested, pass.requested);
    } else {
        std::vector<std::string> asked = pass.requested;
        for (const std::string& name : row.requested) {
            const auto at = std::find(asked.begin(), asked.end(), name);
            EXPECT_TRUE(at != asked.end()) << name;
            if (at != asked.end())
                asked.erase(at);
        }
        for (const std::string& extra : asked)
            EXPECT_TRUE(s.served.count(extra) > 0 && extra.find("KVR.S") != 0) << extra;
    }
    const Folder expected = row.leaves == Leaves::AsItWas    ? before
                            : row.leaves == Leaves::Accepted ? s.Accepted()
                                                             : s.Updated();
    EXPECT_EQ(expected, signedtest::Snapshot(dir));
    if (row.maxLastTransfer >= 0 && connections == 1) {
        ASSERT_FALSE(pass.transfers.empty());
        EXPECT_LE(pass.transfers.back(), row.maxLastTransfer);
    }
    if (!outcome.newModulePath.empty()) {
        std::string copy;
        EXPECT_TRUE(ReadWholeFile(outcome.newModulePath, copy));
        EXPECT_EQ("", copy) << "a refused library copy is never written";
        DeleteFileA(outcome.newModulePath.c_str());
    }
    RemoveTree(dir);
}

INSTANTIATE_TEST_SUITE_P(Table, SignedAttackTest,
                         testing::Combine(testing::ValuesIn(kAttackRows),
                                          testing::Values(size_t{1}, kFetchConnections)),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) == 1 ? "" : "_SeveralConnections");
                         });

TEST(SignedReleaseFixture, CollisionBlocksShareTheirMd5Only) {
    const std::string a = FromHex(kCollisionA);
    const std::string b = FromHex(kCollisionB);
    EXPECT_NE(a, b);
    EXPECT_EQ(Md5Hex(a), Md5Hex(b));
}

// ---- the highest release, kept per folder -------------------------------------------

std::string StoredRelease(const std::string& dir) {
    std::string text;
    ReadWholeFile(dir + "KVR.S.release", text);
    return text;
}

TEST(ReleaseStore, ALaterPassRefusesWhatAnEarlierOneOutgrew) {
    RegisterListAlgorithms();
    const std::string dir = FreshTempDir("signed-store-restart");
    Scenario older;
    Scenario newer;
    newer.plan.number = kRelease + 1;
    newer.plan.files[0].second = "newer a";
    newer.Publish();

    EXPECT_TRUE(RunPass(dir, newer).outcome.ok);
    EXPECT_EQ("101\n", StoredRelease(dir));
    const Folder updated = signedtest::Snapshot(dir);
    const Pass replay = RunPass(dir, older);
    EXPECT_EQ(ReasonListUnreadable, replay.outcome.reason);
    EXPECT_EQ(kListAndManifest, replay.requested);
    EXPECT_EQ(updated, signedtest::Snapshot(dir));
    // The same release again is fine, and finds nothing to fetch.
    const Pass again = RunPass(dir, newer);
    EXPECT_TRUE(again.outcome.ok);
    EXPECT_EQ(kListAndManifest, again.requested);
    RemoveTree(dir);
}

TEST(ReleaseStore, IsRecordedBeforeTheWalkSoAFailedPassStillRaisesIt) {
    RegisterListAlgorithms();
    const std::string dir = FreshTempDir("signed-store-failed-pass");
    Scenario newer;
    newer.plan.number = kRelease + 1;
    newer.plan.files[0].second = "newer a";
    newer.Publish();
    newer.served.erase("b.dat");
    const Pass failed = RunPass(dir, newer);
    EXPECT_EQ(ReasonFileDownloadFailed, failed.outcome.reason);
    EXPECT_EQ("101\n", StoredRelease(dir));
    // Half of release 101 is in place; release 100 cannot put its a.dat back.
    EXPECT_EQ(ReasonListUnreadable, RunPass(dir, Scenario()).outcome.reason);
    std::string a;
    EXPECT_TRUE(ReadWholeFile(dir + "a.dat", a));
    EXPECT_EQ("newer a", a);
    RemoveTree(dir);
}

TEST(ReleaseStore, ADamagedStoreRefusesEveryReleaseUntilRemoved) {
    RegisterListAlgorithms();
    const std::string dir = FreshTempDir("signed-store-damaged");
    for (const char* damaged : {"", "100", "0100\n", "100\n\n", "-1\n", "18446744073709551616\n"}) {
        ASSERT_TRUE(WriteWholeFile(dir + "KVR.S.release", damaged));
        const Pass p = RunPass(dir, Scenario());
        EXPECT_EQ(ReasonListUnreadable, p.outcome.reason) << "[" << damaged << "]";
        EXPECT_EQ(damaged, StoredRelease(dir));
    }
    ASSERT_TRUE(DeleteFileA((dir + "KVR.S.release").c_str()));
    EXPECT_TRUE(RunPass(dir, Scenario()).outcome.ok);
    RemoveTree(dir);
}

TEST(ReleaseStore, ARecordThatCannotBeWrittenRefusesTheReleaseBeforeAnythingIsPlaced) {
    RegisterListAlgorithms();
    const std::string dir = FreshTempDir("signed-store-held");
    ASSERT_TRUE(WriteWholeFile(dir + "KVR.S.release", "99\n"));
    const Folder before = signedtest::Snapshot(dir);
    Pass p;
    {
        // Readable, but not to be replaced: no delete sharing.
        const ScopedHandle held(CreateFileA((dir + "KVR.S.release").c_str(), GENERIC_READ,
                                            FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(static_cast<bool>(held));
        p = RunPass(dir, Scenario());
    }
    EXPECT_EQ(ReasonListUnreadable, p.outcome.reason);
    EXPECT_EQ(kListAndManifest, p.requested);
    EXPECT_EQ(before, signedtest::Snapshot(dir));
    RemoveTree(dir);
}

TEST(ReleaseStore, ANewLibraryCopyThatMatchesIsHandedOver) {
    RegisterListAlgorithms();
    const std::string dir = FreshTempDir("signed-new-library");
    Scenario s;
    s.plan.files.insert(s.plan.files.begin(), {"Renovix.dll", "a new library"});
    s.Publish();
    const Pass p = RunPass(dir, s);
    EXPECT_EQ(ReasonNewModuleDownloaded, p.outcome.reason);
    std::string copy;
    EXPECT_TRUE(ReadWholeFile(p.outcome.newModulePath, copy));
    EXPECT_EQ("a new library", copy);
    DeleteFileA(p.outcome.newModulePath.c_str());
    RemoveTree(dir);
}

// ---- the unsigned build -----------------------------------------------------------------

TEST(UnsignedBuild, NeverAsksForTheManifestNorWritesBesideTheList) {
    RegisterListAlgorithms();
    const std::string dir = FreshTempDir("unsigned-ignores-sig");
    Scenario s;
    s.served["KVR.S.sig"] = "not even a manifest\n";
    s.local["KVR.S.release"] = "999\n"; // a signed build's leftovers mean nothing here
    for (const auto& [name, bytes] : s.local)
        ASSERT_TRUE(WriteWholeFile(dir + name, bytes));
    const Pass pass = RunPass(dir, s, Build::Unsigned, kPrefix, 1);
    EXPECT_TRUE(pass.outcome.ok);
    EXPECT_EQ((std::vector<std::string>{"KVR.S", "a.dat", "b.dat"}), pass.requested);
    Folder expected = s.local;
    for (const auto& [name, bytes] : s.plan.files)
        expected[name] = bytes;
    expected["KVR.S"] = s.published.list;
    EXPECT_EQ(expected, signedtest::Snapshot(dir));
    RemoveTree(dir);
}

TEST(SignedBuild, AsksForTheManifestThenTheListByItsDigest) {
    RegisterListAlgorithms();
    const std::string dir = FreshTempDir("signed-request-bytes");
    const Scenario s;
    const Pass pass = RunPass(dir, s, Build::Signed, "/rel");
    EXPECT_TRUE(pass.outcome.ok);
    const std::vector<std::string>& requests = pass.requests;
    ASSERT_GE(requests.size(), 2u);
    const std::string tail = " HTTP/1.1\r\nHost:127.0.0.1\r\nAccept:*/*\r\n"
                             "User-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
                             "Connection:Keep-Alive\r\n\r\n";
    const Sha256Digest digest = Sha256(
        reinterpret_cast<const unsigned char*>(s.published.list.data()), s.published.list.size());
    EXPECT_EQ("GET /rel/KVR.S.sig" + tail, requests[0]);
    EXPECT_EQ("GET /rel/KVR.S?sha256=" + LowerHex(digest.data(), digest.size()) + tail,
              requests[1]);
    RemoveTree(dir);
}

// A cache keys the list by the digest: one that still serves the old list under the old
// name never pairs it with the new manifest.
TEST(SignedBuild, ListByItsDigestSkipsAStaleCopyUnderThePlainName) {
    RegisterListAlgorithms();
    const std::string dir = FreshTempDir("signed-by-digest");
    Scenario s;
    const Sha256Digest digest = Sha256(
        reinterpret_cast<const unsigned char*>(s.published.list.data()), s.published.list.size());
    const std::string genuine = s.published.list;
    s.served["KVR.S"] = "a stale list from the publish before";
    s.served["KVR.S?sha256=" + LowerHex(digest.data(), digest.size())] = genuine;
    for (const auto& [name, bytes] : s.local)
        ASSERT_TRUE(WriteWholeFile(dir + name, bytes));
    const Pass pass = RunPass(dir, s);
    EXPECT_TRUE(pass.outcome.ok) << pass.outcome.reason;
    std::vector<std::string> requested = pass.requested;
    if (requested.size() > 2)
        std::sort(requested.begin() + 2, requested.end()); // the files on several connections
    EXPECT_EQ(kWholePass, requested);
    RemoveTree(dir);
}

// Keys reach the pass with their checks or not at all: keys alone never mean unsigned.
TEST(SignedBuild, KeysWithoutTheChecksRefuseAGenuineRelease) {
    RegisterListAlgorithms();
    const std::string dir = FreshTempDir("signed-no-checks");
    const Scenario s;
    for (const auto& [name, bytes] : s.local)
        ASSERT_TRUE(WriteWholeFile(dir + name, bytes));
    const Folder before = signedtest::Snapshot(dir);
    const Pass pass = RunPass(dir, s, Build::KeysWithoutChecks);
    EXPECT_EQ(ReasonListUnreadable, pass.outcome.reason);
    EXPECT_EQ(std::vector<std::string>{}, pass.requested);
    EXPECT_EQ(before, signedtest::Snapshot(dir));
    RemoveTree(dir);
}

// The pass parses the very bytes whose digest the manifest was checked against: the list
// is read once, so one swapped on the disk after the check is never parsed.
TEST(SignedBuild, ParsesTheListBytesItChecked) {
    RegisterListAlgorithms();
    ASSERT_TRUE(SodiumReady());
    const std::string dir = FreshTempDir("signed-one-read");
    const Scenario s;
    ASSERT_TRUE(WriteWholeFile(dir + "KVR.S.unverified", s.published.list));
    ASSERT_TRUE(WriteWholeFile(dir + "KVR.S.sig.unverified", s.published.manifest));
    TransferLog log;
    PassContext context{dir, log};
    RequireSignedReleases(context, s.trusted);
    SignedRelease release(context);
    ASSERT_EQ(ReasonNone, release.VerifyManifest());
    ASSERT_TRUE(WriteWholeFile(dir + "KVR.S.unverified",
                               e2e::EncryptList(e2e::ListText({{"evil.dat", Md5Hex("evil")}}))));
    const ListRead list = release.ReadList();
    ASSERT_TRUE(list.ok);
    std::vector<std::string> names;
    for (const UpdateListEntry& e : list.entries)
        names.push_back(e.fileName);
    EXPECT_EQ((std::vector<std::string>{"a.dat", "b.dat", "c.dat"}), names);
    RemoveTree(dir);
}

// A short name of the release store is the store: a list naming it is refused before
// anything is written, as the store's own name is.
TEST(SignedBuild, RefusesAListedShortNameOfTheReleaseStore) {
    RegisterListAlgorithms();
    const std::string dir = FreshTempDir("signed-store-short-name");
    Scenario s;
    s.local["KVR.S.release"] = "50\n";
    for (const auto& [name, bytes] : s.local)
        ASSERT_TRUE(WriteWholeFile(dir + name, bytes));
    char shortPath[MAX_PATH] = {};
    const DWORD n = GetShortPathNameA((dir + "KVR.S.release").c_str(), shortPath, MAX_PATH);
    ASSERT_TRUE(n > 0 && n < MAX_PATH);
    const std::string path(shortPath, n);
    const std::string shortName = path.substr(path.find_last_of('\\') + 1);
    if (EqualsIgnoringAsciiCase(shortName, "KVR.S.release"))
        GTEST_SKIP() << "this file system gives the store no short name";
    s.plan.files.emplace_back(shortName, "1\n"); // signed by the publisher, even
    s.Publish();
    const Folder before = signedtest::Snapshot(dir);
    const Pass pass = RunPass(dir, s);
    faults::RecordRow("Identity:SignedListNamesTheStoreByItsShortName (" + shortName + ")",
                      "4100, the folder as it was", std::to_string(pass.outcome.reason), 0);
    EXPECT_EQ(ReasonListUnreadable, pass.outcome.reason);
    EXPECT_EQ(kListAndManifest, pass.requested);
    EXPECT_EQ(before, signedtest::Snapshot(dir));
    RemoveTree(dir);
}

} // namespace
