// The console host as an integrator runs it: a child process in the game folder, its
// debugger output captured piece by piece.
#include <gtest/gtest.h>

#include <windows.h>

#include "ChildProcess.h"
#include "E2eSupport.h"
#include "FaultSupport.h"
#include "TestFiles.h"
#include "base/Ascii.h"

namespace {

// What every pass traces first: the attach's directory, then the first listed file's path.
std::vector<std::string> AttachAndFileTraces(const std::string& dir, const std::string& file) {
    return {"CurrentPath: ", dir, "\n", "FileName: ", dir + file, "\n"};
}

// The executable path is quoted here, but `args` is appended as it stands, so a caller quotes
// whatever needs it. `dir` must end in a separator, because file names are joined straight onto
// it.
ChildResult RunHost(const std::string& dir, const std::string& args, bool debug = false) {
    ChildOptions options;
    options.workingDirectory = dir;
    options.captureDebugOutput = debug;
    return RunChild(QuoteArg(dir + "renovix-host.exe") + " " + args, options);
}

TEST(HostTest, TracesAMissingFileInOrder) {
    loopback::LoopbackServer server;
    e2e::ServeRelease(server, "/rel/", {{"a.dat", "fresh"}}, {{"a.dat"}});
    const TempDir game = faults::MakeHostFolder("host-traces", {});
    const std::string& dir = game.str();
    const ChildResult r = RunHost(dir, QuoteArg(server.Url("/rel/")), true);
    // Without a started child the exit code and output mean nothing, so the test stops here.
    ASSERT_TRUE(r.started);
    EXPECT_EQ(0u, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("files match " + server.Url("/rel/"))) << r.output;
    std::vector<std::string> expected = AttachAndFileTraces(dir, "a.dat");
    // "fresh" is five bytes, hence "5 of 5". Label, value and newline are separate elements
    // because the whole vector is compared: a trace that joined two pieces, swapped them or added
    // one would fail even if the text read the same.
    const std::vector<std::string> rest = {"File hash error: ",
                                           "File Not Found",
                                           "\n",
                                           "Iter FileName: ",
                                           "a.dat",
                                           "\n",
                                           "Fetched: ",
                                           "whole, 5 of 5 bytes received",
                                           "\n"};
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(expected, r.debugPieces);
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(dir + "a.dat", bytes));
    EXPECT_EQ("fresh", bytes);
}

// The file on disk already matches the list, which spells its digest in lower case, while the
// local digest is expected just as Md5Hex spells it. Since the pieces are compared as a whole, the
// trace has to end after the two digests, with no "Fetched: " following.
TEST(HostTest, TracesDigestsOfAPresentFile) {
    loopback::LoopbackServer server;
    e2e::ServeRelease(server, "/rel/", {{"a.dat", "same"}},
                      {{"a.dat", e2e::Listed::Digest::ServedLower}});
    const TempDir game = faults::MakeHostFolder("host-traces-digest", {});
    const std::string& dir = game.str();
    WriteWholeFile(dir + "a.dat", "same");
    const ChildResult r = RunHost(dir, QuoteArg(server.Url("/rel/")), true);
    EXPECT_EQ(0u, r.exitCode) << r.output;
    const std::string lower = FoldAsciiCase(Md5Hex("same"));
    std::vector<std::string> expected = AttachAndFileTraces(dir, "a.dat");
    const std::vector<std::string> rest = {"MD5 Value: ",          Md5Hex("same"), "\n",
                                           "Download MD5 Value: ", lower,          "\n"};
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(expected, r.debugPieces);
}

// renovix-host's own exit codes, beside the failure reasons.
constexpr unsigned long kHostExitUsage = 64;
constexpr unsigned long kHostExitNoLibrary = 69;

struct ExitCase {
    const char* name;
    std::string args; // "URL" stands for the served base URL, here and in `says`
    unsigned long exitCode;
    std::string says;
};

// Replaces the first "URL" only and returns text without one unchanged. With a base ending in
// "/rel/", "URLmissing/" becomes an address ending in "/rel/missing/".
std::string WithUrl(std::string text, const std::string& url) {
    const size_t at = text.find("URL");
    if (at != std::string::npos)
        text.replace(at, 3, url);
    return text;
}

// Each name becomes part of a test name and of a folder name, so it has to be unique and made of
// letters, digits or underscores.
const ExitCase kExitCases[] = {
    {"FilesMatch", "URL", 0, "files match URL ("},
    {"NoWinsock", "--no-wsastartup URL", ReasonListDownloadFailed, "ReasonListDownloadFailed"},
    {"ListMissing", "URLmissing/", ReasonListDownloadFailed, "ReasonListDownloadFailed"},
    // A new library that does not load: the old one is put back, and the host says so.
    {"NewModuleThatDoesNotLoad", "URLnewlib/", kHostExitNoLibrary, "the old one is back in place"},
    {"Usage", "", kHostExitUsage, "usage: renovix-host"},
};

class HostExitTest : public testing::TestWithParam<ExitCase> {};

TEST_P(HostExitTest, ExitCodeAndWords) {
    const ExitCase& c = GetParam();
    loopback::LoopbackServer server;
    e2e::ServeRelease(server, "/rel/", {{"a.dat", "x"}}, {{"a.dat"}});
    // Three bytes of text stand in for the library, so the download succeeds and only loading it
    // can fail. Nothing is served under "/rel/missing/", which the ListMissing case relies on.
    e2e::ServeRelease(server, "/rel/newlib/", {{"Renovix.dll", "new"}}, {{"Renovix.dll"}});
    const TempDir game = faults::MakeHostFolder(std::string("host-exit-") + c.name, {});
    const std::string& dir = game.str();
    const std::string url = server.Url("/rel/");
    // The arguments go in unquoted, since a row may hold an option and a URL, or nothing at all;
    // quoting the whole would make it one argument.
    const ChildResult r = RunHost(dir, WithUrl(c.args, url));
    ASSERT_TRUE(r.started);
    EXPECT_EQ(c.exitCode, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(WithUrl(c.says, url))) << r.output;
    std::string library;
    // Checked for every row, whatever the exit code: a working library must remain. Windows
    // modules begin with "MZ", whereas the served copy begins with "ne".
    EXPECT_TRUE(ReadWholeFile(dir + "Renovix.dll", library));
    EXPECT_EQ(0, library.compare(0, 2, "MZ")); // never the broken copy
    // A leftover .old file would mean the swap was neither completed nor undone.
    EXPECT_FALSE(FileExists(dir + "Renovix.dll.old"));
}

// Names the cases by row instead of by index, as in Table/HostExitTest.ExitCodeAndWords/Usage.
INSTANTIATE_TEST_SUITE_P(Table, HostExitTest, testing::ValuesIn(kExitCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
