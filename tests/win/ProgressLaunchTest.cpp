// The library's side of the progress window: writing the embedded program and the splash
// picture, starting the program and finding its window, setting its texts and closing it.
// The test executable carries the same embedded program as the library.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "ProgressTestSupport.h"

#include "State.h"
#include "progress/ProgressWindow.h"
#include <psapi.h>
#include <tlhelp32.h>

using namespace progress_test;

namespace {

constexpr WORD kChineseSimplified = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
constexpr char kUntouched[] = "untouched";

// Lower bounds of the launch's fixed waits: a loaded machine only makes them longer.
constexpr long long kFoundFirstMinMs = 1950;
constexpr long long kNeverFoundMinMs = 5950; // every attempt was made
constexpr long long kCloseMinMs = 1000;      // the window's 1000 ms pause, then 100 ms
constexpr long long kCloseWithoutWindowMinMs = 95;

Bytes EmbeddedProgram() {
    HMODULE self = GetModuleHandleA(nullptr);
    HRSRC info = FindResourceA(self, "UPDATEUI", "UI");
    if (info == nullptr)
        return Bytes();
    const auto* p = static_cast<const unsigned char*>(LockResource(LoadResource(self, info)));
    return p == nullptr ? Bytes() : Bytes(p, p + SizeofResource(self, info));
}

// The name of a file as the folder holds it, letter case included; empty when absent.
std::string StoredName(const std::string& path) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return std::string();
    FindClose(search);
    return found.cFileName;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

std::string ProcessImage(HWND window) {
    ScopedHandle process(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ProcessOf(window)));
    char image[MAX_PATH] = {};
    if (process)
        GetModuleFileNameExA(process.get(), nullptr, image, MAX_PATH);
    return image;
}

// The progress window programs that this process has started and that still run.
int ProgramsStartedByThisProcess() {
    ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return -1;
    int found = 0;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot.get(), &entry); more;
         more = Process32Next(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID == GetCurrentProcessId() &&
            lstrcmpiA(entry.szExeFile, "RenovixUI.exe") == 0)
            ++found;
    }
    return found;
}

// Ends every progress window program still up; each was started by this test process.
void StopProgressPrograms() {
    for (int round = 0; round < 4; ++round) {
        HWND window = FindProgressWindow();
        if (window == nullptr)
            return;
        ProgramRun run;
        if (run.Adopt(ProcessOf(window)))
            run.Stop();
    }
}

// Points the temporary folder, the module directory and the module handle at the test's
// own, and puts everything back afterwards.
class LibraryState {
  public:
    void Enter(const std::string& tempFolder, const std::string& moduleDirectory) {
        char old[4096] = {};
        const DWORD n = GetEnvironmentVariableA("TMP", old, sizeof old);
        hadTmp_ = n != 0 && n < sizeof old;
        oldTmp_ = hadTmp_ ? old : "";
        SetTemp(tempFolder);
        g_moduleHandle = GetModuleHandleA(nullptr);
        lstrcpynA(g_moduleDirectory, moduleDirectory.c_str(), sizeof(g_moduleDirectory));
        g_progressWindow = nullptr;
    }
    void SetTemp(const std::string& folder) { SetEnvironmentVariableA("TMP", folder.c_str()); }
    void Leave() {
        SetEnvironmentVariableA("TMP", hadTmp_ ? oldTmp_.c_str() : nullptr);
        g_moduleHandle = nullptr;
        g_moduleDirectory[0] = '\0';
        g_progressWindow = nullptr;
    }

  private:
    bool hadTmp_ = false;
    std::string oldTmp_;
};

class LibrarySide : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(FindProgressWindow(), nullptr) << "a progress window is already up";
        program_ = EmbeddedProgram();
        ASSERT_FALSE(program_.empty());
        splash_ = ReadAll(ShippedSplash());
        ASSERT_FALSE(splash_.empty());
        ASSERT_TRUE(WriteAll(module_ / "Splash.Jpg", splash_));
        state_.Enter(temp_.str(), module_.str());
    }
    void TearDown() override {
        StopProgressPrograms();
        state_.Leave();
    }
    std::string ProgramFile() const { return temp_ / "RenovixUI.exe"; }
    std::string SplashCopy() const { return temp_ / "Splash.jpg"; }

    TempDir temp_{"progress-temp"};
    TempDir module_{"progress-module"};
    LibraryState state_;
    Bytes program_;
    Bytes splash_;
};

TEST(EmbeddedProgramResource, IsTheBuiltProgramInBothModules) {
    const Bytes built = ReadAll(BuiltProgram());
    ASSERT_FALSE(built.empty());
    EXPECT_TRUE(EmbeddedProgram() == built);

    HMODULE library =
        LoadLibraryExA((BinDir() + "Renovix.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(library, nullptr);
    HRSRC info = FindResourceExA(library, "UI", "UPDATEUI", kChineseSimplified);
    ASSERT_NE(info, nullptr) << "language 2052";
    const auto* p = static_cast<const unsigned char*>(LockResource(LoadResource(library, info)));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(Bytes(p, p + SizeofResource(library, info)) == built);
    FreeLibrary(library);
}

// ---------------------------------------------------------------------------------------
// Extraction that succeeds.

enum class OldProgram { None, Larger, Shorter };
enum class SplashAfter { Source, Other, None };

struct ExtractRow {
    const char* name;
    OldProgram oldProgram;
    bool splashSource; // Splash.Jpg beside the library
    bool otherSplash;  // a different Splash.jpg already in the temporary folder
    SplashAfter splashAfter;
};

const ExtractRow kExtractRows[] = {
    {"FreshFolder", OldProgram::None, true, false, SplashAfter::Source},
    {"OverLargerOlderProgram", OldProgram::Larger, true, false, SplashAfter::Source},
    {"OverShorterOlderProgram", OldProgram::Shorter, true, false, SplashAfter::Source},
    {"ExistingSplashIsKept", OldProgram::None, true, true, SplashAfter::Other},
    {"MissingSplashSourceLeavesNoCopy", OldProgram::None, false, false, SplashAfter::None},
    {"MissingSplashSourceKeepsOldCopy", OldProgram::Shorter, false, true, SplashAfter::Other},
};

class Extract : public LibrarySide, public ::testing::WithParamInterface<ExtractRow> {};

TEST_P(Extract, WritesTheProgramByteForByte) {
    const ExtractRow& row = GetParam();
    const Bytes other = TextBytes("an older splash picture");
    if (row.oldProgram == OldProgram::Larger) {
        Bytes old(program_.size() + 4096, 0xCC);
        ASSERT_TRUE(WriteAll(ProgramFile(), old));
    } else if (row.oldProgram == OldProgram::Shorter) {
        ASSERT_TRUE(WriteAll(ProgramFile(), TextBytes("MZ old")));
    }
    if (!row.splashSource) {
        ASSERT_TRUE(DeleteFileA((module_ / "Splash.Jpg").c_str()));
    }
    if (row.otherSplash) {
        ASSERT_TRUE(WriteAll(SplashCopy(), other));
    }

    char path[MAX_PATH];
    std::memset(path, 'x', sizeof path);
    ASSERT_TRUE(ExtractProgressWindow(path));
    EXPECT_EQ(std::string(path), ProgramFile());
    EXPECT_EQ(StoredName(ProgramFile()), "RenovixUI.exe");
    EXPECT_TRUE(ReadAll(ProgramFile()) == program_);
    switch (row.splashAfter) {
    case SplashAfter::Source:
        EXPECT_EQ(StoredName(SplashCopy()), "Splash.jpg");
        EXPECT_TRUE(ReadAll(SplashCopy()) == splash_);
        break;
    case SplashAfter::Other:
        EXPECT_TRUE(ReadAll(SplashCopy()) == other);
        break;
    case SplashAfter::None:
        EXPECT_FALSE(FileExists(SplashCopy()));
        break;
    }
    // Again, over what the first call wrote: the same bytes.
    ASSERT_TRUE(ExtractProgressWindow(path));
    EXPECT_TRUE(ReadAll(ProgramFile()) == program_);
    EXPECT_EQ(FindProgressWindow(), nullptr) << "extraction starts nothing";
}

INSTANTIATE_TEST_SUITE_P(Folders, Extract, ::testing::ValuesIn(kExtractRows),
                         [](const ::testing::TestParamInfo<ExtractRow>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------
// Extraction that fails, and the edge of the path buffers.

TEST_F(LibrarySide, MissingResourceWritesNothing) {
    g_moduleHandle = GetModuleHandleA("kernel32.dll");
    char path[MAX_PATH] = {};
    std::strcpy(path, kUntouched);
    EXPECT_FALSE(ExtractProgressWindow(path));
    EXPECT_STREQ(path, kUntouched);
    EXPECT_TRUE(FolderEntries(temp_.str()).empty());
}

TEST_F(LibrarySide, LockedProgramFileFailsAfterTheSplashCopy) {
    ASSERT_TRUE(WriteAll(ProgramFile(), TextBytes("held")));
    ScopedHandle holder(
        CreateFileA(ProgramFile().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    char path[MAX_PATH] = {};
    EXPECT_FALSE(ExtractProgressWindow(path));
    EXPECT_EQ(std::string(path), ProgramFile()) << "the path is handed back before creation";
    EXPECT_TRUE(ReadAll(SplashCopy()) == splash_) << "the splash copy stays";
    holder.reset();
    EXPECT_TRUE(ReadAll(ProgramFile()) == TextBytes("held"));
}

// A temporary folder whose path, with its backslash, has exactly `length` characters.
class SizedTempFolder {
  public:
    SizedTempFolder(const TempDir& base, size_t length) {
        const size_t pad = length - base.str().size() - 1;
        path_ = base.str() + std::string(pad, 'p') + "\\";
        CreateDirectoryA(path_.c_str(), nullptr);
    }
    ~SizedTempFolder() { RemoveTree(path_); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

constexpr size_t kProgramNameLength = sizeof "RenovixUI.exe" - 1;

struct LengthRow {
    const char* name;
    size_t tempLength; // with the trailing backslash
    bool fits;
};

// The program path is the longest: it fills the buffer at MAX_PATH - 1 characters.
const LengthRow kLengthRows[] = {
    {"ProgramPathFillsTheBuffer", MAX_PATH - 1 - kProgramNameLength, true},
    {"ProgramPathOneOver", MAX_PATH - kProgramNameLength, false},
    {"SplashPathStillFitsButNothingIsWritten", MAX_PATH - 1 - 10, false},
};

class PathLength : public LibrarySide, public ::testing::WithParamInterface<LengthRow> {};

TEST_P(PathLength, FailsBeforeWritingWhenAPathWouldBeCut) {
    const LengthRow& row = GetParam();
    SizedTempFolder folder(temp_, row.tempLength);
    ASSERT_EQ(folder.path().size(), row.tempLength);
    ASSERT_TRUE(FileExists(folder.path()));
    state_.SetTemp(folder.path());
    char path[MAX_PATH] = {};
    std::strcpy(path, kUntouched);
    EXPECT_EQ(ExtractProgressWindow(path), row.fits);
    if (row.fits) {
        EXPECT_EQ(std::string(path), folder.path() + "RenovixUI.exe");
        EXPECT_EQ(std::string(path).size(), size_t{MAX_PATH - 1});
        EXPECT_TRUE(ReadAll(path) == program_);
        EXPECT_TRUE(ReadAll(folder.path() + "Splash.jpg") == splash_);
    } else {
        EXPECT_STREQ(path, kUntouched);
        EXPECT_TRUE(FolderEntries(folder.path()).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Buffers, PathLength, ::testing::ValuesIn(kLengthRows),
                         [](const ::testing::TestParamInfo<LengthRow>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(LibrarySide, UnavailableTempFolderWritesNothing) {
    // Longer than any path the call can give back.
    state_.SetTemp(temp_.str() + std::string(300, 'q'));
    char path[MAX_PATH] = {};
    std::strcpy(path, kUntouched);
    EXPECT_FALSE(ExtractProgressWindow(path));
    EXPECT_STREQ(path, kUntouched);
    EXPECT_TRUE(FolderEntries(temp_.str()).empty());
}

// Runs the extraction probe from a host shell, with a file size limit of `limitBlocks`
// blocks of 512 bytes (0: none), and gives back what it wrote into its result file.
std::string RunProbe(int limitBlocks, const std::string& temp, const std::string& module,
                     const std::string& resultFile) {
    DeleteFileA(resultFile.c_str());
    const std::string limit =
        limitBlocks == 0 ? "" : "trap '' XFSZ; ulimit -f " + std::to_string(limitBlocks) + "; ";
    std::string command = "/bin/sh -c \"" + limit +
                          "exec '" RENOVIX_WINE_RUN "' '" RENOVIX_EXTRACT_PROBE "' '" + temp +
                          "' '" + module + "' '" + resultFile + "'\"";
    ChildProcess shell;
    ChildOptions options;
    options.captureOutput = false;
    if (!shell.Start(command, options))
        return "not started";
    const auto start = Clock::now();
    for (;;) {
        const Bytes result = ReadAll(resultFile);
        if (!result.empty())
            return std::string(result.begin(), result.end());
        if (MillisecondsSince(start) > 60000)
            return "no result";
        Sleep(50);
    }
}

// The program's write comes out short under a file size limit of the host system; the
// extraction fails and leaves no cut program behind.
TEST_F(LibrarySide, ShortWriteLeavesNoProgramFile) {
    if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr)
        GTEST_SKIP() << "needs Wine to start a host shell";
    constexpr int kLimitBlocks = 64; // the splash copy fits, the program does not
    ASSERT_GT(program_.size(), size_t{kLimitBlocks} * 512);
    ASSERT_LT(splash_.size(), size_t{kLimitBlocks} * 512);
    TempDir results("progress-probe");
    const std::string resultFile = results / "result.txt";

    EXPECT_EQ(RunProbe(kLimitBlocks, temp_.str(), module_.str(), resultFile), "failed");
    EXPECT_FALSE(FileExists(ProgramFile()));
    EXPECT_TRUE(ReadAll(SplashCopy()) == splash_);

    // The same probe without the limit creates the file: the limit made the difference.
    EXPECT_EQ(RunProbe(0, temp_.str(), module_.str(), resultFile), "created");
    EXPECT_TRUE(ReadAll(ProgramFile()) == program_);
}

// ---------------------------------------------------------------------------------------
// The launch.

TEST_F(LibrarySide, LaunchFindsTheWindowOfTheProgramItStarted) {
    const auto start = Clock::now();
    LaunchProgressWindow();
    const long long elapsed = MillisecondsSince(start);
    ASSERT_NE(g_progressWindow, nullptr);
    EXPECT_GE(elapsed, kFoundFirstMinMs);
    // The launch returns a window that is up: titled last in its set-up, then shown.
    EXPECT_TRUE(IsWindowVisible(g_progressWindow));
    EXPECT_EQ(ProgramsStartedByThisProcess(), 1);
    EXPECT_EQ(g_progressWindow, FindProgressWindow());
    EXPECT_EQ(Lower(ProcessImage(g_progressWindow)), Lower(ProgramFile()));
    EXPECT_TRUE(ReadAll(SplashCopy()) == splash_);
    // Until the library sets them, the placeholders show.
    EXPECT_EQ(ControlText(g_progressWindow, IDC_STATUS), "Status");
    EXPECT_EQ(ControlText(g_progressWindow, IDC_FILENAME), "Harnwick.sys");
    EXPECT_EQ(ControlText(g_progressWindow, IDC_COUNTER), "1 / 8");
    // What an update shows first.
    SetProgressStatus(g_progressWindow, "Check Update", "", 1, 1);
    EXPECT_EQ(ControlText(g_progressWindow, IDC_STATUS), "Check Update");
    EXPECT_EQ(ControlText(g_progressWindow, IDC_FILENAME), "");
    EXPECT_EQ(ControlText(g_progressWindow, IDC_COUNTER), "1 / 1");
}

TEST_F(LibrarySide, CloseEndsTheLaunchedProgram) {
    LaunchProgressWindow();
    ASSERT_NE(g_progressWindow, nullptr);
    HWND window = g_progressWindow;
    ProgramRun run;
    ASSERT_TRUE(run.Adopt(ProcessOf(window)));
    const auto start = Clock::now();
    CloseProgressWindow(g_progressWindow);
    EXPECT_GE(MillisecondsSince(start), kCloseMinMs);
    ASSERT_TRUE(run.WaitExit());
    EXPECT_EQ(run.ExitCode(), 0u);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(g_progressWindow, window) << "the handle is not cleared";
}

TEST_F(LibrarySide, SecondLaunchWhileRunningDrivesTheEarlierWindow) {
    LaunchProgressWindow();
    HWND first = g_progressWindow;
    ASSERT_NE(first, nullptr);
    const DWORD firstPid = ProcessOf(first);
    // The running program holds its file: this launch cannot write it and starts nothing.
    const auto start = Clock::now();
    LaunchProgressWindow();
    const long long elapsed = MillisecondsSince(start);
    EXPECT_EQ(g_progressWindow, first);
    EXPECT_GE(elapsed, kFoundFirstMinMs);
    // A program started by this launch would be among this process's children by now.
    EXPECT_EQ(ProgramsStartedByThisProcess(), 1);
    EXPECT_EQ(FindProgressWindow(), first);
    EXPECT_EQ(ProcessOf(FindProgressWindow()), firstPid);
    EXPECT_TRUE(ReadAll(ProgramFile()) == program_);
    SetProgressStatus(g_progressWindow, "Downloading", "second.dat", 2, 2);
    EXPECT_EQ(ControlText(first, IDC_FILENAME), "second.dat");
}

enum class NoWindowCause { ResourceMissing, ProgramFileLocked };

struct NeverFoundRow {
    const char* name;
    NoWindowCause cause;
};

class NeverFound : public LibrarySide, public ::testing::WithParamInterface<NeverFoundRow> {};

TEST_P(NeverFound, LaunchWaitsSixSecondsAndTheRestDoesNothing) {
    ScopedHandle holder;
    if (GetParam().cause == NoWindowCause::ResourceMissing) {
        g_moduleHandle = GetModuleHandleA("kernel32.dll");
    } else {
        ASSERT_TRUE(WriteAll(ProgramFile(), TextBytes("held")));
        holder.reset(CreateFileA(ProgramFile().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                 nullptr));
        ASSERT_TRUE(holder);
    }
    // Every attempt stores its result, so an old handle does not survive a failed launch.
    g_progressWindow = GetDesktopWindow();
    const auto start = Clock::now();
    LaunchProgressWindow();
    const long long elapsed = MillisecondsSince(start);
    EXPECT_EQ(g_progressWindow, nullptr);
    EXPECT_GE(elapsed, kNeverFoundMinMs);
    EXPECT_EQ(FindProgressWindow(), nullptr);
    EXPECT_EQ(ProgramsStartedByThisProcess(), 0);

    SetProgressStatus(g_progressWindow, "Check Update", "", 1, 1);
    const auto closeStart = Clock::now();
    CloseProgressWindow(g_progressWindow);
    EXPECT_GE(MillisecondsSince(closeStart), kCloseWithoutWindowMinMs);
    EXPECT_EQ(FindProgressWindow(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, NeverFound,
    ::testing::Values(NeverFoundRow{"ResourceMissing", NoWindowCause::ResourceMissing},
                      NeverFoundRow{"ProgramFileLocked", NoWindowCause::ProgramFileLocked}),
    [](const ::testing::TestParamInfo<NeverFoundRow>& info) {
        return std::string(info.param.name);
    });

// A program is up, but the library never found it: the texts reach no window, and the exit
// event still ends the program, without the pause of WM_CLOSE.
TEST_F(LibrarySide, WithoutAHandleOnlyTheExitEventReachesTheProgram) {
    ASSERT_TRUE(WriteAll(ProgramFile(), program_));
    ProgramRun run;
    ASSERT_TRUE(run.Start(ProgramFile(), temp_.str()));
    HWND window = WaitForProgressWindow(run.pid());
    ASSERT_NE(window, nullptr);
    g_progressWindow = nullptr;

    SetProgressStatus(g_progressWindow, "Downloading", "lost.dat", 3, 8);
    EXPECT_EQ(ControlText(window, IDC_STATUS), "Status");
    EXPECT_EQ(ControlText(window, IDC_FILENAME), "Harnwick.sys");
    EXPECT_EQ(ControlText(window, IDC_COUNTER), "1 / 8");

    // Still up after the texts: only the close's exit event ends it.
    EXPECT_TRUE(run.Running());
    CloseProgressWindow(g_progressWindow);
    ASSERT_TRUE(run.WaitExit());
    EXPECT_EQ(run.ExitCode(), 0u);
}

// ---------------------------------------------------------------------------------------
// Status texts, each row against a freshly started program.

struct StatusRow {
    const char* name;
    std::string status;
    std::string fileName;
    int n, m;
    std::string counter;
};

const std::vector<StatusRow>& StatusRows() {
    static const std::vector<StatusRow> rows = {
        {"FirstStatusOfAnUpdate", "Check Update", "", 1, 1, "1 / 1"},
        {"Downloading", "Downloading", "KVR.S", 12, 340, "12 / 340"},
        {"CheckingAListedFile", "Check Update", "data\\Harnwick.sys", 7, 8, "7 / 8"},
        {"ZeroAndNegative", "Check Update", "x", 0, -5, "0 / -5"},
        {"CounterFillsItsBuffer", "Downloading", "y", 1234567890, 123456, "1234567890 / 123456"},
        {"CounterCutToFit", "Downloading", "z", INT_MIN, INT_MIN, "-2147483648 / -2147"},
        {"EmptyTexts", "", "", 0, 0, "0 / 0"},
        {"NulEndsTheText", std::string("Down\0loading", 12), std::string("a\0b", 3), 1, 2, "1 / 2"},
        {"SystemCodePageBytes", "Downloading",
         "Gr\xFC\xDF"
         "e.dat",
         2, 3, "2 / 3"},
        {"OverLongTexts", std::string(1000, 's'), std::string(1000, 'f'), 5, 6, "5 / 6"},
    };
    return rows;
}

class StatusTexts : public LibrarySide, public ::testing::WithParamInterface<size_t> {
  protected:
    void SetUp() override {
        LibrarySide::SetUp();
        ASSERT_TRUE(WriteAll(ProgramFile(), program_));
        ASSERT_TRUE(run_.Start(ProgramFile(), temp_.str()));
        g_progressWindow = WaitForProgressWindow(run_.pid());
        ASSERT_NE(g_progressWindow, nullptr);
    }
    ProgramRun run_;
};

TEST_P(StatusTexts, ReadBackFromTheWindow) {
    ASSERT_NE(g_progressWindow, nullptr);
    const StatusRow& row = StatusRows()[GetParam()];
    SetProgressStatus(g_progressWindow, row.status.c_str(), row.fileName.c_str(), row.n, row.m);
    EXPECT_EQ(ControlText(g_progressWindow, IDC_STATUS), std::string(row.status.c_str()));
    EXPECT_EQ(ControlText(g_progressWindow, IDC_FILENAME), std::string(row.fileName.c_str()));
    EXPECT_EQ(ControlText(g_progressWindow, IDC_COUNTER), row.counter);
    // The product label is never touched.
    EXPECT_EQ(ControlText(g_progressWindow, IDC_PRODUCT), "Moltra Brantel");
}

INSTANTIATE_TEST_SUITE_P(Rows, StatusTexts, ::testing::Range<size_t>(0, StatusRows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(StatusRows()[info.param].name);
                         });

} // namespace
