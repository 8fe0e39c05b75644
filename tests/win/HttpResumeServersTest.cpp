// A partial of an earlier pass taken up against real static servers: nginx answers the
// rest (206) while the validator holds and the whole file (200) once it does not; Python's
// http.server ignores Range, and the file starts over. Either way it comes whole.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <map>
#include <sstream>
#include <string>

#include "Md5Hex.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "http/Download.h"
#include "http/DownloadSession.h"
#include "http/PartialStore.h"
#include "http/RangeFetch.h"
#include "list/ListCrypt.h"

namespace {

constexpr char kFile[] = "f1048577";
constexpr size_t kHave = 600000; // what the earlier pass kept

class NoProgress final : public TransferProgress {
  public:
    void BeginTransfer() override {}
    void ShowTransfer(int64_t, int64_t) override {}
    bool CancelRequested() override { return false; }
};

class NothingWritten final : public RangeSink {
  public:
    bool Write(int64_t, const char*, size_t) override { return true; }
};

struct ServerRow {
    const char* name;
    const char* fixture; // the fixture's folder beside the test
    bool staleValidator; // the record names a validator the server no longer has
    bool honoursRanges;  // the rest comes as a 206
};

const ServerRow kServerRows[] = {
    {"NginxSendsTheRest", "http_nginx", false, true},
    {"NginxStaleValidatorSendsTheWhole", "http_nginx", true, false},
    {"PythonIgnoresRange", "http_python", false, false},
};

class ResumeServerTest : public testing::TestWithParam<ServerRow> {
  protected:
    void SetUp() override {
        RegisterListAlgorithms();
        WSADATA data;
        ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
        std::string port = ReadAll(std::string(GetParam().fixture) + "\\port");
        while (!port.empty() && std::isspace(static_cast<unsigned char>(port.back())))
            port.pop_back();
        ASSERT_FALSE(port.empty()) << GetParam().fixture << " did not start";
        url_ = "http://127.0.0.1:" + port + "/" + kFile;
        ASSERT_TRUE(ReadWholeFile(std::string(GetParam().fixture) + "\\www\\" + kFile, served_));
    }
    void TearDown() override { WSACleanup(); }

    std::string url_;
    std::string served_;
};

TEST_P(ResumeServerTest, PartialComesWhole) {
    const ServerRow& r = GetParam();
    // The validator the server gives the file, as the earlier pass kept it.
    NoProgress progress;
    NothingWritten sink;
    const RangeFetchOutcome probe =
        FetchRange(url_.c_str(), {0, 0}, "", sink, 0, progress, NetworkLimits(), nullptr);
    ASSERT_FALSE(probe.validator.empty());
    EXPECT_EQ(r.honoursRanges || r.staleValidator ? RangeFetchResult::Ok : RangeFetchResult::Whole,
              probe.result);

    TempDir folder(std::string("resume-") + r.name);
    const std::string dir = folder.path().string() + "\\";
    const std::string target = dir + kFile;
    const std::string md5 = Md5Hex(served_);
    PartialStore store(dir);
    ASSERT_TRUE(WriteWholeFile(target + ".tmp", served_.substr(0, kHave)));
    const PartialRecord record{static_cast<int64_t>(served_.size()),
                               r.staleValidator ? "\"0-stale\"" : probe.validator, ""};
    ASSERT_TRUE(store.Keep(md5.c_str(), target + ".tmp", record));

    DownloadReport report;
    {
        DownloadSession session;
        session.partials = &store;
        ASSERT_EQ(DownloadResult::Ok,
                  DownloadFile(url_.c_str(), target.c_str(), md5.c_str(), progress, NetworkLimits(),
                               nullptr, &session, &report));
    }
    std::string placed;
    ASSERT_TRUE(ReadWholeFile(target, placed));
    EXPECT_TRUE(placed == served_);
    EXPECT_EQ(static_cast<int64_t>(kHave), report.fromPartial);
    const int64_t size = static_cast<int64_t>(served_.size());
    EXPECT_EQ(r.honoursRanges ? size - static_cast<int64_t>(kHave) : size, report.received);
    EXPECT_EQ(r.honoursRanges ? 0 : 1, report.restarts);
    std::string path;
    int64_t have = 0;
    PartialRecord left;
    EXPECT_FALSE(store.Peek(md5.c_str(), path, have, left));
}

INSTANTIATE_TEST_SUITE_P(Servers, ResumeServerTest, testing::ValuesIn(kServerRows),
                         [](const testing::TestParamInfo<ServerRow>& i) { return i.param.name; });

} // namespace
