/*
 * Downloads files of chosen sizes from an nginx server on the local machine and checks size, MD5
 * and leftovers on disk. A fixture prepared beforehand supplies the port and the expected digests,
 * which are read anew for each test. Each test then has its own target file, deleted afterwards.
 * Failing downloads, through a wrong digest or a missing file, must leave an existing target as it
 * was. The Winsock 2 header has to come before windows.h, which may otherwise pull in the older
 * Winsock declarations that clash with it.
 */
#include <winsock2.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <tomcrypt.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "TestFiles.h"
#include "http/Download.h"
#include "list/ListCrypt.h"
#include "progress/ProgressWindow.h"

namespace {

// Written by scripts/nginx-fixture.sh beside this test's working directory.
constexpr char kFixtureDir[] = "http_nginx";

// "digest  name" lines, as md5sum writes them.
std::map<std::string, std::string> ReadDigests() {
    // Extraction splits at whitespace, so a file name containing a blank would shift each pair
    // after it.
    std::map<std::string, std::string> digests;
    std::istringstream lines(ReadAll(std::string(kFixtureDir) + "\\files.md5"));
    std::string digest;
    std::string name;
    while (lines >> digest >> name)
        digests[name] = digest;
    return digests;
}

// Hashes the file independently of the downloader and writes lowercase hex, the form md5sum uses,
// so the two compare as plain strings. On failure it returns a word that cannot equal a digest.
std::string FileMd5(const std::string& path) {
    unsigned char out[16];
    unsigned long size = sizeof(out);
    // find_hash knows only algorithms already registered with the library. For an unknown one it
    // returns -1, and hash_file then fails.
    if (hash_file(find_hash("md5"), path.c_str(), out, &size) != CRYPT_OK)
        return "unreadable";
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : out) {
        // High half first, so the byte 0xa7 becomes "a7".
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s;
}

// Returns -1 for a file that cannot be queried, which keeps a missing target distinct from the
// empty one that the zero-size row expects.
long long FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d))
        return -1;
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    return (static_cast<long long>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

struct SizeRow {
    const char* name;
    long long size;
};

// Sizes just below, on and just above 1 KiB, 64 KiB and 1 MiB, plus the extremes. Each size needs
// a file in the fixture: 1023 is fetched as "f1023".
const SizeRow kRows[] = {
    {"Empty", 0},
    {"OneByte", 1},
    {"KiBMinusOne", 1023},
    {"KiB", 1024},
    {"KiBPlusOne", 1025},
    {"SixtyFourKiBMinusOne", 65535},
    {"SixtyFourKiB", 65536},
    {"SixtyFourKiBPlusOne", 65537},
    {"MiBMinusOne", 1048575},
    {"MiB", 1048576},
    {"MiBPlusOne", 1048577},
    {"HundredMiB", 104857600},
};

class NginxTest : public testing::TestWithParam<SizeRow> {
  protected:
    void SetUp() override {
        RegisterListAlgorithms();
        WSADATA data;
        // A fatal failure in SetUp skips the test body, but TearDown still runs.
        ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
        port_ = ReadAll(std::string(kFixtureDir) + "\\port");
        // The port goes into the middle of the URL, so a line end after it must be removed:
        // "8080\r\n" becomes "8080". The cast is needed because isspace is undefined for negative
        // char values.
        while (!port_.empty() && std::isspace(static_cast<unsigned char>(port_.back())))
            port_.pop_back();
        ASSERT_FALSE(port_.empty()) << "the nginx fixture did not start";
        digests_ = ReadDigests();
        CreateDirectoryA("http_nginx_dl", nullptr);
        // One file per test case: cases of the same size run side by side.
        target_ = std::string("http_nginx_dl\\") +
                  testing::UnitTest::GetInstance()->current_test_info()->name();
        // A parameterized test's name contains a slash, which Windows would take for a
        // subdirectory: "DownloadsWithDigest/KiB" becomes "DownloadsWithDigest_KiB".
        for (char& c : target_) {
            if (c == '/')
                c = '_';
        }
    }
    void TearDown() override {
        DeleteFileA(target_.c_str());
        WSACleanup();
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + port_ + path; }

    ProgressWindow noWindow_{nullptr};
    std::string port_;
    std::map<std::string, std::string> digests_;
    std::string target_;
};

TEST_P(NginxTest, DownloadsWithDigest) {
    const std::string file = "f" + std::to_string(GetParam().size);
    // Stops here if the digest is absent, since the lookup with [] below would insert an empty one
    // and carry on.
    ASSERT_EQ(1u, digests_.count(file)) << file << " missing from the fixture";
    const std::string& md5 = digests_[file];
    ASSERT_EQ(DownloadResult::Ok,
              DownloadFile(Url("/" + file).c_str(), target_.c_str(), md5.c_str(), noWindow_));
    EXPECT_EQ(GetParam().size, FileSize(target_));
    EXPECT_EQ(md5, FileMd5(target_));
    // The temporary file beside the target must be gone after success as well as after failure.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((target_ + ".tmp").c_str()));
}

TEST_P(NginxTest, WrongDigestKeepsTheTarget) {
    const std::string file = "f" + std::to_string(GetParam().size);
    // The temporary stream is closed at the end of this statement, so the file is not held open
    // while the download runs.
    std::ofstream(target_, std::ios::binary) << "old";
    EXPECT_EQ(DownloadResult::Failed, DownloadFile(Url("/" + file).c_str(), target_.c_str(),
                                                   "0123456789abcdef0123456789abcdef", noWindow_));
    EXPECT_EQ("old", ReadAll(target_));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((target_ + ".tmp").c_str()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, NginxTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<SizeRow>& i) { return i.param.name; });

// A suite of its own, so the missing file is asked for once and not for each size. The row only
// gives the test its name; its size is not used.
class NginxStatusTest : public NginxTest {};

TEST_P(NginxStatusTest, MissingFileFails) {
    std::ofstream(target_, std::ios::binary) << "old";
    EXPECT_EQ(DownloadResult::Failed,
              DownloadFile(Url("/no-such-file").c_str(), target_.c_str(), nullptr, noWindow_));
    EXPECT_EQ("old", ReadAll(target_));
}

INSTANTIATE_TEST_SUITE_P(Nginx, NginxStatusTest, testing::Values(SizeRow{"Missing", 0}),
                         [](const testing::TestParamInfo<SizeRow>& i) { return i.param.name; });

} // namespace
