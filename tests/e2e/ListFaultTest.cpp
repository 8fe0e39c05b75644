// Damaged lists without the progress window: every cut of a small list read in-process,
// seeded bit flips run as whole passes of the core against the loopback server, and a
// list of 100,000 entries in a pass of its own process.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "ChildProcess.h"
#include "E2eSupport.h"
#include "FaultSupport.h"
#include "ListTestSupport.h"
#include "TestFiles.h"
#include "UpdatePass.h"
#include "list/ListCrypt.h"
#include "list/UpdateList.h"
#include "progress/ProgressWindow.h"

namespace {

using listtest::Entries;
using listtest::Flatten;

class ListFaultTest : public testing::Test {
  protected:
    void SetUp() override { RegisterListAlgorithms(); }
};

// Every prefix of the file, the IV's bytes included: only the whole file reads, and a
// cut one yields at most the entries whose lines arrived whole.
TEST_F(ListFaultTest, EveryCutOfTheFile) {
    const Entries full = {
        {"a.dat", Md5Hex("a")}, {"sub\\b.dat", Md5Hex("b")}, {"c", "ff"}, {"d.dat", Md5Hex("d")}};
    const std::string file = e2e::EncryptList(e2e::ListText(full));
    const TempDir dir("list-cuts");
    const std::string path = dir / "KVR.S";
    size_t refused = 0;
    for (size_t cut = 0; cut <= file.size(); ++cut) {
        ASSERT_TRUE(WriteWholeFile(path, file.substr(0, cut)));
        const ListRead read = ReadUpdateList(path.c_str());
        const bool ok = read.ok;
        const Entries got = Flatten(read.entries);
        EXPECT_EQ(cut == file.size(), ok) << "cut at " << cut;
        ASSERT_LE(got.size(), full.size()) << "cut at " << cut;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), full.begin())) << "cut at " << cut;
        refused += ok ? 0 : 1;
    }
    faults::RecordRow("ListCutAtEveryByte",
                      std::to_string(file.size()) + " cuts false, whole-line prefix; whole true",
                      std::to_string(refused) + " false, all prefixes whole", 0);
}

// A line cut after its digest but before its line end is not an entry: the cut must not
// turn "name,digest" into an entry with a shortened digest.
TEST_F(ListFaultTest, CutInsideTheLastLineBuildsNoEntry) {
    const std::string text = "a.dat," + Md5Hex("a") + "\r\nb.dat," + Md5Hex("b") + "\r\n\r\n";
    const std::string file = e2e::EncryptList(text);
    const TempDir dir("list-cut-line");
    const std::string path = dir / "KVR.S";
    const size_t secondLine = kListIvSize + text.find("b.dat");
    for (size_t cut = secondLine; cut < file.size() - 3; ++cut) {
        ASSERT_TRUE(WriteWholeFile(path, file.substr(0, cut)));
        const ListRead read = ReadUpdateList(path.c_str());
        EXPECT_FALSE(read.ok);
        EXPECT_EQ((Entries{{"a.dat", Md5Hex("a")}}), Flatten(read.entries)) << "cut at " << cut;
    }
}

// The folder of a flip pass: one level down, a sentinel beside it where escaping names
// would land.
struct FlipFolder {
    std::string root;
    std::string dir;
};

// Names one bit away from trouble: 'o' flips to '/', 'z' to ':', 'n' to '.'.
const std::vector<faults::ListedFile>& FlipFiles() {
    static const std::vector<faults::ListedFile> files = {
        {"oa.dat", "old oa", "new oa"},
        {"cz.dat", "old cz", "new cz"},
        {".n\\a.dat", "old .n a", "new .n a"},
        {"a.dat", "old a", "new a"},
    };
    return files;
}

std::string FlipListText() {
    Entries entries;
    for (const faults::ListedFile& f : FlipFiles())
        entries.emplace_back(f.name, Md5Hex(f.newBytes));
    return e2e::ListText(entries);
}

void ResetFlipFolder(const FlipFolder& f) {
    RemoveTree(f.dir);
    ASSERT_TRUE(CreateDirectoryA(f.dir.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((f.dir + ".n").c_str(), nullptr));
    for (const faults::ListedFile& file : FlipFiles())
        ASSERT_TRUE(WriteWholeFile(f.dir + file.name, file.oldBytes));
}

struct FlipResult {
    bool ok = false;
    DWORD reason = 0;
};

// One pass over `list` in a fresh copy of the folder, then the folder's invariants.
FlipResult RunFlip(loopback::LoopbackServer& server, const FlipFolder& f, const std::string& list,
                   const std::string& what) {
    ResetFlipFolder(f);
    server.ServeFile("/rel/KVR.S", list);
    ProgressWindow noWindow(nullptr);
    const PassOutcome outcome =
        RunUpdatePass(PassContext{f.dir, noWindow}, server.Url("/rel/").c_str());
    FlipResult r;
    r.ok = outcome.ok;
    r.reason = outcome.reason;
    EXPECT_TRUE(r.ok || r.reason == ReasonFileDownloadFailed || r.reason == ReasonListUnreadable)
        << what << ": " << r.reason;
    for (const faults::ListedFile& file : FlipFiles()) {
        const faults::FileState s = faults::StateOf(f.dir, file);
        EXPECT_TRUE(s == faults::FileState::Old || s == faults::FileState::New)
            << what << ": " << file.name << " " << faults::FileStateName(s);
    }
    // Only the listed files and the local list are in the folder; outside it only the
    // sentinel.
    std::set<std::string> allowed = {"KVR.S"};
    for (const faults::ListedFile& file : FlipFiles())
        allowed.insert(file.name);
    for (const std::string& name : ListFiles(f.dir))
        EXPECT_TRUE(allowed.count(name)) << what << ": " << name;
    std::vector<std::string> outside;
    for (const std::string& name : ListFiles(f.root))
        if (name.rfind("game\\", 0) != 0)
            outside.push_back(name);
    EXPECT_EQ(std::vector<std::string>{"x"}, outside) << what;
    std::string sentinel;
    EXPECT_TRUE(ReadWholeFile(f.root + "x", sentinel));
    EXPECT_EQ("sentinel", sentinel) << what;
    return r;
}

class FlipTest : public ListFaultTest {
  protected:
    void SetUp() override {
        ListFaultTest::SetUp();
        // ctest runs each case in a process of its own, side by side: a folder apiece.
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        root_ = std::make_unique<TempDir>(std::string("flips-") + test->name());
        folder_.root = root_->str();
        folder_.dir = folder_.root + "game\\";
        ASSERT_TRUE(WriteWholeFile(folder_.root + "x", "sentinel"));
        for (const faults::ListedFile& f : FlipFiles())
            server_.ServeFile(e2e::UrlPath("/rel/", f.name), f.newBytes);
        file_ = e2e::EncryptList(FlipListText());
    }

    std::string Flipped(size_t bit) const {
        std::string f = file_;
        f[bit / 8] = static_cast<char>(f[bit / 8] ^ (1 << (bit % 8)));
        return f;
    }

    loopback::LoopbackServer server_;
    std::unique_ptr<TempDir> root_;
    FlipFolder folder_;
    std::string file_;
};

TEST_F(FlipTest, UndamagedListBringsEveryFile) {
    const FlipResult r = RunFlip(server_, folder_, file_, "undamaged");
    EXPECT_TRUE(r.ok);
    for (const faults::ListedFile& f : FlipFiles())
        EXPECT_EQ(faults::FileState::New, faults::StateOf(folder_.dir, f)) << f.name;
}

// The flips that would make a name leave the folder are refused as a whole list.
struct DangerousFlip {
    const char* name;
    std::string before; // the text around the byte
    size_t at;          // the byte within `before`
    unsigned char mask;
    std::string makes;
};

const DangerousFlip kDangerousFlips[] = {
    {"RootedName", "oa.dat", 0, 'o' ^ '/', "/a.dat"},
    {"DriveName", "cz.dat", 1, 'z' ^ ':', "c:.dat"},
    {"DotDotComponent", ".n\\a.dat", 1, 'n' ^ '.', "..\\a.dat"},
};

class DangerousFlipTest : public FlipTest, public testing::WithParamInterface<DangerousFlip> {};

TEST_P(DangerousFlipTest, RefusesTheList) {
    const DangerousFlip& c = GetParam();
    ASSERT_EQ(1, __builtin_popcount(c.mask));
    const std::string text = FlipListText();
    const size_t at = text.find(c.before);
    ASSERT_NE(std::string::npos, at);
    std::string flippedText = text;
    flippedText[at + c.at] = static_cast<char>(flippedText[at + c.at] ^ c.mask);
    ASSERT_EQ(c.makes, flippedText.substr(at, c.makes.size()));
    std::string file = file_;
    file[kListIvSize + at + c.at] = static_cast<char>(file[kListIvSize + at + c.at] ^ c.mask);
    const FlipResult r = RunFlip(server_, folder_, file, c.name);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(4100u, r.reason);
    EXPECT_EQ(1u, server_.Requests().size()); // the list only: nothing fetched
    faults::RecordRow(std::string("BitFlip") + c.name, "4100, nothing fetched",
                      std::to_string(r.reason) + ", " + std::to_string(server_.Requests().size()) +
                          " request",
                      0);
}

INSTANTIATE_TEST_SUITE_P(Table, DangerousFlipTest, testing::ValuesIn(kDangerousFlips),
                         [](const auto& i) { return std::string(i.param.name); });

std::string Tally(const std::map<DWORD, int>& outcomes) {
    std::string seen;
    for (const auto& [reason, count] : outcomes)
        seen += (seen.empty() ? "" : ", ") + std::to_string(reason) + " x" + std::to_string(count);
    return seen;
}

// Every single-bit flip of the file, the IV's bits included. A flip in the IV turns the
// whole text to noise; one in the text changes that one bit of it. The bits are dealt out
// to shards by their place in the byte, so that ctest runs the shards side by side; all
// shards together flip every bit once.
constexpr size_t kFlipShards = 8;

class EveryBitFlipTest : public FlipTest, public testing::WithParamInterface<size_t> {};

TEST_P(EveryBitFlipTest, EverySingleBitFlip) {
    const size_t shard = GetParam();
    std::map<DWORD, int> outcomes;
    size_t flips = 0;
    const DWORD start = GetTickCount();
    for (size_t bit = shard; bit < file_.size() * 8 && !HasFailure(); bit += kFlipShards) {
        const FlipResult r = RunFlip(server_, folder_, Flipped(bit), "bit " + std::to_string(bit));
        ++outcomes[r.reason];
        ++flips;
    }
    EXPECT_GT(flips, 0u);
    faults::RecordRow("EverySingleBitFlip(bit " + std::to_string(shard) + " of each byte, " +
                          std::to_string(flips) + " flips)",
                      "each 0, 4097 or 4100; files old or new; nothing outside", Tally(outcomes),
                      (GetTickCount() - start) / 1000.0);
}

INSTANTIATE_TEST_SUITE_P(Shards, EveryBitFlipTest, testing::Range<size_t>(0, kFlipShards),
                         [](const auto& i) { return "Bit" + std::to_string(i.param); });

// Seeded bursts of several flipped bits at random places.
TEST_F(FlipTest, SeededRandomBursts) {
    constexpr unsigned kSeed = 20240611;
    constexpr int kRuns = 300;
    std::mt19937 random(kSeed);
    std::uniform_int_distribution<size_t> pick(0, file_.size() * 8 - 1);
    std::uniform_int_distribution<int> count(2, 8);
    std::map<DWORD, int> outcomes;
    const DWORD start = GetTickCount();
    for (int i = 0; i < kRuns && !HasFailure(); ++i) {
        std::string file = file_;
        std::string what = "run " + std::to_string(i) + " bits";
        for (int n = count(random); n > 0; --n) {
            const size_t bit = pick(random);
            file[bit / 8] = static_cast<char>(file[bit / 8] ^ (1 << (bit % 8)));
            what += " " + std::to_string(bit);
        }
        ++outcomes[RunFlip(server_, folder_, file, what).reason];
    }
    faults::RecordRow("RandomBitBursts(seed " + std::to_string(kSeed) + ", " +
                          std::to_string(kRuns) + " runs of 2-8 bits)",
                      "each 0, 4097 or 4100; files old or new; nothing outside", Tally(outcomes),
                      (GetTickCount() - start) / 1000.0);
}

} // namespace

namespace {

constexpr int kHugeEntries = 100000;
// The runner's bound, below the case's ctest time-out (faults.cmake), so that a pass that
// hangs fails with the runner's output instead of being killed with the test: alone it
// takes some 17 s, on a machine busy with another full run 40 s and more.
constexpr DWORD kHugeRunnerBoundMs = 480 * 1000;

#ifndef RENOVIX_HUGE_TREE_DIR
#error "RENOVIX_HUGE_TREE_DIR names the folder the e2e_huge_tree fixture fills"
#endif

// 100,000 files, all present and current: the pass reads the list, hashes every file and
// fetches nothing. The files and the list's text come from a fixture that makes them on
// the host side (tests/e2e/make-huge-tree.py). The window would take three messages per
// entry, so the pass runs without it in a process of its own, whose peak memory is read
// before it is reaped.
TEST_F(ListFaultTest, HundredThousandCurrentEntries) {
    std::string root = RENOVIX_HUGE_TREE_DIR "/";
    std::replace(root.begin(), root.end(), '/', '\\');
    const std::string dir = root + "game\\";
    std::string text;
    ASSERT_TRUE(ReadWholeFile(root + "list.txt", text)) << root;
    size_t lines = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
        ++lines;
    ASSERT_EQ(static_cast<size_t>(kHugeEntries) + 1, lines); // the entries and the end marker
    ASSERT_TRUE(CopyDeliverable("fault-pass-runner.exe", dir));

    loopback::LoopbackServer server;
    server.ServeFile("/rel/KVR.S", e2e::EncryptList(text));
    faults::Child runner;
    const DWORD start = GetTickCount();
    ASSERT_TRUE(runner.Start(
        QuoteArg(dir + "fault-pass-runner.exe") + " " + QuoteArg(server.Url("/rel/")), dir));
    // Sampled while it runs as well: Wine keeps no counters for a process that has ended.
    SIZE_T sampledWorkingSet = 0, sampledPagefile = 0;
    while (!runner.Wait(100) && GetTickCount() - start < kHugeRunnerBoundMs) {
        SIZE_T ws = 0, pf = 0;
        if (runner.PeakMemory(&ws, &pf)) {
            sampledWorkingSet = std::max(sampledWorkingSet, ws);
            sampledPagefile = std::max(sampledPagefile, pf);
        }
    }
    const double seconds = (GetTickCount() - start) / 1000.0;
    if (!runner.Wait(0)) {
        runner.Kill();
        FAIL() << "the runner had not ended after " << seconds << " s; its output so far:\n"
               << runner.Output();
    }
    // The reader may still hold the runner's last line when its end shows: all of it.
    const std::string output = runner.WholeOutput();
    const std::string seenOnFailure = "exit code " + std::to_string(runner.ExitCode()) + " after " +
                                      std::to_string(seconds) + " s; output:\n" + output;
    EXPECT_EQ(0u, runner.ExitCode()) << seenOnFailure;
    unsigned long passMs = 0, workingSetKiB = 0, pagefileKiB = 0;
    const size_t at = output.find("ok 0, ");
    ASSERT_NE(std::string::npos, at) << seenOnFailure;
    ASSERT_EQ(3, std::sscanf(output.c_str() + at,
                             "ok 0, %lu ms, peak working set %lu KiB, peak pagefile %lu KiB",
                             &passMs, &workingSetKiB, &pagefileKiB))
        << seenOnFailure;
    EXPECT_EQ(0u, output.find("entries 100000, ok")) << seenOnFailure;
    EXPECT_EQ(1u, server.Requests().size()); // the list only
    EXPECT_TRUE(faults::TempLeftovers(dir).empty());
    // Generous: the list is 5 MB, its entries 29 MB.
    constexpr unsigned long kMemoryBoundKiB = 256 * 1024;
    EXPECT_LT(workingSetKiB, kMemoryBoundKiB);
    EXPECT_LT(pagefileKiB, kMemoryBoundKiB);
    char seen[256];
    std::snprintf(seen, sizeof seen,
                  "exit %lu; pass %.1f s; peak working set %.1f MiB, pagefile %.1f MiB "
                  "(sampled from outside: %.1f / %.1f MiB)",
                  static_cast<unsigned long>(runner.ExitCode()), passMs / 1000.0,
                  workingSetKiB / 1024.0, pagefileKiB / 1024.0, sampledWorkingSet / 1048576.0,
                  sampledPagefile / 1048576.0);
    const std::string seenText = seen;
    faults::RecordRow("HundredThousandEntries(no window; files made natively)",
                      "exit 0; nothing fetched; < 256 MiB", seenText, seconds);
}

} // namespace
