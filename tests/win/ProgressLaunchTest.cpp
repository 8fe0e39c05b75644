// The library's side of the progress window: writing the embedded program and the splash
// picture into a private folder, starting the program and taking only its window, setting
// its texts, closing it and cleaning up. The test executable carries the same embedded
// program as the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "ProgressFileChecks.h"
#include "ProgressTestSupport.h"
#include "ProgressWindowDouble.h"

#include "progress/ProgressWindow.h"

using namespace progress_test;

namespace {

constexpr WORD kChineseSimplified = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
constexpr char kFolderPrefix[] = "RenovixUI-";
constexpr size_t kRandomDigits = 16;
constexpr char kProgramName[] = "RenovixUI.exe";
constexpr char kSplashName[] = "Splash.jpg";

Bytes EmbeddedProgram() {
    HMODULE self = GetModuleHandleA(nullptr);
    HRSRC info = FindResourceA(self, "UPDATEUI", "UI");
    if (info == nullptr)
        return Bytes();
    const auto* p = static_cast<const unsigned char*>(LockResource(LoadResource(self, info)));
    return p == nullptr ? Bytes() : Bytes(p, p + SizeofResource(self, info));
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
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

// "<temp>RenovixUI-<16 lower-case hex digits>\"
bool IsPrivateFolderIn(const std::string& temp, const std::string& folder) {
    const std::string head = temp + kFolderPrefix;
    if (folder.size() != head.size() + kRandomDigits + 1 ||
        folder.compare(0, head.size(), head) != 0 || folder.back() != '\\')
        return false;
    return std::all_of(folder.begin() + head.size(), folder.end() - 1,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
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
        module = GetModuleHandleA(nullptr);
        moduleDirectory_ = moduleDirectory;
    }
    void SetTemp(const std::string& folder) { SetEnvironmentVariableA("TMP", folder.c_str()); }
    void Leave() {
        SetEnvironmentVariableA("TMP", hadTmp_ ? oldTmp_.c_str() : nullptr);
        module = nullptr;
        moduleDirectory_.clear();
    }
    // What the launch is given: the module the program is embedded in, and the folder of
    // the splash picture.
    HMODULE module = nullptr;
    bool Extract(ProgressLaunch& launch) const {
        return ExtractProgressWindow(launch, module, moduleDirectory_);
    }
    ProgressLaunch Launch() const { return LaunchProgressWindow(module, moduleDirectory_); }

  private:
    bool hadTmp_ = false;
    std::string oldTmp_;
    std::string moduleDirectory_;
};

class LibrarySide : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(FindProgressWindow(), nullptr) << "a progress window is already up";
        program_ = EmbeddedProgram();
        ASSERT_FALSE(program_.empty());
        splash_ = ReadAllBytes(ShippedSplash());
        ASSERT_FALSE(splash_.empty());
        ASSERT_TRUE(WriteAll(module_ / "Splash.Jpg", splash_));
        state_.Enter(temp_.str(), module_.str());
    }
    void TearDown() override {
        StopProgressPrograms();
        state_.Leave();
    }
    // Where the program and its picture went before they had a folder of their own.
    std::string OldProgramPath() const { return temp_ / kProgramName; }
    std::string OldSplashPath() const { return temp_ / kSplashName; }

    TempDir temp_{"progress-temp"};
    TempDir module_{"progress-module"};
    TempDir other_{"progress-other"}; // outside the temporary folder the library is given
    LibraryState state_;
    Bytes program_;
    Bytes splash_;
};

TEST(EmbeddedProgramResource, IsTheBuiltProgramInBothModules) {
    const Bytes built = ReadAllBytes(BuiltProgram());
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
// Extraction into a private folder, whatever lies in the temporary folder already.

struct ExtractRow {
    const char* name;
    bool plantProgram;      // a file of the program's old name in the temporary folder
    bool programNameFolder; // ...or a folder of that name
    bool plantSplash;       // a picture of the splash copy's old name
    bool splashSource;      // Splash.Jpg beside the library
};

const ExtractRow kExtractRows[] = {
    {"FreshTemporaryFolder", false, false, false, true},
    {"OldProgramNameTaken", true, false, false, true},
    {"OldProgramNameIsAFolder", false, true, false, true},
    {"SplashPlanted", false, false, true, true},
    {"NoSplashSource", false, false, false, false},
    {"NoSplashSourceAndSplashPlanted", false, false, true, false},
    {"EverythingPlanted", true, false, true, true},
};

class Extract : public LibrarySide, public ::testing::WithParamInterface<ExtractRow> {};

TEST_P(Extract, WritesIntoAFreshPrivateFolderAndCleansUp) {
    const ExtractRow& row = GetParam();
    const Bytes plantedProgram = TextBytes("MZ planted");
    const Bytes plantedSplash = TextBytes("a planted picture");
    std::vector<std::string> planted;
    if (row.plantProgram) {
        ASSERT_TRUE(WriteAll(OldProgramPath(), plantedProgram));
        planted.push_back(kProgramName);
    }
    if (row.programNameFolder) {
        ASSERT_TRUE(CreateDirectoryA(OldProgramPath().c_str(), nullptr));
        planted.push_back(kProgramName);
    }
    if (row.plantSplash) {
        ASSERT_TRUE(WriteAll(OldSplashPath(), plantedSplash));
        planted.push_back(kSplashName);
    }
    if (!row.splashSource) {
        ASSERT_TRUE(DeleteFileA((module_ / "Splash.Jpg").c_str()));
    }

    ProgressLaunch launch;
    ASSERT_TRUE(state_.Extract(launch));
    const std::string folder = launch.Folder();
    EXPECT_TRUE(IsPrivateFolderIn(temp_.str(), folder)) << folder;
    EXPECT_EQ(launch.ProgramPath(), folder + kProgramName);
    EXPECT_EQ(Sorted(FolderEntries(folder)), Sorted({kProgramName, kSplashName}));
    EXPECT_TRUE(ReadAllBytes(folder + kProgramName) == program_);
    // Without a source the picture is empty, but the name is taken.
    EXPECT_TRUE(ReadAllBytes(folder + kSplashName) == (row.splashSource ? splash_ : Bytes()));
    EXPECT_TRUE(OwnerOnly(folder));
    EXPECT_TRUE(OwnerOnly(folder + kProgramName));
    EXPECT_TRUE(OwnerOnly(folder + kSplashName));
    EXPECT_EQ(FindProgressWindow(), nullptr) << "extraction starts nothing";

    CloseProgressWindow(launch);
    EXPECT_FALSE(FileExists(folder));
    EXPECT_EQ(Sorted(FolderEntries(temp_.str())), Sorted(planted)) << "only what was planted";
    if (row.plantProgram) {
        EXPECT_TRUE(ReadAllBytes(OldProgramPath()) == plantedProgram);
    }
    if (row.plantSplash) {
        EXPECT_TRUE(ReadAllBytes(OldSplashPath()) == plantedSplash);
    }
}

INSTANTIATE_TEST_SUITE_P(Planted, Extract, ::testing::ValuesIn(kExtractRows),
                         [](const ::testing::TestParamInfo<ExtractRow>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(LibrarySide, EveryExtractionHasAFolderOfItsOwn) {
    ProgressLaunch first, second;
    ASSERT_TRUE(state_.Extract(first));
    ASSERT_TRUE(state_.Extract(second));
    EXPECT_NE(first.Folder(), second.Folder());
    EXPECT_EQ(FolderEntries(temp_.str()).size(), 2u);
    // Extracting again into the same launch lets go of its first folder.
    const std::string before = first.Folder();
    ASSERT_TRUE(state_.Extract(first));
    EXPECT_NE(first.Folder(), before);
    EXPECT_FALSE(FileExists(before));
    CloseProgressWindow(first);
    CloseProgressWindow(second);
    EXPECT_TRUE(FolderEntries(temp_.str()).empty());
}

// ---------------------------------------------------------------------------------------
// What was written stays as written: the files are held until the close.

enum class Attempt {
    WriteProgram,
    DeleteProgram,
    RenameProgram,
    ReplaceProgram,
    WriteSplash,
    DeleteSplash,
    RenameFolder,
    DeleteFolder,
};

struct HeldRow {
    const char* name;
    Attempt attempt;
};

const HeldRow kHeldRows[] = {
    {"WriteProgram", Attempt::WriteProgram},   {"DeleteProgram", Attempt::DeleteProgram},
    {"RenameProgram", Attempt::RenameProgram}, {"ReplaceProgram", Attempt::ReplaceProgram},
    {"WriteSplash", Attempt::WriteSplash},     {"DeleteSplash", Attempt::DeleteSplash},
    {"RenameFolder", Attempt::RenameFolder},   {"DeleteFolder", Attempt::DeleteFolder},
};

// True when the attempt got through.
bool TryChange(Attempt attempt, const std::string& folder, const std::string& elsewhere) {
    const std::string program = folder + kProgramName;
    const std::string splash = folder + kSplashName;
    const std::string bare = folder.substr(0, folder.size() - 1);
    const auto openForWriting = [](const std::string& path) {
        ScopedHandle file(CreateFileA(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
        return static_cast<bool>(file);
    };
    switch (attempt) {
    case Attempt::WriteProgram:
        return openForWriting(program);
    case Attempt::DeleteProgram:
        return DeleteFileA(program.c_str()) != FALSE;
    case Attempt::RenameProgram:
        return MoveFileA(program.c_str(), (elsewhere + "moved.exe").c_str()) != FALSE;
    case Attempt::ReplaceProgram: {
        const std::string other = elsewhere + "other.exe";
        WriteAll(other, TextBytes("MZ other"));
        return MoveFileExA(other.c_str(), program.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
    }
    case Attempt::WriteSplash:
        return openForWriting(splash);
    case Attempt::DeleteSplash:
        return DeleteFileA(splash.c_str()) != FALSE;
    case Attempt::RenameFolder:
        return MoveFileA(bare.c_str(), (bare + "-moved").c_str()) != FALSE;
    case Attempt::DeleteFolder:
        return RemoveDirectoryA(bare.c_str()) != FALSE;
    }
    return true;
}

class HeldFiles : public LibrarySide, public ::testing::WithParamInterface<HeldRow> {};

TEST_P(HeldFiles, NobodyChangesThemBeforeTheClose) {
    ProgressLaunch launch;
    ASSERT_TRUE(state_.Extract(launch));
    EXPECT_FALSE(TryChange(GetParam().attempt, launch.Folder(), other_.str()));
    EXPECT_TRUE(ReadAllBytes(launch.Folder() + kProgramName) == program_);
    EXPECT_TRUE(ReadAllBytes(launch.Folder() + kSplashName) == splash_);
    // The system and the program still read them.
    ScopedHandle reader(CreateFileA((launch.Folder() + kProgramName).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
    EXPECT_TRUE(reader);
}

INSTANTIATE_TEST_SUITE_P(Attempts, HeldFiles, ::testing::ValuesIn(kHeldRows),
                         [](const ::testing::TestParamInfo<HeldRow>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------
// Extraction that fails leaves nothing behind.

TEST_F(LibrarySide, MissingResourceWritesNothing) {
    state_.module = GetModuleHandleA("kernel32.dll");
    ProgressLaunch launch;
    EXPECT_FALSE(state_.Extract(launch));
    EXPECT_TRUE(launch.Folder().empty());
    EXPECT_TRUE(launch.ProgramPath().empty());
    EXPECT_TRUE(FolderEntries(temp_.str()).empty());
}

TEST_F(LibrarySide, UnavailableTempFolderWritesNothing) {
    // Longer than any path the call can give back.
    state_.SetTemp(temp_.str() + std::string(300, 'q'));
    ProgressLaunch launch;
    EXPECT_FALSE(state_.Extract(launch));
    EXPECT_TRUE(FolderEntries(temp_.str()).empty());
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

// The program's path: the temporary folder, the private folder's name, a backslash, the
// program's name; it fills the buffer at MAX_PATH - 1 characters.
constexpr size_t kPrivateNameLength = sizeof kFolderPrefix - 1 + kRandomDigits + 1;
constexpr size_t kProgramNameLength = sizeof kProgramName - 1;
constexpr size_t kLongestTemp = MAX_PATH - 1 - kPrivateNameLength - kProgramNameLength;

struct LengthRow {
    const char* name;
    size_t tempLength; // with the trailing backslash
    bool fits;
};

const LengthRow kLengthRows[] = {
    {"ProgramPathFillsTheBuffer", kLongestTemp, true},
    {"ProgramPathOneOver", kLongestTemp + 1, false},
    {"NoRoomForTheFolderItself", MAX_PATH - kPrivateNameLength, false},
};

class PathLength : public LibrarySide, public ::testing::WithParamInterface<LengthRow> {};

TEST_P(PathLength, FailsWithoutLeavingAnythingWhenAPathWouldBeCut) {
    const LengthRow& row = GetParam();
    SizedTempFolder folder(temp_, row.tempLength);
    ASSERT_EQ(folder.path().size(), row.tempLength);
    ASSERT_TRUE(FileExists(folder.path()));
    state_.SetTemp(folder.path());
    ProgressLaunch launch;
    EXPECT_EQ(state_.Extract(launch), row.fits);
    if (row.fits) {
        EXPECT_EQ(launch.ProgramPath().size(), size_t{MAX_PATH - 1});
        EXPECT_TRUE(ReadAllBytes(launch.ProgramPath()) == program_);
    }
    CloseProgressWindow(launch);
    EXPECT_TRUE(FolderEntries(folder.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Buffers, PathLength, ::testing::ValuesIn(kLengthRows),
                         [](const ::testing::TestParamInfo<LengthRow>& info) {
                             return std::string(info.param.name);
                         });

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
        const Bytes result = ReadAllBytes(resultFile);
        if (!result.empty())
            return std::string(result.begin(), result.end());
        if (MillisecondsSince(start) > 60000)
            return "no result";
        Sleep(50);
    }
}

// The program's write comes out short under a file size limit of the host system; the
// extraction fails and leaves neither a cut program nor its folder behind.
TEST_F(LibrarySide, ShortWriteLeavesNothingBehind) {
    if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr)
        GTEST_SKIP() << "needs Wine to start a host shell";
    // Halfway between the two sizes: the picture fits, the program does not.
    const int limitBlocks = static_cast<int>((splash_.size() + program_.size()) / 2 / 512);
    ASSERT_GT(program_.size(), size_t(limitBlocks) * 512);
    ASSERT_LT(splash_.size(), size_t(limitBlocks) * 512);
    const std::string resultFile = other_ / "result.txt";

    EXPECT_EQ(RunProbe(limitBlocks, temp_.str(), module_.str(), resultFile), "failed");
    EXPECT_TRUE(FolderEntries(temp_.str()).empty());

    // The same probe without the limit creates the file: the limit made the difference.
    // Its launch ends with the probe and takes the folder along.
    EXPECT_EQ(RunProbe(0, temp_.str(), module_.str(), resultFile), "created");
    const auto start = Clock::now();
    while (!FolderEntries(temp_.str()).empty() && MillisecondsSince(start) < kExitWaitMs)
        Sleep(20);
    EXPECT_TRUE(FolderEntries(temp_.str()).empty());
}

// ---------------------------------------------------------------------------------------
// The launch takes the window of its own program, and nothing else.

TEST_F(LibrarySide, LaunchTakesTheWindowOfItsOwnProgram) {
    ProgressLaunch launch = state_.Launch();
    const HWND window = launch.Window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(ProcessOf(window), launch.ProcessId());
    EXPECT_EQ(Lower(ProcessImage(window)), Lower(launch.ProgramPath()));
    EXPECT_TRUE(IsPrivateFolderIn(temp_.str(), launch.Folder()));
    EXPECT_TRUE(ReadAllBytes(launch.Folder() + kSplashName) == splash_);
    // The program took the event it was given, not the fixed one.
    EXPECT_NE(launch.ExitEventName(), RENOVIX_UI_EXIT_EVENT);
    EXPECT_TRUE(EventExists(launch.ExitEventName()));
    EXPECT_FALSE(EventExists(RENOVIX_UI_EXIT_EVENT));
    // The window is whole by the time the launch returns; until the library sets them, the
    // placeholders show.
    EXPECT_EQ(ControlText(window, IDC_STATUS), "Status");
    EXPECT_EQ(ControlText(window, IDC_FILENAME), "Harnwick.sys");
    EXPECT_EQ(ControlText(window, IDC_COUNTER), "1 / 8");
    // What an update shows first.
    SetProgressStatus(window, "Check Update", "", 1, 1);
    EXPECT_EQ(ControlText(window, IDC_STATUS), "Check Update");
    EXPECT_EQ(ControlText(window, IDC_FILENAME), "");
    EXPECT_EQ(ControlText(window, IDC_COUNTER), "1 / 1");
}

// After the pause, or at once for a window that showed nothing worth reading: either way
// the program ends and its folder goes.
class CloseKinds : public LibrarySide, public ::testing::WithParamInterface<CloseKind> {};

TEST_P(CloseKinds, CloseEndsTheProgramAndLeavesNothingBehind) {
    ProgressLaunch launch = state_.Launch();
    const HWND window = launch.Window();
    ASSERT_NE(window, nullptr);
    ProgramRun run;
    ASSERT_TRUE(run.Adopt(launch.ProcessId()));
    const std::string folder = launch.Folder();
    CloseProgressWindow(launch, GetParam());
    ASSERT_TRUE(run.WaitExit());
    EXPECT_EQ(run.ExitCode(), 0u);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(launch.Window(), nullptr);
    EXPECT_FALSE(FileExists(folder));
    EXPECT_TRUE(FolderEntries(temp_.str()).empty());
    CloseProgressWindow(launch, GetParam()); // again: nothing more happens
    EXPECT_TRUE(FolderEntries(temp_.str()).empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, CloseKinds,
                         ::testing::Values(CloseKind::AfterPause, CloseKind::AtOnce),
                         [](const ::testing::TestParamInfo<CloseKind>& info) {
                             return info.param == CloseKind::AtOnce ? "AtOnce" : "AfterPause";
                         });

TEST_F(LibrarySide, ProgramFileCannotBeRewrittenWhileTheWindowRuns) {
    ProgressLaunch launch = state_.Launch();
    ASSERT_NE(launch.Window(), nullptr);
    for (const Attempt attempt : {Attempt::WriteProgram, Attempt::DeleteProgram,
                                  Attempt::ReplaceProgram, Attempt::RenameFolder}) {
        EXPECT_FALSE(TryChange(attempt, launch.Folder(), other_.str()))
            << static_cast<int>(attempt);
    }
    EXPECT_TRUE(ReadAllBytes(launch.ProgramPath()) == program_);
    EXPECT_TRUE(IsWindow(launch.Window()));
}

// Another process's window with the same title, kept above ours in the z-order, as a
// window of another program or a second update's could be. It answers the cancel question
// with yes, so a question that reached it would cancel.
enum class Foreign { DoubleOnTop, BareProgramOnTop };

struct ForeignRow {
    const char* name;
    Foreign foreign;
};

class ForeignWindow : public LibrarySide, public ::testing::WithParamInterface<ForeignRow> {};

TEST_P(ForeignWindow, IsNeverDrivenAskedOrClosed) {
    std::unique_ptr<window_double::ProgressWindowDouble> double_;
    const TempDir& foreignFolder = other_;
    ProgramRun bare;
    HWND foreign = nullptr;
    if (GetParam().foreign == Foreign::DoubleOnTop) {
        window_double::Options options;
        options.title = RENOVIX_UI_TITLE;
        options.visible = true;
        double_ = std::make_unique<window_double::ProgressWindowDouble>(options);
        double_->SetCancel(true);
        foreign = double_->Handle();
    } else {
        // Started without an argument: it holds the fixed exit event.
        ASSERT_TRUE(WriteAll(foreignFolder / kProgramName, program_));
        ASSERT_TRUE(bare.Start(foreignFolder / kProgramName, foreignFolder.str()));
        foreign = WaitForProgressWindow(bare.pid());
        ASSERT_NE(foreign, nullptr);
        SendMessageA(GetDlgItem(foreign, IDC_CANCEL), BM_CLICK, 0, 0);
        ASSERT_EQ(SendMessageA(foreign, WM_QUERYCANCEL, 0, 0), 1);
    }
    ASSERT_NE(foreign, nullptr);

    ProgressLaunch launch;
    {
        KeepOnTop onTop(foreign);
        launch = state_.Launch();
        // The dialog shows itself once it is set up; the foreign one goes above it again.
        const auto start = Clock::now();
        while (launch.Window() != nullptr && !IsWindowVisible(launch.Window()) &&
               MillisecondsSince(start) < kWindowWaitMs)
            Sleep(10);
        onTop.Raise();
        // The first window with the title is the foreign one: a lookup by title alone
        // would take it.
        EXPECT_EQ(FindWindowA(nullptr, RENOVIX_UI_TITLE), foreign);
    }
    ASSERT_NE(launch.Window(), nullptr);
    EXPECT_NE(launch.Window(), foreign);
    EXPECT_EQ(ProcessOf(launch.Window()), launch.ProcessId());
    {
        ProgressWindow progress(launch.Window());
        progress.SetStatus(ProgressStatus::Check, "", 1, 1);
        progress.SetStatus(ProgressStatus::Downloading, "mine.dat", 1, 1);
        progress.BeginTransfer();
        progress.ShowTransfer(1, 2);
        EXPECT_FALSE(progress.CancelRequested());
    }
    EXPECT_EQ(ControlText(launch.Window(), IDC_FILENAME), "mine.dat");
    CloseProgressWindow(launch);

    EXPECT_TRUE(IsWindow(foreign)) << "the foreign window was closed";
    if (double_) {
        EXPECT_TRUE(double_->Texts(IDC_STATUS).empty());
        EXPECT_TRUE(double_->Texts(IDC_FILENAME).empty());
        EXPECT_TRUE(double_->Positions().empty());
        EXPECT_EQ(double_->CancelQueries(), 0);
    } else {
        EXPECT_TRUE(bare.Running());
        EXPECT_EQ(ControlText(foreign, IDC_STATUS), "Status");
        EXPECT_EQ(ControlText(foreign, IDC_FILENAME), "Harnwick.sys");
        ScopedHandle fixed(OpenEventA(SYNCHRONIZE, FALSE, RENOVIX_UI_EXIT_EVENT));
        ASSERT_TRUE(fixed);
        EXPECT_EQ(WaitForSingleObject(fixed.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
            << "the fixed exit event was set";
        bare.Stop();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ForeignWindow,
    ::testing::Values(ForeignRow{"DoubleOnTop", Foreign::DoubleOnTop},
                      ForeignRow{"BareProgramOnTop", Foreign::BareProgramOnTop}),
    [](const ::testing::TestParamInfo<ForeignRow>& info) { return std::string(info.param.name); });

// Two updates at once: each launch drives its own window, hears only its own Cancel, and
// its close leaves the other's window up.
TEST_F(LibrarySide, TwoLaunchesEachKeepToTheirOwnWindow) {
    ProgressLaunch a = state_.Launch();
    ProgressLaunch b = state_.Launch();
    ASSERT_NE(a.Window(), nullptr);
    ASSERT_NE(b.Window(), nullptr);
    EXPECT_NE(a.Window(), b.Window());
    EXPECT_NE(a.ProcessId(), b.ProcessId());
    EXPECT_NE(a.Folder(), b.Folder());
    EXPECT_NE(a.ExitEventName(), b.ExitEventName());
    {
        ProgressWindow showA(a.Window());
        ProgressWindow showB(b.Window());
        showA.SetStatus(ProgressStatus::Downloading, "a.dat", 1, 2);
        showB.SetStatus(ProgressStatus::Downloading, "b.dat", 2, 3);
        EXPECT_EQ(ControlText(a.Window(), IDC_FILENAME), "a.dat");
        EXPECT_EQ(ControlText(b.Window(), IDC_FILENAME), "b.dat");
        EXPECT_EQ(ControlText(b.Window(), IDC_COUNTER), "2 / 3");
        SendMessageA(GetDlgItem(b.Window(), IDC_CANCEL), BM_CLICK, 0, 0);
        EXPECT_TRUE(showB.CancelRequested());
        EXPECT_FALSE(showA.CancelRequested());
    }
    const HWND windowB = b.Window();
    const HANDLE processA = a.Process();
    ProgramRun runA;
    ASSERT_TRUE(runA.Adopt(a.ProcessId()));
    ASSERT_NE(processA, nullptr);
    CloseProgressWindow(a);
    ASSERT_TRUE(runA.WaitExit());
    EXPECT_EQ(WaitForSingleObject(b.Process(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "closing one update's window ended the other's";
    EXPECT_TRUE(IsWindow(windowB));
    EXPECT_EQ(ControlText(windowB, IDC_FILENAME), "b.dat");
    CloseProgressWindow(b);
    EXPECT_TRUE(FolderEntries(temp_.str()).empty());
}

// Nothing started: no window, no wait for one, nothing left, and the rest does nothing.
enum class NoStart { ResourceMissing, TempUnusable, ResourceMissingBesideAForeignWindow };

struct NoStartRow {
    const char* name;
    NoStart cause;
};

class NothingStarted : public LibrarySide, public ::testing::WithParamInterface<NoStartRow> {};

TEST_P(NothingStarted, TakesNoWindowAndLeavesNothing) {
    const TempDir& foreignFolder = other_;
    ProgramRun foreign;
    HWND foreignWindow = nullptr;
    switch (GetParam().cause) {
    case NoStart::ResourceMissingBesideAForeignWindow:
        ASSERT_TRUE(WriteAll(foreignFolder / kProgramName, program_));
        ASSERT_TRUE(foreign.Start(foreignFolder / kProgramName, foreignFolder.str()));
        foreignWindow = WaitForProgressWindow(foreign.pid());
        ASSERT_NE(foreignWindow, nullptr);
        state_.module = GetModuleHandleA("kernel32.dll");
        break;
    case NoStart::ResourceMissing:
        state_.module = GetModuleHandleA("kernel32.dll");
        break;
    case NoStart::TempUnusable:
        state_.SetTemp(temp_.str() + std::string(300, 'q'));
        break;
    }
    ProgressLaunch launch = state_.Launch();
    EXPECT_EQ(launch.Window(), nullptr);
    EXPECT_EQ(launch.ProcessId(), 0u);
    EXPECT_EQ(launch.Process(), nullptr);
    {
        ProgressWindow progress(launch.Window());
        progress.SetStatus(ProgressStatus::Check, "", 1, 1);
        EXPECT_FALSE(progress.CancelRequested());
    }
    CloseProgressWindow(launch);
    EXPECT_TRUE(FolderEntries(temp_.str()).empty());
    if (foreignWindow != nullptr) {
        EXPECT_TRUE(foreign.Running());
        EXPECT_EQ(ControlText(foreignWindow, IDC_STATUS), "Status");
        foreign.Stop();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, NothingStarted,
    ::testing::Values(NoStartRow{"ResourceMissing", NoStart::ResourceMissing},
                      NoStartRow{"TempUnusable", NoStart::TempUnusable},
                      NoStartRow{"ResourceMissingBesideAForeignWindow",
                                 NoStart::ResourceMissingBesideAForeignWindow}),
    [](const ::testing::TestParamInfo<NoStartRow>& info) { return std::string(info.param.name); });

// What lies in the temporary folder under the old names is neither run nor loaded: a
// program that would leave a marker, a comctl32.dll that would, and a picture.
TEST_F(LibrarySide, PlantedFilesAreNeitherRunNorLoaded) {
    const std::string probe = WindowsPath(RENOVIX_IMPORT_PROBE);
    const std::string plant = WindowsPath(RENOVIX_PLANTED_COMCTL32);
    ASSERT_TRUE(CopyFileA(probe.c_str(), OldProgramPath().c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(plant.c_str(), (temp_ / "comctl32.dll").c_str(), FALSE));
    ASSERT_TRUE(WriteAll(OldSplashPath(), TextBytes("a planted picture")));

    ProgressLaunch launch = state_.Launch();
    ASSERT_NE(launch.Window(), nullptr);
    EXPECT_EQ(Lower(ProcessImage(launch.Window())), Lower(launch.ProgramPath()));
    EXPECT_EQ(Lower(ModulePathIn(launch.Process(), "comctl32.dll")),
              Lower(SystemFolder() + "\\comctl32.dll"));
    EXPECT_TRUE(ReadAllBytes(launch.Folder() + kSplashName) == splash_);
    CloseProgressWindow(launch);
    EXPECT_EQ(Sorted(FolderEntries(temp_.str())),
              Sorted({kProgramName, "comctl32.dll", kSplashName}))
        << "no marker: nothing planted ran or was loaded";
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
        ASSERT_TRUE(WriteAll(OldProgramPath(), program_));
        ASSERT_TRUE(run_.Start(OldProgramPath(), temp_.str()));
        window_ = WaitForProgressWindow(run_.pid());
        ASSERT_NE(window_, nullptr);
    }
    ProgramRun run_;
    HWND window_ = nullptr;
};

TEST_P(StatusTexts, ReadBackFromTheWindow) {
    ASSERT_NE(window_, nullptr);
    const StatusRow& row = StatusRows()[GetParam()];
    SetProgressStatus(window_, row.status.c_str(), row.fileName.c_str(), row.n, row.m);
    EXPECT_EQ(ControlText(window_, IDC_STATUS), std::string(row.status.c_str()));
    EXPECT_EQ(ControlText(window_, IDC_FILENAME), std::string(row.fileName.c_str()));
    EXPECT_EQ(ControlText(window_, IDC_COUNTER), row.counter);
    // The product label is never touched.
    EXPECT_EQ(ControlText(window_, IDC_PRODUCT), "Moltra Brantel");
}

INSTANTIATE_TEST_SUITE_P(Rows, StatusTexts, ::testing::Range<size_t>(0, StatusRows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(StatusRows()[info.param].name);
                         });

} // namespace
