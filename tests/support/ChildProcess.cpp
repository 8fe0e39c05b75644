/*
 * Runs a child process for the tests, feeding its standard input and collecting what it prints,
 * its debug strings and its exit code. Starting a child with captured output also starts a reader
 * thread, which appends to a mutex-guarded text that the output queries copy. Debug strings arrive
 * by another path: they are gathered only while a wait or a kill pumps the child's debug events,
 * on the calling thread. One helper strings the steps together for a single run: start, close
 * input, wait, kill on timeout, then collect.
 */
#include "ChildProcess.h"

#include <psapi.h>

#include <chrono>

namespace {

constexpr DWORD kPollMs = 20;
constexpr size_t kMaxDebugPiece = 64 * 1024;
constexpr size_t kReadPiece = 4096;
// How long Output() waits, once the process has ended, for the reader to reach the pipe's
// end. A loaded machine may not run the reader for seconds after the exit; a program the
// child started with its handles stays past it, and then the output so far is all.
constexpr DWORD kDrainMs = 20000;

// Reads from the child's own memory, so it must run before the event is continued, while the child
// is still stopped. A failed read yields an empty string.
std::string ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
    size_t length = info.nDebugStringLength;
    if (length > kMaxDebugPiece)
        length = kMaxDebugPiece;
    std::string text(length, '\0');
    SIZE_T read = 0;
    if (length && ReadProcessMemory(process, info.lpDebugStringData, &text[0], length, &read))
        text.resize(read);
    else
        text.clear();
    if (info.fUnicode)
        text.clear(); // the library speaks ANSI only
    const size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    return text;
}

} // namespace

std::string QuoteArg(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // Before a quote, the pending backslashes are doubled and one more escapes the quote
        // itself, so one backslash and a quote become three backslashes and a quote.
        out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
        slashes = 0;
        out += c;
    }
    // Doubled so that the last one does not escape the closing quote.
    out.append(slashes * 2, '\\');
    return out + "\"";
}

// The child is ended before the join because the reader stops only when the pipe's write end is
// closed.
ChildProcess::~ChildProcess() {
    if (Running())
        Kill();
    CloseInput();
    if (reader_.joinable())
        reader_.join();
}

bool ChildProcess::Start(const std::string& commandLine, const std::string& workingDirectory) {
    ChildOptions options;
    options.workingDirectory = workingDirectory;
    options.inputPipe = true;
    return Start(commandLine, options);
}

bool ChildProcess::Start(const std::string& commandLine, const ChildOptions& options) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    ScopedHandle outRead, outWrite, inRead, inWrite;
    if (options.captureOutput) {
        if (!CreatePipe(outRead.out(), outWrite.out(), &inherit, 0))
            return false;
        // The parent's ends must not be inherited. A child holding the write end of its own input
        // pipe would never see that input end.
        SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
    }
    if (options.inputPipe) {
        if (!CreatePipe(inRead.out(), inWrite.out(), &inherit, 0))
            return false;
        SetHandleInformation(inWrite.get(), HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOA si{};
    si.cb = sizeof si;
    // The flag replaces all three standard handles at once, so a stream without a pipe is given
    // the parent's own handle.
    const bool redirect = options.captureOutput || options.inputPipe;
    if (redirect) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = options.inputPipe ? inRead.get() : GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = options.captureOutput ? outWrite.get() : GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = options.captureOutput ? outWrite.get() : GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION pi{};
    std::string cmd = commandLine;
    const DWORD flags = options.captureDebugOutput ? DEBUG_ONLY_THIS_PROCESS : 0;
    if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, redirect ? TRUE : FALSE, flags, nullptr,
                        options.workingDirectory.empty() ? nullptr
                                                         : options.workingDirectory.c_str(),
                        &si, &pi))
        return false;
    ScopedHandle(pi.hThread).reset();
    process_.reset(pi.hProcess);
    pid_ = pi.dwProcessId;
    debugged_ = options.captureDebugOutput;
    // Only the parent's ends move into members. The child's ends close with the locals on return;
    // an output write end left open here would keep the reader from ever seeing the end.
    input_.reset(inWrite.release());
    if (options.captureOutput) {
        output_.reset(outRead.release());
        reader_ = std::thread([this] {
            char buf[kReadPiece];
            DWORD n = 0;
            while (ReadFile(output_.get(), buf, sizeof buf, &n, nullptr) && n > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                text_.append(buf, n);
            }
            std::lock_guard<std::mutex> lock(mutex_);
            outputClosed_ = true;
            readerDone_.notify_all();
        });
    }
    return true;
}

// Takes over a process started elsewhere: it can be waited for, killed and measured, but there is
// no pipe or reader, so its output stays empty.
bool ChildProcess::Adopt(DWORD pid) {
    process_.reset(OpenProcess(
        SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_TERMINATE, FALSE, pid));
    pid_ = pid;
    return static_cast<bool>(process_);
}

bool ChildProcess::Running() const {
    if (!process_ || exited_)
        return false;
    return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

// Windows delivers debug events only to the thread that started the child, so waiting and killing
// belong on that thread. The time limit is checked only when a poll finds no event.
bool ChildProcess::PumpDebugEvents(DWORD ms) {
    const DWORD start = GetTickCount();
    while (!exited_) {
        DEBUG_EVENT ev{};
        if (!WaitForDebugEvent(&ev, kPollMs)) {
            if (ms != INFINITE && GetTickCount() - start >= ms)
                return false;
            continue;
        }
        DWORD status = DBG_CONTINUE;
        switch (ev.dwDebugEventCode) {
        case OUTPUT_DEBUG_STRING_EVENT:
            debugPieces_.push_back(ReadDebugString(process_.get(), ev.u.DebugString));
            break;
        case CREATE_PROCESS_DEBUG_EVENT:
            // The debugger owns the file handle that comes with this event and with each DLL load,
            // and must close it.
            ScopedHandle(ev.u.CreateProcessInfo.hFile).reset();
            break;
        case LOAD_DLL_DEBUG_EVENT:
            ScopedHandle(ev.u.LoadDll.hFile).reset();
            break;
        case EXCEPTION_DEBUG_EVENT:
            // A debugged process raises a breakpoint as it starts, which is swallowed here. Other
            // exceptions go back to the child's own handlers.
            if (ev.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                status = DBG_EXCEPTION_NOT_HANDLED;
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            debugExitCode_ = ev.u.ExitProcess.dwExitCode;
            exited_ = true;
            break;
        default:
            break;
        }
        ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
    }
    return true;
}

// Without a process there is nothing to wait for, which counts as ended. A debugged child stops at
// each event until it is continued, so a plain wait on its handle would not see it finish.
bool ChildProcess::Wait(DWORD ms) {
    if (!process_)
        return true;
    if (debugged_)
        return PumpDebugEvents(ms);
    return WaitForSingleObject(process_.get(), ms) == WAIT_OBJECT_0;
}

void ChildProcess::Kill() {
    if (!process_)
        return;
    TerminateProcess(process_.get(), 1);
    // Termination is asynchronous; after this wait the process is really gone and its exit code is
    // final.
    Wait(INFINITE);
}

DWORD ChildProcess::ExitCode() const {
    if (exited_)
        return debugExitCode_;
    DWORD code = STILL_ACTIVE;
    if (process_)
        GetExitCodeProcess(process_.get(), &code);
    return code;
}

// Joins the reader with no time limit, so it returns only once every holder of the pipe's write
// end has closed it.
std::string ChildProcess::WholeOutput() {
    if (reader_.joinable())
        reader_.join();
    return Output();
}

std::string ChildProcess::Output() const {
    const bool ended =
        process_ && (exited_ || WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0);
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait releases the mutex, letting the reader append its last pieces. With no reader to
    // signal the end, it is skipped.
    if (ended && reader_.joinable())
        readerDone_.wait_for(lock, std::chrono::milliseconds(kDrainMs),
                             [this] { return outputClosed_; });
    return text_;
}

// Searches the whole text each time, so a match split between two reads is still found. It looks
// at least once, even with a limit of 0.
bool ChildProcess::WaitForOutput(const std::string& text, DWORD ms) const {
    const DWORD start = GetTickCount();
    for (;;) {
        if (Output().find(text) != std::string::npos)
            return true;
        if (GetTickCount() - start >= ms)
            return false;
        Sleep(kPollMs);
    }
}

bool ChildProcess::PeakMemory(SIZE_T* workingSet, SIZE_T* pagefile) const {
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    if (!process_ || !GetProcessMemoryInfo(process_.get(), &pmc, sizeof pmc))
        return false;
    *workingSet = pmc.PeakWorkingSetSize;
    *pagefile = pmc.PeakPagefileUsage;
    return true;
}

ChildResult RunChild(const std::string& commandLine, const ChildOptions& options) {
    ChildResult result;
    ChildProcess child;
    result.started = child.Start(commandLine, options);
    if (!result.started)
        return result;
    // A child that reads its input gets end of file at once instead of waiting for the timeout.
    child.CloseInput();
    if (!child.Wait(options.timeoutMs)) {
        result.timedOut = true;
        child.Kill();
    }
    // After a timeout this is the 1 that the kill set, so timedOut is what tells the two apart.
    result.exitCode = child.ExitCode();
    result.debugPieces = child.DebugPieces();
    result.output = child.WholeOutput();
    return result;
}
