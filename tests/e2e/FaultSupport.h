// Pieces of the fault tests: hosts run in a game folder, the state of a game folder checked
// against its old and new bytes, and the fault table that `make faults` prints.
#pragma once

#include "LoopbackServer.h"

#include <winsock2.h>

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace faults {

// The name the list faults' 100,000-entry case knows the launcher by.
using Child = ChildProcess;

// Ends the progress window programs that the process `parentPid` started: a killed host
// leaves its window behind, and the next update would find it by its title.
int EndOrphanedWindows(DWORD parentPid);
// True once no progress window program that `parentPid` started runs, within `ms`.
bool WaitForWindowsToEnd(DWORD parentPid, DWORD ms);

// A game folder with Renovix.dll and renovix-host.exe in it and `files` below it.
TempDir MakeHostFolder(const std::string& name,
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
