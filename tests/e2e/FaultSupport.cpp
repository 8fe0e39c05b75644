/*
 * Runs the host program in a prepared game folder, tells what became of the folder's files, and
 * cleans up progress windows. A test makes a folder, runs a host there, then compares each listed
 * file with its old and new bytes. Window programs are found by their parent's process id, so
 * cleanup needs the id of the host that started them. Nothing is kept in memory between calls.
 */
#include "FaultSupport.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "E2eSupport.h"
#include "ScopedHandle.h"
#include "TestFiles.h"

namespace faults {

namespace {

constexpr char kUiProgram[] = "RenovixUI.exe";
constexpr char kTableVariable[] = "RENOVIX_FAULT_TABLE";

} // namespace

namespace {

// The progress window programs that `parentPid` started, still running.
std::vector<DWORD> WindowsOf(DWORD parentPid) {
    std::vector<DWORD> pids;
    ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return pids;
    PROCESSENTRY32 entry{};
    // Process32First fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot.get(), &entry); more;
         more = Process32Next(snapshot.get(), &entry)) {
        // Windows keeps the parent id in a child's entry after the parent has ended, so the
        // windows of a killed host still match.
        if (entry.th32ParentProcessID == parentPid && _stricmp(entry.szExeFile, kUiProgram) == 0)
            pids.push_back(entry.th32ProcessID);
    }
    return pids;
}

} // namespace

int EndOrphanedWindows(DWORD parentPid) {
    int ended = 0;
    for (DWORD pid : WindowsOf(parentPid)) {
        ChildProcess ui;
        if (ui.Adopt(pid)) {
            ui.Kill();
            ++ended;
        }
    }
    return ended;
}

bool WaitForWindowsToEnd(DWORD parentPid, DWORD ms) {
    constexpr DWORD kPollMs = 50;
    // The first look comes before any sleep, so `ms` of 0 still checks once. The unsigned
    // difference survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    for (const DWORD start = GetTickCount(); !WindowsOf(parentPid).empty(); Sleep(kPollMs)) {
        if (GetTickCount() - start >= ms)
            return false;
    }
    return true;
}

TempDir MakeHostFolder(const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& files) {
    TempDir dir = e2e::MakeGameFolder(name, files);
    // A failed copy marks the test failed, but the folder is still returned.
    EXPECT_TRUE(CopyDeliverable("renovix-host.exe", dir.str()));
    return dir;
}

std::string HostCommand(const std::string& dir, const std::string& baseUrl) {
    // The program name is appended directly, so `dir` must end in a separator.
    return QuoteArg(dir + "renovix-host.exe") + " " + QuoteArg(baseUrl);
}

HostRun RunHost(const std::string& dir, const std::string& baseUrl, DWORD timeoutMs) {
    ChildOptions options;
    options.workingDirectory = dir;
    options.timeoutMs = timeoutMs;
    const DWORD start = GetTickCount();
    const ChildResult r = RunChild(HostCommand(dir, baseUrl), options);
    HostRun run;
    run.ms = GetTickCount() - start;
    run.started = r.started;
    run.timedOut = r.timedOut;
    run.exitCode = r.exitCode;
    run.output = r.output;
    return run;
}

const char* FileStateName(FileState s) {
    switch (s) {
    case FileState::Old:
        return "old";
    case FileState::New:
        return "new";
    case FileState::Missing:
        return "missing";
    case FileState::Directory:
        return "a directory";
    case FileState::Other:
        break;
    }
    return "MIXED";
}

FileState StateOf(const std::string& dir, const ListedFile& f) {
    const DWORD attributes = GetFileAttributesA((dir + f.name).c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would
    // pass for a directory.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return FileState::Directory;
    std::string bytes;
    if (!ReadWholeFile(dir + f.name, bytes))
        return FileState::Missing;
    const std::string md5 = Md5Hex(bytes);
    // New is tested before old: a file whose old and new bytes are equal counts as new.
    if (md5 == Md5Hex(f.newBytes))
        return FileState::New;
    if (!f.absentBefore && md5 == Md5Hex(f.oldBytes))
        return FileState::Old;
    return FileState::Other;
}

std::vector<std::string> TempLeftovers(const std::string& dir) {
    std::vector<std::string> found;
    for (const std::string& f : ListFiles(dir)) {
        // The length test keeps the pointer inside the name; "a.tmp" is compared from offset 1, in
        // either case.
        if (f.size() >= 4 && _stricmp(f.c_str() + f.size() - 4, ".tmp") == 0)
            found.push_back(f);
    }
    return found;
}

std::string DescribeStates(const std::string& dir, const std::vector<ListedFile>& files) {
    std::string s;
    for (const ListedFile& f : files) {
        if (!s.empty())
            s += ", ";
        s += f.name + " " + FileStateName(StateOf(dir, f));
    }
    return s;
}

void RecordRow(const std::string& row, const std::string& expected, const std::string& seen,
               double seconds) {
    const char* path = std::getenv(kTableVariable);
    if (path == nullptr || *path == '\0')
        return;
    // Appending keeps earlier rows, and binary mode keeps "\n" from becoming "\r\n".
    FILE* out = std::fopen(path, "ab");
    if (out == nullptr)
        return;
    std::fprintf(out, "%s\t%s\t%s\t%.1f\n", row.c_str(), expected.c_str(), seen.c_str(), seconds);
    std::fclose(out);
}

} // namespace faults
