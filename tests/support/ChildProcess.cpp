#include "ChildProcess.h"

#include <windows.h>

#include <thread>

#include "ScopedHandle.h"

namespace {

constexpr DWORD kPollMs = 200;
constexpr size_t kMaxDebugPiece = 64 * 1024;

void ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info,
                     std::vector<std::string>& pieces) {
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
    pieces.push_back(text);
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
        out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, '\\');
    return out + "\"";
}

ChildResult RunChild(const std::string& commandLine, const ChildOptions& options) {
    ChildResult result;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    ScopedHandle readEnd, writeEnd;
    if (!CreatePipe(readEnd.out(), writeEnd.out(), &sa, 0))
        return result;
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd.get();
    si.hStdError = writeEnd.get();
    PROCESS_INFORMATION pi{};
    std::string cmd = commandLine;
    const DWORD flags = options.captureDebugOutput ? DEBUG_ONLY_THIS_PROCESS : 0;
    if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, flags, nullptr,
                        options.workingDirectory.empty() ? nullptr
                                                         : options.workingDirectory.c_str(),
                        &si, &pi))
        return result;
    result.started = true;
    ScopedHandle process(pi.hProcess), thread(pi.hThread);
    writeEnd.reset();

    std::thread reader([&] {
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(readEnd.get(), buf, sizeof buf, &n, nullptr) && n > 0)
            result.output.append(buf, n);
    });

    const DWORD deadline = GetTickCount() + options.timeoutMs;
    if (options.captureDebugOutput) {
        for (;;) {
            DEBUG_EVENT ev{};
            if (!WaitForDebugEvent(&ev, kPollMs)) {
                if (static_cast<LONG>(GetTickCount() - deadline) > 0) {
                    result.timedOut = true;
                    TerminateProcess(process.get(), 1);
                }
                continue;
            }
            DWORD status = DBG_CONTINUE;
            bool done = false;
            switch (ev.dwDebugEventCode) {
            case OUTPUT_DEBUG_STRING_EVENT:
                ReadDebugString(process.get(), ev.u.DebugString, result.debugPieces);
                break;
            case CREATE_PROCESS_DEBUG_EVENT:
                ScopedHandle(ev.u.CreateProcessInfo.hFile).reset();
                break;
            case LOAD_DLL_DEBUG_EVENT:
                ScopedHandle(ev.u.LoadDll.hFile).reset();
                break;
            case EXCEPTION_DEBUG_EVENT:
                if (ev.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                    status = DBG_EXCEPTION_NOT_HANDLED;
                break;
            case EXIT_PROCESS_DEBUG_EVENT:
                result.exitCode = ev.u.ExitProcess.dwExitCode;
                done = true;
                break;
            default:
                break;
            }
            ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
            if (done)
                break;
        }
    } else {
        if (WaitForSingleObject(process.get(), options.timeoutMs) != WAIT_OBJECT_0) {
            result.timedOut = true;
            TerminateProcess(process.get(), 1);
            WaitForSingleObject(process.get(), INFINITE);
        }
        DWORD code = 0;
        GetExitCodeProcess(process.get(), &code);
        result.exitCode = code;
    }
    reader.join();
    return result;
}
