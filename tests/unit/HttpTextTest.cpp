/*
 * Checks the text side of an HTTP client without any socket: composing plain and ranged requests,
 * finding and collecting a response header, reading its fields, and judging status, length,
 * ranges, redirects and connection reuse. Nearly every function has a table of named rows and one
 * parameterized test that runs once per row, so a new case is a new row. The rows hold raw bytes,
 * and what they expect is written out rather than computed where that is short enough. Output
 * arguments are filled with marker values before a call, so the tests also pin what a refusal
 * leaves behind: a request buffer is emptied, while the parsers leave their output alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "http/HttpText.h"

namespace {

using namespace std::string_literals;

// Gives each case its row's name, so a failure points at the row and not at a number. GoogleTest
// takes only letters, digits and underscores here and wants each name once per suite, so a new row
// needs a fresh name without blanks or dashes.
template <typename Row> std::string RowName(const testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

// ---- request text ----------------------------------------------------------------------

constexpr char kFixedTail[] = "Accept:*/*\r\n"
                              "User-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
                              "Connection:Keep-Alive\r\n"
                              "\r\n";
// The frame adds up to 22 bytes around path and host ("GET ", " HTTP/1.1", "Host:" and two line
// ends) and 97 bytes of fixed tail with its blank line. The length check counts with it, so a
// changed fixed field changes this number too.
constexpr size_t kFixedBytes = 119; // every piece of the request but path and host

// One call of ComposeRequest. For a refused row the expected text stays empty and is not looked
// at; for an accepted row an empty one tells the test to build the text itself, which keeps the
// very long paths out of the table.
struct RequestRow {
    const char* name;
    std::string path;
    std::string host;
    bool ok;
    std::string expected; // empty: the fixed frame around path and host
};

// The long rows sit around the capacity of 1024, which includes the closing NUL. LongestThatFits
// makes 119 + 902 + 2 = 1023 bytes and fits. EncodedBlankTooLong has a path of only 901 bytes, but
// its blank grows to three, so 119 + 903 + 2 = 1024 leaves no room for the NUL.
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

// Every table gets a fixture class of its own, since the row type is part of the fixture and the
// suite's name comes from the class.
class ComposeRequestTest : public testing::TestWithParam<RequestRow> {};

// Compares the composed request byte for byte, and for a refused row checks that nothing of it can
// be sent by mistake: the buffer reads as an empty string and the length is zero.
TEST_P(ComposeRequestTest, ExactBytes) {
    const RequestRow& r = GetParam();
    char out[kRequestCapacity];
    // The filler shows whether the call wrote its own NUL: without one, strlen would run on into
    // the X bytes. The starting length of 77 shows in the same way that a refusal resets it.
    std::memset(out, 'X', sizeof(out));
    size_t length = 77;
    ASSERT_EQ(r.ok, ComposeRequest(r.path.c_str(), r.host.c_str(), out, sizeof(out), &length));
    if (!r.ok) {
        EXPECT_EQ('\0', out[0]);
        EXPECT_EQ(0u, length);
        return;
    }
    std::string target = r.path;
    // Repeats the encoding on the test's side. Only blanks change and a percent sign stays, so
    // "/100%25 %" becomes "/100%25%20%". Searching again from the same position is enough, because
    // the inserted text holds no blank.
    for (size_t at = target.find(' '); at != std::string::npos; at = target.find(' ', at))
        target.replace(at, 1, "%20");
    const std::string expected =
        !r.expected.empty() ? r.expected
                            : "GET " + target + " HTTP/1.1\r\nHost:" + r.host + "\r\n" + kFixedTail;
    EXPECT_EQ(expected, std::string(out, length));
    // The string length equals the reported length only if the NUL stands right behind the request
    // and there is none inside it.
    EXPECT_EQ(expected.size(), std::strlen(out));
    EXPECT_EQ(kFixedBytes + target.size() + r.host.size(), length);
}

// The prefix makes names such as Rows/ComposeRequestTest.ExactBytes/RootOfHost, which is what a
// test filter has to match. Without this line the rows would not run.
INSTANTIATE_TEST_SUITE_P(Rows, ComposeRequestTest, testing::ValuesIn(kRequestRows),
                         RowName<RequestRow>);

// The first three calls share one buffer and one length, checked after the third. The last passes
// no buffer and a capacity of 0, so even the empty string has nowhere to go and the call must
// return false without writing.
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

// ---- ranged requests ----------------------------------------------------------------------

struct RangeRequestRow {
    const char* name;
    // Pairs of first and last byte, both included, so {7, 7} asks for one byte. A last byte of -1
    // leaves the range open to the end of the resource.
    std::vector<ByteRange> ranges;
    // The validator for If-Range; empty means that the field is not sent.
    std::string ifRange;
    bool ok;
    std::string fields; // what goes between the fixed fields and the blank line
};

// Ranges are written in the order given, joined by commas, and followed by If-Range if there is a
// validator. A negative start, an end before the start or an end below -1 refuses the whole
// request. The validator is checked as well: it becomes part of a header line, so a CR LF inside
// it would start another field.
const RangeRequestRow kRangeRequestRows[] = {
    {"OpenEnded", {{1000, -1}}, "", true, "Range:bytes=1000-\r\n"},
    {"Closed", {{0, 99}}, "", true, "Range:bytes=0-99\r\n"},
    {"OneByte", {{7, 7}}, "", true, "Range:bytes=7-7\r\n"},
    {"PastFourGiB", {{5368709119, -1}}, "", true, "Range:bytes=5368709119-\r\n"},
    {"Largest", {{0, INT64_MAX}}, "", true, "Range:bytes=0-9223372036854775807\r\n"},
    {"Several", {{0, 9}, {100, 199}, {5000, -1}}, "", true, "Range:bytes=0-9,100-199,5000-\r\n"},
    {"WithEtag", {{512, -1}}, "\"abc-123\"", true, "Range:bytes=512-\r\nIf-Range:\"abc-123\"\r\n"},
    {"WithDate",
     {{512, -1}},
     "Mon, 21 Dec 2026 10:00:00 GMT",
     true,
     "Range:bytes=512-\r\nIf-Range:Mon, 21 Dec 2026 10:00:00 GMT\r\n"},
    {"NoRanges", {}, "", false, ""},
    {"NegativeStart", {{-1, 5}}, "", false, ""},
    {"EndBeforeStart", {{10, 9}}, "", false, ""},
    {"EndBelowOpen", {{10, -2}}, "", false, ""},
    // A weak validator cannot carry If-Range; a control byte would add a field.
    {"WeakEtagRefused", {{1, -1}}, "W/\"x\"", false, ""},
    {"CrLfInValidatorRefused", {{1, -1}}, "\"x\"\r\nX-Injected: 1", false, ""},
    {"NulInValidatorRefused", {{1, -1}}, "\"x\0y\""s, false, ""},
    {"OverlongValidatorRefused", {{1, -1}}, std::string(kMaxValidatorLength + 1, 'v'), false, ""},
    {"LongestValidator",
     {{1, -1}},
     std::string(kMaxValidatorLength, 'v'),
     true,
     "Range:bytes=1-\r\nIf-Range:" + std::string(kMaxValidatorLength, 'v') + "\r\n"},
};

class RangeRequestTest : public testing::TestWithParam<RangeRequestRow> {};

TEST_P(RangeRequestTest, ExactBytes) {
    const RangeRequestRow& r = GetParam();
    // RangeRequest holds a pointer and a count, not the ranges themselves. The row's vector has to
    // outlive the call, which it does as part of a static table.
    RangeRequest range;
    // The row without ranges passes a null pointer and a count of 0. A request with such an
    // argument is refused, unlike one with no range argument at all, which is composed as a plain
    // request.
    range.ranges = r.ranges.empty() ? nullptr : r.ranges.data();
    range.count = r.ranges.size();
    range.ifRange = r.ifRange;
    char out[kRangeRequestCapacity];
    std::memset(out, 'X', sizeof(out));
    size_t length = 77;
    ASSERT_EQ(r.ok, ComposeRequest("/big.pak", "h", out, sizeof(out), &length, &range));
    if (!r.ok) {
        EXPECT_EQ('\0', out[0]);
        EXPECT_EQ(0u, length);
        return;
    }
    // sizeof counts the literal's NUL, so taking off 3 removes that and the CR LF of the blank
    // line. The range fields belong exactly there, behind Connection and before the blank line.
    const std::string fixed(kFixedTail, sizeof(kFixedTail) - 3); // without the blank line
    EXPECT_EQ("GET /big.pak HTTP/1.1\r\nHost:h\r\n" + fixed + r.fields + "\r\n",
              std::string(out, length));
}

INSTANTIATE_TEST_SUITE_P(Rows, RangeRequestTest, testing::ValuesIn(kRangeRequestRows),
                         RowName<RangeRequestRow>);

// Without ranges the request is the plain one, byte for byte, and with the plain limit.
TEST(ComposeRequest, RangesChangeNothingWithoutThem) {
    // Runs through the refused rows too: both calls must then return false, and the compared texts
    // are empty because both lengths were set to zero.
    for (const RequestRow& row : kRequestRows) {
        char plain[kRequestCapacity];
        char given[kRequestCapacity];
        size_t plainLength = 0;
        size_t givenLength = 0;
        const bool a =
            ComposeRequest(row.path.c_str(), row.host.c_str(), plain, sizeof(plain), &plainLength);
        const bool b = ComposeRequest(row.path.c_str(), row.host.c_str(), given, sizeof(given),
                                      &givenLength, nullptr);
        EXPECT_EQ(a, b) << row.name;
        EXPECT_EQ(std::string(plain, plainLength), std::string(given, givenLength)) << row.name;
    }
}

// The ranges count against the capacity as well: a request that fits plain may not with them.
TEST(ComposeRequest, RangeFieldsMustFit) {
    const ByteRange open{1, -1};
    RangeRequest range{&open, 1, ""};
    // Sized to the last byte: the path is kRequestCapacity - 122 + 1 long, and with the host's one
    // byte and the 119 fixed ones the request takes kRequestCapacity - 1, leaving one for the NUL.
    // "Range:bytes=1-" and its line end would need 16 more.
    const std::string path = "/" + std::string(kRequestCapacity - kFixedBytes - 3, 'p');
    char out[kRequestCapacity];
    size_t length = 0;
    EXPECT_TRUE(ComposeRequest(path.c_str(), "h", out, sizeof(out), &length));
    EXPECT_FALSE(ComposeRequest(path.c_str(), "h", out, sizeof(out), &length, &range));
    // Each range takes 21 characters, so 200 of them with 199 commas make 4399 bytes for the list
    // alone. The request is refused even though the buffer holds four times kRangeRequestCapacity.
    std::vector<ByteRange> many(200, ByteRange{1000000000, 1999999999});
    range = RangeRequest{many.data(), many.size(), ""};
    char big[kRangeRequestCapacity * 4];
    EXPECT_FALSE(ComposeRequest("/", "h", big, sizeof(big), &length, &range));
}

// ---- header end -------------------------------------------------------------------------

struct HeaderEndRow {
    const char* name;
    std::string data;
    // The offset just past the blank line, which is also where the body starts; 0 means that the
    // header is not complete.
    size_t end;
};

// Only CR LF CR LF ends a header. Minimal has 15 bytes of status line and those 4, so 19. Line
// feeds alone or the same bytes in another order don't count, and a NUL in front is an ordinary
// byte that must not stop the search, as it would with C string functions.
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
    // The first part has 24 bytes and the blank line takes 4, so the size must be at least 28.
    // Below that the subtraction wraps around and the string constructor throws.
    const std::string head = "HTTP/1.1 200 OK\r\nX-Pad: ";
    return head + std::string(size - head.size() - 4, 'p') + "\r\n\r\n";
}

// What the scanner should hold after the input. As long as no blank line has come, the header
// length counts the bytes kept so far, so 23 bytes without one give NeedMore and 23.
struct ScannerRow {
    const char* name;
    std::string input;
    ScanState state;
    size_t headerLength;
    std::string body; // the body's first bytes, held with the header
};

// Two limits are at work. The blank line must end within kHeaderCapacity, or the state is Full,
// even when only its last two bytes fall outside. Body bytes that arrive with a complete header
// are kept beyond that limit, up to kHeaderReceiveCapacity in all, so a 19 byte header leaves room
// for kHeaderReceiveCapacity - 19 of them.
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

// Shared by the three ways of feeding, with "how" telling them apart in a failure. The last check
// holds for every row: the scanner never counts more bytes than its buffer takes, however long the
// input was.
void ExpectScanned(const HeaderScanner& s, const ScannerRow& row, const char* how) {
    EXPECT_EQ(row.state, s.Current()) << how;
    EXPECT_EQ(row.headerLength, s.Header().size()) << how;
    EXPECT_EQ(row.body, std::string(s.BodyPrefix())) << how;
    EXPECT_LE(s.Received(), kHeaderReceiveCapacity) << how;
}

class HeaderScannerTest : public testing::TestWithParam<ScannerRow> {};

// How the network cuts a response into pieces must not matter, so each row is fed in one call,
// then byte by byte, then written straight into the scanner's buffer. Header and state must come
// out the same.
TEST_P(HeaderScannerTest, SameWholeOrByteByByte) {
    const ScannerRow& row = GetParam();
    HeaderScanner whole;
    whole.Feed(row.input);
    ExpectScanned(whole, row, "whole");

    HeaderScanner bytes;
    for (char c : row.input) {
        // Feeding ends as soon as the state is Complete or Full, so no byte after the blank line
        // is handed over in this round.
        if (bytes.Current() != ScanState::NeedMore)
            break; // a reader stops receiving here
        // The view covers one local character that is gone in the next round, so the scanner has
        // to copy what it is fed. The comparison of the header with the input further down depends
        // on that.
        bytes.Feed(std::string_view(&c, 1));
    }
    // The row's body doesn't apply when reading stops at the blank line, so the expectation is
    // changed in a copy and the table stays as it is.
    ScannerRow byteByByte = row;
    byteByByte.body = ""; // nothing is read past the blank line
    ExpectScanned(bytes, byteByByte, "byte by byte");
    EXPECT_EQ(row.input.substr(0, row.headerLength), std::string(bytes.Header()));

    // Straight into its buffer, as a socket receive writes.
    HeaderScanner direct;
    // Writing into the buffer directly bypasses the trimming that Feed does, so the caller must
    // stay within SpaceLeft. The overlong rows would run past the buffer without this limit.
    const size_t n = std::min(row.input.size(), direct.SpaceLeft());
    std::memcpy(direct.Space(), row.input.data(), n);
    // The bytes copied in count only from here on: Advance tells the scanner how many have arrived
    // and has it look for the blank line.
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
    // The size of the caller's buffer, including the closing NUL, so a capacity of 32 takes a
    // value of at most 31 characters.
    size_t capacity;
    FieldResult result;
    std::string value;
};

// The longest values for buffers of 256 and 512 bytes, one byte being left for the NUL. They must
// stay above the table that uses them, since objects like these are initialized in the order in
// which they stand in the file.
const std::string kLong255(255, 'v');
const std::string kLong511(511, 'v');

// Absent means that no complete line has the name directly followed by a colon; Refused means that
// the field is there but its value can't be given back whole: too long, or with a NUL or a bare CR
// inside. A value is never shortened to fit. Some literals are split after \0 because a following
// digit 0 would be read as part of the same escape; the s suffix then applies to the joined text
// and keeps the NUL.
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

// Checks the value and also which bytes were written. Absent and Refused both leave buffer and
// length as they were, so a caller must look at the result before using either.
TEST_P(FieldTest, Copies) {
    const FieldRow& r = GetParam();
    // Eight bytes more than CopyField is told about. They keep their filler if it respects the
    // capacity, also when a value fills the buffer exactly.
    std::string buffer(r.capacity + 8, '#'); // the bytes past capacity must never change
    size_t length = 999;
    ASSERT_EQ(r.result, CopyField(r.header, r.key, &buffer[0], r.capacity, &length));
    if (r.result == FieldResult::Found) {
        // Reading through c_str stops at the first NUL, so the comparison fails if the value was
        // not terminated, as the filler would follow it.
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
    // The three digits as a number, or -1 when the status line is malformed.
    int code;
    StatusKind kind;
};

// The code must be exactly three digits after "HTTP/1.x" and one blank, and be followed by a blank
// or CR LF. "HTTP/1.1 200" with nothing behind it gives -1, since the rest of the line has not
// been seen and could be another digit. Of the well-formed codes only 200 and 206 are accepted;
// 300 to 303, 307 and 308 are redirects, and 204, 304 and 305 count as failures.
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

// Feeds the parsed code on to JudgeStatus, as a caller would, so the rows with -1 also show that a
// status line that can't be read is judged as Failed.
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
    // Looked at only when the result is Ok; the other rows put 0 there and the test expects the
    // marker instead.
    int64_t length;
};

// The value must be digits alone and fit a signed 64 bit number. 18446744073709551621 is 2^64 + 5
// and would pass as 5 if the sum were allowed to wrap. Repeated fields must agree, and one invalid
// field spoils the answer even next to a valid one. A transfer coding other than identity wins
// over any length, whichever field comes first, because the length then doesn't tell where the
// body ends.
const LengthRow kLengthRows[] = {
    {"Plain", "Content-Length: 1234\r\n", LengthResult::Ok, 1234},
    {"Zero", "Content-Length: 0\r\n", LengthResult::Ok, 0},
    {"LeadingZeros", "Content-Length: 007\r\n", LengthResult::Ok, 7},
    {"NoBlank", "Content-Length:1234\r\n", LengthResult::Ok, 1234},
    {"LowerCase", "content-length: 5\r\n", LengthResult::Ok, 5},
    {"TrailingBlank", "Content-Length: 5 \r\n", LengthResult::Ok, 5},
    {"LargestOf32Bits", "Content-Length: 2147483647\r\n", LengthResult::Ok, 2147483647},
    {"PastTwoGiB", "Content-Length: 2147483648\r\n", LengthResult::Ok, 2147483648},
    {"PastFourGiB", "Content-Length: 5368709120\r\n", LengthResult::Ok, 5368709120},
    {"Largest", "Content-Length: 9223372036854775807\r\n", LengthResult::Ok, INT64_MAX},
    {"OneOverLargest", "Content-Length: 9223372036854775808\r\n", LengthResult::Invalid, 0},
    {"WrapsToSmallIn64Bits", "Content-Length: 18446744073709551621\r\n", LengthResult::Invalid, 0},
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
    // Another Content-Length is placed behind the blank line, where it belongs to the body. If the
    // parser read past the header, Plain would report a conflict between 1234 and 9, and Missing
    // would answer 9.
    const std::string header = "HTTP/1.1 200 OK\r\n" + r.fields + "\r\n" + "Content-Length: 9\r\n";
    int64_t length = -77;
    ASSERT_EQ(r.result, ParseContentLength(header, &length));
    // Any result but Ok must leave the caller's number alone, so -77 is expected back for all of
    // them.
    EXPECT_EQ(r.result == LengthResult::Ok ? r.length : -77, length);
}

INSTANTIATE_TEST_SUITE_P(Rows, ContentLengthTest, testing::ValuesIn(kLengthRows),
                         RowName<LengthRow>);

// ---- whether the server keeps the connection ---------------------------------------------

struct PersistRow {
    const char* name;
    std::string header; // through its blank line
    // True when the connection may carry another request after this response.
    bool keeps;
};

// HTTP/1.1 keeps the connection unless some Connection field lists close; HTTP/1.0 drops it unless
// keep-alive is listed, and close wins over keep-alive when both are there. Tokens are compared
// whole and without regard to case, so "closed" is not close, and neither is "clo", a NUL and
// "se". Any Transfer-Encoding, an unknown version or a missing status line means that it isn't
// kept.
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
    // Path and query of the request that was redirected. Host and port are the same for all rows
    // and are given in the test.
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

// Every result but Ok has to leave the caller's URL as it was, so a refused redirect can't
// overwrite the address in use with half a result.
TEST_P(RedirectTest, Resolves) {
    const RedirectRow& r = GetParam();
    std::string url = "untouched";
    ASSERT_EQ(r.result, ResolveLocation(r.location, "127.0.0.1", 8080, r.basePath, &url));
    EXPECT_EQ(r.result == RedirectResult::Ok ? r.url : "untouched", url);
}

INSTANTIATE_TEST_SUITE_P(Rows, RedirectTest, testing::ValuesIn(kRedirectRows),
                         RowName<RedirectRow>);

// For a relative Location the current host is written into the new URL, so a host with a slash, a
// question mark, an at sign or a port of its own would change what the URL means. "u@h" would be
// read as user u at host h, for example. An IPv6 address in brackets contains colons but passes.
TEST(ResolveLocation, RelativeNeedsAPlainCurrentHost) {
    std::string url;
    for (const char* host : {"", "h/x", "h?x", "h#x", "u@h", "h:1", "h x", "h\\x", "h\r\n"})
        EXPECT_EQ(RedirectResult::Invalid, ResolveLocation("/x", host, 80, "/", &url)) << host;
    // An absolute Location brings its own host, so even an empty current host does no harm here.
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

// The base path is "/b/c/d;p" with the query "q". For "../g" the last segment goes first, leaving
// "/b/c/", then the two dots take away "c" and the result is "/b/g". Dots count only as a whole
// segment, so "g.." stays, and surplus parent steps stop at the root.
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

// The same function as for the redirect rows, now with host a and port 80. Every row must resolve,
// so no result is kept in the table.
TEST_P(Rfc3986Test, MatchesTheExamples) {
    std::string url;
    ASSERT_EQ(RedirectResult::Ok,
              ResolveLocation(GetParam().reference, "a", 80, "/b/c/d;p?q", &url));
    EXPECT_EQ(std::string("http://a:80") + GetParam().target, url);
}

INSTANTIATE_TEST_SUITE_P(Rows, Rfc3986Test, testing::ValuesIn(kRfcRows), RowName<Rfc3986Row>);

// ---- Content-Range ---------------------------------------------------------------------------

struct ContentRangeRow {
    const char* name;
    std::string value;
    ContentRangeResult result;
    // First and last byte, both included, then the length of the whole resource. -1 stands for a
    // number that the field leaves unknown.
    ContentRange range;
};

const ContentRangeRow kContentRangeRows[] = {
    {"Part", "bytes 0-99/1000", ContentRangeResult::Ok, {0, 99, 1000}},
    {"LastByte", "bytes 999-999/1000", ContentRangeResult::Ok, {999, 999, 1000}},
    {"UnknownLength", "bytes 5-9/*", ContentRangeResult::Ok, {5, 9, -1}},
    {"PastFourGiB",
     "bytes 4294967296-5368709119/5368709120",
     ContentRangeResult::Ok,
     {4294967296, 5368709119, 5368709120}},
    {"UnitInCapitals", "BYTES 0-0/1", ContentRangeResult::Ok, {0, 0, 1}},
    {"Unsatisfied", "bytes */1000", ContentRangeResult::Unsatisfied, {-1, -1, 1000}},
    {"UnsatisfiedEmpty", "bytes */0", ContentRangeResult::Unsatisfied, {-1, -1, 0}},
    {"UnsatisfiedUnknown", "bytes */*", ContentRangeResult::Invalid, {}},
    {"EndPastLength", "bytes 0-1000/1000", ContentRangeResult::Invalid, {}},
    {"EndBeforeStart", "bytes 10-9/100", ContentRangeResult::Invalid, {}},
    {"OtherUnit", "items 0-1/2", ContentRangeResult::Invalid, {}},
    {"NoBlank", "bytes0-1/2", ContentRangeResult::Invalid, {}},
    {"TwoBlanks", "bytes  0-1/2", ContentRangeResult::Invalid, {}},
    {"NoSlash", "bytes 0-1", ContentRangeResult::Invalid, {}},
    {"NoDash", "bytes 01/2", ContentRangeResult::Invalid, {}},
    {"OpenEnd", "bytes 5-/10", ContentRangeResult::Invalid, {}},
    {"Negative", "bytes -5-9/10", ContentRangeResult::Invalid, {}},
    {"BlankInside", "bytes 0 -1/2", ContentRangeResult::Invalid, {}},
    {"NulInside", "bytes 0-1\0/2"s, ContentRangeResult::Invalid, {}},
    {"Overflow", "bytes 0-1/99999999999999999999", ContentRangeResult::Invalid, {}},
    {"Truncated", "bytes 0-1/", ContentRangeResult::Invalid, {}},
    {"Empty", "", ContentRangeResult::Invalid, {}},
};

class ContentRangeTest : public testing::TestWithParam<ContentRangeRow> {};

TEST_P(ContentRangeTest, Parses) {
    const ContentRangeRow& r = GetParam();
    // The marker is -7 because -1 is a real answer for an unknown position or length; with -1 here
    // an untouched field could not be told from a parsed one.
    ContentRange got{-7, -7, -7};
    ASSERT_EQ(r.result, ParseContentRange(r.value, &got));
    // Invalid rows end here: their range is just {} and there is nothing to compare it with.
    if (r.result == ContentRangeResult::Invalid) {
        EXPECT_EQ(-7, got.first); // left untouched
        return;
    }
    EXPECT_EQ(r.range.first, got.first);
    EXPECT_EQ(r.range.last, got.last);
    EXPECT_EQ(r.range.complete, got.complete);
}

INSTANTIATE_TEST_SUITE_P(Rows, ContentRangeTest, testing::ValuesIn(kContentRangeRows),
                         RowName<ContentRangeRow>);

// ---- the validator for If-Range -----------------------------------------------------------------

struct ValidatorRow {
    const char* name;
    std::string fields;
    // False when the response offers nothing that could be sent back in If-Range; the caller's
    // string then stays as it was.
    bool found;
    std::string validator;
};

// A strong ETag comes first and is kept with its quotes, and Last-Modified is the fallback. A weak
// ETag is passed over, since If-Range needs a byte for byte match. So is one that is too long:
// with kMaxValidatorLength letters the two quotes put it over the limit by 2. With no date to fall
// back on, a weak, empty or damaged ETag yields nothing.
const ValidatorRow kValidatorRows[] = {
    {"StrongEtag", "ETag: \"6400000-5f\"\r\nLast-Modified: Mon, 21 Dec 2026 10:00:00 GMT\r\n", true,
     "\"6400000-5f\""},
    {"WeakEtagGivesTheDate", "ETag: W/\"x\"\r\nLast-Modified: Mon, 21 Dec 2026 10:00:00 GMT\r\n",
     true, "Mon, 21 Dec 2026 10:00:00 GMT"},
    {"DateOnly", "Last-Modified: Mon, 21 Dec 2026 10:00:00 GMT\r\n", true,
     "Mon, 21 Dec 2026 10:00:00 GMT"},
    {"WeakEtagOnly", "ETag: W/\"x\"\r\n", false, ""},
    {"Neither", "Content-Length: 5\r\n", false, ""},
    {"OverlongEtagGivesTheDate",
     "ETag: \"" + std::string(kMaxValidatorLength, 'e') +
         "\"\r\nLast-Modified: Mon, 21 Dec 2026 10:00:00 GMT\r\n",
     true, "Mon, 21 Dec 2026 10:00:00 GMT"},
    {"ControlByteInEtag", "ETag: \"a\x01b\"\r\n", false, ""},
    {"EmptyEtag", "ETag:\r\n", false, ""},
};

class ValidatorTest : public testing::TestWithParam<ValidatorRow> {};

// What is picked here is what a later ranged request passes as ifRange, so the length limit is the
// same kMaxValidatorLength that ComposeRequest enforces.
TEST_P(ValidatorTest, Picks) {
    const ValidatorRow& r = GetParam();
    std::string got = "untouched";
    const std::string header = "HTTP/1.1 200 OK\r\n" + r.fields + "\r\n";
    ASSERT_EQ(r.found, PickRangeValidator(header, &got));
    EXPECT_EQ(r.found ? r.validator : "untouched", got);
}

INSTANTIATE_TEST_SUITE_P(Rows, ValidatorTest, testing::ValuesIn(kValidatorRows),
                         RowName<ValidatorRow>);

// ---- judging the answer to a ranged request -----------------------------------------------------

struct RangeAnswerRow {
    const char* name;
    // The ranges of the request. The answer can only be judged against them, as a well-formed 206
    // may still carry other bytes than those asked for.
    std::vector<ByteRange> asked;
    std::string header; // through the blank line
    RangeAnswer answer;
    // Compared only for Partial and Unsatisfiable; the other rows leave it at {}.
    ContentRange range;
    // How many body bytes to expect, or -1 when the answer gives none to use. Without a
    // Content-Length it follows from the range.
    int64_t bodyLength;
};

// A 206 must start at the first byte asked for and not run past the end, or the bytes would be
// stored at the wrong place; it may stop early, as 0-49 for 0-99. Without a length field,
// 4294967296-5368709119 gives 5368709119 - 4294967296 + 1 = 1073741824 bytes. If there is a
// Content-Length it must agree: 600-999 is 400 bytes, so 401 is invalid. A 200 means the whole
// file and needs a known length, so a chunked one is invalid.
const RangeAnswerRow kRangeAnswerRows[] = {
    {"ResumeAppends",
     {{600, -1}},
     "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 600-999/1000\r\n"
     "Content-Length: 400\r\n\r\n",
     RangeAnswer::Partial,
     {600, 999, 1000},
     400},
    {"ClosedRange",
     {{0, 9}},
     "HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\nContent-Range: bytes 0-9/*\r\n\r\n",
     RangeAnswer::Partial,
     {0, 9, -1},
     10},
    {"NoLengthField",
     {{4294967296, -1}},
     "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes "
     "4294967296-5368709119/5368709120\r\n\r\n",
     RangeAnswer::Partial,
     {4294967296, 5368709119, 5368709120},
     1073741824},
    {"ShorterThanAsked",
     {{0, 99}},
     "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-49/1000\r\n\r\n",
     RangeAnswer::Partial,
     {0, 49, 1000},
     50},
    {"JoinedParts",
     {{0, 9}, {20, 29}},
     "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-29/100\r\n\r\n",
     RangeAnswer::Partial,
     {0, 29, 100},
     30},
    {"Multipart",
     {{0, 9}, {20, 29}},
     "HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges; boundary=B\r\n"
     "Content-Length: 300\r\n\r\n",
     RangeAnswer::Multipart,
     {},
     300},
    // The server ignores Range (or the validator changed): the whole resource comes.
    {"WholeFile",
     {{600, -1}},
     "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n",
     RangeAnswer::Whole,
     {},
     1000},
    {"WholeChunked",
     {{600, -1}},
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
     RangeAnswer::Invalid,
     {},
     -1},
    {"UnsatisfiableWithLength",
     {{1000, -1}},
     "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */1000\r\n\r\n",
     RangeAnswer::Unsatisfiable,
     {-1, -1, 1000},
     -1},
    {"UnsatisfiableBare",
     {{1000, -1}},
     "HTTP/1.1 416 Range Not Satisfiable\r\n\r\n",
     RangeAnswer::Unsatisfiable,
     {},
     -1},
    {"WrongStart",
     {{600, -1}},
     "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-999/1000\r\n\r\n",
     RangeAnswer::Invalid,
     {},
     -1},
    {"PastTheAskedEnd",
     {{0, 9}},
     "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-10/1000\r\n\r\n",
     RangeAnswer::Invalid,
     {},
     -1},
    {"LengthDisagrees",
     {{600, -1}},
     "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 600-999/1000\r\n"
     "Content-Length: 401\r\n\r\n",
     RangeAnswer::Invalid,
     {},
     -1},
    {"NoContentRange",
     {{600, -1}},
     "HTTP/1.1 206 Partial Content\r\nContent-Length: 400\r\n\r\n",
     RangeAnswer::Invalid,
     {},
     -1},
    {"BadContentRange",
     {{600, -1}},
     "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 600-/1000\r\n\r\n",
     RangeAnswer::Invalid,
     {},
     -1},
    {"UnsatisfiedFormOn206",
     {{600, -1}},
     "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes */1000\r\n\r\n",
     RangeAnswer::Invalid,
     {},
     -1},
    {"Chunked206",
     {{600, -1}},
     "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 600-999/1000\r\n"
     "Transfer-Encoding: chunked\r\n\r\n",
     RangeAnswer::Invalid,
     {},
     -1},
    {"NotFound",
     {{600, -1}},
     "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
     RangeAnswer::Failed,
     {},
     -1},
    {"PreconditionFailed",
     {{600, -1}},
     "HTTP/1.1 412 Precondition Failed\r\n\r\n",
     RangeAnswer::Failed,
     {},
     -1},
};

class RangeAnswerTest : public testing::TestWithParam<RangeAnswerRow> {};

// A caller has to branch on the answer before it uses the rest of the reply: Partial continues at
// the range's first byte, while Whole means that the body starts again from byte 0 whatever was
// asked.
TEST_P(RangeAnswerTest, Judges) {
    const RangeAnswerRow& r = GetParam();
    const RangeRequest asked{r.asked.data(), r.asked.size(), ""};
    const RangeReply reply = JudgeRangeResponse(r.header, asked);
    ASSERT_EQ(r.answer, reply.answer);
    EXPECT_EQ(r.bodyLength, reply.bodyLength);
    // For UnsatisfiableBare the row's {} is compared too, so a 416 without Content-Range must
    // leave the range at its default values.
    if (r.answer == RangeAnswer::Partial || r.answer == RangeAnswer::Unsatisfiable) {
        EXPECT_EQ(r.range.first, reply.range.first);
        EXPECT_EQ(r.range.last, reply.range.last);
        EXPECT_EQ(r.range.complete, reply.range.complete);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RangeAnswerTest, testing::ValuesIn(kRangeAnswerRows),
                         RowName<RangeAnswerRow>);

} // namespace

struct SchemeRow {
    const char* name;
    std::string url;
    bool refused;
};

// Refused is a URL that starts with a scheme, "://" included, other than http in any case. Without
// "://" the text counts as a host, so "h:80/file" passes here, although ResolveLocation takes the
// same text in a Location for a scheme. The row with a NUL gives its length of 9, as the
// constructor would otherwise stop after "ht".
const SchemeRow kSchemeRows[] = {
    {"PlainHttp", "http://127.0.0.1:8080/rel", false},
    {"HttpInCapitals", "HTTP://h/rel/", false},
    {"Https", "https://cdn.example/rel", true},
    {"HttpsInCapitals", "HTTPS://h/", true},
    {"Ftp", "ftp://h/rel", true},
    {"File", "file:///C:/rel", true},
    {"SchemeWithPlus", "svn+ssh://h/", true},
    {"NoScheme", "127.0.0.1:8080/rel", false},
    {"HostAndPortOnly", "h:80/file", false},
    {"Empty", "", false},
    {"SchemeWithoutSlashes", "https:h/rel", false},
    {"SchemeAndOneSlash", "https:/h", false},
    {"HttpLookAlike", "httpx://h/", true},
    {"NulInsideScheme", std::string("ht\0p://h/", 9), false},
    {"LeadingBlank", " https://h/", false},
};

class SchemeTest : public testing::TestWithParam<SchemeRow> {};

// The function answers only whether another scheme is named, not whether the URL is usable: the
// empty string and one with a leading blank give false as well.
TEST_P(SchemeTest, OnlyPlainHttpIsFetched) {
    EXPECT_EQ(GetParam().refused, NamesAnotherScheme(GetParam().url));
}

INSTANTIATE_TEST_SUITE_P(Rows, SchemeTest, testing::ValuesIn(kSchemeRows), RowName<SchemeRow>);
