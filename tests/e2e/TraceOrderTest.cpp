// The traces of a whole update through renovix-host, piece by piece, over a list that
// hashing ahead must not reorder or misjudge: current files around missing, differing and
// unreadable ones, a name listed again after its file was fetched (the same name, and in
// other letters), and a name that no file is hashed ahead after.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

#include "ChildProcess.h"
#include "E2eSupport.h"
#include "FaultSupport.h"
#include "TestFiles.h"

namespace {

using e2e::Listed;

constexpr char kPrefix[] = "/rel/";

// What one entry traces, given what its file holds when the pass reaches it.
struct Entry {
    std::string name;
    std::string local; // its bytes when the pass reaches it; unset: missing or unreadable
    bool readable;
    std::string listed;    // the listed digest
    long long served = -1; // the bytes of its download, when it is fetched
};

void AppendTraces(const std::string& dir, const Entry& e, std::vector<std::string>& out) {
    const std::vector<std::string> head = {"FileName: ", dir + e.name, "\n"};
    out.insert(out.end(), head.begin(), head.end());
    if (e.readable) {
        const std::vector<std::string> digests = {"MD5 Value: ",          Md5Hex(e.local), "\n",
                                                  "Download MD5 Value: ", e.listed,        "\n"};
        out.insert(out.end(), digests.begin(), digests.end());
    } else {
        const std::vector<std::string> error = {"File hash error: ", "File Not Found", "\n",
                                                "Iter FileName: ",   e.name,           "\n"};
        out.insert(out.end(), error.begin(), error.end());
    }
    if (e.served >= 0) {
        const std::string n = std::to_string(e.served);
        const std::vector<std::string> fetched = {
            "Fetched: ", "whole, " + n + " of " + n + " bytes received", "\n"};
        out.insert(out.end(), fetched.begin(), fetched.end());
    }
}

TEST(TraceOrder, HashingAheadTracesWhatHashingInTurnTraces) {
    loopback::LoopbackServer server;
    e2e::Files served;
    e2e::Files local;
    std::vector<Listed> listed;
    std::vector<Entry> walk; // in list order, as each entry finds its file
    auto current = [&](const std::string& name) {
        const std::string bytes = "current " + name;
        served.emplace_back(name, bytes);
        local.emplace_back(name, bytes);
        listed.emplace_back(name);
        walk.push_back({name, bytes, true, Md5Hex(bytes)});
    };
    auto fetched = [&](const std::string& name, const char* before) {
        const std::string bytes = "new " + name;
        served.emplace_back(name, bytes);
        if (before != nullptr)
            local.emplace_back(name, before);
        listed.emplace_back(name);
        walk.push_back({name, before ? before : "", before != nullptr, Md5Hex(bytes),
                        static_cast<long long>(bytes.size())});
    };
    // Listed again once fetched, as `spelled`: by then it holds its new bytes.
    auto again = [&](const std::string& name, const std::string& spelled) {
        const std::string bytes = "new " + name;
        listed.emplace_back(spelled, Listed::Digest::Literal, Md5Hex(bytes));
        walk.push_back({spelled, bytes, true, Md5Hex(bytes)});
    };
    for (int i = 1; i <= 12; ++i)
        current("c" + std::to_string(i) + ".dat");
    fetched("missing.dat", nullptr);
    fetched("differs.dat", "old differs");
    fetched("twice.dat", "old twice");
    for (int i = 13; i <= 18; ++i)
        current("c" + std::to_string(i) + ".dat");
    again("twice.dat", "twice.dat");
    fetched("case.dat", nullptr);
    again("case.dat", "CASE.DAT");
    for (int i = 19; i <= 22; ++i)
        current("c" + std::to_string(i) + ".dat");
    current("short~1.dat"); // from here on every file is hashed in turn
    current("c23.dat");
    fetched("held.dat", "held by the game"); // unreadable, and its placement fails: last
    walk.back().readable = false;

    e2e::ServeRelease(server, kPrefix, served, listed);
    const TempDir game = faults::MakeHostFolder("trace-order", local);
    const std::string& dir = game.str();
    faults::Child holder;
    ASSERT_TRUE(holder.Start(
        QuoteArg(BinDir() + "file-holder.exe") + " " + QuoteArg(dir + "held.dat"), dir));
    ASSERT_TRUE(holder.WaitForOutput("held", 30000)) << holder.Output();

    ChildOptions options;
    options.workingDirectory = dir;
    options.captureDebugOutput = true;
    const ChildResult r = RunChild(faults::HostCommand(dir, server.Url(kPrefix)), options);
    holder.CloseInput();
    ASSERT_TRUE(r.started);
    EXPECT_EQ(4097u, r.exitCode) << r.output;

    std::vector<std::string> expected = {"CurrentPath: ", dir, "\n"};
    for (const Entry& e : walk)
        AppendTraces(dir, e, expected);
    // A file fetched beside the walk says how it came once it has: later, maybe after the
    // next files' lines, but never before its own.
    std::vector<std::string> seen = r.debugPieces;
    for (size_t at = 0; at + 2 < expected.size();) {
        if (expected[at] != "Fetched: ") {
            at += 3;
            continue;
        }
        const std::vector<std::string> line(expected.begin() + at, expected.begin() + at + 3);
        auto found = std::search(seen.begin() + std::min(at, seen.size()), seen.end(), line.begin(),
                                 line.end());
        ASSERT_TRUE(found != seen.end()) << line[1];
        seen.erase(found, found + 3);
        expected.erase(expected.begin() + at, expected.begin() + at + 3);
    }
    EXPECT_EQ(expected, seen);

    for (const char* name : {"missing.dat", "differs.dat", "twice.dat", "case.dat"}) {
        std::string bytes;
        EXPECT_TRUE(ReadWholeFile(dir + name, bytes)) << name;
        EXPECT_EQ(std::string("new ") + name, bytes);
    }
    EXPECT_EQ(1u, e2e::RequestsFor(server, "/rel/twice.dat")) << "the second listing is current";
    EXPECT_EQ(1u, e2e::RequestsFor(server, "/rel/case.dat"));
    EXPECT_EQ(0u, e2e::RequestsFor(server, "/rel/CASE.DAT"));
    EXPECT_TRUE(faults::TempLeftovers(dir).empty());
}

} // namespace
