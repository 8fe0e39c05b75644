#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "http/HttpText.h"

namespace {

using namespace std::string_literals;

template <typename Row> std::string RowName(const testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

// ---- request text ----------------------------------------------------------------------

constexpr char kFixedTail[] = "Accept:*/*\r\n"
                              "User-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
                              "Connection:Keep-Alive\r\n"
                              "\r\n";
constexpr size_t kFixedBytes = 119; // every piece of the request but path and host

struct RequestRow {
    const char* name;
    std::string path;
    std::string host;
    bool ok;
    std::string expected; // empty: the fixed frame around path and host
};

const RequestRow kRequestRows[] = {
    {"RootOfHost", "/", "h", true, "GET / HTTP/1.1\r\nHost:h\r\n"s + kFixedTail},
    {"QueryAndFragmentKept", "/a/b?x=1#top", "127.0.0.1", true,
     "GET /a/b?x=1#top HTTP/1.1\r\nHost:127.0.0.1\r\n"s + kFixedTail},
    // A blank would end the request target: it goes as %20, the rest as it stands.
    {"BlankInQueryEncoded", "/a?x y", "h", true,
     "GET /a?x%20y HTTP/1.1\r\nHost:h\r\n"s + kFixedTail},
    {"RequestLineInQueryStaysInTheTarget", "/a?b HTTP/1.0 x", "h", true,
     "GET /a?b%20HTTP/1.0%20x HTTP/1.1\r\nHost:h\r\n"s + kFixedTail},
    {"BlanksInPathEncoded", "/my file .dat", "h", true,
     "GET /my%20file%20.dat HTTP/1.1\r\nHost:h\r\n"s + kFixedTail},
    {"EscapesKeptAsTheyAre", "/100%25 %", "h", true,
     "GET /100%25%20% HTTP/1.1\r\nHost:h\r\n"s + kFixedTail},
    // The encoded path must fit: 901 bytes fit as they stand, not with a blank among them.
    {"EncodedBlankFits", "/" + std::string(897, 'p') + " ", "hh", true, ""},
    {"EncodedBlankTooLong", "/" + std::string(899, 'p') + " ", "hh", false, ""},
    {"LongestThatFits", "/" + std::string(901, 'p'), "hh", true, ""},
    {"OneByteTooMany", "/" + std::string(902, 'p'), "hhh", false, ""},
    {"HugePath", "/" + std::string(5000, 'p'), "h", false, ""},
    {"CrLfInPathRefused", "/a\r\nX-Injected: 1", "h", false, ""},
    {"TabInPathRefused", "/a\tb", "h", false, ""},
    {"DelInHostRefused", "/", "h\x7f", false, ""},
    {"BlankInHostRefused", "/", "h x", false, ""},
    {"EmptyPathRefused", "", "h", false, ""},
    {"EmptyHostStillComposed", "/", "", true, "GET / HTTP/1.1\r\nHost:\r\n"s + kFixedTail},
};

class ComposeRequestTest : public testing::TestWithParam<RequestRow> {};

TEST_P(ComposeRequestTest, ExactBytes) {
    const RequestRow& r = GetParam();
    char out[kRequestCapacity];
    std::memset(out, 'X', sizeof(out));
    size_t length = 77;
    ASSERT_EQ(r.ok, ComposeRequest(r.path.c_str(), r.host.c_str(), out, sizeof(out), &length));
    if (!r.ok) {
        EXPECT_EQ('\0', out[0]);
        EXPECT_EQ(0u, length);
        return;
    }
    std::string target = r.path;
    for (size_t at = target.find(' '); at != std::string::npos; at = target.find(' ', at))
        target.replace(at, 1, "%20");
    const std::string expected =
        !r.expected.empty() ? r.expected
                            : "GET " + target + " HTTP/1.1\r\nHost:" + r.host + "\r\n" + kFixedTail;
    EXPECT_EQ(expected, std::string(out, length));
    EXPECT_EQ(expected.size(), std::strlen(out));
    EXPECT_EQ(kFixedBytes + target.size() + r.host.size(), length);
}

INSTANTIATE_TEST_SUITE_P(Rows, ComposeRequestTest, testing::ValuesIn(kRequestRows),
                         RowName<RequestRow>);

TEST(ComposeRequest, NullArgumentsAndTinyBufferAreRefused) {
    char out[8] = "xxxxxxx";
    size_t length = 5;
    EXPECT_FALSE(ComposeRequest(nullptr, "h", out, sizeof(out), &length));
    EXPECT_FALSE(ComposeRequest("/", nullptr, out, sizeof(out), &length));
    EXPECT_FALSE(ComposeRequest("/", "h", out, sizeof(out), &length)); // 8 bytes cannot hold it
    EXPECT_EQ('\0', out[0]);
    EXPECT_EQ(0u, length);
    EXPECT_FALSE(ComposeRequest("/", "h", nullptr, 0, &length));
}

// ---- header end -------------------------------------------------------------------------

struct HeaderEndRow {
    const char* name;
    std::string data;
    size_t end;
};

const HeaderEndRow kHeaderEndRows[] = {
    {"Minimal", "HTTP/1.1 200 OK\r\n\r\n", 19},
    {"BodyFollows", "HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody", 25},
    {"NoBlankLine", "HTTP/1.1 200 OK\r\nA: b\r\n", 0},
    {"BareLineFeedsDoNotCount", "HTTP/1.1 200 OK\n\n", 0},
    {"CrCrLfLf", "HTTP/1.1 200 OK\r\r\n\n", 0},
    {"NulBeforeBlankLine", "HTTP/1.1 200 OK\0X\r\n\r\n"s, 21},
    {"Empty", "", 0},
    {"FirstBlankLineWins", "H\r\n\r\n\r\n\r\n", 5},
};

class HeaderEndTest : public testing::TestWithParam<HeaderEndRow> {};

TEST_P(HeaderEndTest, Finds) {
    EXPECT_EQ(GetParam().end, FindHeaderEnd(GetParam().data));
}

INSTANTIATE_TEST_SUITE_P(Rows, HeaderEndTest, testing::ValuesIn(kHeaderEndRows),
                         RowName<HeaderEndRow>);

// ---- header scanner, fed whole and one byte at a time ----------------------------------

using ScanState = HeaderScanner::State;

// A 200 header of exactly `size` bytes, its blank line last.
std::string HeaderOfSize(size_t size) {
    const std::string head = "HTTP/1.1 200 OK\r\nX-Pad: ";
    return head + std::string(size - head.size() - 4, 'p') + "\r\n\r\n";
}

struct ScannerRow {
    const char* name;
    std::string input;
    ScanState state;
    size_t headerLength;
    std::string body; // the body's first bytes, held with the header
};

const ScannerRow kScannerRows[] = {
    {"StatusAndBlankLine", "HTTP/1.1 200 OK\r\n\r\n", ScanState::Complete, 19, ""},
    {"BodyBytesKept", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", ScanState::Complete, 38,
     "abc"},
    {"NoBlankLineYet", "HTTP/1.1 200 OK\r\nA: b\r\n", ScanState::NeedMore, 23, ""},
    {"BareLineFeedsAreNoBlankLine", "HTTP/1.1 200 OK\n\n", ScanState::NeedMore, 17, ""},
    {"NulInsideAField", "HTTP/1.1 200 OK\r\nX: a\0b\r\n\r\nbody"s, ScanState::Complete, 27, "body"},
    {"FirstBlankLineEndsIt", "H\r\n\r\n\r\n\r\n", ScanState::Complete, 5, "\r\n\r\n"},
    {"EndsExactlyAtCapacity", HeaderOfSize(kHeaderCapacity), ScanState::Complete, kHeaderCapacity,
     ""},
    {"FullWithoutBlankLine", std::string(kHeaderCapacity, 'h'), ScanState::Full, kHeaderCapacity,
     ""},
    {"BlankLineCutByCapacity", std::string(kHeaderCapacity - 2, 'h') + "\r\n\r\nbody",
     ScanState::Full, kHeaderCapacity, ""},
    {"OverlongInputDropped", std::string(3 * kHeaderCapacity, 'h'), ScanState::Full,
     kHeaderCapacity, ""},
    {"BlankLineAfterCapacityIsNone", std::string(2 * kHeaderCapacity, 'h') + "\r\n\r\nbody",
     ScanState::Full, kHeaderCapacity, ""},
    {"BodyPastHeaderCapacityKept", "HTTP/1.1 200 OK\r\n\r\n" + std::string(3000, 'b'),
     ScanState::Complete, 19, std::string(3000, 'b')},
    {"BodyCutAtReceiveCapacity",
     "HTTP/1.1 200 OK\r\n\r\n" + std::string(kHeaderReceiveCapacity, 'b'), ScanState::Complete, 19,
     std::string(kHeaderReceiveCapacity - 19, 'b')},
    {"Empty", "", ScanState::NeedMore, 0, ""},
};

void ExpectScanned(const HeaderScanner& s, const ScannerRow& row, const char* how) {
    EXPECT_EQ(row.state, s.Current()) << how;
    EXPECT_EQ(row.headerLength, s.Header().size()) << how;
    EXPECT_EQ(row.body, std::string(s.BodyPrefix())) << how;
    EXPECT_LE(s.Received(), kHeaderReceiveCapacity) << how;
}

class HeaderScannerTest : public testing::TestWithParam<ScannerRow> {};

TEST_P(HeaderScannerTest, SameWholeOrByteByByte) {
    const ScannerRow& row = GetParam();
    HeaderScanner whole;
    whole.Feed(row.input);
    ExpectScanned(whole, row, "whole");

    HeaderScanner bytes;
    for (char c : row.input) {
        if (bytes.Current() != ScanState::NeedMore)
            break; // a reader stops receiving here
        bytes.Feed(std::string_view(&c, 1));
    }
    ScannerRow byteByByte = row;
    byteByByte.body = ""; // nothing is read past the blank line
    ExpectScanned(bytes, byteByByte, "byte by byte");
    EXPECT_EQ(row.input.substr(0, row.headerLength), std::string(bytes.Header()));

    // Straight into its buffer, as a socket receive writes.
    HeaderScanner direct;
    const size_t n = std::min(row.input.size(), direct.SpaceLeft());
    std::memcpy(direct.Space(), row.input.data(), n);
    direct.Advance(n);
    ExpectScanned(direct, row, "direct");
}

INSTANTIATE_TEST_SUITE_P(Rows, HeaderScannerTest, testing::ValuesIn(kScannerRows),
                         RowName<ScannerRow>);

// ---- field lookup -----------------------------------------------------------------------

struct FieldRow {
    const char* name;
    std::string header;
    const char* key;
    size_t capacity;
    FieldResult result;
    std::string value;
};

const std::string kLong255(255, 'v');
const std::string kLong511(511, 'v');

const FieldRow kFieldRows[] = {
    {"NoBlankAfterColon", "HTTP/1.1 200 OK\r\nContent-Length:1234\r\n\r\n", "Content-Length", 32,
     FieldResult::Found, "1234"},
    {"LowerCaseName", "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\n", "Content-Length", 32,
     FieldResult::Found, "5"},
    {"MixedCaseKey", "HTTP/1.1 200 OK\r\nLOCATION: /x\r\n\r\n", "location", 512, FieldResult::Found,
     "/x"},
    {"TabsAndBlanksSkipped", "HTTP/1.1 200 OK\r\nLocation: \t \t/x\r\n\r\n", "Location", 512,
     FieldResult::Found, "/x"},
    {"TrailingBlanksDropped", "HTTP/1.1 200 OK\r\nLocation: /x \t\r\n\r\n", "Location", 512,
     FieldResult::Found, "/x"},
    {"InnerBlanksKept", "HTTP/1.1 200 OK\r\nX: a b\tc\r\n\r\n", "X", 32, FieldResult::Found,
     "a b\tc"},
    {"EmptyValue", "HTTP/1.1 200 OK\r\nX:\r\n\r\n", "X", 32, FieldResult::Found, ""},
    {"ContentLocationIsNotLocation",
     "HTTP/1.1 302 Found\r\nContent-Location: /wrong\r\nLocation: /right\r\n\r\n", "Location", 512,
     FieldResult::Found, "/right"},
    {"OnlyContentLocation", "HTTP/1.1 302 Found\r\nContent-Location: /wrong\r\n\r\n", "Location",
     512, FieldResult::Absent, ""},
    {"NameMustEndAtColon", "HTTP/1.1 200 OK\r\nLocation2: /x\r\n\r\n", "Location", 512,
     FieldResult::Absent, ""},
    {"BlankBeforeColonIsNoField", "HTTP/1.1 200 OK\r\nLocation : /x\r\n\r\n", "Location", 512,
     FieldResult::Absent, ""},
    {"ValueTextIsNoName", "HTTP/1.1 200 OK\r\nX-Note: Location: /x\r\n\r\n", "Location", 512,
     FieldResult::Absent, ""},
    {"FoldedLineIsNoField", "HTTP/1.1 200 OK\r\nX: a\r\n Location: /x\r\n\r\n", "Location", 512,
     FieldResult::Absent, ""},
    {"StatusLineNeverAnswers", "HTTP/1.1: 200\r\n\r\n", "HTTP/1.1", 32, FieldResult::Absent, ""},
    {"FirstOfTwoWins", "HTTP/1.1 200 OK\r\nX: 1\r\nX: 2\r\n\r\n", "X", 32, FieldResult::Found, "1"},
    {"NothingAfterBlankLine", "HTTP/1.1 200 OK\r\n\r\nX: body\r\n", "X", 32, FieldResult::Absent,
     ""},
    {"LastLineWithoutCrLf", "HTTP/1.1 200 OK\r\nX: 1", "X", 32, FieldResult::Absent, ""},
    {"TruncatedHeaderEarlierLinesAnswer", "HTTP/1.1 200 OK\r\nX: 1\r\nY: 2", "X", 32,
     FieldResult::Found, "1"},
    {"TruncatedMidName", "HTTP/1.1 200 OK\r\nCont", "Content-Length", 32, FieldResult::Absent, ""},
    {"NoStatusLineEnd", "HTTP/1.1 200 OK", "X", 32, FieldResult::Absent, ""},
    {"Fits31In32", "HTTP/1.1 200 OK\r\nX: " + std::string(31, '7') + "\r\n\r\n", "X", 32,
     FieldResult::Found, std::string(31, '7')},
    {"TooLongFor32", "HTTP/1.1 200 OK\r\nX: " + std::string(32, '7') + "\r\n\r\n", "X", 32,
     FieldResult::Refused, ""},
    {"Fits255In256", "HTTP/1.1 200 OK\r\nX: " + kLong255 + "\r\n\r\n", "X", 256, FieldResult::Found,
     kLong255},
    {"TooLongFor256", "HTTP/1.1 200 OK\r\nX: " + kLong255 + "v\r\n\r\n", "X", 256,
     FieldResult::Refused, ""},
    {"Fits511In512", "HTTP/1.1 200 OK\r\nX: " + kLong511 + "\r\n\r\n", "X", 512, FieldResult::Found,
     kLong511},
    {"TooLongFor512", "HTTP/1.1 200 OK\r\nX: " + kLong511 + "v\r\n\r\n", "X", 512,
     FieldResult::Refused, ""},
    {"NulInValueRefused",
     "HTTP/1.1 200 OK\r\nContent-Length: 5\0"s
     "0\r\n\r\n",
     "Content-Length", 32, FieldResult::Refused, ""},
    {"NulInNameIsNoField",
     "HTTP/1.1 200 OK\r\nContent\0"s
     "-Length: 5\r\n\r\n",
     "Content-Length", 32, FieldResult::Absent, ""},
    {"NulElsewhereHarmless", "HTTP/1.1 200 OK\r\nX: a\0b\r\nContent-Length: 5\r\n\r\n"s,
     "Content-Length", 32, FieldResult::Found, "5"},
    {"BareCrInValueRefused", "HTTP/1.1 200 OK\r\nX: a\rb\r\n\r\n", "X", 32, FieldResult::Refused,
     ""},
    {"EmptyKey", "HTTP/1.1 200 OK\r\n: v\r\n\r\n", "", 32, FieldResult::Absent, ""},
};

class FieldTest : public testing::TestWithParam<FieldRow> {};

TEST_P(FieldTest, Copies) {
    const FieldRow& r = GetParam();
    std::string buffer(r.capacity + 8, '#'); // the bytes past capacity must never change
    size_t length = 999;
    ASSERT_EQ(r.result, CopyField(r.header, r.key, &buffer[0], r.capacity, &length));
    if (r.result == FieldResult::Found) {
        EXPECT_EQ(r.value, std::string(buffer.c_str()));
        EXPECT_EQ(r.value.size(), length);
    } else {
        EXPECT_EQ(std::string(r.capacity + 8, '#'), buffer) << "buffer touched";
        EXPECT_EQ(999u, length);
    }
    EXPECT_EQ(std::string(8, '#'), buffer.substr(r.capacity));
}

INSTANTIATE_TEST_SUITE_P(Rows, FieldTest, testing::ValuesIn(kFieldRows), RowName<FieldRow>);

// ---- status -----------------------------------------------------------------------------

struct StatusRow {
    const char* name;
    std::string header;
    int code;
    StatusKind kind;
};

const StatusRow kStatusRows[] = {
    {"Ok", "HTTP/1.1 200 OK\r\n\r\n", 200, StatusKind::Accepted},
    {"ReasonTextNeverMatters", "HTTP/1.1 500 Error 200\r\n\r\n", 500, StatusKind::Failed},
    {"PartialContent10", "HTTP/1.0 206 Partial Content\r\n\r\n", 206, StatusKind::Accepted},
    {"NoReason", "HTTP/1.1 200\r\n\r\n", 200, StatusKind::Accepted},
    {"EmptyReason", "HTTP/1.1 200 \r\n\r\n", 200, StatusKind::Accepted},
    {"TwoDigits", "HTTP/1.1 20\r\n\r\n", -1, StatusKind::Failed},
    {"TwoDigitsAtEnd", "HTTP/1.1 20", -1, StatusKind::Failed},
    {"FourDigits", "HTTP/1.1 2000 OK\r\n\r\n", -1, StatusKind::Failed},
    {"ThreeDigitsThenEnd", "HTTP/1.1 200", -1, StatusKind::Failed},
    {"NotModified", "HTTP/1.1 304 Not Modified\r\n\r\n", 304, StatusKind::Failed},
    {"NotFound", "HTTP/1.1 404 Not Found\r\n\r\n", 404, StatusKind::Failed},
    {"MultipleChoices", "HTTP/1.1 300 Multiple Choices\r\n\r\n", 300, StatusKind::Redirect},
    {"Moved", "HTTP/1.1 301 Moved Permanently\r\n\r\n", 301, StatusKind::Redirect},
    {"Found", "HTTP/1.1 302 Found\r\n\r\n", 302, StatusKind::Redirect},
    {"SeeOther", "HTTP/1.1 303 See Other\r\n\r\n", 303, StatusKind::Redirect},
    {"UseProxyIsNoRedirect", "HTTP/1.1 305 Use Proxy\r\n\r\n", 305, StatusKind::Failed},
    {"Temporary", "HTTP/1.1 307 Temporary Redirect\r\n\r\n", 307, StatusKind::Redirect},
    {"Permanent", "HTTP/1.1 308 Permanent Redirect\r\n\r\n", 308, StatusKind::Redirect},
    {"NoContentIsNotAccepted", "HTTP/1.1 204 No Content\r\n\r\n", 204, StatusKind::Failed},
    {"Garbage", "garbage\r\n\r\n", -1, StatusKind::Failed},
    {"LowerCaseProtocol", "http/1.1 200 OK\r\n\r\n", -1, StatusKind::Failed},
    {"Http2", "HTTP/2.0 200 OK\r\n\r\n", -1, StatusKind::Failed},
    {"Http09Style", "HTTP/1 200 OK\r\n\r\n", -1, StatusKind::Failed},
    {"TwoBlanks", "HTTP/1.1  200 OK\r\n\r\n", -1, StatusKind::Failed},
    {"LetterInCode", "HTTP/1.1 2O0 OK\r\n\r\n", -1, StatusKind::Failed},
    {"NulInCode",
     "HTTP/1.1 2\0"s
     "0 OK\r\n\r\n",
     -1, StatusKind::Failed},
    {"CodeThenBareCr", "HTTP/1.1 200\rX\r\n\r\n", -1, StatusKind::Failed},
    {"LeadingBlank", " HTTP/1.1 200 OK\r\n\r\n", -1, StatusKind::Failed},
    {"Empty", "", -1, StatusKind::Failed},
};

class StatusTest : public testing::TestWithParam<StatusRow> {};

TEST_P(StatusTest, ParsesAndJudges) {
    const StatusRow& r = GetParam();
    const int code = ParseStatusCode(r.header);
    EXPECT_EQ(r.code, code);
    EXPECT_EQ(r.kind, JudgeStatus(code));
}

INSTANTIATE_TEST_SUITE_P(Rows, StatusTest, testing::ValuesIn(kStatusRows), RowName<StatusRow>);

// ---- Content-Length ---------------------------------------------------------------------

struct LengthRow {
    const char* name;
    std::string fields; // field lines, each ending in CR LF
    LengthResult result;
    int32_t length;
};

const LengthRow kLengthRows[] = {
    {"Plain", "Content-Length: 1234\r\n", LengthResult::Ok, 1234},
    {"Zero", "Content-Length: 0\r\n", LengthResult::Ok, 0},
    {"LeadingZeros", "Content-Length: 007\r\n", LengthResult::Ok, 7},
    {"NoBlank", "Content-Length:1234\r\n", LengthResult::Ok, 1234},
    {"LowerCase", "content-length: 5\r\n", LengthResult::Ok, 5},
    {"TrailingBlank", "Content-Length: 5 \r\n", LengthResult::Ok, 5},
    {"Largest", "Content-Length: 2147483647\r\n", LengthResult::Ok, 2147483647},
    {"OneOverLargest", "Content-Length: 2147483648\r\n", LengthResult::Invalid, 0},
    {"HugeNumber", "Content-Length: 99999999999999999999999\r\n", LengthResult::Invalid, 0},
    {"Missing", "Content-Type: text/plain\r\n", LengthResult::Missing, 0},
    {"NoFieldsAtAll", "", LengthResult::Missing, 0},
    {"Negative", "Content-Length: -5\r\n", LengthResult::Invalid, 0},
    {"PlusSign", "Content-Length: +5\r\n", LengthResult::Invalid, 0},
    {"Junk", "Content-Length: abc\r\n", LengthResult::Invalid, 0},
    {"DigitsThenJunk", "Content-Length: 12abc\r\n", LengthResult::Invalid, 0},
    {"Hex", "Content-Length: 0x10\r\n", LengthResult::Invalid, 0},
    {"InnerBlank", "Content-Length: 1 2\r\n", LengthResult::Invalid, 0},
    {"Empty", "Content-Length:\r\n", LengthResult::Invalid, 0},
    {"CommaList", "Content-Length: 5, 5\r\n", LengthResult::Invalid, 0},
    {"NulAfterDigits",
     "Content-Length: 5\0"s
     "\r\n",
     LengthResult::Invalid, 0},
    {"TwoEqual", "Content-Length: 5\r\ncontent-length: 5\r\n", LengthResult::Ok, 5},
    {"TwoDiffering", "Content-Length: 5\r\nContent-Length: 6\r\n", LengthResult::Conflict, 0},
    {"SecondInvalid", "Content-Length: 5\r\nContent-Length: x\r\n", LengthResult::Invalid, 0},
    {"Chunked", "Transfer-Encoding: chunked\r\n", LengthResult::Encoded, 0},
    {"ChunkedWithLength", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",
     LengthResult::Encoded, 0},
    {"ChunkedUpperCase", "TRANSFER-ENCODING: CHUNKED\r\nContent-Length: 5\r\n",
     LengthResult::Encoded, 0},
    {"GzipChunked", "Transfer-Encoding: gzip, chunked\r\nContent-Length: 5\r\n",
     LengthResult::Encoded, 0},
    {"IdentityCoding", "Transfer-Encoding: identity\r\nContent-Length: 5\r\n", LengthResult::Ok, 5},
};

class ContentLengthTest : public testing::TestWithParam<LengthRow> {};

TEST_P(ContentLengthTest, Validates) {
    const LengthRow& r = GetParam();
    const std::string header = "HTTP/1.1 200 OK\r\n" + r.fields + "\r\n" + "Content-Length: 9\r\n";
    int32_t length = -77;
    ASSERT_EQ(r.result, ParseContentLength(header, &length));
    EXPECT_EQ(r.result == LengthResult::Ok ? r.length : -77, length);
}

INSTANTIATE_TEST_SUITE_P(Rows, ContentLengthTest, testing::ValuesIn(kLengthRows),
                         RowName<LengthRow>);

// ---- whether the server keeps the connection ---------------------------------------------

struct PersistRow {
    const char* name;
    std::string header; // through its blank line
    bool keeps;
};

const PersistRow kPersistRows[] = {
    {"Http11ByDefault", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true},
    {"Http11Close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false},
    {"CloseAnyCase", "HTTP/1.1 200 OK\r\nconnection: CLOSE\r\n\r\n", false},
    {"CloseAmongTokens", "HTTP/1.1 200 OK\r\nConnection: keep-alive, Close\r\n\r\n", false},
    {"CloseInASecondField",
     "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n", false},
    {"ClosedIsNoClose", "HTTP/1.1 200 OK\r\nConnection: closed\r\n\r\n", true},
    {"OtherFieldSaysClose", "HTTP/1.1 200 OK\r\nProxy-Connection: close\r\n\r\n", true},
    {"CloseInAValue", "HTTP/1.1 200 OK\r\nX-Note: Connection: close\r\n\r\n", true},
    {"Http10ByDefault", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n", false},
    {"Http10KeepAlive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n\r\n", true},
    {"Http10KeepAliveThenClose", "HTTP/1.0 200 OK\r\nConnection: keep-alive,close\r\n\r\n", false},
    {"TransferEncoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\n", false},
    {"Http2", "HTTP/2.0 200 OK\r\n\r\n", false},
    {"Http12", "HTTP/1.2 200 OK\r\n\r\n", false},
    {"NoStatusLine", "Connection: keep-alive\r\n\r\n", false},
    {"Empty", "", false},
    {"JustTheVersion", "HTTP/1.", false},
    {"NulInField", "HTTP/1.1 200 OK\r\nConnection: clo\0se\r\n\r\n"s, true},
};

class PersistTest : public testing::TestWithParam<PersistRow> {};

TEST_P(PersistTest, JudgesTheVersionAndConnectionTokens) {
    EXPECT_EQ(GetParam().keeps, ResponseKeepsConnection(GetParam().header));
}

INSTANTIATE_TEST_SUITE_P(Rows, PersistTest, testing::ValuesIn(kPersistRows), RowName<PersistRow>);

// ---- redirect resolution ----------------------------------------------------------------

struct RedirectRow {
    const char* name;
    std::string location;
    std::string basePath;
    RedirectResult result;
    std::string url;
};

const RedirectRow kRedirectRows[] = {
    {"AbsoluteHttp", "http://h2:81/x?y", "/dir/file", RedirectResult::Ok, "http://h2:81/x?y"},
    {"UpperCaseScheme", "HTTP://H2/x", "/dir/file", RedirectResult::Ok, "HTTP://H2/x"},
    {"AbsolutePath", "/other/file", "/dir/file", RedirectResult::Ok,
     "http://127.0.0.1:8080/other/file"},
    {"Relative", "rel/x", "/dir/file", RedirectResult::Ok, "http://127.0.0.1:8080/dir/rel/x"},
    {"RelativeFromRoot", "x", "/", RedirectResult::Ok, "http://127.0.0.1:8080/x"},
    {"RelativeBaseEndsInSlash", "x", "/dir/", RedirectResult::Ok, "http://127.0.0.1:8080/dir/x"},
    {"ParentSegment", "../x", "/dir/sub/file", RedirectResult::Ok, "http://127.0.0.1:8080/dir/x"},
    {"ParentAboveRoot", "../../../x", "/dir/file", RedirectResult::Ok, "http://127.0.0.1:8080/x"},
    {"DotSegmentsInAbsolutePath", "/a/./b/../c", "/dir/file", RedirectResult::Ok,
     "http://127.0.0.1:8080/a/c"},
    {"QueryOnly", "?q", "/dir/file?old=1#f", RedirectResult::Ok,
     "http://127.0.0.1:8080/dir/file?q"},
    {"FragmentOnlyKeepsQuery", "#f2", "/dir/file?old=1#f", RedirectResult::Ok,
     "http://127.0.0.1:8080/dir/file?old=1#f2"},
    {"RelativeIgnoresBaseQuery", "x", "/dir/file?a/b", RedirectResult::Ok,
     "http://127.0.0.1:8080/dir/x"},
    {"RelativeWithQuery", "x?a=1", "/dir/file", RedirectResult::Ok,
     "http://127.0.0.1:8080/dir/x?a=1"},
    {"SchemeRelative", "//host/x", "/dir/file", RedirectResult::Ok, "http://host/x"},
    {"SchemeRelativeNoHost", "///x", "/dir/file", RedirectResult::Invalid, ""},
    {"Https", "https://h/x", "/dir/file", RedirectResult::UnsupportedScheme, ""},
    {"HttpsUpperCase", "HTTPS://h/x", "/dir/file", RedirectResult::UnsupportedScheme, ""},
    {"Ftp", "ftp://h/x", "/dir/file", RedirectResult::UnsupportedScheme, ""},
    {"FtpWithoutSlashes", "ftp:x", "/dir/file", RedirectResult::UnsupportedScheme, ""},
    {"Mailto", "mailto:a@b", "/dir/file", RedirectResult::UnsupportedScheme, ""},
    {"HostPortLooksLikeScheme", "h:80/file", "/dir/file", RedirectResult::UnsupportedScheme, ""},
    {"HttpWithoutAuthority", "http:/x", "/dir/file", RedirectResult::Invalid, ""},
    {"HttpEmptyHost", "http:///x", "/dir/file", RedirectResult::Invalid, ""},
    {"HttpPortWithoutHost", "http://:80/x", "/dir/file", RedirectResult::Invalid, ""},
    {"ColonAfterSlashIsPath", "a/b:c", "/dir/file", RedirectResult::Ok,
     "http://127.0.0.1:8080/dir/a/b:c"},
    {"Empty", "", "/dir/file", RedirectResult::Empty, ""},
    {"OverLongRelative", "/" + std::string(kMaxUrlLength, 'x'), "/", RedirectResult::TooLong, ""},
    {"OverLongAbsolute", "http://h/" + std::string(kMaxUrlLength, 'x'), "/",
     RedirectResult::TooLong, ""},
    {"LongestAbsolute", "http://h/" + std::string(kMaxUrlLength - 9, 'x'), "/", RedirectResult::Ok,
     "http://h/" + std::string(kMaxUrlLength - 9, 'x')},
};

class RedirectTest : public testing::TestWithParam<RedirectRow> {};

TEST_P(RedirectTest, Resolves) {
    const RedirectRow& r = GetParam();
    std::string url = "untouched";
    ASSERT_EQ(r.result, ResolveLocation(r.location, "127.0.0.1", 8080, r.basePath, &url));
    EXPECT_EQ(r.result == RedirectResult::Ok ? r.url : "untouched", url);
}

INSTANTIATE_TEST_SUITE_P(Rows, RedirectTest, testing::ValuesIn(kRedirectRows),
                         RowName<RedirectRow>);

TEST(ResolveLocation, RelativeNeedsAPlainCurrentHost) {
    std::string url;
    for (const char* host : {"", "h/x", "h?x", "h#x", "u@h", "h:1", "h x", "h\\x", "h\r\n"})
        EXPECT_EQ(RedirectResult::Invalid, ResolveLocation("/x", host, 80, "/", &url)) << host;
    EXPECT_EQ(RedirectResult::Ok, ResolveLocation("http://h/x", "", 80, "/", &url));
    EXPECT_EQ(RedirectResult::Ok, ResolveLocation("/x", "[::1]", 80, "/", &url));
    EXPECT_EQ("http://[::1]:80/x", url);
}

// RFC 3986 section 5.4's normal and abnormal examples, base http://a/b/c/d;p?q.
struct Rfc3986Row {
    const char* name;
    const char* reference;
    const char* target;
};

const Rfc3986Row kRfcRows[] = {
    {"G", "g", "/b/c/g"},
    {"DotG", "./g", "/b/c/g"},
    {"GSlash", "g/", "/b/c/g/"},
    {"SlashG", "/g", "/g"},
    {"QueryY", "?y", "/b/c/d;p?y"},
    {"GQueryY", "g?y", "/b/c/g?y"},
    {"FragS", "#s", "/b/c/d;p?q#s"},
    {"GFragS", "g#s", "/b/c/g#s"},
    {"SemiX", ";x", "/b/c/;x"},
    {"Dot", ".", "/b/c/"},
    {"DotSlash", "./", "/b/c/"},
    {"DotDot", "..", "/b/"},
    {"DotDotSlash", "../", "/b/"},
    {"DotDotG", "../g", "/b/g"},
    {"DotDot2", "../..", "/"},
    {"DotDot2G", "../../g", "/g"},
    {"AboveRoot", "../../../g", "/g"},
    {"SlashDotG", "/./g", "/g"},
    {"SlashDotDotG", "/../g", "/g"},
    {"GDot", "g.", "/b/c/g."},
    {"DotG2", ".g", "/b/c/.g"},
    {"GDotDot", "g..", "/b/c/g.."},
    {"DotDotG2", "..g", "/b/c/..g"},
    {"DotDotSlashDotG", "./../g", "/b/g"},
    {"GDotSlash", "./g/.", "/b/c/g/"},
    {"GSlashDotSlashH", "g/./h", "/b/c/g/h"},
    {"GSlashDotDotSlashH", "g/../h", "/b/c/h"},
    {"SemiDotDot", "g;x=1/../y", "/b/c/y"},
};

class Rfc3986Test : public testing::TestWithParam<Rfc3986Row> {};

TEST_P(Rfc3986Test, MatchesTheExamples) {
    std::string url;
    ASSERT_EQ(RedirectResult::Ok,
              ResolveLocation(GetParam().reference, "a", 80, "/b/c/d;p?q", &url));
    EXPECT_EQ(std::string("http://a:80") + GetParam().target, url);
}

INSTANTIATE_TEST_SUITE_P(Rows, Rfc3986Test, testing::ValuesIn(kRfcRows), RowName<Rfc3986Row>);

} // namespace
