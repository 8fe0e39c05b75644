// The one way tests start a Windows program: run to its end (RunChild), or started and
// watched while the test goes on (ChildProcess). Collects what the program leaves behind:
// exit code, standard output and, when debugged, every OutputDebugStringA piece in order.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ScopedHandle.h"

struct ChildOptions {
    std::string workingDirectory; // empty: the test's own
    bool captureOutput = true;    // standard output and error into Output()
    bool inputPipe = false;       // standard input a pipe that stays open until CloseInput()
    // Started under a debugger loop. The loop runs in Wait(), which must then be called
    // from the thread that started the process.
    bool captureDebugOutput = false;
    DWORD timeoutMs = 120000; // RunChild only: killed after this
};

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess(); // a child still running is killed
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start(const std::string& commandLine, const ChildOptions& options = {});
    // Output captured and an input pipe: a program that runs beside the test.
    bool Start(const std::string& commandLine, const std::string& workingDirectory);
    // Takes over a process that something else started (the library's window program).
    bool Adopt(DWORD pid);

    DWORD Pid() const { return pid_; }
    HANDLE Process() const { return process_.get(); }
    bool Running() const;
    // Waits up to `ms`; true once the process has ended.
    bool Wait(DWORD ms);
    // TerminateProcess, then waits for the end.
    void Kill();
    void CloseInput() { input_.reset(); }
    DWORD ExitCode() const;
    // So far; once the process has ended, all of it: the reader gets a bounded while to
    // take in what the process wrote last (it may still be in the pipe when the end shows).
    std::string Output() const;
    // Everything, once the process and whoever inherited its output have ended.
    std::string WholeOutput();
    std::vector<std::string> DebugPieces() const { return debugPieces_; }
    // Waits until the output holds `text` or `ms` passed.
    bool WaitForOutput(const std::string& text, DWORD ms) const;
    // Peak working set and peak pagefile use, the handle still open.
    bool PeakMemory(SIZE_T* workingSet, SIZE_T* pagefile) const;

  private:
    bool PumpDebugEvents(DWORD ms);

    ScopedHandle process_;
    ScopedHandle input_;
    ScopedHandle output_;
    DWORD pid_ = 0;
    bool debugged_ = false;
    bool exited_ = false; // the debugger saw the exit
    DWORD debugExitCode_ = 0;
    std::vector<std::string> debugPieces_;
    std::thread reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable readerDone_;
    bool outputClosed_ = false; // the reader saw the pipe's end
    std::string text_;
};

struct ChildResult {
    bool started = false;
    bool timedOut = false;
    DWORD exitCode = 0;
    std::string output;                   // standard output and standard error
    std::vector<std::string> debugPieces; // one entry per OutputDebugStringA call
};

// Runs `commandLine` to its end, or kills it after options.timeoutMs.
ChildResult RunChild(const std::string& commandLine, const ChildOptions& options = {});

// Quotes one argument for a Windows command line.
std::string QuoteArg(const std::string& arg);
