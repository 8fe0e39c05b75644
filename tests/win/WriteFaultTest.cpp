// Downloads whose temporary file cannot grow past a limit, as on a full disk: ctest runs
// this program under a file size limit (ulimit -f) and names the limit in
// RENOVIX_FILE_SIZE_LIMIT_KIB; without it every case is skipped. A write that fails mid
// body, on the writer thread or on the receiving one, fails the download, and the target
// keeps its old bytes.
#include "LoopbackServer.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

#include "TestFiles.h"
#include "http/Download.h"
#include "http/DownloadSession.h"
#include "list/ListCrypt.h"
#include "progress/ProgressWindow.h"

namespace {

size_t LimitBytes() {
    const char* kib = std::getenv("RENOVIX_FILE_SIZE_LIMIT_KIB");
    return kib != nullptr ? static_cast<size_t>(std::strtoul(kib, nullptr, 10)) * 1024 : 0;
}

struct FaultRow {
    const char* name;
    bool session;
    double bodyInLimits; // the body's size, in multiples of the limit
};

const FaultRow kFaultRows[] = {
    {"AloneInTheBackground", false, 3.0},
    {"InASessionInTheBackground", true, 3.0},
    {"InASessionJustOverTheLimit", true, 1.01},
};

class WriteFaultTest : public testing::TestWithParam<FaultRow> {};

TEST_P(WriteFaultTest, FailsTheDownloadAndLeavesTheTarget) {
    const size_t limit = LimitBytes();
    if (limit == 0)
        GTEST_SKIP() << "runs only under a file size limit (see write_fault.cmake)";
    const FaultRow& row = GetParam();
    RegisterListAlgorithms();
    loopback::LoopbackServer server;
    const std::string body(static_cast<size_t>(static_cast<double>(limit) * row.bodyInLimits), 'w');
    server.ServeFile("/big", body);
    server.ServeFile("/small", "small");
    const std::string dir = std::string("write_fault_") + row.name;
    CreateDirectoryA(dir.c_str(), nullptr);
    const std::string target = dir + "\\target.bin";
    ASSERT_TRUE(WriteWholeFile(target, "old bytes"));
    ProgressWindow noWindow(nullptr);
    DownloadSession session;
    DownloadSession* s = row.session ? &session : nullptr;
    EXPECT_EQ(DownloadResult::Failed, DownloadFile(server.Url("/big").c_str(), target.c_str(),
                                                   nullptr, noWindow, NetworkLimits(), nullptr, s));
    EXPECT_TRUE(session.placements.WaitPlaced()) << "nothing failed that had been committed";
    EXPECT_EQ("old bytes", ReadAll(target));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((target + ".tmp").c_str()));
    // The session goes on: a file that fits is placed.
    EXPECT_EQ(DownloadResult::Ok, DownloadFile(server.Url("/small").c_str(), target.c_str(),
                                               nullptr, noWindow, NetworkLimits(), nullptr, s));
    EXPECT_TRUE(session.placements.WaitPlaced());
    EXPECT_EQ("small", ReadAll(target));
}

INSTANTIATE_TEST_SUITE_P(Rows, WriteFaultTest, testing::ValuesIn(kFaultRows),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
