#include "FaultSupport.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>

#include "ChildProcess.h"
#include "E2eSupport.h"
#include "TestFiles.h"

namespace faults {

namespace {

constexpr DWORD kPollMs = 20;
constexpr char kUiProgram[] = "RenovixUI.exe";
constexpr char kTableVariable[] = "RENOVIX_FAULT_TABLE";

void CloseIfOpen(HANDLE& h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    h = nullptr;
}

} // namespace

Child::~Child() {
    if (Running())
        Kill();
    CloseInput();
    if (reader_.joinable())
        reader_.join();
    CloseIfOpen(output_);
    CloseIfOpen(process_);
}

bool Child::Start(const std::string& commandLine, const std::string& workingDirectory) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, inRead = nullptr, inWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &sa, 0))
        return false;
    if (!CreatePipe(&inRead, &inWrite, &sa, 0)) {
        CloseIfOpen(outRead);
        CloseIfOpen(outWrite);
        return false;
    }
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = outWrite;
    PROCESS_INFORMATION pi{};
    std::string cmd = commandLine;
    const BOOL ok =
        CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr,
                       workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &si, &pi);
    CloseIfOpen(outWrite);
    CloseIfOpen(inRead);
    if (!ok) {
        CloseIfOpen(outRead);
        CloseIfOpen(inWrite);
        return false;
    }
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    input_ = inWrite;
    output_ = outRead;
    reader_ = std::thread([this] {
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(output_, buf, sizeof buf, &n, nullptr) && n > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            text_.append(buf, n);
        }
    });
    return true;
}

bool Child::Running() const {
    return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

bool Child::Wait(DWORD ms) {
    if (process_ == nullptr)
        return true;
    if (WaitForSingleObject(process_, ms) != WAIT_OBJECT_0)
        return false;
    if (endTick_ == 0)
        endTick_ = GetTickCount();
    return true;
}

void Child::Kill() {
    if (process_ == nullptr)
        return;
    TerminateProcess(process_, 1);
    Wait(INFINITE);
}

void Child::CloseInput() {
    CloseIfOpen(input_);
}

DWORD Child::ExitCode() const {
    DWORD code = STILL_ACTIVE;
    if (process_ != nullptr)
        GetExitCodeProcess(process_, &code);
    return code;
}

std::string Child::Output() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

bool Child::WaitForOutput(const std::string& text, DWORD ms) const {
    const DWORD start = GetTickCount();
    for (;;) {
        if (Output().find(text) != std::string::npos)
            return true;
        if (GetTickCount() - start >= ms)
            return false;
        Sleep(kPollMs);
    }
}

bool Child::PeakMemory(SIZE_T* workingSet, SIZE_T* pagefile) const {
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    if (process_ == nullptr || !GetProcessMemoryInfo(process_, &pmc, sizeof pmc))
        return false;
    *workingSet = pmc.PeakWorkingSetSize;
    *pagefile = pmc.PeakPagefileUsage;
    return true;
}

int EndOrphanedWindows(DWORD parentPid) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    int ended = 0;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more;
         more = Process32Next(snapshot, &entry)) {
        if (entry.th32ParentProcessID != parentPid || _stricmp(entry.szExeFile, kUiProgram) != 0)
            continue;
        HANDLE ui = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (ui == nullptr)
            continue;
        if (TerminateProcess(ui, 1)) {
            WaitForSingleObject(ui, INFINITE);
            ++ended;
        }
        CloseHandle(ui);
    }
    CloseHandle(snapshot);
    return ended;
}

std::string MakeHostFolder(const std::string& name,
                           const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string dir = e2e::MakeGameFolder(name, files);
    CopyDeliverable("renovix-host.exe", dir);
    return dir;
}

std::string HostCommand(const std::string& dir, const std::string& baseUrl) {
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
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return FileState::Directory;
    std::string bytes;
    if (!ReadWholeFile(dir + f.name, bytes))
        return FileState::Missing;
    const std::string md5 = Md5Hex(bytes);
    if (md5 == Md5Hex(f.newBytes))
        return FileState::New;
    if (!f.absentBefore && md5 == Md5Hex(f.oldBytes))
        return FileState::Old;
    return FileState::Other;
}

std::vector<std::string> TempLeftovers(const std::string& dir) {
    std::vector<std::string> found;
    for (const std::string& f : ListFiles(dir)) {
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
    FILE* out = std::fopen(path, "ab");
    if (out == nullptr)
        return;
    std::fprintf(out, "%s\t%s\t%s\t%.1f\n", row.c_str(), expected.c_str(), seen.c_str(), seconds);
    std::fclose(out);
}

} // namespace faults
