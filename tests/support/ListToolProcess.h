// The list tool run as a process, as a publisher runs it, and the release folders it
// reads. Tests define RENOVIX_LIST_TOOL as the tool's path.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ListTestSupport.h"
#include "TestBytes.h"

namespace listtest {

// Special contents of a fixture file.
inline const std::string kDir = "<dir>";
inline const std::string kFifo = "<fifo>";
inline const std::string kDirLink = "<link to a folder>";

using Files = std::vector<std::pair<std::string, std::string>>; // relative path with '/'

// The tool's exit codes, as its help and the publisher's documentation number them.
namespace exits {
enum ToolExit : int {
    kToolOk = 0,
    kToolUsage = 1,
    kToolInputOutput = 2,    // unreadable folder or file, unwritable list, empty phrase file
    kToolRefusedName = 3,    // a name pack refuses, or one the library refuses
    kToolUnreadableList = 4, // shorter than its IV, or no end marker
    kToolWouldDownload = 5,  // diff: at least one file would be downloaded
    kToolNoManifest = 6,     // no KVR.S.sig beside the list, or a malformed or oversized one
    kToolBadSignature = 7,
    kToolListNotManifest = 8, // the list's digest or entries are not the manifest's
    kToolFilesDiffer = 9,     // verify: a file beside the list differs from the manifest
    kToolExpired = 10,
};
} // namespace exits
using exits::ToolExit;

struct ToolRun {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the list tool with `args`: standard output into a file in `scratch`, standard error
// into another or, with `errOnTerminal`, onto a terminal (a pseudo-terminal in raw mode, so
// that what the tool writes arrives untranslated). `inChild` runs in the child just before
// the tool starts (a limit, another user).
inline ToolRun RunTool(const std::vector<std::string>& args, const fs::path& scratch,
                       bool errOnTerminal = false, const std::function<void()>& inChild = {}) {
    const fs::path outPath = scratch / "stdout.txt";
    const fs::path errPath = scratch / "stderr.txt";
    std::vector<std::string> argv = {RENOVIX_LIST_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    ToolRun r;
    int master = -1;
    int slave = -1;
    termios raw{};
    cfmakeraw(&raw);
    if (errOnTerminal && openpty(&master, &slave, nullptr, &raw, nullptr) != 0)
        return r;
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err =
            errOnTerminal ? slave : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        if (inChild)
            inChild();
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    if (errOnTerminal) {
        close(slave);
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(master, buffer, sizeof(buffer));
            if (n > 0)
                r.err.append(buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                break; // EIO once the child's side is closed
        }
        close(master);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = TextOf(ReadBytes(outPath));
    if (!errOnTerminal)
        r.err = TextOf(ReadBytes(errPath));
    return r;
}

inline void MakeFiles(const fs::path& root, const Files& files) {
    fs::create_directories(root);
    for (const auto& [name, content] : files) {
        const fs::path p = root / name;
        fs::create_directories(p.parent_path());
        if (content == kDir) {
            fs::create_directories(p);
        } else if (content == kFifo) {
            ASSERT_EQ(0, mkfifo(p.c_str(), 0644));
        } else if (content == kDirLink) {
            fs::create_directories(root / "linked-target");
            fs::create_directory_symlink(root / "linked-target", p);
        } else {
            WriteBytes(p, ToBytes(content));
        }
    }
}

// `s` with each placeholder of `vars` ("{L}" and the like) replaced by its value.
inline std::string Substitute(std::string s,
                              const std::vector<std::pair<std::string, std::string>>& vars) {
    for (const auto& [key, value] : vars) {
        for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size()))
            s.replace(at, key.size(), value);
    }
    return s;
}

} // namespace listtest
