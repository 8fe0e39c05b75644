// How the progress window program starts: the common controls come from the system folder
// whatever lies beside the program, and the exit event is the one named on its command
// line, the fixed one when started without.
#include <gtest/gtest.h>

#include "ExitEventName.h"
#include "ProgressFileChecks.h"
#include "ProgressTestSupport.h"

using namespace progress_test;

namespace {

constexpr char kMarkerOfThePlant[] = "comctl32-loaded.marker";
constexpr char kMarkerOfTheProbe[] = "probe-ran.marker";
constexpr DWORD kMarkerWaitMs = 30000; // a bound for a failing case, not a speed

std::string Planted() {
    return WindowsPath(RENOVIX_PLANTED_COMCTL32);
}
std::string ImportProbe() {
    return WindowsPath(RENOVIX_IMPORT_PROBE);
}

// Starts a Windows program from a host shell, with Wine told to prefer a DLL beside the
// program over its own, as Windows does: Wine reads that only from the environment of the
// host system, not from a Windows parent's. Nothing to wait on comes back.
bool StartPreferringPlantedDlls(const std::string& program) {
    // The desk this test runs on (cmake/wine-run.sh exports where its settings are).
    std::string command = "/bin/sh -c \". \\\"$RENOVIX_DESKS_DIR/$RENOVIX_DESK/env\\\"; "
                          "WINEDLLOVERRIDES='mscoree,mshtml=;comctl32=n,b' exec wine '" +
                          program + "' </dev/null >/dev/null 2>&1\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
        return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

bool WaitForFile(const std::string& path) {
    const auto start = Clock::now();
    while (!FileExists(path)) {
        if (MillisecondsSince(start) > kMarkerWaitMs)
            return false;
        Sleep(20);
    }
    return true;
}

class PlantedControls : public ::testing::Test {
  protected:
    void SetUp() override {
        if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr)
            GTEST_SKIP() << "starts programs from a host shell under Wine";
        ASSERT_EQ(FindProgressWindow(), nullptr) << "a progress window is already up";
        ASSERT_TRUE(CopyFileA(Planted().c_str(), (folder_ / "comctl32.dll").c_str(), FALSE));
    }
    TempDir folder_{"plant"};
};

// The plant works: a program that imports comctl32 takes it. Without this the other case
// would show nothing.
TEST_F(PlantedControls, AProgramImportingThemTakesThePlant) {
    ASSERT_TRUE(CopyFileA(ImportProbe().c_str(), (folder_ / "probe.exe").c_str(), FALSE));
    ASSERT_TRUE(StartPreferringPlantedDlls(folder_ / "probe.exe"));
    ASSERT_TRUE(WaitForFile(folder_ / kMarkerOfTheProbe));
    EXPECT_TRUE(FileExists(folder_ / kMarkerOfThePlant));
}

TEST_F(PlantedControls, TheWindowProgramLoadsThemFromTheSystemFolder) {
    ASSERT_TRUE(CopyFileA(BuiltProgram().c_str(), (folder_ / "RenovixUI.exe").c_str(), FALSE));
    ASSERT_TRUE(StartPreferringPlantedDlls(folder_ / "RenovixUI.exe"));
    HWND window = nullptr;
    const auto start = Clock::now();
    while ((window = FindProgressWindow()) == nullptr && MillisecondsSince(start) < kWindowWaitMs)
        Sleep(20);
    ASSERT_NE(window, nullptr);
    ProgramRun run;
    ASSERT_TRUE(run.Adopt(ProcessOf(window)));
    ScopedHandle process(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, run.pid()));
    ASSERT_TRUE(process);
    EXPECT_EQ(Lower(ModulePathIn(process.get(), "comctl32.dll")),
              Lower(SystemFolder() + "\\comctl32.dll"));
    EXPECT_FALSE(FileExists(folder_ / kMarkerOfThePlant));
    // The real bar: the stand-in registers no class.
    const HWND bar = GetDlgItem(window, IDC_PROGRESS);
    EXPECT_EQ(ClassOf(bar), "msctls_progress32");
    SendMessageA(bar, PBM_SETRANGE32, 0, 1000);
    EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, FALSE, 0), 1000);
    run.Stop();
    EXPECT_FALSE(run.Running());
}

// ---------------------------------------------------------------------------------------
// The exit event: named on the command line, or the fixed one.

const std::string kFixed = RENOVIX_UI_EXIT_EVENT;
// Names this test's process as the host, which lives as long as the program needs to.
const std::string kGiven = ExitEventNameFor(GetCurrentProcessId(), 0xdeadbeefull);

struct EventRow {
    const char* name;
    std::string arguments;
    std::string event; // the one the program holds and ends on
};

const std::vector<EventRow>& EventRows() {
    static const std::vector<EventRow> rows = {
        {"NoArguments", "", kFixed},
        {"QuotedName", "\"" + kGiven + "\"", kGiven},
        {"BareName", kGiven, kGiven},
        {"AnotherNamespaceIsRefused", "\"Global\\" + kGiven + "\"", kFixed},
        {"OverLongNameIsRefused", "\"" + kGiven + std::string(40, 'x') + "\"", kFixed},
        {"OtherNameIsRefused", "\"Some Other Event\"", kFixed},
    };
    return rows;
}

class ProgramCopy : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(FindProgressWindow(), nullptr) << "a progress window is already up";
        ASSERT_TRUE(CopyFileA(BuiltProgram().c_str(), (folder_ / "RenovixUI.exe").c_str(), FALSE));
    }
    TempDir folder_{"event"};
};

class ExitEvent : public ProgramCopy, public ::testing::WithParamInterface<size_t> {};

TEST_P(ExitEvent, IsTheOneNamedOrTheFixedOne) {
    const EventRow& row = EventRows()[GetParam()];
    ProgramRun run;
    ASSERT_TRUE(run.Start(folder_ / "RenovixUI.exe", folder_.str(), row.arguments));
    ASSERT_NE(WaitForProgressWindow(run.pid()), nullptr);
    EXPECT_TRUE(EventExists(row.event));
    if (row.event != kFixed) {
        EXPECT_FALSE(EventExists(kFixed));
    }
    ScopedHandle event(OpenEventA(EVENT_MODIFY_STATE, FALSE, row.event.c_str()));
    ASSERT_TRUE(event);
    ASSERT_TRUE(SetEvent(event.get()));
    EXPECT_TRUE(run.WaitExit());
    EXPECT_EQ(run.ExitCode(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Arguments, ExitEvent, ::testing::Range<size_t>(0, EventRows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(EventRows()[info.param].name);
                         });

// The library makes the event before it starts the program: set already, it ends the
// program as soon as the program has it.
TEST_F(ProgramCopy, AnEventSetBeforeTheStartEndsTheProgramAtOnce) {
    ScopedHandle event(CreateEventA(nullptr, TRUE, TRUE, kGiven.c_str()));
    ASSERT_TRUE(event);
    ProgramRun run;
    ASSERT_TRUE(run.Start(folder_ / "RenovixUI.exe", folder_.str(), "\"" + kGiven + "\""));
    EXPECT_TRUE(run.WaitExit());
    EXPECT_EQ(run.ExitCode(), 0u);
}

// The program ends with the host that its event's name names, also when that host never
// sets the event (killed): before the start, or while the window is up.
struct HostEndRow {
    const char* name;
    bool endedBeforeTheStart;
};

const HostEndRow kHostEndRows[] = {
    {"HostGoneBeforeTheStart", true},
    {"HostKilledWhileTheWindowIsUp", false},
};

class HostEnd : public ProgramCopy, public ::testing::WithParamInterface<HostEndRow> {};

TEST_P(HostEnd, EndsTheProgram) {
    const HostEndRow& row = GetParam();
    // A stand-in host: it holds a file of its own until killed.
    const std::string held = folder_.str() + "held.dat";
    ASSERT_TRUE(WriteWholeFile(held, "x"));
    ChildProcess host;
    ASSERT_TRUE(
        host.Start(QuoteArg(BinDir() + "file-holder.exe") + " " + QuoteArg(held), folder_.str()));
    ASSERT_TRUE(host.WaitForOutput("held", kExitWaitMs)) << host.Output();
    const std::string name = ExitEventNameFor(host.Pid(), 0x0123456789abcdefull);
    if (row.endedBeforeTheStart)
        host.Kill();
    ProgramRun run;
    ASSERT_TRUE(run.Start(folder_ / "RenovixUI.exe", folder_.str(), "\"" + name + "\""));
    if (!row.endedBeforeTheStart) {
        ASSERT_NE(WaitForProgressWindow(run.pid()), nullptr);
        host.Kill();
    }
    EXPECT_TRUE(run.WaitExit());
    EXPECT_EQ(run.ExitCode(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostEnd, ::testing::ValuesIn(kHostEndRows),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
