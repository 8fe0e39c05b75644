// A signed release as a player gets it: the test flavour of the library (built with the
// fixed test key) beside renovix-host, the release from a real nginx.
#include <gtest/gtest.h>

#include <windows.h>

#include "ChildProcess.h"
#include "E2eSupport.h"
#include "Renovix.h"
#include "SignedSupport.h"
#include "TestFiles.h"

namespace {

std::string FixturePath(const std::string& rest) {
    return e2e::NginxFixturePath(RENOVIX_E2E_NGINX_DIR, rest);
}

// Runs the copy of the host inside `dir`, so the caller must have put renovix-host.exe there, and
// the library beside it, first.
ChildResult RunHost(const std::string& dir, const std::string& url) {
    ChildOptions options;
    options.workingDirectory = dir;
    return RunChild(QuoteArg(dir + "renovix-host.exe") + " " + QuoteArg(url), options);
}

// The macro must be lowercase hex. If the two keys differed, the release signed in the next test
// would be refused for its key alone.
TEST(SignedFlavour, RequiresTheKeyWhoseSeedTheTestsHold) {
    const ReleasePublicKey key = signedtest::TestFlavourKey().PublicKey();
    EXPECT_EQ(RENOVIX_TEST_RELEASE_PUBLIC_KEY, LowerHex(key.data(), key.size()));
}

TEST(SignedHostTest, UpdatesFromNginxThenRefusesATamperedList) {
    signedtest::ReleasePlan plan;
    // One file for each state the player's folder can be in: settings.ini is already current,
    // textures.pak is outdated and music.ogg is absent.
    plan.files = {{"settings.ini", "same"},
                  {"textures.pak", std::string(300 * 1024, 't')},
                  {"music.ogg", std::string(70000, 'm')}};
    const signedtest::Published published = signedtest::Publish(plan, signedtest::TestFlavourKey());
    const std::string www = FixturePath("\\www\\signed\\");
    // CreateDirectoryA fails on an existing directory, and this test leaves its tampered release
    // behind, so the old tree goes first.
    RemoveTree(www);
    ASSERT_TRUE(CreateDirectoryA(www.c_str(), nullptr));
    for (const auto& [name, bytes] : plan.files)
        ASSERT_TRUE(WriteWholeFile(www + name, bytes)) << name;
    ASSERT_TRUE(WriteWholeFile(www + "KVR.S", published.list));
    ASSERT_TRUE(WriteWholeFile(www + "KVR.S.sig", published.manifest));

    const std::string dir = FreshTempDir("e2e-signed-host");
    ASSERT_TRUE(
        CopyFileA(signedtest::SignedLibraryPath().c_str(), (dir + "Renovix.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyDeliverable("renovix-host.exe", dir));
    ASSERT_TRUE(WriteWholeFile(dir + "settings.ini", "same"));
    ASSERT_TRUE(WriteWholeFile(dir + "textures.pak", "old"));
    const std::string url = e2e::NginxFixtureUrl(RENOVIX_E2E_NGINX_DIR, "/signed/");

    const ChildResult first = RunHost(dir, url);
    ASSERT_TRUE(first.started);
    EXPECT_EQ(0u, first.exitCode) << first.output;
    for (const auto& [name, bytes] : plan.files) {
        std::string actual;
        EXPECT_TRUE(ReadWholeFile(dir + name, actual)) << name;
        // Sizes are compared apart, and the contents as a bool, so a mismatch does not print up to
        // 307200 bytes.
        EXPECT_EQ(bytes.size(), actual.size()) << name;
        EXPECT_TRUE(bytes == actual) << name;
    }
    std::string stored;
    EXPECT_TRUE(ReadWholeFile(dir + "KVR.S.release", stored));
    // The plan above sets no number, so 100 comes from the signedtest helpers.
    EXPECT_EQ("100\n", stored);
    // The same release number again is not a replay: the pass succeeds and finds nothing to fetch.
    const ChildResult second = RunHost(dir, url);
    EXPECT_EQ(0u, second.exitCode) << second.output;
    EXPECT_NE(std::string::npos, second.output.find("files match")) << second.output;

    std::string tampered = published.list;
    // One flipped bit keeps the length, and the manifest on the server stays as signed, so only
    // the list's digest gives the change away.
    tampered[tampered.size() - 1] ^= 0x01;
    ASSERT_TRUE(WriteWholeFile(www + "KVR.S", tampered));
    // Taken after the two good passes, so equality below also covers the stored list, manifest and
    // release number.
    const auto before = signedtest::Snapshot(dir);
    const ChildResult refused = RunHost(dir, url);
    EXPECT_EQ(static_cast<unsigned long>(ReasonListUnreadable), refused.exitCode) << refused.output;
    EXPECT_EQ(before, signedtest::Snapshot(dir));
    RemoveTree(dir);
}

} // namespace
