// Pieces of the fault tests: a child process that runs beside the test (started, watched,
// killed), the state of a game folder checked against its old and new bytes, and the
// fault table that `make faults` prints.
#pragma once

#include "LoopbackServer.h"

#include <winsock2.h>

#include <windows.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace faults {

// A child process running while the test goes on: its output is collected by a thread,
// its standard input is a pipe the test may close. Killed when destroyed unless ended.
class Child {
  public:
    Child() = default;
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Start(const std::string& commandLine, const std::string& workingDirectory);
    DWORD Pid() const { return pid_; }
    bool Running() const;
    // Waits up to `ms`; true once the process has ended. Records when it was seen ending.
    bool Wait(DWORD ms);
    // TerminateProcess and wait for it to end.
    void Kill();
    void CloseInput();
    DWORD ExitCode() const;
    DWORD EndTick() const { return endTick_; } // GetTickCount when Wait saw the end
    std::string Output() const;
    // Waits until the output holds `text` or `ms` passed.
    bool WaitForOutput(const std::string& text, DWORD ms) const;
    // Peak working set and peak pagefile use of the process, its handle still open.
    bool PeakMemory(SIZE_T* workingSet, SIZE_T* pagefile) const;

  private:
    HANDLE process_ = nullptr;
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    DWORD pid_ = 0;
    DWORD endTick_ = 0;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::string text_;
};

// Ends the progress window programs that the process `parentPid` started: a killed host
// leaves its window behind, and the next update would find it by its title.
int EndOrphanedWindows(DWORD parentPid);

// A game folder with Renovix.dll and renovix-host.exe in it and `files` below it.
std::string MakeHostFolder(const std::string& name,
                           const std::vector<std::pair<std::string, std::string>>& files);

// renovix-host in `dir` updating from `baseUrl`, to its end (or `timeoutMs`).
struct HostRun {
    bool started = false;
    bool timedOut = false;
    DWORD exitCode = 0;
    DWORD ms = 0;
    std::string output;
};
HostRun RunHost(const std::string& dir, const std::string& baseUrl, DWORD timeoutMs);
std::string HostCommand(const std::string& dir, const std::string& baseUrl);

using loopback::DeadPort;

// What a listed file holds after an update: its old bytes, its new bytes, or something else.
enum class FileState { Old, New, Missing, Directory, Other };
const char* FileStateName(FileState s);

struct ListedFile {
    std::string name;
    std::string oldBytes; // empty with `absentBefore`: the file did not exist
    std::string newBytes;
    bool absentBefore = false;
};

FileState StateOf(const std::string& dir, const ListedFile& f);
// Every file below `dir` whose name ends in ".tmp".
std::vector<std::string> TempLeftovers(const std::string& dir);
// "a.dat new, b.dat old": each file's state, in list order.
std::string DescribeStates(const std::string& dir, const std::vector<ListedFile>& files);

// One line per row into the file named by RENOVIX_FAULT_TABLE (when set): row, expected,
// seen and seconds, separated by tabs.
void RecordRow(const std::string& row, const std::string& expected, const std::string& seen,
               double seconds);

} // namespace faults
