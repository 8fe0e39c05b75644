// Loading the library: the directory trace at attach, and nothing at thread attach,
// thread detach or unload; the read-only exports' answers before any update.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestFiles.h"

namespace {

struct AttachCase {
    const char* name;
    // Must end in a backslash: the file name is appended to it directly, and the loop that creates
    // the folders steps from one backslash to the next.
    std::string subdir; // below a fresh test folder
};

class AttachTest : public testing::TestWithParam<AttachCase> {};

TEST_P(AttachTest, TracesModuleDirectoryInThreePieces) {
    const TempDir root(std::string("attach-") + GetParam().name);
    std::string dir = root.str();
    // CreateDirectoryA makes one level at a time, so parents come first: "a\b\" creates a, then
    // a\b. Without a closing backslash, end + 1 would wrap to 0 and the loop would start over.
    for (size_t start = 0; start < GetParam().subdir.size();) {
        const size_t end = GetParam().subdir.find('\\', start);
        dir += GetParam().subdir.substr(start, end - start + 1);
        CreateDirectoryA(dir.c_str(), nullptr);
        start = end + 1;
    }
    ASSERT_TRUE(CopyDeliverable("Renovix.dll", dir));

    ChildOptions options;
    options.captureDebugOutput = true;
    const ChildResult r = RunChild(
        QuoteArg(BinDir() + "dll-loader.exe") + " " + QuoteArg(dir + "Renovix.dll"), options);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(0u, r.exitCode) << r.output;
    // Comparing the whole list checks the split into three pieces, and also that loading and
    // unloading add no further piece.
    const std::vector<std::string> expected = {"CurrentPath: ", dir, "\n"};
    EXPECT_EQ(expected, r.debugPieces);
    EXPECT_EQ("reason=0 size0=0 untouched=1 size1=1 empty=1\r\n", r.output);
}

const AttachCase kAttachCases[] = {
    {"Plain", "game\\"},
    {"Spaces", "My Game\\bin dir\\"},
    {"Nested", "a\\b\\c\\d\\"},
    {"DotsInName", "v1.2.3\\x.y\\"},
};

INSTANTIATE_TEST_SUITE_P(Directories, AttachTest, testing::ValuesIn(kAttachCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
