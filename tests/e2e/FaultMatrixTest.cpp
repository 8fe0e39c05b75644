// The whole-update fault matrix: renovix-host in a game folder against a release served
// with one fault, then the folder checked. Whatever the fault, every listed file holds
// its old bytes or its complete new bytes, no ".tmp" stays behind, nothing outside the
// game folder changes, and the update ends within the row's bound.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "ChildProcess.h"
#include "E2eSupport.h"
#include "FaultSupport.h"
#include "ListCrypt.h"
#include "TestFiles.h"

namespace {

using faults::FileState;
using faults::ListedFile;
using loopback::HttpResponse;
using loopback::OkResponse;
using loopback::RedirectResponse;
using loopback::Script;

constexpr char kPrefix[] = "/rel/";
constexpr char kListPath[] = "/rel/KVR.S";
constexpr char kFilePath[] = "/rel/a.dat";
constexpr char kSentinelName[] = "x"; // where the escaping names would land
constexpr char kSentinelBytes[] = "outside the game folder";
constexpr DWORD kHostTimeoutMs = 150000;
constexpr size_t kBodySize = 8 * 1024;

// A body whose bytes tell their position, so that a lost or doubled piece shows.
std::string Pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251 + seed) & 0xFF);
    return s;
}

// b.dat is fetched first, a.dat (where file faults strike) second, c.dat last.
const std::vector<ListedFile>& Release() {
    static const std::vector<ListedFile> files = {
        {"b.dat", "old b", "new b, the first listed"},
        {"a.dat", Pattern(kBodySize - 100, 1), Pattern(kBodySize, 2)},
        {"c.dat", "old c", "new c, the last listed"},
    };
    return files;
}

std::string ListTextOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    return e2e::ListText(entries);
}

std::vector<std::pair<std::string, std::string>> ReleaseEntries() {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const ListedFile& f : Release())
        entries.emplace_back(f.name, Md5Hex(f.newBytes));
    return entries;
}

// Everything a row may change before the host runs.
struct Stage {
    loopback::LoopbackServer& server;
    const std::string& dir;
    std::string baseUrl;
    unsigned short deadPort;
    std::string listBytes; // the encrypted list normally served
    faults::Child holder;  // a process that holds a file open, for the disk rows

    std::string FileBytes() const { return Release()[1].newBytes; }
    std::string Url(const std::string& path) const { return server.Url(path); }
    std::string DeadUrl(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(deadPort) + path;
    }
    void ServeList(const std::string& text) { server.ServeFile(kListPath, e2e::EncryptList(text)); }
};

enum class Outcome {
    AllNew,    // the update went through
    AllOld,    // the list was refused: nothing fetched
    FirstOnly, // a.dat failed: b.dat fetched before it, c.dat never looked at
};

struct FaultRow {
    const char* name;
    std::function<void(Stage&)> arm;
    DWORD exit;
    Outcome outcome;
    unsigned boundSeconds; // generous: a 10 s limit gets 45 s, the drip 90 s
    std::function<void(Stage&)> check = nullptr;
    FileState failedState = FileState::Old; // what a.dat is after a failure
};

FileState Expected(const FaultRow& row, size_t index) {
    if (row.outcome == Outcome::AllNew)
        return FileState::New;
    if (row.outcome == Outcome::AllOld)
        return FileState::Old;
    return index == 0 ? FileState::New : index == 1 ? row.failedState : FileState::Old;
}

std::string ExpectedText(const FaultRow& row) {
    std::string s = "exit " + std::to_string(row.exit) + ";";
    for (size_t i = 0; i < Release().size(); ++i)
        s += std::string(i ? ", " : " ") + Release()[i].name + " " +
             faults::FileStateName(Expected(row, i));
    return s + " (< " + std::to_string(row.boundSeconds) + " s)";
}

// Scripted answers for a path, given the bytes normally served there.
using Fault = std::function<void(Stage&, const std::string& path, const std::string& body)>;

void Override(Stage& s, const std::string& path, Script script) {
    s.server.SetOverride(path, std::move(script));
}

std::string HeaderOf(const std::string& response) {
    return response.substr(0, response.find("\r\n\r\n") + 4);
}

const Fault kRefused = [](Stage& s, const std::string& path, const std::string&) {
    if (path == kListPath)
        s.baseUrl = s.DeadUrl(kPrefix);
    else
        Override(s, path, Script().Send(RedirectResponse(302, s.DeadUrl(path))));
};
const Fault kNeverAnswers = [](Stage& s, const std::string& path, const std::string&) {
    Override(s, path, Script().Stall());
};
const Fault kHeaderTrickle = [](Stage& s, const std::string& path, const std::string& body) {
    Override(s, path, Script().Drip(OkResponse(body), 1, 1000));
};
const Fault kBodyStall = [](Stage& s, const std::string& path, const std::string& body) {
    const std::string r = OkResponse(body);
    Override(s, path, Script().Send(r.substr(0, HeaderOf(r).size() + body.size() / 2)).Stall());
};
const Fault kBodyDrip = [](Stage& s, const std::string& path, const std::string& body) {
    const std::string r = OkResponse(body);
    Override(s, path, Script().Send(HeaderOf(r)).Drip(body, 1, 5000));
};
const Fault kResetMidBody = [](Stage& s, const std::string& path, const std::string& body) {
    const std::string r = OkResponse(body);
    Override(s, path,
             Script().Send(r.substr(0, HeaderOf(r).size() + body.size() / 2)).Pause(200).Reset());
};
const Fault kTruncated = [](Stage& s, const std::string& path, const std::string& body) {
    Override(s, path, Script().SendTruncated(OkResponse(body), body.size() / 2));
};
const Fault kLengthLarger = [](Stage& s, const std::string& path, const std::string& body) {
    Override(s, path,
             Script().Send(HttpResponse("HTTP/1.1 200 OK",
                                        {"Content-Length: " + std::to_string(body.size() + 100)},
                                        body)));
};
const Fault kLengthSmaller = [](Stage& s, const std::string& path, const std::string& body) {
    Override(s, path,
             Script().Send(HttpResponse(
                 "HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(body.size() - 5)}, body)));
};
const Fault kNoLength = [](Stage& s, const std::string& path, const std::string& body) {
    Override(s, path, Script().Send(HttpResponse("HTTP/1.1 200 OK", {}, body)));
};
const Fault kChunked = [](Stage& s, const std::string& path, const std::string& body) {
    char size[16];
    std::snprintf(size, sizeof size, "%lx", static_cast<unsigned long>(body.size()));
    Override(s, path,
             Script().Send(HttpResponse("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"},
                                        std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n")));
};
const Fault kLongHeader = [](Stage& s, const std::string& path, const std::string& body) {
    Override(s, path,
             Script().Send(HttpResponse("HTTP/1.1 200 OK",
                                        {"Content-Length: " + std::to_string(body.size()),
                                         "X-Padding: " + std::string(1100, 'p')},
                                        body)));
};
Fault Status(const std::string& line) {
    return [line](Stage& s, const std::string& path, const std::string& body) {
        Override(s, path,
                 Script().Send(
                     HttpResponse(line, {"Content-Length: " + std::to_string(body.size())}, body)));
    };
}
const Fault kRedirectToItself = [](Stage& s, const std::string& path, const std::string&) {
    Override(s, path, Script().Send(RedirectResponse(302, s.Url(path))));
};
const Fault kRelativeRedirect = [](Stage& s, const std::string& path, const std::string& body) {
    // An absolute path for the list, a path relative to the request for the file.
    const bool list = path == kListPath;
    s.server.ServeFile(list ? "/moved/KVR.S" : "/rel/moved/a.dat", body);
    Override(s, path, Script().Send(RedirectResponse(302, list ? "/moved/KVR.S" : "moved/a.dat")));
};
const Fault kRedirectToHttps = [](Stage& s, const std::string& path, const std::string& body) {
    s.server.ServeFile("/secure" + path, body);
    Override(s, path,
             Script().Send(RedirectResponse(
                 302, "https://127.0.0.1:" + std::to_string(s.server.Port()) + "/secure" + path)));
};
const Fault kProxyPage = [](Stage& s, const std::string& path, const std::string&) {
    Override(s, path,
             Script().Send(OkResponse("<html><body><h1>502 Bad Gateway</h1>The proxy could not "
                                      "reach the server.</body></html>")));
};

std::function<void(Stage&)> OnList(const Fault& f) {
    return [f](Stage& s) { f(s, kListPath, s.listBytes); };
}
std::function<void(Stage&)> OnFile(const Fault& f) {
    return [f](Stage& s) { f(s, kFilePath, s.FileBytes()); };
}

// The list's own content, served as it is.
std::function<void(Stage&)> ListWith(std::string secondLine) {
    return [secondLine](Stage& s) {
        const auto e = ReleaseEntries();
        s.ServeList(e[0].first + "," + e[0].second + "\r\n" + secondLine + "\r\n" + e[1].first +
                    "," + e[1].second + "\r\n" + e[2].first + "," + e[2].second + "\r\n\r\n");
    };
}

// Only the list itself may be asked for: a refused list fetches nothing.
void OnlyTheList(Stage& s) {
    const auto requests = s.server.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(0u, requests[0].rfind("GET /rel/KVR.S HTTP/1.1\r\n", 0)) << requests[0];
}

void NoLocalList(Stage& s) {
    EXPECT_FALSE(FileExists(s.dir + "KVR.S")); // the failed download left nothing behind
}

const std::string kA = "a.dat,";

const FaultRow kRows[] = {
    // Network, on the list (4101: nothing fetched, no local list) and on a.dat (4097).
    {"RefusedList", OnList(kRefused), 4101, Outcome::AllOld, 30, NoLocalList},
    {"RefusedFile", OnFile(kRefused), 4097, Outcome::FirstOnly, 30},
    {"NeverAnswersList", OnList(kNeverAnswers), 4101, Outcome::AllOld, 45, NoLocalList},
    {"HeaderTrickleFile", OnFile(kHeaderTrickle), 4097, Outcome::FirstOnly, 45},
    {"BodyStallsList", OnList(kBodyStall), 4101, Outcome::AllOld, 45, NoLocalList},
    {"BodyStallsFile", OnFile(kBodyStall), 4097, Outcome::FirstOnly, 45},
    {"BodyDripFile", OnFile(kBodyDrip), 4097, Outcome::FirstOnly, 90},
    {"ResetMidBodyList", OnList(kResetMidBody), 4101, Outcome::AllOld, 30, NoLocalList},
    {"ResetMidBodyFile", OnFile(kResetMidBody), 4097, Outcome::FirstOnly, 30},
    {"TruncatedBodyList", OnList(kTruncated), 4101, Outcome::AllOld, 30, NoLocalList},
    {"TruncatedBodyFile", OnFile(kTruncated), 4097, Outcome::FirstOnly, 30},
    {"LengthLargerList", OnList(kLengthLarger), 4101, Outcome::AllOld, 30, NoLocalList},
    {"LengthLargerFile", OnFile(kLengthLarger), 4097, Outcome::FirstOnly, 30},
    // The list cut by five bytes loses its end marker; a.dat fails its digest.
    {"LengthSmallerList", OnList(kLengthSmaller), 4100, Outcome::AllOld, 30, OnlyTheList},
    {"LengthSmallerFile", OnFile(kLengthSmaller), 4097, Outcome::FirstOnly, 30},
    {"NoLengthList", OnList(kNoLength), 4101, Outcome::AllOld, 30, NoLocalList},
    {"NoLengthFile", OnFile(kNoLength), 4097, Outcome::FirstOnly, 30},
    {"ChunkedList", OnList(kChunked), 4101, Outcome::AllOld, 30, NoLocalList},
    {"ChunkedFile", OnFile(kChunked), 4097, Outcome::FirstOnly, 30},
    {"HeaderOver1024List", OnList(kLongHeader), 4101, Outcome::AllOld, 30, NoLocalList},
    {"HeaderOver1024File", OnFile(kLongHeader), 4097, Outcome::FirstOnly, 30},
    {"Status500Error200List", OnList(Status("HTTP/1.1 500 Error 200")), 4101, Outcome::AllOld, 30,
     NoLocalList},
    {"Status500Error200File", OnFile(Status("HTTP/1.1 500 Error 200")), 4097, Outcome::FirstOnly,
     30},
    {"Status404List", OnList(Status("HTTP/1.1 404 Not Found")), 4101, Outcome::AllOld, 30,
     NoLocalList},
    {"Status404File", OnFile(Status("HTTP/1.1 404 Not Found")), 4097, Outcome::FirstOnly, 30},
    {"Status304File", OnFile(Status("HTTP/1.1 304 Not Modified")), 4097, Outcome::FirstOnly, 30},
    {"RedirectToItselfList", OnList(kRedirectToItself), 4101, Outcome::AllOld, 30, NoLocalList},
    {"RedirectToItselfFile", OnFile(kRedirectToItself), 4097, Outcome::FirstOnly, 30},
    {"RelativeRedirectList", OnList(kRelativeRedirect), 0, Outcome::AllNew, 30},
    {"RelativeRedirectFile", OnFile(kRelativeRedirect), 0, Outcome::AllNew, 30},
    {"RedirectToHttpsList", OnList(kRedirectToHttps), 4101, Outcome::AllOld, 30, NoLocalList},
    {"RedirectToHttpsFile", OnFile(kRedirectToHttps), 4097, Outcome::FirstOnly, 30},
    {"ProxyPageAsList", OnList(kProxyPage), 4100, Outcome::AllOld, 30, OnlyTheList},
    {"ProxyPageAsFile", OnFile(kProxyPage), 4097, Outcome::FirstOnly, 30},

    // Disk. Wine's MoveFileEx replaces a read-only file, and the library clears the
    // attribute before every download anyway, so this one goes through.
    {"ReadOnlyTarget",
     [](Stage& s) { SetFileAttributesA((s.dir + "a.dat").c_str(), FILE_ATTRIBUTE_READONLY); }, 0,
     Outcome::AllNew, 30},
    // The running game holds its file open without sharing: the placement is refused.
    {"TargetHeldByAnotherProcess",
     [](Stage& s) {
         const std::string cmd =
             QuoteArg(BinDir() + "file-holder.exe") + " " + QuoteArg(s.dir + "a.dat");
         ASSERT_TRUE(s.holder.Start(cmd, s.dir));
         ASSERT_TRUE(s.holder.WaitForOutput("held", 30000)) << s.holder.Output();
     },
     4097, Outcome::FirstOnly, 30,
     [](Stage& s) { EXPECT_EQ(0u, s.holder.ExitCode()) << s.holder.Output(); }},
    {"MissingSubdirectory",
     [](Stage& s) {
         s.server.ServeFile("/rel/nodir/x.dat", "in a folder that is not there");
         ListWith("nodir\\x.dat," + Md5Hex("in a folder that is not there"))(s);
     },
     4097, Outcome::FirstOnly, 30,
     [](Stage& s) {
         EXPECT_FALSE(FileExists(s.dir + "nodir")); // no directory is created
         // The temporary file comes first: without a place for it nothing is asked for.
         EXPECT_EQ(0u, e2e::RequestsFor(s.server, "/rel/nodir/x.dat"));
     }},
    {"TargetIsADirectory",
     [](Stage& s) {
         DeleteFileA((s.dir + "a.dat").c_str());
         ASSERT_TRUE(CreateDirectoryA((s.dir + "a.dat").c_str(), nullptr));
     },
     4097, Outcome::FirstOnly, 30,
     [](Stage& s) {
         const DWORD attributes = GetFileAttributesA((s.dir + "a.dat").c_str());
         EXPECT_NE(INVALID_FILE_ATTRIBUTES, attributes);
         EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
     },
     FileState::Directory},

    // The list's content.
    {"TruncatedList",
     [](Stage& s) { s.server.ServeFile(kListPath, s.listBytes.substr(0, s.listBytes.size() - 3)); },
     4100, Outcome::AllOld, 30, OnlyTheList},
    {"WrongPassPhrase",
     [](Stage& s) {
         const std::string text = ListTextOf(ReleaseEntries());
         const unsigned char iv[kListIvSize] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
         std::vector<unsigned char> file;
         ASSERT_TRUE(EncryptUpdateList(iv, reinterpret_cast<const unsigned char*>(text.data()),
                                       text.size(), file, "Amber Lanterns!"));
         s.server.ServeFile(kListPath, std::string(file.begin(), file.end()));
     },
     4100, Outcome::AllOld, 30, OnlyTheList},
    {"NameDotDotBackslash", ListWith("..\\x,0123456789ABCDEF0123456789ABCDEF"), 4100,
     Outcome::AllOld, 30, OnlyTheList},
    {"NameDotDotInside", ListWith("a/../../x,0123456789ABCDEF0123456789ABCDEF"), 4100,
     Outcome::AllOld, 30, OnlyTheList},
    {"NameDriveRelative", ListWith("C:x,0123456789ABCDEF0123456789ABCDEF"), 4100, Outcome::AllOld,
     30, OnlyTheList},
    {"NameRooted", ListWith("\\x,0123456789ABCDEF0123456789ABCDEF"), 4100, Outcome::AllOld, 30,
     OnlyTheList},
    {"NameDevicePath", ListWith("\\\\?\\C:\\x,0123456789ABCDEF0123456789ABCDEF"), 4100,
     Outcome::AllOld, 30, OnlyTheList},
    {"NameOf260Chars", ListWith(std::string(260, 'n') + ",0123456789ABCDEF0123456789ABCDEF"), 4100,
     Outcome::AllOld, 30, OnlyTheList},
    {"DigestOf40Chars", ListWith("d.dat,0123456789ABCDEF0123456789ABCDEF01234567"), 4100,
     Outcome::AllOld, 30, OnlyTheList},
    // A zero byte ends its field: the name "x" is asked for, is not there, and the pass
    // stops with nothing outside the folder touched.
    {"NulHidesTraversal", ListWith(std::string("x\0\\..\\..\\y,", 11) + std::string(32, 'F')), 4097,
     Outcome::FirstOnly, 30, [](Stage& s) { EXPECT_EQ(1u, e2e::RequestsFor(s.server, "/rel/x")); }},
    {"NulInDigest",
     [](Stage& s) {
         const auto e = ReleaseEntries();
         // The digest is cut to "0A": no digest to check, so the served bytes are taken.
         s.ServeList(e[0].first + "," + e[0].second + "\r\n" + kA + std::string("0A\0junk", 7) +
                     "\r\n" + e[2].first + "," + e[2].second + "\r\n\r\n");
     },
     0, Outcome::AllNew, 30},
};

class FaultMatrixTest : public testing::TestWithParam<FaultRow> {};

TEST_P(FaultMatrixTest, FolderStaysWhole) {
    const FaultRow& row = GetParam();
    loopback::LoopbackServer server;
    faults::DeadPort dead;
    ASSERT_NE(0, dead.Port());

    // The game folder sits one level down, with a sentinel beside it for the names that
    // try to leave.
    const std::string root = FreshTempDir(std::string("fault-") + row.name);
    ASSERT_TRUE(WriteWholeFile(root + kSentinelName, kSentinelBytes));
    const std::string dir = root + "game\\";
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
    ASSERT_TRUE(CopyDeliverable("Renovix.dll", dir));
    ASSERT_TRUE(CopyDeliverable("renovix-host.exe", dir));
    for (const ListedFile& f : Release())
        ASSERT_TRUE(WriteWholeFile(dir + f.name, f.oldBytes));
    const std::vector<std::string> before = ListFiles(root);
    const bool driveFileBefore = FileExists("C:\\x");

    e2e::Files served;
    std::vector<e2e::Listed> listed;
    for (const ListedFile& f : Release()) {
        served.emplace_back(f.name, f.newBytes);
        listed.emplace_back(f.name);
    }
    e2e::ServeRelease(server, kPrefix, served, listed);
    Stage stage{server,
                dir,
                server.Url(kPrefix),
                dead.Port(),
                e2e::EncryptList(ListTextOf(ReleaseEntries())),
                {}};
    row.arm(stage);
    if (HasFatalFailure())
        return;

    const faults::HostRun run = faults::RunHost(dir, stage.baseUrl, kHostTimeoutMs);
    const double seconds = run.ms / 1000.0;
    if (stage.holder.Running()) {
        stage.holder.CloseInput();
        EXPECT_TRUE(stage.holder.Wait(30000));
    }
    const std::string states = faults::DescribeStates(dir, Release());
    const std::vector<std::string> leftovers = faults::TempLeftovers(dir);
    std::string seen = "exit " + std::to_string(run.exitCode) + "; " + states;
    if (!leftovers.empty())
        seen += "; LEFT " + leftovers[0];
    faults::RecordRow(row.name, ExpectedText(row), seen, seconds);

    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(row.exit, run.exitCode) << run.output;
    EXPECT_LT(seconds, row.boundSeconds) << run.output;
    for (size_t i = 0; i < Release().size(); ++i) {
        const FileState s = faults::StateOf(dir, Release()[i]);
        if (Expected(row, i) != FileState::Directory) {
            EXPECT_TRUE(s == FileState::Old || s == FileState::New) << Release()[i].name;
        }
        EXPECT_EQ(Expected(row, i), s) << Release()[i].name << ": " << states;
    }
    EXPECT_TRUE(leftovers.empty()) << leftovers[0];
    // Outside the game folder nothing changed: the same names and the sentinel's bytes.
    std::vector<std::string> after;
    for (const std::string& f : ListFiles(root))
        if (f.rfind("game\\", 0) != 0)
            after.push_back(f);
    std::vector<std::string> outsideBefore;
    for (const std::string& f : before)
        if (f.rfind("game\\", 0) != 0)
            outsideBefore.push_back(f);
    EXPECT_EQ(outsideBefore, after);
    std::string sentinel;
    EXPECT_TRUE(ReadWholeFile(root + kSentinelName, sentinel));
    EXPECT_EQ(kSentinelBytes, sentinel);
    EXPECT_EQ(driveFileBefore, FileExists("C:\\x"));
    if (row.check)
        row.check(stage);
}

INSTANTIATE_TEST_SUITE_P(Matrix, FaultMatrixTest, testing::ValuesIn(kRows),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
