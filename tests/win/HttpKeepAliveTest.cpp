// Downloads that share a session against the loopback server: the connection is reused
// while the server keeps it open, given up when the server says so, errs or leaves bytes
// behind, and a kept connection that went dead is retried once on a fresh one. Every
// connection's requests are checked byte for byte.
#include "LoopbackServer.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "http/Download.h"
#include "http/DownloadSession.h"
#include "list/ListCrypt.h"
#include "progress/ProgressWindow.h"

namespace {

using loopback::HttpResponse;
using loopback::LoopbackServer;
using loopback::OkResponse;
using loopback::Script;

// Builds the whole request as the client must put it on the wire: Host without the port, no blank
// after the colons, fields in this order. The test compares complete strings, so a change to what
// the client sends has to be mirrored here.
std::string Request(const std::string& path) {
    return "GET " + path +
           " HTTP/1.1\r\nHost:127.0.0.1\r\nAccept:*/*\r\n"
           "User-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
           "Connection:Keep-Alive\r\n\r\n";
}

// The body depends on the path, so an answer that ends up in the wrong target shows as a content
// mismatch: "/a" gives the 11 bytes "bytes of /a".
std::string BodyOf(const std::string& path) {
    return "bytes of " + path;
}

// Content-Length comes first and is taken from the body, 11 for "/a", so the client can tell where
// the answer ends without the connection closing. Extra fields follow it in the order given.
std::string Ok(const std::string& path, const std::vector<std::string>& fields = {}) {
    std::vector<std::string> all = {"Content-Length: " + std::to_string(BodyOf(path).size())};
    all.insert(all.end(), fields.begin(), fields.end());
    return HttpResponse("HTTP/1.1 200 OK", all, BodyOf(path));
}

// One scenario. The results run parallel to the paths, while the connections are what the server
// saw: a request sent again on a fresh connection is listed on both, so they can hold more entries
// than there are paths.
struct KeepRow {
    const char* name;
    // Scripts for the first connections, in order; later ones are served from the files.
    std::function<void(LoopbackServer&)> serve;
    std::vector<std::string> paths; // downloaded in this order in one session
    std::vector<DownloadResult> results;
    std::vector<std::vector<std::string>> connections; // request paths on each, in order
};

const KeepRow kKeepRows[] = {
    {"ReusedWhileTheServerKeepsIt",
     [](LoopbackServer&) {},
     {"/a", "/b", "/c"},
     {DownloadResult::Ok, DownloadResult::Ok, DownloadResult::Ok},
     {{"/a", "/b", "/c"}}},
    {"ServerSaysClose",
     [](LoopbackServer& s) { s.QueueScript(Script().Send(Ok("/a", {"Connection: close"}))); },
     {"/a", "/b", "/c"},
     {DownloadResult::Ok, DownloadResult::Ok, DownloadResult::Ok},
     {{"/a"}, {"/b", "/c"}}},
    {"CloseAmongOtherTokens",
     [](LoopbackServer& s) {
         // The token stands second in the list and in capitals, so the row passes only if the
         // field is split at commas and compared without regard to case.
         s.QueueScript(Script().Send(Ok("/a", {"Connection: Upgrade, CLOSE"})));
     },
     {"/a", "/b"},
     {DownloadResult::Ok, DownloadResult::Ok},
     {{"/a"}, {"/b"}}},
    {"Http10WithoutKeepAlive",
     [](LoopbackServer& s) {
         // HTTP/1.0 closes by default, so even with a known length and no Connection field the
         // client must open a second connection for "/b".
         s.QueueScript(Script().Send(HttpResponse(
             "HTTP/1.0 200 OK", {"Content-Length: " + std::to_string(BodyOf("/a").size())},
             BodyOf("/a"))));
     },
     {"/a", "/b"},
     {DownloadResult::Ok, DownloadResult::Ok},
     {{"/a"}, {"/b"}}},
    {"Http10WithKeepAlive",
     [](LoopbackServer& s) {
         const std::string length = "Content-Length: " + std::to_string(BodyOf("/a").size());
         // The first request is read before the script's first step, and ReadRequest takes each
         // later one. Here "/a" keeps the HTTP/1.0 connection because it says keep-alive, "/b"
         // arrives on it and is answered with close, so "/c" needs a new one.
         s.QueueScript(Script()
                           .Send(HttpResponse("HTTP/1.0 200 OK", {length, "Connection: keep-alive"},
                                              BodyOf("/a")))
                           .ReadRequest()
                           .Send(Ok("/b", {"Connection: close"})));
     },
     {"/a", "/b", "/c"},
     {DownloadResult::Ok, DownloadResult::Ok, DownloadResult::Ok},
     {{"/a", "/b"}, {"/c"}}},
    {"KeptConnectionClosedByTheServer",
     [](LoopbackServer& s) { s.QueueScript(Script().Send(Ok("/a")).Close()); },
     {"/a", "/b"},
     {DownloadResult::Ok, DownloadResult::Ok},
     {{"/a"}, {"/b"}}},
    {"KeptConnectionResetOnTheNextRequest",
     [](LoopbackServer& s) { s.QueueScript(Script().Send(Ok("/a")).ReadRequest().Reset()); },
     {"/a", "/b", "/c"},
     {DownloadResult::Ok, DownloadResult::Ok, DownloadResult::Ok},
     {{"/a", "/b"}, {"/b", "/c"}}},
    {"RetriedOnlyOnce",
     [](LoopbackServer& s) {
         // The reset hits "/b" on a kept connection before any answer, which is the case that
         // earns a retry.
         s.QueueScript(Script().Send(Ok("/a")).ReadRequest().Reset());
         // The retry of "/b" lands here and is reset too. This connection was fresh, so the
         // failure is final, and "/c" opens a third connection that is served from the files.
         s.QueueScript(Script().Reset());
     },
     {"/a", "/b", "/c"},
     {DownloadResult::Ok, DownloadResult::Failed, DownloadResult::Ok},
     {{"/a", "/b"}, {"/b"}, {"/c"}}},
    {"ErrorMidBodyIsNotRetried",
     [](LoopbackServer& s) {
         // Only 100 bytes of a 5000-byte body arrive. The answer to "/b" had already begun, so
         // although the connection was a kept one, "/b" fails without being asked for again and
         // appears once in the record.
         s.QueueScript(Script().Send(Ok("/a")).ReadRequest().SendTruncated(
             OkResponse(std::string(5000, 'b')), 100));
     },
     {"/a", "/b", "/c"},
     {DownloadResult::Ok, DownloadResult::Failed, DownloadResult::Ok},
     {{"/a", "/b"}, {"/c"}}},
    {"BytesBeyondTheBodyEndTheConnection",
     [](LoopbackServer& s) { s.QueueScript(Script().Send(Ok("/a") + "HTTP/1.1 200 OK").Stall()); },
     {"/a", "/b"},
     {DownloadResult::Ok, DownloadResult::Ok},
     {{"/a"}, {"/b"}}},
    {"FailedStatusEndsTheConnection",
     [](LoopbackServer& s) {
         // The 404 is complete and its length is known, so the connection could carry another
         // request. The row expects it to be dropped all the same, with "/b" on a second one.
         s.QueueScript(
             Script().Send(HttpResponse("HTTP/1.1 404 Not Found", {"Content-Length: 3"}, "404")));
     },
     {"/a", "/b"},
     {DownloadResult::Failed, DownloadResult::Ok},
     {{"/a"}, {"/b"}}},
};

// Each row works in a directory named after it, so rows that download the same paths do not touch
// each other's files.
class KeepAliveTest : public testing::TestWithParam<KeepRow> {
  protected:
    void SetUp() override {
        RegisterListAlgorithms();
        dir_ = std::string("keep_") + GetParam().name;
        // The result is ignored, so a directory left by an earlier run is simply used again.
        CreateDirectoryA(dir_.c_str(), nullptr);
    }
    // Drops the leading slash, so "/a" becomes "a" inside the row's directory. A path must have
    // that slash and no further ones, and an empty path would make substr throw.
    std::string Target(const std::string& path) const { return dir_ + "\\" + path.substr(1); }

    std::string dir_;
};

TEST_P(KeepAliveTest, RequestsPerConnection) {
    const KeepRow& row = GetParam();
    LoopbackServer server;
    // Scripted paths are registered as files as well, because a retry or a later connection that
    // finds no script left is answered from here.
    for (const std::string& p : row.paths)
        server.ServeFile(p, BodyOf(p));
    // Scripts must be queued before the first download, since connections take them in the order
    // they arrive.
    row.serve(server);
    ProgressWindow noWindow(nullptr);
    std::vector<DownloadResult> results;
    {
        // The inner scope ends the session, and with it the kept connection, before the files and
        // the server's records are examined.
        DownloadSession session;
        for (const std::string& p : row.paths) {
            // Removes a copy from an earlier run, which could otherwise satisfy the content check
            // below.
            DeleteFileA(Target(p).c_str());
            results.push_back(DownloadFile(server.Url(p).c_str(), Target(p).c_str(), nullptr,
                                           noWindow, NetworkLimits(), nullptr, &session));
        }
        // With a session a target may not be in place yet when DownloadFile returns, so the files
        // are read only after this wait.
        EXPECT_TRUE(session.placements.WaitPlaced());
    }
    EXPECT_EQ(row.results, results);
    // The loop above pushed one result for each path, so indexing the results by path is in range
    // even when the comparison before it failed.
    for (size_t i = 0; i < row.paths.size(); ++i) {
        if (results[i] == DownloadResult::Ok) {
            EXPECT_EQ(BodyOf(row.paths[i]), ReadAll(Target(row.paths[i]))) << row.paths[i];
        }
    }
    // Turns the row's paths into full request texts: {{"/a", "/b"}, {"/c"}} becomes a list of two
    // requests and a list of one.
    std::vector<std::vector<std::string>> expected;
    for (const std::vector<std::string>& paths : row.connections) {
        expected.emplace_back();
        for (const std::string& p : paths)
            expected.back().push_back(Request(p));
    }
    std::vector<std::vector<std::string>> seen;
    for (const loopback::ConnectionRecord& c : server.Connections())
        seen.push_back(c.requests);
    // Comparing the nested lists checks the number of connections, how the requests are spread
    // over them, their order and their bytes at once.
    EXPECT_EQ(expected, seen);
}

INSTANTIATE_TEST_SUITE_P(Rows, KeepAliveTest, testing::ValuesIn(kKeepRows),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(KeepAliveSession, AnotherServerGetsItsOwnConnection) {
    RegisterListAlgorithms();
    LoopbackServer one;
    LoopbackServer two;
    // Both servers offer the same path with different bodies, so the content tells which of them
    // answered.
    one.ServeFile("/a", "one");
    two.ServeFile("/a", "two");
    CreateDirectoryA("keep_two_servers", nullptr);
    ProgressWindow noWindow(nullptr);
    DownloadSession session;
    // One target three times: each is placed before the next is asked for, as the pass
    // waits for the placements before it looks at a name again.
    for (LoopbackServer* s : {&one, &two, &one}) {
        EXPECT_EQ(DownloadResult::Ok,
                  DownloadFile(s->Url("/a").c_str(), "keep_two_servers\\a", nullptr, noWindow,
                               NetworkLimits(), nullptr, &session));
        EXPECT_TRUE(session.placements.WaitPlaced());
    }
    EXPECT_TRUE(session.placements.WaitPlaced());
    // The third download came from the first server and must have replaced the second server's
    // "two".
    EXPECT_EQ("one", ReadAll("keep_two_servers\\a"));
    // The second visit to the first server cannot use its first connection: only one is
    // kept, and that one leads to the second server.
    EXPECT_EQ(2u, one.ConnectionCount());
    EXPECT_EQ(1u, two.ConnectionCount());
}

// Without a session there is nowhere to keep a connection between calls, so two downloads of one
// file make two connections, although the server would have left the first open.
TEST(KeepAliveSession, AloneADownloadKeepsNothing) {
    RegisterListAlgorithms();
    LoopbackServer server;
    server.ServeFile("/a", "a");
    CreateDirectoryA("keep_alone", nullptr);
    ProgressWindow noWindow(nullptr);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(DownloadResult::Ok,
                  DownloadFile(server.Url("/a").c_str(), "keep_alone\\a", nullptr, noWindow));
    EXPECT_EQ(2u, server.ConnectionCount());
}

} // namespace
