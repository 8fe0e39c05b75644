// Two updates of different game folders at once, each through a host of its own, beside a
// foreign window of the same title kept above them all: each host drives only its own
// window and hears only its own Cancel, closing one leaves the other's up, and the foreign
// window is never driven, asked or closed. And after an update the temporary folder holds
// nothing of the window.
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <optional>

#include "E2eSupport.h"
#include "FaultSupport.h"
#include "ProgressTestSupport.h"
#include "ProgressWindowDouble.h"
#include "Renovix.h"
#include "TestFiles.h"

namespace {

using faults::FileState;
using faults::ListedFile;
using loopback::Script;

constexpr size_t kBigSize = 4 * 1024 * 1024;
constexpr size_t kDripPiece = 64 * 1024;
constexpr unsigned kDripPauseMs = 150; // the big file takes about 10 s
constexpr DWORD kStartTimeoutMs = 60000;
constexpr DWORD kHostBoundMs = 90000;

// One game folder's release: a small file, a big one that drips, a small one after it.
struct Game {
    std::string tag; // "a" or "b": the prefix of its files and of its server directory
    std::vector<ListedFile> files;
    std::optional<TempDir> folder;
    std::string dir;

    explicit Game(std::string t) : tag(std::move(t)) {
        files = {{tag + "-1.dat", "old 1", "new 1 of " + tag},
                 {tag + "-big.dat", "old big", Pattern(kBigSize, tag[0])},
                 {tag + "-3.dat", "old 3", "new 3 of " + tag}};
    }
    std::string Prefix() const { return "/" + tag + "/"; }
    std::string BigTemp() const { return dir + tag + "-big.dat.tmp"; }

    void Prepare(loopback::LoopbackServer& server) {
        std::vector<std::pair<std::string, std::string>> old;
        e2e::Files served;
        std::vector<e2e::Listed> listed;
        for (const ListedFile& f : files) {
            old.emplace_back(f.name, f.oldBytes);
            served.emplace_back(f.name, f.newBytes);
            listed.emplace_back(f.name);
        }
        folder.emplace(faults::MakeHostFolder("ownership-" + tag, old));
        dir = folder->str();
        e2e::ServeRelease(server, Prefix(), served, listed);
        const std::string response = loopback::OkResponse(files[1].newBytes);
        const size_t header = response.find("\r\n\r\n") + 4;
        server.SetOverride(Prefix() + files[1].name,
                           Script()
                               .Send(response.substr(0, header))
                               .Drip(response.substr(header), kDripPiece, kDripPauseMs));
    }
};

size_t FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ? data.nFileSizeLow : 0;
}

DWORD ParentOf(DWORD pid) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    DWORD parent = 0;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more;
         more = Process32Next(snapshot, &entry)) {
        if (entry.th32ProcessID == pid) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return parent;
}

struct HostWindowSearch {
    DWORD host;
    HWND found;
};

BOOL CALLBACK MatchHostWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<HostWindowSearch*>(param);
    char title[64] = {};
    GetWindowTextA(window, title, sizeof title);
    if (std::string(title) == RENOVIX_UI_TITLE &&
        ParentOf(progress_test::ProcessOf(window)) == search->host) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// The progress window of the program that host `hostPid` started.
HWND WindowOfHost(DWORD hostPid) {
    HostWindowSearch search{hostPid, nullptr};
    EnumWindows(MatchHostWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

template <class Condition> bool WaitFor(Condition condition) {
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > kStartTimeoutMs)
            return false;
        Sleep(20);
    }
    return true;
}

TEST(WindowOwnership, TwoHostsKeepToTheirOwnWindowsAndLeaveAForeignOneAlone) {
    ASSERT_EQ(progress_test::FindProgressWindow(), nullptr) << "a progress window is already up";
    loopback::LoopbackServer server;
    Game a("a"), b("b");
    a.Prepare(server);
    b.Prepare(server);

    window_double::Options options;
    options.title = RENOVIX_UI_TITLE;
    options.visible = true;
    window_double::ProgressWindowDouble foreign(options);
    foreign.SetCancel(true);
    progress_test::KeepOnTop onTop(foreign.Handle());

    faults::Child hostA, hostB;
    ASSERT_TRUE(hostA.Start(faults::HostCommand(a.dir, server.Url(a.Prefix())), a.dir));
    ASSERT_TRUE(hostB.Start(faults::HostCommand(b.dir, server.Url(b.Prefix())), b.dir));
    // Both are in the middle of their big file.
    ASSERT_TRUE(WaitFor([&] { return FileSize(a.BigTemp()) >= kDripPiece; })) << hostA.Output();
    ASSERT_TRUE(WaitFor([&] { return FileSize(b.BigTemp()) >= kDripPiece; })) << hostB.Output();
    const HWND windowA = WindowOfHost(hostA.Pid());
    const HWND windowB = WindowOfHost(hostB.Pid());
    ASSERT_NE(windowA, nullptr);
    ASSERT_NE(windowB, nullptr);
    ASSERT_NE(windowA, windowB);
    EXPECT_EQ(progress_test::ControlText(windowA, IDC_FILENAME), "a-big.dat");
    EXPECT_EQ(progress_test::ControlText(windowB, IDC_FILENAME), "b-big.dat");
    onTop.Raise();
    EXPECT_EQ(FindWindowA(nullptr, RENOVIX_UI_TITLE), foreign.Handle())
        << "a lookup by title alone would take the foreign window";

    // Cancel in A's window ends A's update alone; A's close leaves B's window up.
    SendMessageA(GetDlgItem(windowA, IDC_CANCEL), BM_CLICK, 0, 0);
    ASSERT_TRUE(hostA.Wait(kHostBoundMs));
    // The host tells a cancel from a broken download: its own exit code, and why.
    constexpr DWORD kHostExitCancelled = 10;
    EXPECT_EQ(hostA.ExitCode(), kHostExitCancelled) << hostA.Output();
    EXPECT_NE(hostA.Output().find("update failed: 4097"), std::string::npos) << hostA.Output();
    EXPECT_NE(hostA.Output().find("why: Cancelled: "), std::string::npos) << hostA.Output();
    EXPECT_FALSE(IsWindow(windowA));
    // B goes on receiving for a while longer; a window ended along with A's would be gone
    // by then.
    const size_t bAtAsEnd = FileSize(b.BigTemp());
    ASSERT_TRUE(WaitFor([&] {
        return FileSize(b.BigTemp()) >= bAtAsEnd + 2 * kDripPiece || !FileExists(b.BigTemp());
    }));
    EXPECT_TRUE(hostB.Running()) << "B's update did not outlast A's close";
    EXPECT_TRUE(IsWindow(windowB)) << "closing A's window closed B's";
    EXPECT_EQ(progress_test::ControlText(windowB, IDC_FILENAME), "b-big.dat");

    ASSERT_TRUE(hostB.Wait(kHostBoundMs));
    EXPECT_EQ(hostB.ExitCode(), 0u) << hostB.Output();
    for (const ListedFile& f : b.files)
        EXPECT_EQ(faults::StateOf(b.dir, f), FileState::New) << f.name;
    EXPECT_EQ(faults::StateOf(a.dir, a.files[0]), FileState::New);
    EXPECT_EQ(faults::StateOf(a.dir, a.files[1]), FileState::Old);
    EXPECT_EQ(faults::StateOf(a.dir, a.files[2]), FileState::Old);
    // Asked for on a further connection before the cancel, maybe; never placed.
    EXPECT_LE(e2e::RequestsFor(server, a.Prefix() + a.files[2].name), 1u);

    EXPECT_TRUE(IsWindow(foreign.Handle()));
    EXPECT_TRUE(foreign.Texts(IDC_STATUS).empty());
    EXPECT_TRUE(foreign.Texts(IDC_FILENAME).empty());
    EXPECT_TRUE(foreign.Positions().empty());
    EXPECT_EQ(foreign.CancelQueries(), 0);
    EXPECT_EQ(progress_test::FindProgressWindow(), foreign.Handle()) << "a window was left up";
}

// A whole update, whatever its outcome, leaves nothing of the window in the temporary
// folder, and what lies there under the old names is left as it was.
struct LeftRow {
    const char* name;
    bool listServed;
};

class TemporaryFolder : public testing::TestWithParam<LeftRow> {};

TEST_P(TemporaryFolder, HoldsNothingOfTheWindowAfterAnUpdate) {
    ASSERT_EQ(progress_test::FindProgressWindow(), nullptr) << "a progress window is already up";
    loopback::LoopbackServer server;
    if (GetParam().listServed)
        e2e::ServeRelease(server, "/rel/", {{"a.dat", "new a"}}, {{"a.dat"}});
    const TempDir game = e2e::MakeGameFolder(std::string("left-") + GetParam().name, {});
    const std::string& dir = game.str();
    const std::string temp = FreshTempDir(std::string("left-temp-") + GetParam().name);
    ASSERT_TRUE(WriteWholeFile(temp + "RenovixUI.exe", "MZ planted"));
    ASSERT_TRUE(WriteWholeFile(temp + "Splash.jpg", "a planted picture"));
    char oldTmp[MAX_PATH] = {};
    const DWORD had = GetEnvironmentVariableA("TMP", oldTmp, MAX_PATH);
    SetEnvironmentVariableA("TMP", temp.c_str());
    bool ok = false;
    {
        e2e::Library lib(dir);
        ok = lib.StartUpdate(server.Url("/rel/"));
    }
    SetEnvironmentVariableA("TMP", had != 0 && had < MAX_PATH ? oldTmp : nullptr);
    EXPECT_EQ(ok, GetParam().listServed);
    std::vector<std::string> left = ListFiles(temp);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"RenovixUI.exe", "Splash.jpg"}));
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(temp + "RenovixUI.exe", bytes));
    EXPECT_EQ(bytes, "MZ planted");
    EXPECT_TRUE(ReadWholeFile(temp + "Splash.jpg", bytes));
    EXPECT_EQ(bytes, "a planted picture");
    RemoveTree(temp);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, TemporaryFolder,
                         testing::Values(LeftRow{"UpdateSucceeds", true},
                                         LeftRow{"ListMissing", false}),
                         [](const testing::TestParamInfo<LeftRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
