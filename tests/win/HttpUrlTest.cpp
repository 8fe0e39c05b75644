/*
 * Feeds SplitUrl a table of URLs and compares the host, path and port it writes, then checks what
 * happens to earlier values when it refuses its input. The table rows start from empty strings and
 * port 0, so a value that was not written shows up as such. The two tests at the end start from
 * old values instead, because only those can show that a failure left them alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "http/UrlSplit.h"

namespace {

// For a row with ok false, host and port are still compared, but path is not.
struct SplitRow {
    const char* name;
    std::string url;
    bool ok;
    std::string host;
    std::string path;
    uint16_t port; // 0: not written
};

const std::string kHost20(20, 'h');
const std::string kPath2070 = "/" + std::string(2069, 'p');

const SplitRow kRows[] = {
    {"HostPathDefaultPort", "http://h/dir/file", true, "h", "/dir/file", 80},
    {"PortQueryFragment", "http://h:8080/a/b?x=1#top", true, "h", "/a/b?x=1#top", 8080},
    {"BlankBeforeQueryEscaped", "http://h/a b?c d", true, "h", "/a%20b?c d", 80},
    {"HttpsDefaultPort", "https://h/x", true, "h", "/x", 443},
    {"UserInfoDropped", "http://user:pw@h:81/x", true, "h", "/x", 81},
    {"DotSegmentsResolved", "http://h/a/./b/../c", true, "h", "/a/c", 80},
    {"EscapesKept", "http://h/a%41b", true, "h", "/a%41b", 80},
    // Taken for a file URL: no host, no port.
    {"NoSlashesNoHost", "h:80/file", true, "", "h:80\\file", 0},
    {"DottedAddress", "http://127.0.0.1:1/", true, "127.0.0.1", "/", 1},
    // Longer than the 2084-character buffer: canonicalised again on the heap.
    {"HeapRetry", "http://" + kHost20 + kPath2070, true, kHost20, kPath2070, 80},
    {"PathTooLongToCrack", "http://h/" + std::string(2100, 'p'), false, "", "", 0},
    {"NoScheme", "just text", false, "", "", 0},
    {"Empty", "", false, "", "", 0},
};

// GoogleTest builds test names from these, so a row's name must be unique and made of letters,
// digits or underscores.
std::string RowName(const testing::TestParamInfo<SplitRow>& info) {
    return info.param.name;
}

class SplitUrlTest : public testing::TestWithParam<SplitRow> {};

TEST_P(SplitUrlTest, Splits) {
    const SplitRow& r = GetParam();
    std::string host;
    std::string path;
    uint16_t port = 0;
    EXPECT_EQ(r.ok, SplitUrl(r.url.c_str(), host, path, port));
    EXPECT_EQ(r.host, host);
    if (r.ok) {
        EXPECT_EQ(r.path, path);
    }
    EXPECT_EQ(r.port, port);
    // Whatever happened, the strings end at their text: no buffer padding leaks out.
    EXPECT_EQ(host.size(), std::char_traits<char>::length(host.c_str()));
    // A string holding a NUL before its end would be longer than its C string, and the two lengths
    // would differ.
    EXPECT_EQ(path.size(), std::char_traits<char>::length(path.c_str()));
}

INSTANTIATE_TEST_SUITE_P(Rows, SplitUrlTest, testing::ValuesIn(kRows), RowName);

TEST(SplitUrl, NullUrlTouchesNothing) {
    std::string host = "old host";
    std::string path = "old path";
    uint16_t port = 7;
    EXPECT_FALSE(SplitUrl(nullptr, host, path, port));
    EXPECT_EQ("old host", host);
    EXPECT_EQ("old path", path);
    EXPECT_EQ(7, port);
}

TEST(SplitUrl, FailureKeepsEarlierTextAndPort) {
    std::string host = "old";
    std::string path = "/old";
    uint16_t port = 7;
    EXPECT_FALSE(SplitUrl("just text", host, path, port));
    EXPECT_EQ("old", host);
    EXPECT_EQ("/old", path);
    EXPECT_EQ(7, port);
}

} // namespace
