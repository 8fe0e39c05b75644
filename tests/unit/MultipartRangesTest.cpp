// multipart/byteranges bodies as servers send them, fed whole and in pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/MultipartRanges.h"

namespace {

// Each row parses one Content-Type value, then checks the verdict and the boundary. Together the
// rows require that the media type matches in any letter case, that quotes come off, that other
// parameters are passed over, and that a missing, empty or control-byte boundary is refused.
TEST(ByteRangesBoundary, FromContentType) {
    const struct {
        const char* type;
        const char* boundary; // null: refused
    } rows[] = {
        {"multipart/byteranges; boundary=00000000000000000001", "00000000000000000001"},
        {"Multipart/ByteRanges;boundary=\"a b\"", "a b"},
        {"multipart/byteranges; charset=x; boundary=zz", "zz"},
        {"multipart/byteranges", nullptr},
        {"multipart/mixed; boundary=zz", nullptr},
        {"application/octet-stream", nullptr},
        {"multipart/byteranges; boundary=", nullptr},
        {"multipart/byteranges; boundary=\"\"", nullptr},
        {"multipart/byteranges; boundary=a\x01", nullptr},
    };
    for (const auto& r : rows) {
        std::string b;
        const bool ok = ParseByteRangesBoundary(r.type, b);
        EXPECT_EQ(r.boundary != nullptr, ok) << r.type;
        // Comparing a null boundary with a string would be undefined, so a row wrongly accepted is
        // reported by the check above and goes no further.
        if (ok && r.boundary) {
            EXPECT_EQ(r.boundary, b) << r.type;
        }
    }
    std::string b;
    // RFC 2046 allows a boundary of at most 70 characters; 71 is the shortest length that must
    // fail.
    EXPECT_FALSE(
        ParseByteRangesBoundary("multipart/byteranges; boundary=" + std::string(71, 'x'), b));
}

struct Collect : PartSink {
    bool PartBegins(uint64_t first, uint64_t last, uint64_t total) override {
        // The part is recorded before the answer is given, so a refused part still counts in
        // parts.
        parts.push_back({first, last, total, ""});
        return !refuse;
    }
    bool PartBytes(const char* data, size_t size) override {
        // This relies on PartBegins having come first, as back() on an empty vector is undefined.
        // Pieces are appended, so a part compares the same however it was split.
        parts.back().bytes.append(data, size);
        return true;
    }
    struct Part {
        uint64_t first, last, total;
        std::string bytes;
    };
    std::vector<Part> parts;
    bool refuse = false;
};

// A body as nginx writes it.
const std::string kNginxBody = "\r\n--00000000000000000001\r\n"
                               "Content-Type: application/octet-stream\r\n"
                               "Content-Range: bytes 0-3/100\r\n\r\n"
                               "abcd"
                               "\r\n--00000000000000000001\r\n"
                               "Content-Type: application/octet-stream\r\n"
                               "Content-Range: bytes 90-99/100\r\n\r\n"
                               "--00000000"
                               "\r\n--00000000000000000001--\r\n";

struct MultipartCase {
    const char* name;
    std::string body;
    MultipartRangeReader::State state; // after the whole body
    // Parts begun, finished or not: a body that goes bad inside its first part still has 1.
    size_t parts;
};

std::string Replaced(std::string s, const std::string& from, const std::string& to) {
    // Only the first occurrence changes. The text must occur: otherwise find gives npos and
    // replace throws std::out_of_range, which ends the program while the table below is being
    // built.
    s.replace(s.find(from), from.size(), to);
    return s;
}

// These rows copy from kNginxBody during start-up, so it has to stay defined above them. Cut drops
// the last ten bytes, a CRLF, two dashes and six boundary digits, so both parts are in but the
// closing line is not. Bytes 0-3 are four, so the fifth of "abcde" falls where a delimiter is due.
// The length 12 in NulInHeader keeps the bytes behind the NUL.
const MultipartCase kMultipartCases[] = {
    {"Nginx", kNginxBody, MultipartRangeReader::State::Done, 2},
    {"BareLineFeeds", Replaced(Replaced(kNginxBody, "100\r\n\r\n", "100\n\n"), "\r\n--0", "\n--0"),
     MultipartRangeReader::State::Done, 2},
    {"NoPreambleLine", kNginxBody.substr(2), MultipartRangeReader::State::Done, 2},
    {"Cut", kNginxBody.substr(0, kNginxBody.size() - 10), MultipartRangeReader::State::NeedMore, 2},
    {"NoContentRange", Replaced(kNginxBody, "Content-Range: bytes 0-3/100", "X: y"),
     MultipartRangeReader::State::Bad, 0},
    {"TwoContentRanges",
     Replaced(kNginxBody, "Content-Range: bytes 0-3/100\r\n",
              "Content-Range: bytes 0-3/100\r\nContent-Range: bytes 0-3/100\r\n"),
     MultipartRangeReader::State::Bad, 0},
    {"BadContentRange", Replaced(kNginxBody, "bytes 0-3/100", "bytes 3-0/100"),
     MultipartRangeReader::State::Bad, 0},
    {"OtherBoundary",
     Replaced(kNginxBody,
              "\r\n--00000000000000000001\r\nContent-Type: "
              "application/octet-stream\r\nContent-Range: bytes 90",
              "\r\n--00000000000000000002\r\nContent-Type: "
              "application/octet-stream\r\nContent-Range: bytes 90"),
     MultipartRangeReader::State::Bad, 1},
    {"PartLongerThanSaid", Replaced(kNginxBody, "abcd", "abcde"), MultipartRangeReader::State::Bad,
     1},
    {"NulInHeader", Replaced(kNginxBody, "Content-Type", std::string("Content\0Type", 12)),
     MultipartRangeReader::State::Bad, 0},
    {"OverlongLine", Replaced(kNginxBody, "application/octet-stream", std::string(600, 'a')),
     MultipartRangeReader::State::Bad, 0},
    {"OverlongPreamble", std::string(5000, '\n') + kNginxBody, MultipartRangeReader::State::Bad, 0},
    {"ManyHeaderLines",
     Replaced(kNginxBody, "Content-Type: application/octet-stream\r\n",
              [] {
                  std::string s;
                  // Nine lines, and the Content-Range line that stays, make ten in one part.
                  for (int i = 0; i < 9; ++i)
                      s += "X: y\r\n";
                  return s;
              }()),
     MultipartRangeReader::State::Bad, 0},
};

class MultipartTest : public testing::TestWithParam<MultipartCase> {};

TEST_P(MultipartTest, WholeAndByteByByte) {
    const MultipartCase& c = GetParam();
    // Single bytes put a cut inside every delimiter, header line and CRLF; sevens cut across them
    // unevenly.
    for (const size_t piece : {c.body.size(), size_t{1}, size_t{7}}) {
        MultipartRangeReader reader("00000000000000000001");
        Collect sink;
        MultipartRangeReader::State s = MultipartRangeReader::State::NeedMore;
        // The position moves only by what Feed reports as used, so bytes it leaves are offered
        // again. A reader that answered NeedMore and used nothing would keep this loop running for
        // ever.
        for (size_t at = 0; at < c.body.size() && s == MultipartRangeReader::State::NeedMore;) {
            size_t used = 0;
            const size_t n = std::min(piece, c.body.size() - at);
            s = reader.Feed(c.body.data() + at, n, sink, &used);
            EXPECT_LE(used, n);
            at += used;
        }
        EXPECT_EQ(c.state, s) << piece;
        EXPECT_EQ(c.parts, sink.parts.size()) << piece;
        if (c.state == MultipartRangeReader::State::Done) {
            ASSERT_EQ(2u, sink.parts.size());
            EXPECT_EQ("abcd", sink.parts[0].bytes);
            EXPECT_EQ(90u, sink.parts[1].first);
            EXPECT_EQ(99u, sink.parts[1].last);
            EXPECT_EQ(100u, sink.parts[1].total);
            // Content that begins like a delimiter line: its ten bytes are the whole of 90-99 and
            // must reach the sink unaltered.
            EXPECT_EQ("--00000000", sink.parts[1].bytes);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MultipartTest, testing::ValuesIn(kMultipartCases),
                         [](const testing::TestParamInfo<MultipartCase>& i) {
                             return i.param.name;
                         });

TEST(Multipart, SinkRefusalStops) {
    MultipartRangeReader reader("00000000000000000001");
    Collect sink;
    sink.refuse = true;
    size_t used = 0;
    // The refusal comes at the first part, so the reader must go bad without taking the rest of
    // the body.
    EXPECT_EQ(MultipartRangeReader::State::Bad,
              reader.Feed(kNginxBody.data(), kNginxBody.size(), sink, &used));
    EXPECT_LT(used, kNginxBody.size());
}

} // namespace
