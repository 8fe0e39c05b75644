// How deep each kind of the library's threads goes into its stack, and what a stack takes of
// the address space. Whole passes in-process (the window double standing in for the
// window), each thread's stack painted before its body and read after it: the passes take
// the deepest paths there are (hashing with libtomcrypt, the cache entry's removal through
// WinINet, writing, checkpoints, placing, a placement that fails, the check texts' sends),
// and every kind's size must hold twice what it used.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "ScopedHandle.h"
#include "SignedSupport.h"
#include "TestFiles.h"
#include "base/Threads.h"
#include "base/Trace.h"
#include "base/Tuning.h"
#include "pass/PassContext.h"
#include "pass/SignedRelease.h"

namespace {

using e2e::Files;
using e2e::Listed;

constexpr char kPrefix[] = "/rel/";
// What each kind's stack must hold over the deepest use seen (base/Tuning.h).
constexpr size_t kMargin = 2;

const char* KindName(ThreadKind kind) {
    switch (kind) {
    case ThreadKind::AheadWorker:
        return "ahead worker";
    case ThreadKind::Opener:
        return "opener";
    case ThreadKind::Writer:
        return "writer";
    case ThreadKind::Checkpointer:
        return "checkpointer";
    case ThreadKind::Placer:
        return "placer";
    case ThreadKind::Sender:
        return "sender";
    case ThreadKind::Ticker:
        return "ticker";
    case ThreadKind::FetchLane:
        return "fetch lane";
    }
    return "?";
}

std::string Bytes(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(seed + i * 131 + (i >> 9));
    return s;
}

struct StackRow {
    const char* name;
    size_t current;  // listed files already current, hashed ahead
    size_t outdated; // listed files that differ: fetched and placed
    size_t bigBytes; // one more outdated file of this size, 0 for none
    bool heldTarget; // the first outdated file held open: its placement fails
    std::vector<ThreadKind> seen;
    bool signedRelease = false; // a signed build: every body's SHA-256 besides its MD5
};

const StackRow kStackRows[] = {
    {"CurrentFilesHashedAhead",
     96,
     0,
     0,
     false,
     {ThreadKind::AheadWorker, ThreadKind::Opener, ThreadKind::Sender}},
    {"OutdatedFilesFetchedAndPlaced",
     8,
     24,
     kCheckpointBytes + (3u << 20),
     false,
     {ThreadKind::AheadWorker, ThreadKind::Opener, ThreadKind::Writer, ThreadKind::Checkpointer,
      ThreadKind::Placer, ThreadKind::FetchLane}},
    {"APlacementFails", 8, 6, 0, true, {ThreadKind::Placer}},
    {"SignedFilesFetchedAndPlaced",
     8,
     12,
     kCheckpointBytes + (3u << 20),
     false,
     {ThreadKind::AheadWorker, ThreadKind::Opener, ThreadKind::Writer, ThreadKind::Checkpointer,
      ThreadKind::Placer},
     true},
};

class StackRowTest : public testing::TestWithParam<StackRow> {
  protected:
    void SetUp() override { stack_watch::Reset(); }
    void TearDown() override { stack_watch::Watch(false); }
};

TEST_P(StackRowTest, EachKindHoldsTwiceWhatItUses) {
    const StackRow& row = GetParam();
    Files local;
    Files served;
    std::vector<Listed> listed;
    for (size_t i = 0; i < row.current; ++i) {
        const std::string name = "cur" + std::to_string(i) + ".dat";
        local.emplace_back(name, Bytes(64 << 10, static_cast<char>(i)));
        served.push_back(local.back());
        listed.emplace_back(name);
    }
    for (size_t i = 0; i < row.outdated; ++i) {
        const std::string name = "out" + std::to_string(i) + ".dat";
        local.emplace_back(name, "old");
        served.emplace_back(name, Bytes(96 << 10, static_cast<char>(i + 7)));
        listed.emplace_back(name);
    }
    if (row.bigBytes > 0) {
        local.emplace_back("big.pak", "old");
        served.emplace_back("big.pak", Bytes(row.bigBytes, 'b'));
        listed.emplace_back("big.pak");
    }
    const TempDir game = e2e::MakeGameFolder(std::string("stack-") + row.name, local);
    loopback::LoopbackServer server;
    if (row.signedRelease) {
        signedtest::ReleasePlan plan;
        plan.files = served;
        const signedtest::Published published =
            signedtest::Publish(plan, signedtest::TestFlavourKey());
        for (const auto& [name, bytes] : served)
            server.ServeFile(e2e::UrlPath(kPrefix, name), bytes);
        server.ServeFile(std::string(kPrefix) + "KVR.S", published.list);
        server.ServeFile(std::string(kPrefix) + "KVR.S.sig", published.manifest);
    } else {
        e2e::ServeRelease(server, kPrefix, served, listed);
    }
    ScopedHandle held;
    if (row.heldTarget) {
        held.reset(CreateFileA((game.str() + "out0.dat").c_str(), GENERIC_READ, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
    }

    stack_watch::Watch(true);
    bool ok = false;
    if (row.signedRelease) {
        ReleaseKeySet keys;
        keys.keys[0] = signedtest::TestFlavourKey().PublicKey();
        keys.count = 1;
        window_double::ProgressWindowDouble window;
        PassContext context{game.str(), window};
        RequireSignedReleases(context, keys);
        ok = RunUpdatePass(context, server.Url(kPrefix).c_str()).ok;
    } else {
        e2e::InProcessUpdater updater(game.str());
        ok = updater.StartUpdate(server.Url(kPrefix));
    }
    stack_watch::Watch(false);
    EXPECT_EQ(!row.heldTarget, ok);

    for (const ThreadKind kind : row.seen)
        EXPECT_GT(stack_watch::Deepest(kind), 0u) << KindName(kind) << " never ran";
    for (size_t k = 0; k < kThreadKinds; ++k) {
        const auto kind = static_cast<ThreadKind>(k);
        const size_t deepest = stack_watch::Deepest(kind);
        if (deepest == 0)
            continue;
        std::printf("%s: %s used %zu bytes of its %zu\n", row.name, KindName(kind), deepest,
                    StackBytesOf(kind));
        EXPECT_LE(deepest * kMargin, StackBytesOf(kind)) << KindName(kind);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StackRowTest, testing::ValuesIn(kStackRows),
                         [](const auto& i) { return std::string(i.param.name); });

// The watch itself, and the paths every kind may take besides its work: a body whose depth
// is known must read as at least that deep; a throw caught where the body ends and a trace
// line must fit every kind twice over.
constexpr size_t kKnownDepth = 96 << 10;

__attribute__((noinline)) void TouchKnownDepth() {
    char deep[kKnownDepth];
    for (size_t i = 0; i < kKnownDepth; i += 64)
        deep[i] = static_cast<char>(i);
    // Read back through a volatile, so that the writes are kept.
    volatile char sum = 0;
    for (size_t i = 0; i < kKnownDepth; i += 64)
        sum = static_cast<char>(sum + deep[i]);
}

struct WatchRow {
    const char* name;
    std::function<void()> body;
    size_t atLeast;  // the deepest use must read as no less
    bool fitsMargin; // and within every kind's size over the margin
};

const WatchRow kWatchRows[] = {
    {"AKnownDepth", TouchKnownDepth, kKnownDepth, false},
    {"AThrowCaughtAtTheEnd", [] { throw std::runtime_error("thrown on the thread"); }, 1, true},
    {"ATraceLine", [] { Trace("Stack watch: ", "a trace line from a thread"); }, 1, true},
};

class WatchRowTest : public testing::TestWithParam<WatchRow> {
  protected:
    void SetUp() override { stack_watch::Reset(); }
    void TearDown() override { stack_watch::Watch(false); }
};

TEST_P(WatchRowTest, ReadsWhatTheBodyUsed) {
    const WatchRow& row = GetParam();
    stack_watch::Watch(true);
    {
        Thread thread;
        ASSERT_TRUE(thread.Start(ThreadKind::AheadWorker, row.body));
    }
    stack_watch::Watch(false);
    const size_t deepest = stack_watch::Deepest(ThreadKind::AheadWorker);
    std::printf("%s: used %zu bytes\n", row.name, deepest);
    EXPECT_GE(deepest, row.atLeast);
    for (size_t k = 0; row.fitsMargin && k < kThreadKinds; ++k)
        EXPECT_LE(deepest * kMargin, StackBytesOf(static_cast<ThreadKind>(k)))
            << KindName(static_cast<ThreadKind>(k));
}

INSTANTIATE_TEST_SUITE_P(Table, WatchRowTest, testing::ValuesIn(kWatchRows),
                         [](const auto& i) { return std::string(i.param.name); });

bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// What the system reserves for a stack asked for as `bytes`: the allocation granularity's
// multiple, and under Wine never less than 1 MiB.
size_t ExpectedReservation(size_t bytes) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t unit = info.dwAllocationGranularity;
    size_t reserved = (bytes + unit - 1) / unit * unit;
    if (UnderWine() && reserved < (size_t{1} << 20))
        reserved = size_t{1} << 20;
    return reserved;
}

// The address space of a live thread's stack is what its kind asks for, not the host
// program's default (2 MiB for a MinGW program like this one, 1 MiB for MSVC's).
TEST(ThreadStackReservation, EachKindReservesItsOwnSize) {
    for (size_t k = 0; k < kThreadKinds; ++k) {
        const auto kind = static_cast<ThreadKind>(k);
        size_t reserved = 0;
        Thread thread;
        ASSERT_TRUE(thread.Start(kind, [&reserved] { reserved = stack_watch::ReservedHere(); }));
        thread.Join();
        EXPECT_EQ(ExpectedReservation(StackBytesOf(kind)), reserved) << KindName(kind);
    }
}

} // namespace
