// A file built from its old copy's blocks against the loopback server: the exact requests
// on the wire (the index's is the plain request; the file's asks for the missing runs in
// one Range field), the file built and placed, and a server that ignores ranges leaving
// the old copy as it was for the whole download.
#include "LoopbackServer.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <tomcrypt.h>

#include <random>
#include <string>
#include <vector>

#include "TempDir.h"
#include "base/Digest.h"
#include "delta/BlockIndex.h"
#include "http/BlockDownload.h"

namespace {

using loopback::HttpResponse;
using loopback::LoopbackServer;
using loopback::Script;

constexpr char kRequestTail[] = "Accept:*/*\r\n"
                                "User-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
                                "Connection:Keep-Alive\r\n";
// 1048676 bytes make 256 full blocks and a last one of 100 bytes.
constexpr size_t kSize = (1u << 20) + 100;      // indexed, 4 KiB blocks, a short last one
// 100000 / 4096 is 24 and 700000 / 4096 is 170. The ten bytes changed at each place stay inside
// their block, so exactly two blocks differ, and they are far enough apart to need two ranges.
constexpr size_t kChanged[] = {100000, 700000}; // in blocks 24 and 170

class NoProgress final : public TransferProgress {
  public:
    void BeginTransfer() override {}
    void ShowTransfer(int64_t, int64_t) override {}
    bool CancelRequested() override { return false; }
};

// Hashes the string in one go and returns the digest as hex text. It registers MD5 on each call;
// LibTomCrypt returns the existing entry when the hash is already registered.
std::string Md5HexOf(const std::string& s) {
    register_hash(&md5_desc);
    hash_state md;
    md5_init(&md);
    md5_process(&md, reinterpret_cast<const unsigned char*>(s.data()),
                static_cast<unsigned long>(s.size()));
    unsigned char d[kMd5Size];
    md5_done(&md, d);
    return Md5ToHex(d);
}

// A file that cannot be opened gives an empty string, the same as an empty file, so compare the
// result with contents that are not empty.
std::string ReadAll(const std::string& path) {
    std::string s;
    const HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return s;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(f, buf, sizeof(buf), &got, nullptr) && got > 0)
        s.append(buf, got);
    CloseHandle(f);
    return s;
}

// CREATE_ALWAYS cuts an existing file to nothing first, so no tail of longer earlier contents
// remains.
void WriteAll(const std::string& path, const std::string& s) {
    const HANDLE f =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(f, s.data(), static_cast<DWORD>(s.size()), &written, nullptr);
    CloseHandle(f);
}

class BlockDownloadTest : public testing::Test {
  protected:
    // Builds the new file, an old copy that differs in two blocks, and an index of the new file.
    // The index goes on the server and the old copy in the target; the new file itself is not
    // served here, so each test decides how the server answers for it.
    void SetUp() override {
        // The fixed seed gives the same bytes on every run, so a failure can be repeated.
        std::mt19937 rng(22);
        fresh.resize(kSize);
        for (char& c : fresh)
            c = static_cast<char>(rng());
        old = fresh;
        // Ten bytes replace ten bytes, so the length stays the same and all other blocks keep
        // their offsets.
        for (const size_t at : kChanged)
            old.replace(at, 10, "0123456789");
        md5 = Md5HexOf(fresh);
        unsigned char digest[kMd5Size];
        // The digest bytes are parsed back from the index name, so the index is finished with the
        // same digest that its path on the server carries.
        ASSERT_TRUE(ParseLowerHex(BlockIndexName(md5.c_str()), digest, kMd5Size));
        BlockIndexBuilder builder(fresh.size());
        builder.Add(reinterpret_cast<const unsigned char*>(fresh.data()), fresh.size());
        BlockIndex index;
        ASSERT_TRUE(builder.Finish(digest, index));
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(SerializeBlockIndex(index, bytes));
        indexPath = "/KVR.S.blocks/" + BlockIndexName(md5.c_str());
        server.ServeFile(indexPath, std::string(bytes.begin(), bytes.end()));
        target = dir / "big.pak";
        WriteAll(target, old);
    }

    // Reads indexPath at the time of the call, so a test can point it elsewhere first. The outcome
    // comes back both as the result and in the report.
    BlockDownloadResult Run(DownloadReport& report) {
        NoProgress progress;
        return DownloadByBlocks(server.Url("/big.pak").c_str(), target.c_str(), md5.c_str(),
                                server.Url(indexPath).c_str(), nullptr, progress, NetworkLimits(),
                                nullptr, nullptr, report);
    }

    // The fields must be empty or end in their own line break, because only the blank line that
    // closes the header is added after them.
    static std::string Request(const std::string& path, const std::string& fields) {
        return "GET " + path + " HTTP/1.1\r\nHost:127.0.0.1\r\n" + kRequestTail + fields + "\r\n";
    }

    LoopbackServer server;
    TempDir dir{"BlockDownload"};
    std::string fresh, old, md5, indexPath, target;
};

TEST_F(BlockDownloadTest, MissingRunsComeInOneMultipartAnswer) {
    const std::string boundary = "00000000000000000001";
    std::string body;
    for (const size_t at : kChanged) {
        // Rounds down to the start of the block: 100000 becomes 98304, so the part covers bytes
        // 98304 to 102399, both ends included as Content-Range counts them.
        const size_t first = at / 4096 * 4096;
        body += "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\n" +
                "Content-Range: bytes " + std::to_string(first) + "-" +
                std::to_string(first + 4095) + "/" + std::to_string(kSize) + "\r\n\r\n" +
                fresh.substr(first, 4096);
    }
    // The two dashes after the boundary mark the end of the last part.
    body += "\r\n--" + boundary + "--\r\n";
    server.SetOverride("/big.pak", Script().Send(HttpResponse(
                                       "HTTP/1.1 206 Partial Content",
                                       {"Content-Type: multipart/byteranges; boundary=" + boundary,
                                        "Content-Length: " + std::to_string(body.size())},
                                       body)));
    DownloadReport report;
    ASSERT_EQ(BlockDownloadResult::Ok, Run(report))
        << (report.notByBlocks ? report.notByBlocks : "");
    // Compared inside EXPECT_TRUE so that a failure does not print a megabyte of random bytes.
    EXPECT_TRUE(ReadAll(target) == fresh);
    // All but the two changed blocks come from the old copy: 1048676 - 8192 = 1040484 bytes.
    EXPECT_EQ(static_cast<int64_t>(kSize - 2 * 4096), report.blocksLocal);
    // Counts the file's bytes alone; the boundaries and part headers of the multipart body are
    // left out.
    EXPECT_EQ(2 * 4096, report.received);
    EXPECT_EQ(1, report.rangeRequests);
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(Request(indexPath, ""), requests[0]); // the plain request, as for a whole file
    // Block 24 starts at 98304 and block 170 at 696320; each range ends 4095 bytes further on.
    EXPECT_EQ(Request("/big.pak", "Range:bytes=98304-102399,696320-700415\r\n"), requests[1]);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((target + ".tmp").c_str()));
}

TEST_F(BlockDownloadTest, AServerThatIgnoresRangesLeavesTheOldCopyForAWholeDownload) {
    server.ServeFile("/big.pak", fresh); // 200 with the whole file, Range or not
    DownloadReport report;
    ASSERT_EQ(BlockDownloadResult::Whole, Run(report));
    // Must stop the test on null, since the next line compares the text through this pointer.
    ASSERT_NE(nullptr, report.notByBlocks);
    EXPECT_EQ(std::string("the server sent the whole file for a range"), report.notByBlocks);
    EXPECT_TRUE(ReadAll(target) == old);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((target + ".tmp").c_str()));
}

TEST_F(BlockDownloadTest, NoIndexMeansAWholeDownloadWithoutAskingForTheFile) {
    // Changed after SetUp has served the real index under its own path, so the request for this
    // one finds nothing.
    indexPath = "/KVR.S.blocks/none"; // not served: 404
    DownloadReport report;
    ASSERT_EQ(BlockDownloadResult::Whole, Run(report));
    EXPECT_EQ(std::string("no index"), report.notByBlocks);
    for (const std::string& r : server.Requests())
        EXPECT_EQ(std::string::npos, r.find("/big.pak")) << r;
    EXPECT_TRUE(ReadAll(target) == old);
}

} // namespace
