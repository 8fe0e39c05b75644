// One byte range of a URL into a sink at an offset, against the loopback server: the exact
// request on the wire, what each answer leads to, the bytes that land where they belong,
// and the kept connection carrying the next range.
#include "LoopbackServer.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "TestLimits.h"
#include "http/DownloadSession.h"
#include "http/RangeFetch.h"

namespace {

using loopback::HttpResponse;
using loopback::LoopbackServer;
using loopback::RedirectResponse;
using loopback::Script;

// Fields sent with each request, range or not. The range fields come after them, and the
// comparison is exact, so the order matters.
constexpr char kRequestTail[] = "Accept:*/*\r\n"
                                "User-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
                                "Connection:Keep-Alive\r\n";
// Each byte is different, so the content shows which part was taken: offset 10 holds 'a' and
// offset 15 holds 'f'.
const std::string kResource = "0123456789abcdefghij"; // 20 bytes
// Differs from the start of each range in the rows, so a fetch that placed bytes by their position
// in the resource would be noticed: the range from 15 must land at 1000, not at 1015.
constexpr int64_t kSinkOffset = 1000;

// Each range field must bring its own line end, because the one added here is the empty line that
// closes the header.
std::string RangedRequest(const std::string& path, const std::string& fields) {
    return "GET " + path + " HTTP/1.1\r\nHost:127.0.0.1\r\n" + kRequestTail + fields + "\r\n";
}

// Both ends are inclusive, hence the + 1: Part(2, 5) announces "bytes 2-5/20" with a length of 4
// and carries "2345". Extra fields such as an ETag go after these two.
std::string Part(int64_t first, int64_t last, const std::vector<std::string>& more = {}) {
    std::vector<std::string> fields = {"Content-Range: bytes " + std::to_string(first) + "-" +
                                           std::to_string(last) + "/" +
                                           std::to_string(kResource.size()),
                                       "Content-Length: " + std::to_string(last - first + 1)};
    fields.insert(fields.end(), more.begin(), more.end());
    return HttpResponse(
        "HTTP/1.1 206 Partial Content", fields,
        kResource.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)));
}

// Records every write: where it went and what it held.
class RecordingSink final : public RangeSink {
  public:
    // Demands that writes follow each other without gaps: after 4 bytes starting at 1000 the next
    // must come at 1004. A refusal returns before anything is recorded, so the sink stays empty.
    bool Write(int64_t offset, const char* data, size_t size) override {
        if (refuse)
            return false;
        if (bytes.empty())
            firstOffset = offset;
        EXPECT_EQ(firstOffset + static_cast<int64_t>(bytes.size()), offset) << "out of order";
        bytes.append(data, size);
        return true;
    }
    std::string bytes;
    // Stays -1 until a write is accepted.
    int64_t firstOffset = -1;
    bool refuse = false;
};

// The answer to CancelRequested is fixed before the fetch starts, so a cancelled row is cancelled
// from the first time it is asked.
class NoProgress final : public TransferProgress {
  public:
    void BeginTransfer() override {}
    void ShowTransfer(int64_t, int64_t) override {}
    bool CancelRequested() override { return cancel; }
    bool cancel = false;
};

struct RangeRow {
    const char* name;
    // A last byte of -1 leaves the range open: {15, -1} is sent as "bytes=15-" and {2, 5} as
    // "bytes=2-5".
    ByteRange range;
    // Sent as If-Range after the Range field; when empty, the field is left out altogether.
    std::string ifRange;
    std::function<void(LoopbackServer&)> serve;
    RangeFetchResult result;
    std::string written;                 // what the sink holds afterwards
    // Its length is also the number of requests the server must have seen, two for the redirect
    // row.
    std::vector<std::string> rangeField; // the range fields of each request, in order
    // Left at -1, the total length is not compared, as in the rows whose answer is not a usable
    // part.
    int64_t complete = -1;               // served.complete
    bool refuse = false;
    bool cancel = false;
};

const RangeRow kRangeRows[] = {
    {"OpenEndedWithValidator",
     {15, -1},
     "\"v1\"",
     [](LoopbackServer& s) { s.QueueScript(Script().Send(Part(15, 19, {"ETag: \"v1\""}))); },
     RangeFetchResult::Ok,
     "fghij",
     {"Range:bytes=15-\r\nIf-Range:\"v1\"\r\n"},
     20},
    {"ClosedWithoutValidator",
     {2, 5},
     "",
     [](LoopbackServer& s) { s.QueueScript(Script().Send(Part(2, 5))); },
     RangeFetchResult::Ok,
     "2345",
     {"Range:bytes=2-5\r\n"},
     20},
    // The range goes along at every hop of a redirect.
    {"AskedAgainAfterRedirect",
     {2, 5},
     "",
     [](LoopbackServer& s) {
         // Each script serves one connection, so the redirected request is expected on a second
         // one.
         s.QueueScript(Script().Send(RedirectResponse(302, "/moved")));
         s.QueueScript(Script().Send(Part(2, 5)));
     },
     RangeFetchResult::Ok,
     "2345",
     {"Range:bytes=2-5\r\n", "Range:bytes=2-5\r\n"},
     20},
    // A server without Range support, or a changed file: nothing is taken from the body.
    {"WholeAnswerWritesNothing",
     {15, -1},
     "\"v1\"",
     [](LoopbackServer& s) {
         // The validator sent was "v1" and the file is now "v2", so all 20 bytes come back. The
         // result is Whole with nothing written, which leaves it to the caller to start over.
         s.QueueScript(Script().Send(
             HttpResponse("HTTP/1.1 200 OK", {"Content-Length: 20", "ETag: \"v2\""}, kResource)));
     },
     RangeFetchResult::Whole,
     "",
     {"Range:bytes=15-\r\nIf-Range:\"v1\"\r\n"}},
    {"UnsatisfiableTellsTheLength",
     {20, -1},
     "",
     [](LoopbackServer& s) {
         s.QueueScript(Script().Send(HttpResponse("HTTP/1.1 416 Range Not Satisfiable",
                                                  {"Content-Range: bytes */20"}, "")));
     },
     RangeFetchResult::Unsatisfiable,
     "",
     {"Range:bytes=20-\r\n"},
     20},
    {"PartFromElsewhereRefused",
     {15, -1},
     "",
     [](LoopbackServer& s) { s.QueueScript(Script().Send(Part(0, 19))); },
     RangeFetchResult::Failed,
     "",
     {"Range:bytes=15-\r\n"}},
    {"MultipartForOneRangeRefused",
     {15, -1},
     "",
     [](LoopbackServer& s) {
         // The body is exactly the 5 bytes asked for, yet it must be refused: the type announces
         // several parts, and no Content-Range says where the bytes belong.
         s.QueueScript(Script().Send(HttpResponse(
             "HTTP/1.1 206 Partial Content",
             {"Content-Type: multipart/byteranges; boundary=x", "Content-Length: 5"}, "fghij")));
     },
     RangeFetchResult::Failed,
     "",
     {"Range:bytes=15-\r\n"}},
    {"NotFound",
     {15, -1},
     "",
     [](LoopbackServer& s) {
         // An ordinary error status is a plain failure, unlike 200 and 416, which have results of
         // their own.
         s.QueueScript(
             Script().Send(HttpResponse("HTTP/1.1 404 Not Found", {"Content-Length: 0"}, "")));
     },
     RangeFetchResult::Failed,
     "",
     {"Range:bytes=15-\r\n"}},
    // A cut part leaves what came in the sink, and says how much.
    {"CutPartKeepsWhatCame",
     {10, -1},
     "",
     [](LoopbackServer& s) { s.QueueScript(Script().SendTruncated(Part(10, 19), 4).Reset()); },
     RangeFetchResult::Failed,
     "abcd",
     {"Range:bytes=10-\r\n"},
     20},
    {"SinkRefusal",
     {10, -1},
     "",
     [](LoopbackServer& s) { s.QueueScript(Script().Send(Part(10, 19))); },
     RangeFetchResult::Failed,
     "",
     {"Range:bytes=10-\r\n"},
     20,
     true},
    {"Cancelled",
     {10, -1},
     "",
     [](LoopbackServer& s) { s.QueueScript(Script().Send(Part(10, 19))); },
     RangeFetchResult::Cancelled,
     "",
     {"Range:bytes=10-\r\n"},
     20,
     false,
     true},
};

class RangeFetchTest : public testing::TestWithParam<RangeRow> {};

// Runs one fetch for a row and checks the outcome, the sink and the wire. The rows with failures
// matter as much as the others: they show how many bytes were accepted before the end.
TEST_P(RangeFetchTest, AsksAndPlaces) {
    const RangeRow& r = GetParam();
    LoopbackServer server;
    r.serve(server);
    RecordingSink sink;
    sink.refuse = r.refuse;
    NoProgress progress;
    progress.cancel = r.cancel;
    // No session is passed, so nothing is kept between hops and each queued script gets its own
    // connection.
    const RangeFetchOutcome out = FetchRange(server.Url("/big.pak").c_str(), r.range, r.ifRange,
                                             sink, kSinkOffset, progress, TestLimits(), nullptr);
    EXPECT_EQ(r.result, out.result);
    EXPECT_EQ(r.written, sink.bytes);
    // The count covers bytes the sink accepted, not bytes sent by the server: 4 for the cut part,
    // 0 when the sink refuses.
    EXPECT_EQ(static_cast<int64_t>(r.written.size()), out.received);
    // Without a write the offset is still -1 and there is nothing to compare.
    if (!sink.bytes.empty()) {
        EXPECT_EQ(kSinkOffset, sink.firstOffset);
    }
    if (r.complete >= 0) {
        EXPECT_EQ(r.complete, out.served.complete);
    }
    const std::vector<std::string> requests = server.Requests();
    // Fatal on a mismatch, because the loop below indexes both lists by the same number.
    ASSERT_EQ(r.rangeField.size(), requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        // Only the redirect row has a second request, and it goes to the redirect's target.
        const std::string path = i == 0 ? "/big.pak" : "/moved";
        EXPECT_EQ(RangedRequest(path, r.rangeField[i]), requests[i]) << "request " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RangeFetchTest, testing::ValuesIn(kRangeRows),
                         [](const testing::TestParamInfo<RangeRow>& info) {
                             return std::string(info.param.name);
                         });

// Ranges of one session go over the connection the server keeps open, in turn.
TEST(RangeFetchSession, KeptConnectionCarriesTheNextRange) {
    LoopbackServer server;
    // One script with three answers for one connection. A client that reconnected would leave it
    // waiting and show up as a second connection in the record.
    server.QueueScript(Script()
                           .Send(Part(0, 4))
                           .ReadRequest()
                           .Send(Part(10, 14))
                           .ReadRequest()
                           .Send(Part(18, 19)));
    // Declared after the server and so destroyed before it, which lets go of the kept connection
    // while the server still exists.
    DownloadSession session;
    NoProgress progress;
    // A sink for each range, since one sink would report the gaps between the ranges as writes out
    // of order.
    RecordingSink a, b, c;
    const std::string url = server.Url("/big.pak");
    EXPECT_EQ(RangeFetchResult::Ok,
              FetchRange(url.c_str(), {0, 4}, "", a, 0, progress, TestLimits(), &session).result);
    EXPECT_EQ(
        RangeFetchResult::Ok,
        FetchRange(url.c_str(), {10, 14}, "", b, 10, progress, TestLimits(), &session).result);
    // Open-ended, so the end comes from the answer: bytes 18 and 19, "ij".
    EXPECT_EQ(
        RangeFetchResult::Ok,
        FetchRange(url.c_str(), {18, -1}, "", c, 18, progress, TestLimits(), &session).result);
    EXPECT_EQ("01234", a.bytes);
    EXPECT_EQ("abcde", b.bytes);
    EXPECT_EQ("ij", c.bytes);
    // Here the sink offset equals the range's start, as when the parts are assembled into one
    // whole file.
    EXPECT_EQ(10, b.firstOffset);
    const std::vector<loopback::ConnectionRecord> connections = server.Connections();
    // Both counts are fatal, as the check after them indexes the first connection and its second
    // request.
    ASSERT_EQ(1u, connections.size());
    ASSERT_EQ(3u, connections[0].requests.size());
    EXPECT_EQ(RangedRequest("/big.pak", "Range:bytes=10-14\r\n"), connections[0].requests[1]);
}

} // namespace
