#include "LoopbackServer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "http/HttpSocket.h"

namespace {

using loopback::LoopbackServer;
using loopback::Script;

// Compared byte for byte with the end of the request, so the field order, the missing space after
// the colons and the closing blank line are all part of the expectation.
const char kTail[] = "Accept:*/*\r\n"
                     "User-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
                     "Connection:Keep-Alive\r\n"
                     "\r\n";

// A header of exactly `size` bytes, blank line included, padded with one field.
std::string HeaderOfSize(size_t size) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nX-Pad: ";
    const std::string end = "\r\n\r\n";
    // The fixed text takes 43 + 4 bytes, so a size of 1024 gets 977 pad characters. A size below
    // 47 would wrap the unsigned subtraction.
    return head + std::string(size - head.size() - end.size(), 'p') + end;
}

class HttpSocketTest : public testing::Test {
  protected:
    // Connects `http` to the server, sends a request for `path` and reads the header.
    void ConnectAndSend(CHttpSocket& http, const char* path = "/file") {
        // A fatal assertion in here ends this helper but not the calling test, which goes on to
        // its own checks.
        ASSERT_TRUE(http.Connect("127.0.0.1", server_.Port()));
        int length = 0;
        http.FormatRequest(path, "127.0.0.1", &length);
        ASSERT_GT(length, 0);
        ASSERT_TRUE(http.SendRequest());
        http.ReceiveHeader(nullptr);
    }

    // Up to `n` body bytes, as the download reads them.
    static std::string ReadBody(CHttpSocket& http, size_t n) {
        std::string body;
        char buffer[8];
        // The length is tested before each receive, so n decides when to stop and does not cut the
        // text: for n = 10, a first piece of 8 bytes leads to another receive, which may bring up
        // to 8 more.
        for (int got; body.size() < n && (got = http.Receive(buffer, sizeof(buffer))) > 0;)
            body.append(buffer, static_cast<size_t>(got));
        return body;
    }

    LoopbackServer server_;
};

TEST_F(HttpSocketTest, FreshObject) {
    CHttpSocket http;
    EXPECT_EQ(80, http.Port());
    EXPECT_FALSE(http.Connected());
    EXPECT_FALSE(http.HasSocket());
    EXPECT_FALSE(http.HeaderRead());
    EXPECT_EQ(-1, http.HeaderLength());
    EXPECT_TRUE(http.Close());
    EXPECT_EQ(-1, http.GetStatus());
    char value[8] = "x";
    EXPECT_EQ(FieldResult::Absent, http.GetField("Content-Length", value, sizeof(value)));
    EXPECT_STREQ("x", value);
    EXPECT_EQ(-1, http.Receive(value, sizeof(value)));
}

// A null host is refused before the port is stored, so the default 80 stays. A host that fails
// later, as in the next test, leaves the new port behind.
TEST_F(HttpSocketTest, ConnectWithNullHostChangesNothing) {
    CHttpSocket http;
    EXPECT_FALSE(http.Connect(nullptr, 8080));
    EXPECT_EQ(80, http.Port());
    EXPECT_FALSE(http.Connected());
}

TEST_F(HttpSocketTest, UnresolvableHostStoresPortOnly) {
    CHttpSocket http;
    EXPECT_FALSE(http.Connect("", 8080));
    EXPECT_EQ(8080, http.Port());
    EXPECT_FALSE(http.Connected());
}

TEST_F(HttpSocketTest, RefusedConnection) {
    loopback::DeadPort dead;
    ASSERT_NE(0, dead.Port());
    CHttpSocket http;
    EXPECT_FALSE(http.Connect("127.0.0.1", dead.Port()));
    EXPECT_FALSE(http.Connected());
    EXPECT_FALSE(http.SendRequest());
    EXPECT_FALSE(http.HeaderRead());
}

TEST_F(HttpSocketTest, RequestBytesAsSent) {
    server_.QueueScript(Script().Send(loopback::OkResponse("x")));
    CHttpSocket http;
    ConnectAndSend(http, "/a/b?x=1#top");
    http.Close();
    const auto requests = server_.Requests();
    ASSERT_EQ(1u, requests.size());
    // The Host field never carries the port, whatever port is used.
    EXPECT_EQ(std::string("GET /a/b?x=1#top HTTP/1.1\r\nHost:127.0.0.1\r\n") + kTail, requests[0]);
}

TEST_F(HttpSocketTest, RefusedRequestSendsNothing) {
    server_.QueueScript(Script().Send(loopback::OkResponse("x")));
    CHttpSocket http;
    ASSERT_TRUE(http.Connect("127.0.0.1", server_.Port()));
    int length = -1;
    // The path alone is longer than the request capacity. Starting length at -1 shows that the 0
    // was written by FormatRequest.
    const std::string path = "/" + std::string(kRequestCapacity, 'p');
    EXPECT_STREQ("", http.FormatRequest(path.c_str(), "127.0.0.1", &length));
    EXPECT_EQ(0, length);
    // The connection is up at this point, so it is the refused request that makes the send fail.
    EXPECT_FALSE(http.SendRequest());
    EXPECT_FALSE(http.HeaderRead());
}

TEST_F(HttpSocketTest, SendWithoutConnectionReadsNoHeader) {
    CHttpSocket http;
    int length = 0;
    http.FormatRequest("/", "h", &length);
    EXPECT_FALSE(http.SendRequest());
    EXPECT_FALSE(http.HeaderRead());
}

TEST_F(HttpSocketTest, HeaderEndingExactlyAtCapacity) {
    const std::string header = HeaderOfSize(kHeaderCapacity);
    ASSERT_EQ(kHeaderCapacity, header.size());
    // The pause keeps "Z" out of the receives that fill the buffer. The header then takes up all
    // 1024 bytes, and there is no room left for a body byte behind it.
    server_.QueueScript(Script().Send(header).Pause(200).Send("Z"));
    CHttpSocket http;
    ConnectAndSend(http);
    int length = 0;
    http.ReceiveHeader(&length);
    EXPECT_EQ(1024, length);
    EXPECT_EQ(1024, http.HeaderLength());
    EXPECT_TRUE(http.HeaderComplete());
    EXPECT_EQ(200, http.GetStatus());
    // The body's first byte came later, from the socket.
    EXPECT_EQ("Z", ReadBody(http, 1));
}

TEST_F(HttpSocketTest, HeaderOverCapacityIsIncomplete) {
    // With 1025 bytes the buffer is full one byte before the last LF, so the blank line is never
    // whole and the length stops at 1024.
    server_.QueueScript(Script().Send(HeaderOfSize(kHeaderCapacity + 1) + "Z"));
    CHttpSocket http;
    ConnectAndSend(http);
    EXPECT_EQ(1024, http.HeaderLength());
    EXPECT_FALSE(http.HeaderComplete());
}

TEST_F(HttpSocketTest, BodyBytesOfTheSameSegmentAreKept) {
    server_.QueueScript(Script().Send("HTTP/1.1 200 OK\r\nContent-Length:1234\r\n\r\nbody bytes"));
    CHttpSocket http;
    ConnectAndSend(http);
    ASSERT_TRUE(http.HeaderComplete());
    EXPECT_EQ(40, http.HeaderLength());
    char value[32];
    size_t valueLength = 0;
    EXPECT_EQ(FieldResult::Found,
              http.GetField("Content-Length", value, sizeof(value), &valueLength));
    EXPECT_EQ(4u, valueLength);
    EXPECT_STREQ("1234", value);
    // Body bytes never answer a lookup, and come first in the body.
    EXPECT_EQ(FieldResult::Absent, http.GetField("body bytes", value, sizeof(value)));
    EXPECT_EQ("body bytes", ReadBody(http, 10));
}

// The pieces are bytes 0 to 10, 11 to 21 and 22 to 27. The second ends on the CR at byte 21 and
// the third starts with LF CR LF, so the search for the blank line has to look across the join.
TEST_F(HttpSocketTest, BlankLineSplitAcrossReceives) {
    // Eleven-byte pieces cut CR LF CR LF (bytes 21 to 24) after its first CR LF.
    server_.QueueScript(Script().Drip("HTTP/1.1 200 OK\r\nA: b\r\n\r\nxyz", 11, 30));
    CHttpSocket http;
    ConnectAndSend(http);
    ASSERT_TRUE(http.HeaderComplete());
    EXPECT_EQ(25, http.HeaderLength());
    EXPECT_EQ("xyz", ReadBody(http, 3));
}

TEST_F(HttpSocketTest, PeerClosingMidHeader) {
    server_.QueueScript(Script().Send("HTTP/1.1 200 OK\r\nContent-Le").Close());
    CHttpSocket http;
    ConnectAndSend(http);
    EXPECT_TRUE(http.HeaderRead());
    // The status line gives 17 bytes and "Content-Le" another 10. The status can be read although
    // the header never ended.
    EXPECT_EQ(27, http.HeaderLength());
    EXPECT_FALSE(http.HeaderComplete());
    EXPECT_EQ(200, http.GetStatus());
}

TEST_F(HttpSocketTest, HeaderIsReadOnce) {
    server_.QueueScript(Script().Send("HTTP/1.1 404 Not Found\r\n\r\n"));
    CHttpSocket http;
    ConnectAndSend(http);
    int first = 0;
    // ConnectAndSend has already read the header, so both calls here must return the stored one,
    // with the same pointer and length.
    const char* header = http.ReceiveHeader(&first);
    int second = 0;
    EXPECT_EQ(header, http.ReceiveHeader(&second));
    EXPECT_EQ(first, second);
    EXPECT_TRUE(http.Close());
    EXPECT_FALSE(http.HasSocket());
    // A closed object still answers from the header it read.
    EXPECT_EQ(404, http.GetStatus());
}

TEST_F(HttpSocketTest, ConnectingTwiceOpensAFreshConnection) {
    // The first connection gets a script that stalls and the second one that answers, so a status
    // of 200 shows that the request went out on the second.
    server_.QueueScript(Script().Stall());
    server_.QueueScript(Script().Send(loopback::OkResponse("x")));
    CHttpSocket http;
    ASSERT_TRUE(http.Connect("127.0.0.1", server_.Port()));
    ASSERT_TRUE(http.Connect("127.0.0.1", server_.Port()));
    EXPECT_TRUE(http.HasSocket());
    EXPECT_TRUE(http.Connected());
    int length = 0;
    http.FormatRequest("/", "127.0.0.1", &length);
    ASSERT_TRUE(http.SendRequest());
    http.ReceiveHeader(nullptr);
    EXPECT_EQ(200, http.GetStatus());
}

} // namespace
