// Bodies cut or stalled part-way, against the loopback server: resumed from where they
// stopped with the validator of the first answer, started over when the server says the
// file changed, given up within the bounds, and kept in the partial store for the next
// pass, which takes them up again; a signed release's bodies checked by both digests
// through all of it. Every request is checked byte for byte.
#include "LoopbackServer.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Md5Hex.h"
#include "ScopedHandle.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "TestLimits.h"
#include "base/ReleaseCrypto.h"
#include "base/Tuning.h"
#include "http/Download.h"
#include "http/DownloadSession.h"
#include "http/PartialStore.h"
#include "list/ListCrypt.h"

namespace {

using loopback::HttpResponse;
using loopback::LoopbackServer;
using loopback::Script;

constexpr char kRequestTail[] = "Accept:*/*\r\n"
                                "User-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
                                "Connection:Keep-Alive\r\n";
constexpr char kPath[] = "/big.pak";
constexpr char kEtag[] = "\"v1\"";
constexpr char kDate[] = "Mon, 21 Dec 2026 10:00:00 GMT";
const std::string kOld = "old bytes";
// Over the store's floor, so that a cut body is worth keeping.
const std::string kBody = Pattern(3 * 1024 * 1024 + 17);
const std::string kOther = Pattern(kBody.size(), 5); // the file as it changed on the server
constexpr size_t kCut = 1024 * 1024 + 5;             // where the first answer is cut

std::string Plain() {
    return std::string("GET ") + kPath + " HTTP/1.1\r\nHost:127.0.0.1\r\n" + kRequestTail + "\r\n";
}

std::string Ranged(size_t from, const std::string& validator = kEtag) {
    return std::string("GET ") + kPath + " HTTP/1.1\r\nHost:127.0.0.1\r\n" + kRequestTail +
           "Range:bytes=" + std::to_string(from) + "-\r\nIf-Range:" + validator + "\r\n\r\n";
}

std::string Whole(const std::string& body, const std::vector<std::string>& validators) {
    std::vector<std::string> fields = {"Content-Length: " + std::to_string(body.size())};
    fields.insert(fields.end(), validators.begin(), validators.end());
    return HttpResponse("HTTP/1.1 200 OK", fields, body);
}

std::string Rest(const std::string& body, size_t from,
                 const std::vector<std::string>& validators = {std::string("ETag: ") + kEtag}) {
    std::vector<std::string> fields = {"Content-Range: bytes " + std::to_string(from) + "-" +
                                           std::to_string(body.size() - 1) + "/" +
                                           std::to_string(body.size()),
                                       "Content-Length: " + std::to_string(body.size() - from)};
    fields.insert(fields.end(), validators.begin(), validators.end());
    return HttpResponse("HTTP/1.1 206 Partial Content", fields, body.substr(from));
}

// The response sent as far as `bodyBytes` of its body, then the connection closed.
Script CutAfter(const std::string& response, size_t bodyBytes) {
    return Script().SendTruncated(response, bodyBytes);
}

// The same, the connection then held open and silent: a stalled body.
Script StallAfter(const std::string& response, size_t bodyBytes) {
    return Script().Send(response.substr(0, response.find("\r\n\r\n") + 4 + bodyBytes)).Stall();
}

const std::vector<std::string> kWithEtag = {std::string("ETag: ") + kEtag};

// Cancels once the bar has shown `after` bytes.
class Progress final : public TransferProgress {
  public:
    void BeginTransfer() override { ++begun; }
    void ShowTransfer(int64_t done, int64_t total) override {
        shown = done;
        last = total;
    }
    bool CancelRequested() override { return cancelAfter >= 0 && shown >= cancelAfter; }
    int64_t cancelAfter = -1;
    int64_t shown = 0;
    int64_t last = 0;
    int begun = 0;
};

struct ResumeRow {
    const char* name;
    std::function<void(LoopbackServer&)> serve;
    DownloadResult result;
    std::string placed; // the target afterwards
    std::vector<std::string> requests;
    bool kept = false; // a partial is in the store afterwards
    int64_t cancelAfter = -1;
};

const ResumeRow kResumeRows[] = {
    {"CutBodyResumedWhereItStopped",
     [](LoopbackServer& s) {
         s.QueueScript(CutAfter(Whole(kBody, kWithEtag), kCut));
         s.QueueScript(Script().Send(Rest(kBody, kCut)));
     },
     DownloadResult::Ok,
     kBody,
     {Plain(), Ranged(kCut)}},
    {"LastModifiedWhenNoEtag",
     [](LoopbackServer& s) {
         s.QueueScript(CutAfter(Whole(kBody, {std::string("Last-Modified: ") + kDate}), kCut));
         s.QueueScript(Script().Send(Rest(kBody, kCut, {})));
     },
     DownloadResult::Ok,
     kBody,
     {Plain(), Ranged(kCut, kDate)}},
    // Without a validator nothing says the rest belongs to the same file: it fails as ever.
    {"NoValidatorNoResume",
     [](LoopbackServer& s) { s.QueueScript(CutAfter(Whole(kBody, {}), kCut)); },
     DownloadResult::Failed,
     kOld,
     {Plain()}},
    {"WeakEtagNoResume",
     [](LoopbackServer& s) { s.QueueScript(CutAfter(Whole(kBody, {"ETag: W/\"v1\""}), kCut)); },
     DownloadResult::Failed,
     kOld,
     {Plain()}},
    // A long body through a bad link: every cut brings more, so it comes whole.
    {"ManyCutsThatBringMore",
     [](LoopbackServer& s) {
         s.QueueScript(CutAfter(Whole(kBody, kWithEtag), kCut));
         s.QueueScript(CutAfter(Rest(kBody, kCut), kCut));
         s.QueueScript(CutAfter(Rest(kBody, 2 * kCut), kCut / 2));
         s.QueueScript(Script().Send(Rest(kBody, 2 * kCut + kCut / 2)));
     },
     DownloadResult::Ok,
     kBody,
     {Plain(), Ranged(kCut), Ranged(2 * kCut), Ranged(2 * kCut + kCut / 2)}},
    // Three requests in a row that bring (almost) nothing: the file fails, its bytes kept.
    {"ThreeStalledResumesThenFails",
     [](LoopbackServer& s) {
         s.QueueScript(CutAfter(Whole(kBody, kWithEtag), kCut));
         size_t from = kCut;
         for (size_t bytes : {0, 10, 20, 30}) {
             s.QueueScript(CutAfter(Rest(kBody, from), bytes));
             from += bytes;
         }
     },
     DownloadResult::Failed,
     kOld,
     {Plain(), Ranged(kCut), Ranged(kCut), Ranged(kCut + 10), Ranged(kCut + 30)},
     true},
    // A stall is a cut: the low-speed floor ends the wait, the rest is asked for.
    {"StalledBodyResumed",
     [](LoopbackServer& s) {
         s.QueueScript(StallAfter(Whole(kBody, kWithEtag), kCut));
         s.QueueScript(Script().Send(Rest(kBody, kCut)));
     },
     DownloadResult::Ok,
     kBody,
     {Plain(), Ranged(kCut)}},
    // The file changed meanwhile (or the server ignores Range): the 200 is the new whole.
    {"WholeAnswerStartsOver",
     [](LoopbackServer& s) {
         s.QueueScript(CutAfter(Whole(kBody, kWithEtag), kCut));
         s.QueueScript(Script().Send(Whole(kBody, {"ETag: \"v2\""})));
     },
     DownloadResult::Ok,
     kBody,
     {Plain(), Ranged(kCut)}},
    {"UnsatisfiableStartsOverOnce",
     [](LoopbackServer& s) {
         s.QueueScript(CutAfter(Whole(kBody, kWithEtag), kCut));
         s.QueueScript(Script().Send(HttpResponse("HTTP/1.1 416 Range Not Satisfiable",
                                                  {"Content-Range: bytes */100"}, "")));
         s.QueueScript(Script().Send(Whole(kBody, kWithEtag)));
     },
     DownloadResult::Ok,
     kBody,
     {Plain(), Ranged(kCut), Plain()}},
    {"ChangedValidatorOnAPartStartsOver",
     [](LoopbackServer& s) {
         s.QueueScript(CutAfter(Whole(kBody, kWithEtag), kCut));
         s.QueueScript(Script().Send(Rest(kOther, kCut, {"ETag: \"v2\""})));
         s.QueueScript(Script().Send(Whole(kBody, kWithEtag)));
     },
     DownloadResult::Ok,
     kBody,
     {Plain(), Ranged(kCut), Plain()}},
    {"PartOfAnotherLengthStartsOver",
     [](LoopbackServer& s) {
         s.QueueScript(CutAfter(Whole(kBody, kWithEtag), kCut));
         s.QueueScript(Script().Send(Rest(kBody + "x", kCut)));
         s.QueueScript(Script().Send(Whole(kBody, kWithEtag)));
     },
     DownloadResult::Ok,
     kBody,
     {Plain(), Ranged(kCut), Plain()}},
    // Starting over happens once: the second time the file fails.
    {"SecondStartOverFails",
     [](LoopbackServer& s) {
         const std::string refused =
             HttpResponse("HTTP/1.1 416 Range Not Satisfiable", {"Content-Range: bytes */1"}, "");
         s.QueueScript(CutAfter(Whole(kBody, kWithEtag), kCut));
         s.QueueScript(Script().Send(refused));
         s.QueueScript(CutAfter(Whole(kBody, kWithEtag), kCut));
         s.QueueScript(Script().Send(refused));
     },
     DownloadResult::Failed,
     kOld,
     {Plain(), Ranged(kCut), Plain(), Ranged(kCut)}},
    // Bytes that do not belong (a server that lies about the part) miss the digest: the
    // file is fetched whole once more, with a plain request.
    {"MismatchAfterResumeFetchedWholeOnce",
     [](LoopbackServer& s) {
         s.QueueScript(CutAfter(Whole(kBody, kWithEtag), kCut));
         s.QueueScript(Script().Send(Rest(kOther, kCut)));
         s.QueueScript(Script().Send(Whole(kBody, kWithEtag)));
     },
     DownloadResult::Ok,
     kBody,
     {Plain(), Ranged(kCut), Plain()}},
    {"NotFoundOnResumeFails",
     [](LoopbackServer& s) {
         s.QueueScript(CutAfter(Whole(kBody, kWithEtag), kCut));
         s.QueueScript(
             Script().Send(HttpResponse("HTTP/1.1 404 Not Found", {"Content-Length: 0"}, "")));
     },
     DownloadResult::Failed,
     kOld,
     {Plain(), Ranged(kCut)},
     true},
    // Cancel keeps its meaning: nothing more is asked for, and the bytes are kept.
    {"CancelAsksNothingMoreAndKeepsTheBytes",
     [](LoopbackServer& s) { s.QueueScript(StallAfter(Whole(kBody, kWithEtag), kCut)); },
     DownloadResult::Cancelled,
     kOld,
     {Plain()},
     true,
     static_cast<int64_t>(kCut)},
};

class ResumeTest : public testing::TestWithParam<ResumeRow> {
  protected:
    void SetUp() override {
        RegisterListAlgorithms();
        dir_ = folder_.path().string() + "\\";
        target_ = dir_ + "big.pak";
        ASSERT_TRUE(WriteWholeFile(target_, kOld));
    }
    TempDir folder_{"resume"};
    std::string dir_;
    std::string target_;
};

TEST_P(ResumeTest, AsksForTheRest) {
    const ResumeRow& r = GetParam();
    LoopbackServer server;
    r.serve(server);
    Progress progress;
    progress.cancelAfter = r.cancelAfter;
    PartialStore store(dir_);
    DownloadReport report;
    const std::string md5 = Md5Hex(kBody);
    {
        DownloadSession session;
        session.partials = &store;
        EXPECT_EQ(r.result, DownloadFile(server.Url(kPath).c_str(), target_.c_str(), md5.c_str(),
                                         progress, TestLimits(), nullptr, &session, &report));
    }
    EXPECT_TRUE(ReadAll(target_) == r.placed) << "the target holds " << ReadAll(target_).size();
    EXPECT_FALSE(FileExists(target_ + ".tmp"));
    EXPECT_EQ(r.requests, server.Requests());
    EXPECT_EQ(1, progress.begun) << "the bar starts once per file";
    std::string path;
    int64_t have = 0;
    PartialRecord record;
    ASSERT_EQ(r.kept, store.Peek(md5.c_str(), path, have, record));
    EXPECT_EQ(r.kept, report.kept);
    if (r.kept) {
        EXPECT_EQ(static_cast<int64_t>(kBody.size()), record.length);
        EXPECT_EQ(kEtag, record.validator);
        EXPECT_TRUE(ReadAll(path) == kBody.substr(0, static_cast<size_t>(have)));
        EXPECT_GE(have, static_cast<int64_t>(kCut));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ResumeTest, testing::ValuesIn(kResumeRows),
                         [](const testing::TestParamInfo<ResumeRow>& info) {
                             return std::string(info.param.name);
                         });

// ---- across passes: what the store holds when the next download begins ------------------

struct LeftRow {
    const char* name;
    // Puts what an earlier pass left into the game folder `dir` (the store's is dir's).
    std::function<void(const std::string& dir, const std::string& target)> leave;
    std::vector<std::string> requests;
    int64_t fromPartial;
};

std::string StoreDir(const std::string& dir) {
    return dir + std::string(kPartialStoreName) + "\\";
}

void LeaveRecord(const std::string& dir, const std::string& md5, const std::string& text) {
    CreateDirectoryA(StoreDir(dir).c_str(), nullptr);
    ASSERT_TRUE(WriteWholeFile(StoreDir(dir) + Lower(md5) + ".rec", text));
}

std::string RecordText(const std::string& temp = "") {
    return "renovix-partial 1\nlength " + std::to_string(kBody.size()) + "\nvalidator " + kEtag +
           "\n" + (temp.empty() ? "" : "temp " + temp + "\n");
}

const LeftRow kLeftRows[] = {
    {"StoredPartialResumed",
     [](const std::string& dir, const std::string&) {
         LeaveRecord(dir, Md5Hex(kBody), RecordText());
         ASSERT_TRUE(
             WriteWholeFile(StoreDir(dir) + Lower(Md5Hex(kBody)) + ".part", kBody.substr(0, kCut)));
     },
     {Ranged(kCut)},
     static_cast<int64_t>(kCut)},
    // A host killed mid-download left its temporary file and the record naming it.
    {"KilledHostsTemporaryFileResumed",
     [](const std::string& dir, const std::string& target) {
         LeaveRecord(dir, Md5Hex(kBody), RecordText(target + ".tmp"));
         ASSERT_TRUE(WriteWholeFile(target + ".tmp", kBody.substr(0, kCut + 3)));
     },
     {Ranged(kCut + 3)},
     static_cast<int64_t>(kCut + 3)},
    // All of it came before the host went: the last byte is asked for, and the digest says.
    {"CompletePartialAsksForTheLastByte",
     [](const std::string& dir, const std::string&) {
         LeaveRecord(dir, Md5Hex(kBody), RecordText());
         ASSERT_TRUE(WriteWholeFile(StoreDir(dir) + Lower(Md5Hex(kBody)) + ".part", kBody));
     },
     {Ranged(kBody.size() - 1)},
     static_cast<int64_t>(kBody.size() - 1)},
    {"PartialOfAnotherReleaseUnused",
     [](const std::string& dir, const std::string&) {
         LeaveRecord(dir, Md5Hex(kOther), RecordText());
         ASSERT_TRUE(WriteWholeFile(StoreDir(dir) + Lower(Md5Hex(kOther)) + ".part",
                                    kOther.substr(0, kCut)));
     },
     {Plain()},
     0},
    {"RecordWithoutBytesUnused",
     [](const std::string& dir, const std::string&) {
         LeaveRecord(dir, Md5Hex(kBody), RecordText());
     },
     {Plain()},
     0},
    {"TornRecordUnused",
     [](const std::string& dir, const std::string&) {
         LeaveRecord(dir, Md5Hex(kBody), RecordText().substr(0, 30));
         ASSERT_TRUE(
             WriteWholeFile(StoreDir(dir) + Lower(Md5Hex(kBody)) + ".part", kBody.substr(0, kCut)));
     },
     {Plain()},
     0},
    // A record may only name the download's own temporary file.
    {"RecordNamingAnotherFileUnused",
     [](const std::string& dir, const std::string&) {
         LeaveRecord(dir, Md5Hex(kBody), RecordText(dir + "other.dat"));
         ASSERT_TRUE(WriteWholeFile(dir + "other.dat", kBody.substr(0, kCut)));
     },
     {Plain()},
     0},
    // Bytes that are a second name of another file are never written on.
    {"HardLinkedPartialUnused",
     [](const std::string& dir, const std::string&) {
         LeaveRecord(dir, Md5Hex(kBody), RecordText());
         ASSERT_TRUE(WriteWholeFile(dir + "other.dat", kBody.substr(0, kCut)));
         ASSERT_TRUE(CreateHardLinkA((StoreDir(dir) + Lower(Md5Hex(kBody)) + ".part").c_str(),
                                     (dir + "other.dat").c_str(), nullptr));
     },
     {Plain()},
     0},
};

class LeftoverTest : public testing::TestWithParam<LeftRow> {};

TEST_P(LeftoverTest, NextPassTakesUpOnlyItsOwn) {
    const LeftRow& r = GetParam();
    RegisterListAlgorithms();
    TempDir folder("leftover");
    const std::string dir = folder.path().string() + "\\";
    const std::string target = dir + "big.pak";
    r.leave(dir, target);
    LoopbackServer server;
    server.QueueScript(
        Script().Send(r.fromPartial > 0 ? Rest(kBody, r.fromPartial) : Whole(kBody, kWithEtag)));
    Progress progress;
    PartialStore store(dir);
    DownloadReport report;
    const std::string md5 = Md5Hex(kBody);
    {
        DownloadSession session;
        session.partials = &store;
        EXPECT_EQ(DownloadResult::Ok,
                  DownloadFile(server.Url(kPath).c_str(), target.c_str(), md5.c_str(), progress,
                               TestLimits(), nullptr, &session, &report));
    }
    EXPECT_TRUE(ReadAll(target) == kBody);
    EXPECT_EQ(r.requests, server.Requests());
    EXPECT_EQ(r.fromPartial, report.fromPartial);
    EXPECT_EQ(static_cast<int64_t>(kBody.size()) - r.fromPartial, report.received);
    // The pass's trace line says how it came.
    const std::string size = std::to_string(kBody.size());
    EXPECT_EQ(r.fromPartial > 0 ? "resumed, " + std::to_string(kBody.size() - r.fromPartial) +
                                      " of " + size + " bytes received, " +
                                      std::to_string(r.fromPartial) + " kept from an earlier pass"
                                : "whole, " + size + " of " + size + " bytes received",
              DescribeDownload(report));
    // The bar shows the file, not the part: it ends at the file's size.
    EXPECT_EQ(static_cast<int64_t>(kBody.size()), progress.last);
    EXPECT_EQ(static_cast<int64_t>(kBody.size()), progress.shown);
    std::string path;
    int64_t have = 0;
    PartialRecord record;
    EXPECT_FALSE(store.Peek(md5.c_str(), path, have, record)) << "its partial is done with";
    if (FileExists(dir + "other.dat")) {
        EXPECT_TRUE(ReadAll(dir + "other.dat") == kBody.substr(0, kCut)) << "written through";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, LeftoverTest, testing::ValuesIn(kLeftRows),
                         [](const testing::TestParamInfo<LeftRow>& info) {
                             return std::string(info.param.name);
                         });

// ---- a signed release's bodies: the SHA-256 beside the MD5 ------------------------------

// The SHA-256 and the MD5 of a body are taken on two threads once it is large enough; a
// resumed, restarted or taken-up body must still have every byte through both.
const std::string kOnePiece = Pattern(kPlacementPieceSize, 3); // hashed apart, in one piece

std::string Flipped(const std::string& bytes, size_t at) {
    std::string b = bytes;
    b[at] = static_cast<char>(b[at] ^ 0x01);
    return b;
}

struct SignedRow {
    const char* name;
    const std::string* body; // what the server has and the list's MD5 is of
    std::string signedAs;    // what the manifest's SHA-256 is of
    std::function<void(LoopbackServer&)> serve;
    // What an earlier pass left (as LeftRow's), or nothing.
    std::function<void(const std::string& dir)> leave;
    DownloadResult result;
    std::vector<std::string> requests;
};

void LeavePartial(const std::string& dir) {
    LeaveRecord(dir, Md5Hex(kBody), RecordText());
    ASSERT_TRUE(
        WriteWholeFile(StoreDir(dir) + Lower(Md5Hex(kBody)) + ".part", kBody.substr(0, kCut)));
}

const SignedRow kSignedRows[] = {
    {"Whole",
     &kBody,
     kBody,
     [](LoopbackServer& s) { s.QueueScript(Script().Send(Whole(kBody, kWithEtag))); },
     nullptr,
     DownloadResult::Ok,
     {Plain()}},
    {"OnePiece",
     &kOnePiece,
     kOnePiece,
     [](LoopbackServer& s) { s.QueueScript(Script().Send(Whole(kOnePiece, kWithEtag))); },
     nullptr,
     DownloadResult::Ok,
     {Plain()}},
    {"WrongOnlyInTheLastByte",
     &kBody,
     Flipped(kBody, kBody.size() - 1),
     [](LoopbackServer& s) { s.QueueScript(Script().Send(Whole(kBody, kWithEtag))); },
     nullptr,
     DownloadResult::Failed,
     {Plain()}},
    {"WrongOnlyInTheFirstByte",
     &kBody,
     Flipped(kBody, 0),
     [](LoopbackServer& s) { s.QueueScript(Script().Send(Whole(kBody, kWithEtag))); },
     nullptr,
     DownloadResult::Failed,
     {Plain()}},
    {"OnePieceWrongOnlyInItsLastByte",
     &kOnePiece,
     Flipped(kOnePiece, kOnePiece.size() - 1),
     [](LoopbackServer& s) { s.QueueScript(Script().Send(Whole(kOnePiece, kWithEtag))); },
     nullptr,
     DownloadResult::Failed,
     {Plain()}},
    {"CutAndResumed",
     &kBody,
     kBody,
     [](LoopbackServer& s) {
         s.QueueScript(CutAfter(Whole(kBody, kWithEtag), kCut));
         s.QueueScript(Script().Send(Rest(kBody, kCut)));
     },
     nullptr,
     DownloadResult::Ok,
     {Plain(), Ranged(kCut)}},
    // What came before the cut is dropped from both digests.
    {"StartedOverMidWay",
     &kBody,
     kBody,
     [](LoopbackServer& s) {
         s.QueueScript(CutAfter(Whole(kBody, kWithEtag), kCut));
         s.QueueScript(Script().Send(Whole(kBody, {"ETag: \"v2\""})));
     },
     nullptr,
     DownloadResult::Ok,
     {Plain(), Ranged(kCut)}},
    // Wrong past the cut: fetched whole once more, and refused again.
    {"CutResumedAndWrongOnlyInTheLastByte",
     &kBody,
     Flipped(kBody, kBody.size() - 1),
     [](LoopbackServer& s) {
         s.QueueScript(CutAfter(Whole(kBody, kWithEtag), kCut));
         s.QueueScript(Script().Send(Rest(kBody, kCut)));
         s.QueueScript(Script().Send(Whole(kBody, kWithEtag)));
     },
     nullptr,
     DownloadResult::Failed,
     {Plain(), Ranged(kCut), Plain()}},
    // The bytes an earlier pass kept are read back through both digests.
    {"EarlierPassesBytesTakenUp",
     &kBody,
     kBody,
     [](LoopbackServer& s) { s.QueueScript(Script().Send(Rest(kBody, kCut))); },
     LeavePartial,
     DownloadResult::Ok,
     {Ranged(kCut)}},
    {"EarlierPassesBytesWrongOnlyInTheFirstByte",
     &kBody,
     Flipped(kBody, 0),
     [](LoopbackServer& s) {
         s.QueueScript(Script().Send(Rest(kBody, kCut)));
         s.QueueScript(Script().Send(Whole(kBody, kWithEtag)));
     },
     LeavePartial,
     DownloadResult::Failed,
     {Ranged(kCut), Plain()}},
};

class SignedBodyTest : public testing::TestWithParam<SignedRow> {
  protected:
    void SetUp() override {
        RegisterListAlgorithms();
        ASSERT_TRUE(SodiumReady());
        dir_ = folder_.path().string() + "\\";
        target_ = dir_ + "big.pak";
        ASSERT_TRUE(WriteWholeFile(target_, kOld));
    }
    TempDir folder_{"signed-body"};
    std::string dir_;
    std::string target_;
};

TEST_P(SignedBodyTest, PlacedOnlyWhenBothDigestsSawEveryByte) {
    const SignedRow& r = GetParam();
    if (r.leave)
        r.leave(dir_);
    LoopbackServer server;
    r.serve(server);
    Progress progress;
    PartialStore store(dir_);
    const std::string md5 = Md5Hex(*r.body);
    const Sha256Digest sha =
        Sha256(reinterpret_cast<const unsigned char*>(r.signedAs.data()), r.signedAs.size());
    BodyExpectation expect;
    expect.exactLength = static_cast<int64_t>(r.body->size());
    expect.sha256 = &sha;
    {
        DownloadSession session;
        session.partials = &store;
        EXPECT_EQ(r.result, DownloadFile(server.Url(kPath).c_str(), target_.c_str(), md5.c_str(),
                                         progress, TestLimits(), &expect, &session));
    }
    EXPECT_TRUE(ReadAll(target_) == (r.result == DownloadResult::Ok ? *r.body : kOld))
        << "the target holds " << ReadAll(target_).size();
    EXPECT_FALSE(FileExists(target_ + ".tmp"));
    EXPECT_EQ(r.requests, server.Requests());
    std::string path;
    int64_t have = 0;
    PartialRecord record;
    EXPECT_FALSE(store.Peek(md5.c_str(), path, have, record)) << "nothing kept";
}

INSTANTIATE_TEST_SUITE_P(Rows, SignedBodyTest, testing::ValuesIn(kSignedRows),
                         [](const testing::TestParamInfo<SignedRow>& info) {
                             return std::string(info.param.name);
                         });

// ---- the store's bounds and its end ------------------------------------------------------------

std::string KeyOf(int i) {
    return Md5Hex("file " + std::to_string(i));
}

TEST(PartialStoreBounds, OldestGoFirstAndAGoodPassLeavesNothing) {
    TempDir folder("store-bounds");
    const std::string dir = folder.path().string() + "\\";
    PartialStore store(dir);
    const int count = kMaxStoredPartials + 2;
    for (int i = 0; i < count; ++i) {
        const std::string temp = dir + "f" + std::to_string(i) + ".tmp";
        ASSERT_TRUE(WriteWholeFile(temp, "bytes " + std::to_string(i)));
        // Older by a minute each: the listing order of the folder says nothing.
        const ScopedHandle file(CreateFileA(temp.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
        FILETIME when{};
        ULARGE_INTEGER t;
        t.QuadPart = 130000000000000000ULL + static_cast<uint64_t>(i) * 600000000ULL;
        when.dwLowDateTime = t.LowPart;
        when.dwHighDateTime = t.HighPart;
        ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &when));
    }
    for (int i = 0; i < count; ++i) {
        const std::string temp = dir + "f" + std::to_string(i) + ".tmp";
        ASSERT_TRUE(store.Keep(KeyOf(i).c_str(), temp, PartialRecord{100, kEtag, ""})) << i;
        EXPECT_FALSE(FileExists(temp));
    }
    std::string path;
    int64_t have = 0;
    PartialRecord record;
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(i >= count - kMaxStoredPartials, store.Peek(KeyOf(i).c_str(), path, have, record))
            << i;
    ASSERT_TRUE(WriteWholeFile(store.Folder() + "not-ours.txt", "x"));
    store.RemoveAll();
    EXPECT_TRUE(FileExists(store.Folder() + "not-ours.txt")) << "only the store's own names go";
    DeleteFileA((store.Folder() + "not-ours.txt").c_str());
    store.RemoveAll();
    EXPECT_FALSE(FileExists(store.Folder()));
    EXPECT_FALSE(store.Keep("not a digest", dir + "x.tmp", PartialRecord{100, kEtag, ""}));
}

} // namespace
