// The happy path against a server nobody here wrote: nginx on loopback.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <windows.h>

#include "E2eSupport.h"
#include "TestFiles.h"

namespace {

std::string FixturePath(const std::string& rest) {
    return e2e::NginxFixturePath(RENOVIX_E2E_NGINX_DIR, rest);
}

std::string BaseUrl() {
    return e2e::NginxFixtureUrl(RENOVIX_E2E_NGINX_DIR, "/rel/");
}

TEST(NginxUpdateTest, UpdatesAFolderThenFindsItCurrent) {
    const e2e::Files release = {{"settings.ini", "same"},
                                {"textures.pak", std::string(300 * 1024, 't')},
                                {"data\\level1.pak", "level one, second edition"},
                                {"music.ogg", std::string(70000, 'm')}};
    const std::string www = FixturePath("\\www\\rel\\");
    // The www tree outlives a run, so it is emptied first, or files of an earlier run would still
    // be served. CreateDirectoryA makes one level at a time, hence the parent before data.
    RemoveTree(www);
    CreateDirectoryA(www.c_str(), nullptr);
    CreateDirectoryA((www + "data").c_str(), nullptr);
    std::vector<std::pair<std::string, std::string>> entries;
    // Each digest is taken from the same bytes that are written for nginx to serve, so the list
    // and the served files cannot disagree.
    for (const auto& [name, bytes] : release) {
        ASSERT_TRUE(WriteWholeFile(www + name, bytes)) << name;
        entries.emplace_back(name, Md5Hex(bytes));
    }
    ASSERT_TRUE(WriteWholeFile(www + "KVR.S", e2e::EncryptList(e2e::ListText(entries))));

    // One file is already current, two are stale and music.ogg is absent, so a single update has
    // to keep, replace and add.
    const TempDir game = e2e::MakeGameFolder(
        "nginx", {{"settings.ini", "same"}, {"textures.pak", "old"}, {"data\\level1.pak", "old"}});
    const std::string& dir = game.str();
    WSADATA wsa; // a host's duty: the library never starts Windows sockets itself
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &wsa));
    e2e::Library lib(dir);
    ASSERT_TRUE(lib.Loaded());
    EXPECT_TRUE(lib.StartUpdate(BaseUrl())) << lib.FailReason();
    // Comparing digests keeps a mismatch in textures.pak from printing 307,200 bytes.
    for (const auto& [name, bytes] : release) {
        std::string actual;
        EXPECT_TRUE(ReadWholeFile(dir + name, actual)) << name;
        EXPECT_EQ(Md5Hex(bytes), Md5Hex(actual)) << name;
    }
    EXPECT_TRUE(lib.StartUpdate(BaseUrl()));
    EXPECT_EQ(0u, lib.FailReason());
    // Checked after both updates, so a temporary file left by either one fails here.
    for (const std::string& f : ListFiles(dir))
        EXPECT_EQ(std::string::npos, f.find(".tmp")) << f;
    WSACleanup();
}

} // namespace
