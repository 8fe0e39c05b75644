/*
 * Runs DownloadFile against a scripted server on the loopback address and checks the result, the
 * target's bytes and that no temporary file is left. The fixture first fills the target with old
 * bytes, so that a failed or cancelled download can be told from one that placed its body. A test
 * sets up the server's answers before it starts the download, because the call returns only when
 * the download has ended. One table holds the server behaviours and another the time limits;
 * single tests cover the requests sent, bad arguments, placement and the progress window.
 */
#include "LoopbackServer.h"
#include "ProgressWindowDouble.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ScopedHandle.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "TestLimits.h"
#include "WindowProtocol.h"
#include "http/Download.h"
#include "http/HttpText.h"
#include "list/ListCrypt.h"
#include "progress/ProgressWindow.h"

namespace {

using namespace std::string_literals;
using loopback::HttpResponse;
using loopback::LoopbackServer;
using loopback::OkResponse;
using loopback::RedirectResponse;
using loopback::Script;
using window_double::ProgressWindowDouble;

// Differs from every body served here, so finding these bytes in the target means nothing was
// placed.
const std::string kOldBytes = "old target bytes\r\n";
const std::string kHello = "hello world";
// The MD5 of kHello. The DigestWrong row changes only its last digit, and another row gives it in
// lower case.
constexpr char kHelloMd5[] = "5EB63BBBE01EEED093CB22BB8F5ACDC3";
// Ends with the blank line that closes the header, so nothing can be added after it.
constexpr char kRequestTail[] = "Accept:*/*\r\n"
                                "User-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
                                "Connection:Keep-Alive\r\n"
                                "\r\n";

// Takes the length as text and does not compare it with the body, so a row can announce a length
// that is negative, malformed or simply wrong.
std::string Response200(const std::string& lengthText, const std::string& body) {
    return HttpResponse("HTTP/1.1 200 OK", {"Content-Length: " + lengthText}, body);
}

// The response header of `response`, through its blank line.
std::string HeadOf(const std::string& response) {
    // The 4 takes in the blank line itself. The response must contain one: otherwise npos + 4
    // wraps to 3 and only the first three characters come back.
    return response.substr(0, response.find("\r\n\r\n") + 4);
}

// A 200 header of exactly `size` bytes, blank line included, for a body of `bodySize`.
std::string HeaderOfSize(size_t size, size_t bodySize) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bodySize) + "\r\nX-Pad: ";
    // Pads the X-Pad field to reach the size; the 4 stands for the closing line breaks. For 1024
    // bytes and a body of 5, the head takes 43 bytes and the padding 977. A size smaller than the
    // head plus 4 would wrap around.
    return head + std::string(size - head.size() - 4, 'p') + "\r\n\r\n";
}

// The exact bytes expected on the wire: no blank after the colons, and a Host field without the
// port even though the URL has one.
std::string Request(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost:127.0.0.1\r\n" + kRequestTail;
}

// Wine's ntdll exports wine_get_version and the one in Windows does not, so the export tells the
// two apart at run time.
bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Gives each test its own folder, server and target with old contents. Tests go through progress_,
// which points to a ProgressWindow made with a null handle unless a test or a derived fixture
// redirects it.
class DownloadTest : public testing::Test {
  protected:
    void SetUp() override {
        RegisterListAlgorithms();
        // For a table row both names contain a slash, as in Rows/DownloadRowTest and
        // Downloads/HappyPath.
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        folder_ = std::make_unique<TempDir>(std::string("dl-") + info->test_suite_name() + "-" +
                                            info->name());
        dir_ = folder_->path().string();
        target_ = dir_ + "\\target.bin";
        temp_ = target_ + ".tmp";
        // Clears a read-only attribute first, since Windows refuses to open such a file for
        // writing.
        SetFileAttributesA(target_.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(temp_.c_str());
        WriteWholeFile(target_, kOldBytes);
        progress_ = &noWindow_;
    }

    void TearDown() override {
        // A test may have pointed progress_ at a window of its own, which is gone by the time this
        // runs.
        progress_ = &noWindow_;
        // A file still marked read-only could not be deleted along with its folder.
        SetFileAttributesA(target_.c_str(), FILE_ATTRIBUTE_NORMAL);
    }

    // Uses the default limits; tests of the time limits call DownloadFile themselves with shorter
    // ones. A null md5 means that no digest is given.
    DownloadResult Download(const std::string& url, const char* md5 = nullptr) {
        return DownloadFile(url.c_str(), target_.c_str(), md5, *progress_);
    }

    // Holds only while the target still has the bytes from SetUp; after a successful download a
    // test must write them again before it calls this.
    void ExpectUntouched() {
        EXPECT_EQ(kOldBytes, ReadAll(target_)) << "target changed";
        EXPECT_FALSE(FileExists(temp_)) << "temporary file left behind";
    }

    void ExpectPlaced(const std::string& body) {
        // Prints the sizes instead of the contents on failure, because a body can be over three
        // megabytes.
        EXPECT_TRUE(ReadAll(target_) == body)
            << "target holds " << ReadAll(target_).size() << " bytes, expected " << body.size();
        EXPECT_FALSE(FileExists(temp_)) << "temporary file left behind";
    }

    LoopbackServer server_;
    std::unique_ptr<TempDir> folder_;
    // Declared before progress_, whose initializer takes its address.
    ProgressWindow noWindow_{nullptr};
    TransferProgress* progress_ = &noWindow_;
    std::string dir_;
    std::string target_;
    std::string temp_;
};

// ---- one table of server behaviours -----------------------------------------------------

struct Row {
    const char* name;
    // Runs just before the download and tells the server how to answer.
    std::function<void(LoopbackServer&)> serve;
    DownloadResult result;
    // Not looked at when the download is expected to fail: then the target must still hold its old
    // bytes.
    std::string body; // the target's bytes after a result of 0
    const char* md5 = nullptr;
};

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique
// within the table.
std::string RowName(const testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

// Queued answers are used up in order, one per connection, so a redirect needs one entry for
// itself and another for what it leads to.
void Queue(LoopbackServer& s, const std::string& response) {
    s.QueueScript(Script().Send(response));
}

// `hops` redirects (each to the next path) and then the body.
void RedirectChain(LoopbackServer& s, int hops) {
    // With 10 hops the server sends ten redirects and then the body, eleven answers in all, which
    // still succeeds; with 11 the download fails before the body.
    for (int i = 0; i < hops; ++i)
        Queue(s, RedirectResponse(302, "/hop" + std::to_string(i + 1)));
    Queue(s, OkResponse(kHello));
}

// 3145745 bytes. The odd 17 keep the size from being a multiple of a power-of-two buffer, so the
// last piece is a short one. It must stand above the table, whose rows copy it when they are
// initialized.
const std::string kBig = Pattern(3 * 1024 * 1024 + 17);

// Each row pairs a server behaviour with the result and the bytes placed. The 4294967301 in
// LengthOverflow is 2^32 + 5: cut to 32 bits it would be 5, just the length of the body sent, so a
// parser that wraps would wrongly succeed. The digest rows show that text which is not 32 hex
// digits counts as no digest at all.
const Row kRows[] = {
    {"HappyPath", [](LoopbackServer& s) { Queue(s, OkResponse(kHello)); }, DownloadResult::Ok,
     kHello},
    {"BigBodyInOneSend", [](LoopbackServer& s) { Queue(s, OkResponse(kBig)); }, DownloadResult::Ok,
     kBig},
    {"HeaderThenBodyLater",
     [](LoopbackServer& s) {
         const std::string r = OkResponse(kBig);
         // The pause makes the header arrive alone, so the body starts in a later read.
         s.QueueScript(Script().Send(HeadOf(r)).Pause(150).Send(r.substr(HeadOf(r).size())));
     },
     DownloadResult::Ok, kBig},
    {"BodyStartsWithTheHeader",
     [](LoopbackServer& s) {
         const std::string r = OkResponse(kBig);
         // The first 5000 bytes hold the header and the start of the body, so bytes read past the
         // blank line must be kept as body.
         s.QueueScript(Script().Send(r.substr(0, 5000)).Pause(150).Send(r.substr(5000)));
     },
     DownloadResult::Ok, kBig},
    {"WholeResponseInSmallPieces",
     [](LoopbackServer& s) { s.QueueScript(Script().Drip(OkResponse(kHello), 3, 10)); },
     DownloadResult::Ok, kHello},
    {"ExcessBytesDropped", [](LoopbackServer& s) { Queue(s, Response200("5", "helloEXTRA")); },
     DownloadResult::Ok, "hello"},
    {"ExcessBytesInALaterPiece",
     [](LoopbackServer& s) {
         // Two of the five bytes are still due when the second piece comes, so "lo" is kept and
         // "EXTRA" dropped.
         s.QueueScript(Script().Send(Response200("5", "hel")).Pause(100).Send("loEXTRA"));
     },
     DownloadResult::Ok, "hello"},
    {"LengthZeroGivesEmptyFile", [](LoopbackServer& s) { Queue(s, Response200("0", "")); },
     DownloadResult::Ok, ""},
    {"LengthZeroDropsBytes", [](LoopbackServer& s) { Queue(s, Response200("0", "junk")); },
     DownloadResult::Ok, ""},
    {"LowerCaseFieldNames",
     [](LoopbackServer& s) { Queue(s, "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello"); },
     DownloadResult::Ok, "hello"},
    {"NoBlankAfterColon",
     [](LoopbackServer& s) { Queue(s, "HTTP/1.1 200 OK\r\nContent-Length:5\r\n\r\nhello"); },
     DownloadResult::Ok, "hello"},
    {"PartialContentAccepted",
     [](LoopbackServer& s) {
         // Neither the older protocol version nor a 206 to a request without a Range field is a
         // reason to fail.
         Queue(s, HttpResponse("HTTP/1.0 206 Partial Content", {"Content-Length: 5"}, "hello"));
     },
     DownloadResult::Ok, "hello"},
    {"HeaderOfExactly1024Bytes",
     [](LoopbackServer& s) { Queue(s, HeaderOfSize(kHeaderCapacity, 5) + "hello"); },
     DownloadResult::Ok, "hello"},
    {"RedirectAbsolute",
     [](LoopbackServer& s) {
         Queue(s, RedirectResponse(302, s.Url("/elsewhere")));
         Queue(s, OkResponse(kHello));
     },
     DownloadResult::Ok, kHello},
    {"RedirectAbsoluteUpperCaseScheme",
     [](LoopbackServer& s) {
         // The scheme of a Location is matched without regard to case.
         Queue(s, RedirectResponse(301, "HTTP://127.0.0.1:" + std::to_string(s.Port()) + "/x"));
         Queue(s, OkResponse(kHello));
     },
     DownloadResult::Ok, kHello},
    {"RedirectRelative",
     [](LoopbackServer& s) {
         Queue(s, RedirectResponse(303, "/other/file"));
         Queue(s, OkResponse(kHello));
     },
     DownloadResult::Ok, kHello},
    {"Redirect307And308",
     [](LoopbackServer& s) {
         // A Location without a leading slash replaces the last part of the current path, so /file
         // leads to /a and then to /b.
         Queue(s, RedirectResponse(307, "a"));
         Queue(s, RedirectResponse(308, "b"));
         Queue(s, OkResponse(kHello));
     },
     DownloadResult::Ok, kHello},
    {"Redirect300",
     [](LoopbackServer& s) {
         Queue(s, RedirectResponse(300, "/x"));
         Queue(s, OkResponse(kHello));
     },
     DownloadResult::Ok, kHello},
    {"RedirectBodyNeverSaved",
     [](LoopbackServer& s) {
         // The redirect's own body is as long as a real one might be, but it must not reach the
         // target.
         Queue(s,
               HttpResponse("HTTP/1.1 302 Found", {"Location: /x", "Content-Length: 5"}, "WRONG"));
         Queue(s, OkResponse(kHello));
     },
     DownloadResult::Ok, kHello},
    {"RedirectLongLocation",
     [](LoopbackServer& s) {
         // A path of 701 characters leaves the header below its limit of 1024 bytes, so it must be
         // followed in full.
         Queue(s, RedirectResponse(302, "/" + std::string(700, 'L')));
         Queue(s, OkResponse(kHello));
     },
     DownloadResult::Ok, kHello},
    {"TenRedirectsFollowed", [](LoopbackServer& s) { RedirectChain(s, 10); }, DownloadResult::Ok,
     kHello},
    {"EleventhRedirectFails", [](LoopbackServer& s) { RedirectChain(s, 11); },
     DownloadResult::Failed, ""},
    {"RedirectLoop",
     [](LoopbackServer& s) {
         // An override keeps answering the same path, where a queued script serves once, so only
         // the limit on redirects ends this download.
         s.SetOverride("/file", Script().Send(RedirectResponse(302, "/file")));
     },
     DownloadResult::Failed, ""},
    {"RedirectToHttps",
     [](LoopbackServer& s) { Queue(s, RedirectResponse(302, "https://127.0.0.1/x")); },
     DownloadResult::Failed, ""},
    {"RedirectToFtp", [](LoopbackServer& s) { Queue(s, RedirectResponse(302, "ftp://h/x")); },
     DownloadResult::Failed, ""},
    {"RedirectWithoutLocation",
     [](LoopbackServer& s) { Queue(s, HttpResponse("HTTP/1.1 302 Found", {}, "")); },
     DownloadResult::Failed, ""},
    {"RedirectToMissingFile",
     [](LoopbackServer& s) { Queue(s, RedirectResponse(302, "/missing")); }, DownloadResult::Failed,
     ""},
    {"RedirectThenTruncated",
     [](LoopbackServer& s) {
         Queue(s, RedirectResponse(302, "/x"));
         // The failure comes after a redirect that worked, so the length check must also apply to
         // the later answer.
         s.QueueScript(Script().SendTruncated(OkResponse(kBig), 1000));
     },
     DownloadResult::Failed, ""},
    {"ContentLocationIsNoLocation",
     [](LoopbackServer& s) {
         // A search for "Location:" anywhere in the header would find it inside this name; the
         // whole field name has to match.
         Queue(s, HttpResponse("HTTP/1.1 302 Found", {"Content-Location: /x"}, ""));
     },
     DownloadResult::Failed, ""},
    {"TruncatedBody",
     [](LoopbackServer& s) { s.QueueScript(Script().SendTruncated(OkResponse(kBig), 1000)); },
     DownloadResult::Failed, ""},
    {"TruncatedAfterMostOfTheBody",
     [](LoopbackServer& s) {
         s.QueueScript(Script().SendTruncated(OkResponse(kBig), kBig.size() - 1));
     },
     DownloadResult::Failed, ""},
    {"ResetMidBody",
     [](LoopbackServer& s) {
         const std::string r = OkResponse(kBig);
         // The pause lets the client read the first bytes before the reset, which can discard data
         // that is still waiting.
         s.QueueScript(Script().Send(r.substr(0, 200000)).Pause(100).Reset());
     },
     DownloadResult::Failed, ""},
    {"ResetBeforeAnswer", [](LoopbackServer& s) { s.QueueScript(Script().Reset()); },
     DownloadResult::Failed, ""},
    {"CloseBeforeAnswer", [](LoopbackServer& s) { s.QueueScript(Script().Close()); },
     DownloadResult::Failed, ""},
    {"CloseMidHeader",
     [](LoopbackServer& s) {
         // The connection ends inside a field name, before any blank line, so there is no complete
         // header to act on.
         s.QueueScript(Script().Send("HTTP/1.1 200 OK\r\nContent-Le").Close());
     },
     DownloadResult::Failed, ""},
    {"HeaderOver1024Bytes",
     [](LoopbackServer& s) { Queue(s, HeaderOfSize(kHeaderCapacity + 1, 5) + "hello"); },
     DownloadResult::Failed, ""},
    {"HeaderOf4000Bytes", [](LoopbackServer& s) { Queue(s, HeaderOfSize(4000, 5) + "hello"); },
     DownloadResult::Failed, ""},
    {"LengthMissing",
     [](LoopbackServer& s) {
         // HTTP lets the close of the connection mark the end of a body, but here a body without a
         // stated length is refused.
         s.QueueScript(Script().Send("HTTP/1.1 200 OK\r\n\r\nhello").Close());
     },
     DownloadResult::Failed, ""},
    {"LengthNegative", [](LoopbackServer& s) { Queue(s, Response200("-5", "hello")); },
     DownloadResult::Failed, ""},
    {"LengthJunk", [](LoopbackServer& s) { Queue(s, Response200("abc", "hello")); },
     DownloadResult::Failed, ""},
    {"LengthDigitsThenJunk", [](LoopbackServer& s) { Queue(s, Response200("5x", "hello")); },
     DownloadResult::Failed, ""},
    {"LengthOverflow", [](LoopbackServer& s) { Queue(s, Response200("4294967301", "hello")); },
     DownloadResult::Failed, ""},
    {"LengthTwoDiffering",
     [](LoopbackServer& s) {
         // The body fits the larger of the two lengths, and the download still fails because they
         // disagree.
         Queue(s, HttpResponse("HTTP/1.1 200 OK", {"Content-Length: 5", "Content-Length: 6"},
                               "hello!"));
     },
     DownloadResult::Failed, ""},
    {"LengthTwoEqual",
     [](LoopbackServer& s) {
         // A repeated length with the same value is accepted.
         Queue(s, HttpResponse("HTTP/1.1 200 OK", {"Content-Length: 5", "Content-Length: 5"},
                               "hello"));
     },
     DownloadResult::Ok, "hello"},
    {"Chunked",
     [](LoopbackServer& s) {
         // Chunks are not decoded: the answer is refused, and the chunk sizes do not end up in the
         // target.
         Queue(s, HttpResponse("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"},
                               "5\r\nhello\r\n0\r\n\r\n"));
     },
     DownloadResult::Failed, ""},
    {"ChunkedWithLength",
     [](LoopbackServer& s) {
         // A correct length does not help once a transfer encoding is present.
         Queue(s, HttpResponse("HTTP/1.1 200 OK",
                               {"Content-Length: 5", "Transfer-Encoding: chunked"}, "hello"));
     },
     DownloadResult::Failed, ""},
    {"StatusReasonNeverMatters",
     [](LoopbackServer& s) {
         // The 200 stands in the reason text, so the status must be read from its place in the
         // line and not searched for.
         Queue(s, HttpResponse("HTTP/1.1 500 Error 200", {"Content-Length: 5"}, "hello"));
     },
     DownloadResult::Failed, ""},
    {"NotModified",
     [](LoopbackServer& s) { Queue(s, HttpResponse("HTTP/1.1 304 Not Modified", {}, "")); },
     DownloadResult::Failed, ""},
    {"NotFound", [](LoopbackServer& s) { (void)s; }, DownloadResult::Failed, ""},
    {"NoContent",
     [](LoopbackServer& s) { Queue(s, HttpResponse("HTTP/1.1 204 No Content", {}, "")); },
     DownloadResult::Failed, ""},
    {"ShortStatusLine",
     [](LoopbackServer& s) {
         // Two digits are too few for a status code, even though the length and the body are in
         // order.
         Queue(s, HttpResponse("HTTP/1.1 20", {"Content-Length: 5"}, "hello"));
     },
     DownloadResult::Failed, ""},
    {"GarbageStatus",
     [](LoopbackServer& s) { Queue(s, HttpResponse("garbage", {"Content-Length: 5"}, "hello")); },
     DownloadResult::Failed, ""},
    {"NulInHeader",
     [](LoopbackServer& s) { Queue(s, "HTTP/1.1 200 OK\r\nContent-Length: 5\0\r\n\r\nhello"s); },
     DownloadResult::Failed, ""},
    {"DigestRight", [](LoopbackServer& s) { Queue(s, OkResponse(kHello)); }, DownloadResult::Ok,
     kHello, kHelloMd5},
    {"DigestRightLowerCase", [](LoopbackServer& s) { Queue(s, OkResponse(kHello)); },
     DownloadResult::Ok, kHello, "5eb63bbbe01eeed093cb22bb8f5acdc3"},
    {"DigestWrong", [](LoopbackServer& s) { Queue(s, OkResponse(kHello)); }, DownloadResult::Failed,
     "", "5EB63BBBE01EEED093CB22BB8F5ACDC4"},
    {"DigestOfEmptyBody", [](LoopbackServer& s) { Queue(s, OkResponse("")); }, DownloadResult::Ok,
     "", "d41d8cd98f00b204e9800998ecf8427e"},
    {"DigestOfBigBody", [](LoopbackServer& s) { Queue(s, OkResponse(kBig)); },
     DownloadResult::Failed, "", "00000000000000000000000000000000"},
    {"DigestNot32HexIgnored", [](LoopbackServer& s) { Queue(s, OkResponse(kHello)); },
     DownloadResult::Ok, kHello, "not a digest"},
    {"Digest31DigitsIgnored", [](LoopbackServer& s) { Queue(s, OkResponse(kHello)); },
     DownloadResult::Ok, kHello, "5EB63BBBE01EEED093CB22BB8F5ACDC"},
    {"DigestEmptyIgnored", [](LoopbackServer& s) { Queue(s, OkResponse(kHello)); },
     DownloadResult::Ok, kHello, ""},
};

// Joins the fixture with a table row as its parameter, so the single tests can use the same
// fixture without one.
class DownloadRowTest : public DownloadTest, public testing::WithParamInterface<Row> {};

TEST_P(DownloadRowTest, Downloads) {
    const Row& r = GetParam();
    r.serve(server_);
    // Stops here on a wrong result, since the result decides which state of the target to check.
    ASSERT_EQ(r.result, Download(server_.Url("/file"), r.md5));
    if (r.result == DownloadResult::Ok)
        ExpectPlaced(r.body);
    else
        ExpectUntouched();
}

INSTANTIATE_TEST_SUITE_P(Rows, DownloadRowTest, testing::ValuesIn(kRows), RowName);

// ---- what goes over the wire ------------------------------------------------------------

TEST_F(DownloadTest, RequestBytesAndRedirectTargets) {
    Queue(server_, RedirectResponse(302, "/other/file"));
    // Resolved against the path of the latest request and not the first one: from /other/file this
    // gives /other/rel/x?q=1.
    Queue(server_, RedirectResponse(302, "rel/x?q=1"));
    // The query plays no part in the folder: from /other/rel/x?q=1 the two dots lead up to
    // /other/up.
    Queue(server_, RedirectResponse(302, "../up"));
    // Two leading slashes keep the scheme and replace the host, so the port has to be given again.
    Queue(server_, RedirectResponse(302, "//127.0.0.1:" + std::to_string(server_.Port()) + "/abs"));
    Queue(server_, OkResponse(kHello));
    ASSERT_EQ(DownloadResult::Ok, Download(server_.Url("/dir/file")));
    const std::vector<std::string> expected = {Request("/dir/file"), Request("/other/file"),
                                               Request("/other/rel/x?q=1"), Request("/other/up"),
                                               Request("/abs")};
    // Comparing the whole list also checks the order of the requests and that there are no extra
    // ones.
    EXPECT_EQ(expected, server_.Requests());
    ExpectPlaced(kHello);
}

TEST_F(DownloadTest, SimpleModeServesPathsAnd404) {
    server_.ServeFile("/list/KVR.S", "list bytes");
    ASSERT_EQ(DownloadResult::Ok, Download(server_.Url("/list/KVR.S")));
    ExpectPlaced("list bytes");
    // The first download replaced the old bytes; they are put back so that the failure after it
    // can be checked.
    WriteWholeFile(target_, kOldBytes);
    EXPECT_EQ(DownloadResult::Failed, Download(server_.Url("/list/other")));
    ExpectUntouched();
}

// ---- connection faults that are not in the table -----------------------------------------

TEST_F(DownloadTest, RefusedConnection) {
    loopback::DeadPort dead;
    // Without a port the test would prove nothing, so it stops here.
    ASSERT_NE(0, dead.Port());
    EXPECT_EQ(DownloadResult::Failed,
              Download("http://127.0.0.1:" + std::to_string(dead.Port()) + "/file"));
    ExpectUntouched();
}

TEST_F(DownloadTest, UrlWithoutHost) {
    // Neither text has a scheme and a host to connect to, so both must fail and leave the target
    // alone.
    EXPECT_EQ(DownloadResult::Failed, Download("h:80/file"));
    ExpectUntouched();
    EXPECT_EQ(DownloadResult::Failed, Download("not a url"));
    ExpectUntouched();
}

TEST_F(DownloadTest, NullArguments) {
    // A null URL and a null target are each reported as an ordinary failure; the null digest in
    // both calls is allowed.
    EXPECT_EQ(DownloadResult::Failed, DownloadFile(nullptr, target_.c_str(), nullptr, *progress_));
    EXPECT_EQ(DownloadResult::Failed,
              DownloadFile(server_.Url("/file").c_str(), nullptr, nullptr, *progress_));
    ExpectUntouched();
}

TEST_F(DownloadTest, TargetPathTooLongForTheTemporaryPath) {
    Queue(server_, OkResponse(kHello));
    // The path is 1020 characters long. The four of ".tmp" bring the temporary path to 1024,
    // before its terminating zero is counted.
    const std::string longTarget = dir_ + "\\" + std::string(1020 - dir_.size() - 1, 'n');
    ASSERT_EQ(1020u, longTarget.size());
    EXPECT_EQ(DownloadResult::Failed,
              DownloadFile(server_.Url("/file").c_str(), longTarget.c_str(), nullptr, *progress_));
    // The path is refused before the client connects, so the queued answer is not used.
    EXPECT_EQ(0u, server_.ConnectionCount());
    ExpectUntouched();
}

TEST_F(DownloadTest, TemporaryFileCannotBeCreated) {
    // Local to this test, so TearDown has to point progress_ away from it.
    ProgressWindowDouble window;
    progress_ = &window;
    Queue(server_, OkResponse(kHello));
    const std::string missing = dir_ + "\\no such dir\\target.bin";
    EXPECT_EQ(DownloadResult::Failed,
              DownloadFile(server_.Url("/file").c_str(), missing.c_str(), nullptr, *progress_));
    // The temporary file is created before the connection is made and before the window is
    // touched, so a missing folder shows in neither the server's count nor the window's records.
    EXPECT_EQ(0u, server_.ConnectionCount());
    EXPECT_EQ(0, window.CancelQueries());
    EXPECT_TRUE(window.Positions().empty());
    EXPECT_TRUE(window.Ranges().empty());
}

// ---- bounded waits, against the test bounds (about a second each) --------------------
// Each bound in pairs: a peer past it fails and leaves the target alone, no earlier than
// the bound; a peer well inside it succeeds. Upper limits on the time are left to ctest's
// time-out, since a loaded machine may take longer for anything.

enum class Bound { Header, Read, SpeedFloor, None };

struct SlowRow {
    const char* name;
    // A function rather than a finished script, so the script is built when the row runs.
    std::function<Script()> script;
    Bound fires;           // None: the download goes through
    std::string body = {}; // what it places then
};

// Gives the time before which the named limit must not fire. None gives 0, but the test returns
// before it asks for that.
unsigned long BoundMs(Bound b) {
    switch (b) {
    case Bound::Header:
        return TestLimits().headerMs;
    case Bound::Read:
        return TestLimits().receiveMs;
    case Bound::SpeedFloor:
        return TestLimits().lowSpeedWindowMs;
    case Bound::None:
        break;
    }
    return 0;
}

std::string SlowRowName(const testing::TestParamInfo<SlowRow>& info) {
    return info.param.name;
}

// A third of the limit leaves room for a loaded machine to be late without failing the row.
constexpr unsigned kWellInsideMs = kTestBoundMs / 3;
// 3072 bytes: in steps of 512 every 200 ms they take six steps, about 1.2 seconds.
const std::string kSlowBody(3 * 1024, 'd');

// In the trickled rows the header is 300 bytes long. One byte every 10 ms takes about three
// seconds, past the limit; 30 bytes every 10 ms take a tenth of a second. Since no single wait is
// long in the slow case, the limit must cover the header as a whole and not each read.
const SlowRow kSlowRows[] = {
    {"StalledHeader", [] { return Script().Stall(); }, Bound::Header},
    {"HeaderWellInsideTheBound",
     [] { return Script().Pause(kWellInsideMs).Send(OkResponse(kHello)); }, Bound::None, kHello},
    // Every byte comes quickly, the whole header too slowly.
    {"HeaderTrickledPastTheBound",
     [] { return Script().Drip(HeaderOfSize(300, 5) + "hello", 1, 10); }, Bound::Header},
    {"HeaderTrickledInsideTheBound",
     [] { return Script().Drip(HeaderOfSize(300, 5) + "hello", 30, 10); }, Bound::None, "hello"},
    {"StalledBody", [] { return Script().Send(Response200("100", "partial")).Stall(); },
     Bound::Read},
    {"BodyPausesWellInsideTheBound",
     [] {
         // "partial" has 7 letters, so 93 more bytes complete the announced 100.
         return Script()
             .Send(Response200("100", "partial"))
             .Pause(kWellInsideMs)
             .Send(std::string(93, 'p'));
     },
     Bound::None, "partial" + std::string(93, 'p')},
    // Ten bytes a second against a floor of a kilobyte a second; no read waits long.
    {"BodyDrippedBelowTheSpeedFloor",
     [] {
         // The header goes out in one piece, so its own limit is met and only the speed of the
         // body is tested.
         const std::string r = Response200(std::to_string(kSlowBody.size()), kSlowBody);
         return Script().Send(HeadOf(r)).Drip(kSlowBody, 1, 100);
     },
     Bound::SpeedFloor},
    // 2.5 kilobytes a second, over more than one window of the floor.
    {"BodyDrippedAboveTheSpeedFloor",
     [] {
         const std::string r = Response200(std::to_string(kSlowBody.size()), kSlowBody);
         return Script().Send(HeadOf(r)).Drip(kSlowBody, 512, 200);
     },
     Bound::None, kSlowBody},
};

class BoundedWaitTest : public DownloadTest, public testing::WithParamInterface<SlowRow> {};

TEST_P(BoundedWaitTest, FiresAtItsBoundAndNotBefore) {
    const SlowRow& row = GetParam();
    // Queued before the clock is read, so setting up the server does not count as waiting time.
    server_.QueueScript(row.script());
    const DWORD start = GetTickCount();
    const DownloadResult result = DownloadFile(server_.Url("/file").c_str(), target_.c_str(),
                                               nullptr, *progress_, TestLimits());
    // The unsigned difference stays right even if the tick count wraps to zero between the two
    // readings.
    const DWORD elapsed = GetTickCount() - start;
    if (row.fires == Bound::None) {
        EXPECT_EQ(DownloadResult::Ok, result);
        ExpectPlaced(row.body);
        return;
    }
    EXPECT_EQ(DownloadResult::Failed, result);
    ExpectUntouched();
    // Not early: a tenth of margin for the timer's grain.
    EXPECT_GE(elapsed, BoundMs(row.fires) * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(Rows, BoundedWaitTest, testing::ValuesIn(kSlowRows), SlowRowName);

// A connect that is never answered ends at the connect bound; the loopback server answers
// the same request inside it.
TEST_F(DownloadTest, UnansweredConnectFiresAtItsBoundAndNotBefore) {
    // A different case from a refused port, which fails at once: here only the limit can end the
    // wait.
    loopback::UnansweredPort stuck;
    ASSERT_NE(0, stuck.Port());
    const DWORD start = GetTickCount();
    EXPECT_EQ(DownloadResult::Failed,
              DownloadFile(("http://127.0.0.1:" + std::to_string(stuck.Port()) + "/file").c_str(),
                           target_.c_str(), nullptr, *progress_, TestLimits()));
    // Read straight after the call, with the same tenth of margin as in the table.
    EXPECT_GE(GetTickCount() - start, TestLimits().connectMs * 9 / 10);
    ExpectUntouched();

    Queue(server_, OkResponse(kHello));
    EXPECT_EQ(DownloadResult::Ok, DownloadFile(server_.Url("/file").c_str(), target_.c_str(),
                                               nullptr, *progress_, TestLimits()));
    ExpectPlaced(kHello);
}

// ---- placement -------------------------------------------------------------------------

TEST_F(DownloadTest, TargetHeldOpenWithoutSharingKeepsItsBytes) {
    Queue(server_, OkResponse(kHello));
    // A share mode of 0 keeps others from opening, replacing or deleting the file while the handle
    // is open, so the download can fetch the body but not put it in place.
    ScopedHandle held(CreateFileA(target_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    const DownloadResult result = Download(server_.Url("/file"));
    // Closed before the check, because ReadAll could not open the target while it is held.
    held.reset();
    EXPECT_EQ(DownloadResult::Failed, result);
    ExpectUntouched();
}

TEST_F(DownloadTest, NewTargetIsCreated) {
    // With no old file there is nothing to replace, and the body must still be moved into place.
    DeleteFileA(target_.c_str());
    Queue(server_, OkResponse(kHello));
    ASSERT_EQ(DownloadResult::Ok, Download(server_.Url("/file")));
    ExpectPlaced(kHello);
}

TEST_F(DownloadTest, StaleTemporaryFileIsReplaced) {
    // Longer than the body, so if the file were reused without being cut, the rest of these bytes
    // would show up in the target.
    WriteWholeFile(temp_, "stale bytes from an earlier run, longer than the body");
    Queue(server_, OkResponse(kHello));
    ASSERT_EQ(DownloadResult::Ok, Download(server_.Url("/file")));
    ExpectPlaced(kHello);
}

// Windows refuses to replace a read-only file (error 5); Wine replaces it.
TEST_F(DownloadTest, ReadOnlyTarget) {
    ASSERT_TRUE(SetFileAttributesA(target_.c_str(), FILE_ATTRIBUTE_READONLY));
    Queue(server_, OkResponse(kHello));
    const DownloadResult result = Download(server_.Url("/file"));
    if (UnderWine()) {
        EXPECT_EQ(DownloadResult::Ok, result);
        ExpectPlaced(kHello);
    } else {
        EXPECT_EQ(DownloadResult::Failed, result);
        ExpectUntouched();
    }
}

// ---- the progress window ---------------------------------------------------------------

class DownloadWindowTest : public DownloadTest {
  protected:
    void SetUp() override {
        // Must come first, because the base sets progress_ to the object without a window.
        DownloadTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
        // window.
        ASSERT_NE(nullptr, window_.Handle());
        progress_ = &window_;
    }
    ProgressWindowDouble window_;
};

// The body in three parts with pauses, so that the bar moves while it arrives.
void ServeInParts(LoopbackServer& s, const std::string& body) {
    const std::string r = OkResponse(body);
    const size_t head = HeadOf(r).size();
    // The last part takes whatever the division leaves: for kBig a third is 1048581 bytes and the
    // last part is 2 bytes longer.
    const size_t third = body.size() / 3;
    s.QueueScript(Script()
                      .Send(r.substr(0, head + third))
                      .Pause(250)
                      .Send(r.substr(head + third, third))
                      .Pause(250)
                      .Send(r.substr(head + 2 * third)));
}

TEST_F(DownloadWindowTest, BarScaledFromEmptyToFull) {
    ServeInParts(server_, kBig);
    ASSERT_FALSE(window_.Visible());
    ASSERT_EQ(DownloadResult::Ok, Download(server_.Url("/file")));
    ExpectPlaced(kBig);
    const std::vector<std::pair<int, int>> range = {{0, 1000}};
    // The scale is set just once for a single answer, and it is 0 to 1000 whatever the size of the
    // body.
    EXPECT_EQ(range, window_.Ranges());
    const std::vector<int> pos = window_.Positions();
    // At least the reset to 0, one position on the way and the final 1000.
    ASSERT_GE(pos.size(), 3u) << "no position while the body arrived";
    EXPECT_EQ(0, pos.front());
    EXPECT_EQ(1000, pos.back());
    // Equal neighbours are allowed, since a small piece may not move the bar by a whole step.
    for (size_t i = 1; i < pos.size(); ++i)
        EXPECT_LE(pos[i - 1], pos[i]) << "bar went back at " << i;
    bool between = false;
    for (int p : pos)
        between = between || (p > 0 && p < 1000);
    EXPECT_TRUE(between) << "the bar jumped from empty to full";
    EXPECT_EQ(1000, window_.BarPosition());
    EXPECT_TRUE(window_.Visible());
    EXPECT_EQ(1, window_.ShowCount());
    // One query before the body and then at most one per 100 ms: a handful, not one per piece.
    EXPECT_GE(window_.CancelQueries(), 2);
}

TEST_F(DownloadWindowTest, EmptyBodyFillsTheBar) {
    Queue(server_, Response200("0", ""));
    ASSERT_EQ(DownloadResult::Ok, Download(server_.Url("/file")));
    ExpectPlaced("");
    // With a length of 0 there is no share to work out: the bar goes from the reset straight to
    // full.
    EXPECT_EQ((std::vector<int>{0, 1000}), window_.Positions());
    // Cancelling is asked about only when there is a body to receive.
    EXPECT_EQ(0, window_.CancelQueries());
}

TEST_F(DownloadWindowTest, FailedStatusStillResetsAndShows) {
    Queue(server_, HttpResponse("HTTP/1.1 404 Not Found", {"Content-Length: 0"}, ""));
    EXPECT_EQ(DownloadResult::Failed, Download(server_.Url("/file")));
    ExpectUntouched();
    // The bar is reset and the window shown even though the status then ends the download, so the
    // bar stays at 0.
    EXPECT_EQ((std::vector<int>{0}), window_.Positions());
    EXPECT_TRUE(window_.Visible());
    EXPECT_EQ(0, window_.CancelQueries());
}

TEST_F(DownloadWindowTest, EachRedirectRestartsTheBar) {
    Queue(server_, RedirectResponse(302, "/a"));
    Queue(server_, RedirectResponse(302, "/b"));
    Queue(server_, OkResponse(kHello));
    ASSERT_EQ(DownloadResult::Ok, Download(server_.Url("/file")));
    ExpectPlaced(kHello);
    EXPECT_EQ(3u, window_.Ranges().size());
    // One 0 for each of the three answers, then 1000 when the body is complete.
    EXPECT_EQ((std::vector<int>{0, 0, 0, 1000}), window_.Positions());
    EXPECT_EQ(1, window_.ShowCount()); // shown once: it stays visible
}

TEST_F(DownloadWindowTest, CancelBeforeTheBody) {
    // Set before the download starts, so the very first query is answered with yes.
    window_.SetCancel(true);
    Queue(server_, OkResponse(kBig));
    EXPECT_EQ(DownloadResult::Cancelled, Download(server_.Url("/file")));
    ExpectUntouched();
    // One query is enough: after a yes the download stops without asking again.
    EXPECT_EQ(1, window_.CancelQueries());
    EXPECT_EQ((std::vector<int>{0}), window_.Positions()) << "body progress after a cancel";
}

TEST_F(DownloadWindowTest, CancelBeforeABodyThatCameWithTheHeader) {
    window_.SetCancel(true);
    // Small enough to go out with its header in one send, so the body may already be in memory
    // when the query is made, and must still be dropped.
    Queue(server_, OkResponse(kHello));
    EXPECT_EQ(DownloadResult::Cancelled, Download(server_.Url("/file")));
    ExpectUntouched();
}

TEST_F(DownloadWindowTest, CancelDuringTheBody) {
    // Ties the cancel to the temporary file's size instead of a fixed time, so that it comes when
    // part of the body has really been written.
    window_.CancelWhenFileReaches(temp_, 1);
    // The first piece reaches the file on the writer thread while the rest comes slowly:
    // many queries after it, however long the writer takes on a busy machine.
    const std::string r = OkResponse(kBig);
    const size_t first = HeadOf(r).size() + kBig.size() / 3;
    // About two megabytes remain, sent in 33 pieces 50 ms apart. That is some 1.6 seconds, time
    // for many queries at one per 100 ms.
    server_.QueueScript(Script().Send(r.substr(0, first)).Drip(r.substr(first), 64 * 1024, 50));
    EXPECT_EQ(DownloadResult::Cancelled, Download(server_.Url("/file")));
    ExpectUntouched();
    EXPECT_GE(window_.CancelQueries(), 2);
    EXPECT_EQ(1, window_.CancelAnswers());
}

TEST_F(DownloadWindowTest, CancelAnswerUsesTheLowByteOnly) {
    // The low byte of 0x100 is 0, which means go on, although the whole value is not zero.
    window_.SetAnswer(0x100);
    Queue(server_, OkResponse(kHello));
    ASSERT_EQ(DownloadResult::Ok, Download(server_.Url("/file")));
    ExpectPlaced(kHello);
    EXPECT_EQ(1, window_.CancelQueries());

    // Here the low byte is 1, so the same window now cancels.
    window_.SetAnswer(0x101);
    Queue(server_, OkResponse(kHello));
    EXPECT_EQ(DownloadResult::Cancelled, Download(server_.Url("/file")));
    // The target holds the first download's body by now, so it is compared with that and not with
    // the old bytes.
    EXPECT_EQ(kHello, ReadAll(target_));
    EXPECT_FALSE(FileExists(temp_));
}

TEST_F(DownloadWindowTest, CancelAfterARedirect) {
    window_.CancelAfterQueries(0);
    Queue(server_, RedirectResponse(302, "/a"));
    Queue(server_, OkResponse(kHello));
    EXPECT_EQ(DownloadResult::Cancelled, Download(server_.Url("/file")));
    ExpectUntouched();
    // The redirect is followed before the cancel takes effect, so the server sees a second
    // connection.
    EXPECT_EQ(2u, server_.ConnectionCount());
}

TEST_F(DownloadWindowTest, HiddenWindowIsShownOnce) {
    Queue(server_, OkResponse(kHello));
    ASSERT_EQ(DownloadResult::Ok, Download(server_.Url("/file")));
    // The window is still visible from the first download, so the second must not show it again.
    Queue(server_, OkResponse(kHello));
    ASSERT_EQ(DownloadResult::Ok, Download(server_.Url("/file")));
    EXPECT_EQ(1, window_.ShowCount());
}

} // namespace
