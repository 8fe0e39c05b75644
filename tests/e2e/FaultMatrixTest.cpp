// The whole-update fault matrix: an update pass of a game folder against a release served
// with one fault, then the folder checked. Whatever the fault, every listed file holds its
// old bytes or its complete new bytes, no ".tmp" stays behind and nothing outside the game
// folder changes. Every row runs in-process, the window double in place of the window, and
// the rows that wait for a network bound run with test bounds of about a second, each with
// a row beside it that answers just inside the bound. One row of each class (network, disk,
// the list) also runs through renovix-host with the real window: built with
// RENOVIX_FAULTS_THROUGH_HOST, this file runs only those.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "ChildProcess.h"
#include "E2eSupport.h"
#include "FaultSupport.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "TestLimits.h"
#include "list/ListCrypt.h"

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
    ChildProcess holder;   // a process that holds a file open, for the disk rows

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

// Only the list itself may be asked for: a refused list fetches nothing.
void OnlyTheList(Stage& s) {
    const auto requests = s.server.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(0u, requests[0].rfind("GET /rel/KVR.S HTTP/1.1\r\n", 0)) << requests[0];
}

void NoLocalList(Stage& s) {
    EXPECT_FALSE(FileExists(s.dir + "KVR.S")); // the failed download left nothing behind
}

// One row, built by name: what is armed, how the pass ends, what it leaves.
struct FaultRow {
    explicit FaultRow(const char* n) : name(n) {}
    FaultRow& Arm(std::function<void(Stage&)> a) {
        arm = std::move(a);
        return *this;
    }
    // The list did not arrive: nothing fetched, and no local list left behind.
    FaultRow& ListNotDownloaded() {
        Ends(ReasonListDownloadFailed, Outcome::AllOld);
        return Check(NoLocalList);
    }
    // The list arrived but was refused as a whole: nothing fetched after it.
    FaultRow& ListRefused() {
        Ends(ReasonListUnreadable, Outcome::AllOld);
        return Check(OnlyTheList);
    }
    // a.dat failed: b.dat was fetched before it, c.dat never looked at.
    FaultRow& FileNotDownloaded() { return Ends(ReasonFileDownloadFailed, Outcome::FirstOnly); }
    // What a.dat is after a failure, when neither old nor new.
    FaultRow& FailedFileIs(FileState s) {
        failedState = s;
        return *this;
    }
    FaultRow& Check(std::function<void(Stage&)> c) {
        check = std::move(c);
        return *this;
    }
    // The row waits for a network bound: in-process it runs with the test bounds.
    FaultRow& WaitsForABound() {
        limits = TestLimits();
        return *this;
    }
    // Also through renovix-host and the real window (with the shipped bounds).
    FaultRow& ThroughHost() {
        host = true;
        return *this;
    }

    FaultRow& Ends(RenovixFailReason reason, Outcome leaves) {
        exit = reason;
        outcome = leaves;
        return *this;
    }

    const char* name;
    std::function<void(Stage&)> arm;
    unsigned exit = 0; // 0 or the reason: what renovix-host exits with
    Outcome outcome = Outcome::AllNew;
    FileState failedState = FileState::Old;
    std::function<void(Stage&)> check = nullptr;
    NetworkLimits limits;
    bool host = false;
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
    return s;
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
// The bounded waits, against the test bounds; each "inside" answer stays well within its
// bound, so that only a bound that fires early fails it.
constexpr unsigned kInsideTheBoundMs = kTestBoundMs / 3;
const Fault kNeverAnswers = [](Stage& s, const std::string& path, const std::string&) {
    Override(s, path, Script().Stall());
};
const Fault kHeaderInsideTheBound = [](Stage& s, const std::string& path, const std::string& body) {
    Override(s, path, Script().Pause(kInsideTheBoundMs).Send(OkResponse(body)));
};
// A byte of header every 100 ms: no read waits long, but the whole header takes seconds.
const Fault kHeaderTrickle = [](Stage& s, const std::string& path, const std::string& body) {
    Override(s, path, Script().Drip(OkResponse(body), 1, 100));
};
const Fault kBodyStall = [](Stage& s, const std::string& path, const std::string& body) {
    const std::string r = OkResponse(body);
    Override(s, path, Script().Send(r.substr(0, HeaderOf(r).size() + body.size() / 2)).Stall());
};
const Fault kBodyPauseInsideTheBound = [](Stage& s, const std::string& path,
                                          const std::string& body) {
    const std::string r = OkResponse(body);
    const size_t half = HeaderOf(r).size() + body.size() / 2;
    Override(s, path,
             Script().Send(r.substr(0, half)).Pause(kInsideTheBoundMs).Send(r.substr(half)));
};
// Ten bytes a second against a floor of a kilobyte per second.
const Fault kBodyDrip = [](Stage& s, const std::string& path, const std::string& body) {
    const std::string r = OkResponse(body);
    Override(s, path, Script().Send(HeaderOf(r)).Drip(body, 1, 100));
};
// Five kilobytes a second, for longer than one window of the floor: five times the floor,
// in pieces whose gaps are a tenth of the read bound. Gaps of half the bound (a kilobyte
// every 250 ms) failed the row on a loaded machine, where the server's thread ran late.
const Fault kBodyDripAboveTheFloor = [](Stage& s, const std::string& path,
                                        const std::string& body) {
    const std::string r = OkResponse(body);
    Override(s, path, Script().Send(HeaderOf(r)).Drip(body, 256, kTestBoundMs / 10));
};
const Fault kResetMidBody = [](Stage& s, const std::string& path, const std::string& body) {
    const std::string r = OkResponse(body);
    Override(s, path,
             Script().Send(r.substr(0, HeaderOf(r).size() + body.size() / 2)).Pause(200).Reset());
};
const Fault kTruncated = [](Stage& s, const std::string& path, const std::string& body) {
    Override(s, path, Script().SendTruncated(OkResponse(body), body.size() / 2));
};
// The same cuts of a body whose first answer names a validator: the rest is asked for with
// Range and If-Range, and the server, which ignores Range, sends the whole file again.
std::string OkWithValidator(const std::string& body) {
    return HttpResponse("HTTP/1.1 200 OK",
                        {"Content-Length: " + std::to_string(body.size()), "ETag: \"r1\""}, body);
}
// The fault strikes the first request only: the request for the rest is answered plainly.
void OnlyTheFirstAnswer(Stage& s, const std::string& path) {
    loopback::LoopbackServer& server = s.server;
    server.OnRequest([&server, path](const std::string& request) {
        if (request.find("\r\nRange:bytes=") != std::string::npos &&
            request.find("\r\nIf-Range:\"r1\"\r\n") != std::string::npos)
            server.ClearOverride(path);
    });
}
const Fault kResetMidBodyWithValidator = [](Stage& s, const std::string& path,
                                            const std::string& body) {
    const std::string r = OkWithValidator(body);
    Override(s, path,
             Script().Send(r.substr(0, HeaderOf(r).size() + body.size() / 2)).Pause(200).Reset());
    OnlyTheFirstAnswer(s, path);
};
const Fault kTruncatedWithValidator = [](Stage& s, const std::string& path,
                                         const std::string& body) {
    Override(s, path, Script().SendTruncated(OkWithValidator(body), body.size() / 2));
    OnlyTheFirstAnswer(s, path);
};
const Fault kBodyStallWithValidator = [](Stage& s, const std::string& path,
                                         const std::string& body) {
    const std::string r = OkWithValidator(body);
    Override(s, path, Script().Send(r.substr(0, HeaderOf(r).size() + body.size() / 2)).Stall());
    OnlyTheFirstAnswer(s, path);
};
// Asked for once more, with the validator of the first answer.
void ResumedOnce(Stage& s, const std::string& path) {
    size_t plain = 0;
    size_t ranged = 0;
    for (const std::string& r : s.server.Requests()) {
        if (r.rfind("GET " + path + " ", 0) != 0)
            continue;
        const bool hasRange = r.find("\r\nRange:bytes=") != std::string::npos;
        ranged += hasRange;
        plain += !hasRange;
    }
    EXPECT_EQ(1u, plain) << path;
    EXPECT_EQ(1u, ranged) << path;
}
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

const std::string kA = "a.dat,";

const std::string kDigest = "0123456789ABCDEF0123456789ABCDEF";

const FaultRow kRows[] = {
    // Network, on the list (nothing fetched, no local list) and on a.dat.
    FaultRow("RefusedList").Arm(OnList(kRefused)).ListNotDownloaded(),
    FaultRow("RefusedFile").Arm(OnFile(kRefused)).FileNotDownloaded(),
    FaultRow("NeverAnswersList").Arm(OnList(kNeverAnswers)).WaitsForABound().ListNotDownloaded(),
    FaultRow("HeaderInsideTheBoundList").Arm(OnList(kHeaderInsideTheBound)).WaitsForABound(),
    FaultRow("HeaderTrickleFile").Arm(OnFile(kHeaderTrickle)).WaitsForABound().FileNotDownloaded(),
    FaultRow("HeaderInsideTheBoundFile").Arm(OnFile(kHeaderInsideTheBound)).WaitsForABound(),
    FaultRow("BodyStallsList").Arm(OnList(kBodyStall)).WaitsForABound().ListNotDownloaded(),
    FaultRow("BodyStallsFile").Arm(OnFile(kBodyStall)).WaitsForABound().FileNotDownloaded(),
    FaultRow("BodyPauseInsideTheBoundFile").Arm(OnFile(kBodyPauseInsideTheBound)).WaitsForABound(),
    FaultRow("BodyDripFile").Arm(OnFile(kBodyDrip)).WaitsForABound().FileNotDownloaded(),
    FaultRow("BodyDripAboveTheFloorFile").Arm(OnFile(kBodyDripAboveTheFloor)).WaitsForABound(),
    FaultRow("ResetMidBodyList").Arm(OnList(kResetMidBody)).ListNotDownloaded(),
    FaultRow("ResetMidBodyFile").Arm(OnFile(kResetMidBody)).FileNotDownloaded(),
    FaultRow("TruncatedBodyList").Arm(OnList(kTruncated)).ListNotDownloaded(),
    FaultRow("TruncatedBodyFile").Arm(OnFile(kTruncated)).FileNotDownloaded().ThroughHost(),
    // A cut body whose server named a validator is resumed: the pass goes through.
    FaultRow("ResetMidBodyListResumed").Arm(OnList(kResetMidBodyWithValidator)).Check([](Stage& s) {
        ResumedOnce(s, kListPath);
    }),
    FaultRow("ResetMidBodyFileResumed").Arm(OnFile(kResetMidBodyWithValidator)).Check([](Stage& s) {
        ResumedOnce(s, kFilePath);
    }),
    FaultRow("TruncatedBodyFileResumed").Arm(OnFile(kTruncatedWithValidator)).Check([](Stage& s) {
        ResumedOnce(s, kFilePath);
    }),
    FaultRow("BodyStallsFileResumed")
        .Arm(OnFile(kBodyStallWithValidator))
        .WaitsForABound()
        .Check([](Stage& s) { ResumedOnce(s, kFilePath); }),
    FaultRow("LengthLargerList").Arm(OnList(kLengthLarger)).ListNotDownloaded(),
    FaultRow("LengthLargerFile").Arm(OnFile(kLengthLarger)).FileNotDownloaded(),
    // The list cut by five bytes loses its end marker; a.dat fails its digest.
    FaultRow("LengthSmallerList").Arm(OnList(kLengthSmaller)).ListRefused(),
    FaultRow("LengthSmallerFile").Arm(OnFile(kLengthSmaller)).FileNotDownloaded(),
    FaultRow("NoLengthList").Arm(OnList(kNoLength)).ListNotDownloaded(),
    FaultRow("NoLengthFile").Arm(OnFile(kNoLength)).FileNotDownloaded(),
    FaultRow("ChunkedList").Arm(OnList(kChunked)).ListNotDownloaded(),
    FaultRow("ChunkedFile").Arm(OnFile(kChunked)).FileNotDownloaded(),
    FaultRow("HeaderOver1024List").Arm(OnList(kLongHeader)).ListNotDownloaded(),
    FaultRow("HeaderOver1024File").Arm(OnFile(kLongHeader)).FileNotDownloaded(),
    FaultRow("Status500Error200List")
        .Arm(OnList(Status("HTTP/1.1 500 Error 200")))
        .ListNotDownloaded(),
    FaultRow("Status500Error200File")
        .Arm(OnFile(Status("HTTP/1.1 500 Error 200")))
        .FileNotDownloaded(),
    FaultRow("Status404List").Arm(OnList(Status("HTTP/1.1 404 Not Found"))).ListNotDownloaded(),
    FaultRow("Status404File").Arm(OnFile(Status("HTTP/1.1 404 Not Found"))).FileNotDownloaded(),
    FaultRow("Status304File").Arm(OnFile(Status("HTTP/1.1 304 Not Modified"))).FileNotDownloaded(),
    FaultRow("RedirectToItselfList").Arm(OnList(kRedirectToItself)).ListNotDownloaded(),
    FaultRow("RedirectToItselfFile").Arm(OnFile(kRedirectToItself)).FileNotDownloaded(),
    FaultRow("RelativeRedirectList").Arm(OnList(kRelativeRedirect)),
    FaultRow("RelativeRedirectFile").Arm(OnFile(kRelativeRedirect)),
    FaultRow("RedirectToHttpsList").Arm(OnList(kRedirectToHttps)).ListNotDownloaded(),
    FaultRow("RedirectToHttpsFile").Arm(OnFile(kRedirectToHttps)).FileNotDownloaded(),
    FaultRow("ProxyPageAsList").Arm(OnList(kProxyPage)).ListRefused(),
    FaultRow("ProxyPageAsFile").Arm(OnFile(kProxyPage)).FileNotDownloaded(),

    // Disk. Wine's MoveFileEx replaces a read-only file, and the library clears the
    // attribute before every download anyway, so this one goes through.
    FaultRow("ReadOnlyTarget").Arm([](Stage& s) {
        SetFileAttributesA((s.dir + "a.dat").c_str(), FILE_ATTRIBUTE_READONLY);
    }),
    // The running game holds its file open without sharing: the placement is refused.
    FaultRow("TargetHeldByAnotherProcess")
        .Arm([](Stage& s) {
            const std::string cmd =
                QuoteArg(BinDir() + "file-holder.exe") + " " + QuoteArg(s.dir + "a.dat");
            ASSERT_TRUE(s.holder.Start(cmd, s.dir));
            ASSERT_TRUE(s.holder.WaitForOutput("held", 30000)) << s.holder.Output();
        })
        .FileNotDownloaded()
        .Check([](Stage& s) { EXPECT_EQ(0u, s.holder.ExitCode()) << s.holder.Output(); })
        .ThroughHost(),
    // A release that adds a folder: the folder is made, and the file placed in it.
    FaultRow("MissingSubdirectory")
        .Arm([](Stage& s) {
            s.server.ServeFile("/rel/nodir/x.dat", "in a folder that is not there");
            ListWith("nodir\\x.dat," + Md5Hex("in a folder that is not there"))(s);
        })
        .Check([](Stage& s) {
            std::string bytes;
            EXPECT_TRUE(ReadWholeFile(s.dir + "nodir\\x.dat", bytes));
            EXPECT_EQ("in a folder that is not there", bytes);
            EXPECT_EQ(1u, e2e::RequestsFor(s.server, "/rel/nodir/x.dat"));
        }),
    FaultRow("TargetIsADirectory")
        .Arm([](Stage& s) {
            DeleteFileA((s.dir + "a.dat").c_str());
            ASSERT_TRUE(CreateDirectoryA((s.dir + "a.dat").c_str(), nullptr));
        })
        .FileNotDownloaded()
        .FailedFileIs(FileState::Directory)
        .Check([](Stage& s) {
            const DWORD attributes = GetFileAttributesA((s.dir + "a.dat").c_str());
            EXPECT_NE(INVALID_FILE_ATTRIBUTES, attributes);
            EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
        }),

    // The list's content.
    FaultRow("TruncatedList")
        .Arm([](Stage& s) {
            s.server.ServeFile(kListPath, s.listBytes.substr(0, s.listBytes.size() - 3));
        })
        .ListRefused(),
    FaultRow("WrongPassPhrase")
        .Arm([](Stage& s) {
            const std::string text = ListTextOf(ReleaseEntries());
            const unsigned char iv[kListIvSize] = {1, 2,  3,  4,  5,  6,  7, 8,
                                                   9, 10, 11, 12, 13, 14, 15};
            std::vector<unsigned char> file;
            ASSERT_TRUE(EncryptUpdateList(iv, reinterpret_cast<const unsigned char*>(text.data()),
                                          text.size(), file, "Amber Lanterns!"));
            s.server.ServeFile(kListPath, std::string(file.begin(), file.end()));
        })
        .ListRefused(),
    FaultRow("NameDotDotBackslash").Arm(ListWith("..\\x," + kDigest)).ListRefused().ThroughHost(),
    FaultRow("NameDotDotInside").Arm(ListWith("a/../../x," + kDigest)).ListRefused(),
    FaultRow("NameDriveRelative").Arm(ListWith("C:x," + kDigest)).ListRefused(),
    FaultRow("NameRooted").Arm(ListWith("\\x," + kDigest)).ListRefused(),
    FaultRow("NameDevicePath").Arm(ListWith("\\\\?\\C:\\x," + kDigest)).ListRefused(),
    FaultRow("NameOf260Chars").Arm(ListWith(std::string(260, 'n') + "," + kDigest)).ListRefused(),
    FaultRow("DigestOf40Chars").Arm(ListWith("d.dat," + kDigest + "01234567")).ListRefused(),
    // A zero byte ends its field: the name "x" is asked for, is not there, and the pass
    // stops with nothing outside the folder touched.
    FaultRow("NulHidesTraversal")
        .Arm(ListWith(std::string("x\0\\..\\..\\y,", 11) + std::string(32, 'F')))
        .FileNotDownloaded()
        .Check([](Stage& s) { EXPECT_EQ(1u, e2e::RequestsFor(s.server, "/rel/x")); }),
    // The digest is cut to "0A": no digest to check, so the served bytes are taken.
    FaultRow("NulInDigest").Arm([](Stage& s) {
        const auto e = ReleaseEntries();
        s.ServeList(e[0].first + "," + e[0].second + "\r\n" + kA + std::string("0A\0junk", 7) +
                    "\r\n" + e[2].first + "," + e[2].second + "\r\n\r\n");
    }),
};

// What a pass ended with, in-process or through renovix-host.
struct PassEnd {
    unsigned exitCode = 0;
    std::string output; // renovix-host's
};

PassEnd RunInProcess(const FaultRow& row, const Stage& stage) {
    e2e::InProcessUpdater updater(stage.dir, row.limits);
    updater.StartUpdate(stage.baseUrl);
    return PassEnd{updater.Reason(), {}};
}

PassEnd RunThroughHost(const Stage& stage) {
    const faults::HostRun run = faults::RunHost(stage.dir, stage.baseUrl, kHostTimeoutMs);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    return PassEnd{run.exitCode, run.output};
}

#ifdef RENOVIX_FAULTS_THROUGH_HOST
constexpr bool kThroughHost = true;
#else
constexpr bool kThroughHost = false;
#endif

class FaultMatrixTest : public testing::TestWithParam<FaultRow> {};

TEST_P(FaultMatrixTest, FolderStaysWhole) {
    const FaultRow& row = GetParam();
    loopback::LoopbackServer server;
    faults::DeadPort dead;
    ASSERT_NE(0, dead.Port());

    // The game folder sits one level down, with a sentinel beside it for the names that
    // try to leave.
    const TempDir rootFolder(std::string("fault-") + row.name);
    const std::string& root = rootFolder.str();
    ASSERT_TRUE(WriteWholeFile(root + kSentinelName, kSentinelBytes));
    const std::string dir = root + "game\\";
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
    ASSERT_TRUE(CopyDeliverable("Renovix.dll", dir));
    if (kThroughHost) {
        ASSERT_TRUE(CopyDeliverable("renovix-host.exe", dir));
    }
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

    const DWORD start = GetTickCount();
    const PassEnd end = kThroughHost ? RunThroughHost(stage) : RunInProcess(row, stage);
    const double seconds = (GetTickCount() - start) / 1000.0;
    if (stage.holder.Running()) {
        stage.holder.CloseInput();
        EXPECT_TRUE(stage.holder.Wait(30000));
    }
    const std::string states = faults::DescribeStates(dir, Release());
    const std::vector<std::string> leftovers = faults::TempLeftovers(dir);
    std::string seen = "exit " + std::to_string(end.exitCode) + "; " + states;
    if (!leftovers.empty())
        seen += "; LEFT " + leftovers[0];
    faults::RecordRow(std::string(row.name) + (kThroughHost ? " (renovix-host)" : ""),
                      ExpectedText(row), seen, seconds);

    EXPECT_EQ(row.exit, end.exitCode) << end.output;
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

std::vector<FaultRow> RowsOfThisRun() {
    std::vector<FaultRow> rows;
    for (const FaultRow& row : kRows)
        if (!kThroughHost || row.host)
            rows.push_back(row);
    return rows;
}

std::string RowName(const testing::TestParamInfo<FaultRow>& info) {
    return info.param.name;
}

#ifdef RENOVIX_FAULTS_THROUGH_HOST
INSTANTIATE_TEST_SUITE_P(ThroughHost, FaultMatrixTest, testing::ValuesIn(RowsOfThisRun()), RowName);
#else
INSTANTIATE_TEST_SUITE_P(Matrix, FaultMatrixTest, testing::ValuesIn(RowsOfThisRun()), RowName);
#endif

} // namespace
