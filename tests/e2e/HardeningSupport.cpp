/*
 * Reads folder trees into name-to-content maps and compares them, redirects the temporary folder,
 * plants and removes links, and holds an update lock from a second thread. A caller takes one
 * snapshot before the work and one after, and passes both to Differences. Under Wine, links are
 * made and trees removed by host commands: UnixPath translates the path and RunUnix runs the
 * command and waits for its marker file. The environment override and the lock holder last as long
 * as their objects, and the destructors end them.
 */
#include "HardeningSupport.h"

#include <vector>

#include "TestFiles.h"
#include "pass/UpdateLock.h"

namespace harden {

namespace {

constexpr DWORD kEnvCapacity = 32768;
constexpr DWORD kLinkToolWaitMs = 30000;
constexpr DWORD kHolderPollMs = 10;
constexpr DWORD kLinkPollMs = 20;
// Values of LockHolder's end_, which starts at 0, so kHolding must stay first.
enum HolderEnd { kHolding, kRelease, kAbandon };

bool GetEnv(const char* name, std::string& value) {
    std::vector<char> buffer(kEnvCapacity);
    const DWORD n = GetEnvironmentVariableA(name, buffer.data(), kEnvCapacity);
    // On success the count excludes the terminator; a buffer too small gives the needed size
    // instead. Zero covers an unset variable and an empty one alike.
    if (n == 0 || n >= kEnvCapacity)
        return false;
    value.assign(buffer.data(), n);
    return true;
}

void TakeInto(const std::string& dir, const std::string& prefix, Snapshot& out) {
    ForEachEntry(dir, [&](const std::string& name, const WIN32_FIND_DATAA& found) {
        const std::string path = dir + name;
        // Tested before the directory bit, because a link to a folder carries both attributes and
        // the walk would otherwise go through it.
        if (IsReparsePoint(path)) {
            out[prefix + name] = "<link>";
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out[prefix + name] = "<dir>";
            // Entries below "data" get the prefix "data\", so b.dat in it is keyed "data\b.dat".
            TakeInto(path + "\\", prefix + name + "\\", out);
        } else {
            std::string bytes;
            ReadWholeFile(path, bytes);
            out[prefix + name] = bytes;
        }
    });
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The Unix path of a Windows path, under Wine.
bool UnixPath(const std::string& path, std::string& unix) {
    using Fn = char*(CDECL*)(const WCHAR*);
    const auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (fn == nullptr)
        return false;
    WCHAR wide[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH) == 0)
        return false;
    char* p = fn(wide);
    if (p == nullptr)
        return false;
    unix = p;
    // Wine allocates the string on the process heap and leaves freeing it to the caller.
    HeapFree(GetProcessHeap(), 0, p);
    return true;
}

// Runs a shell command of the host system (Wine starts a Unix program given by its Unix
// path). Its process handle may signal before the program has run, so the command ends by
// making a marker file, and that is waited for.
bool RunUnix(const std::string& command, const std::string& marker) {
    std::string unixMarker;
    if (!UnixPath(marker, unixMarker))
        return false;
    // The semicolon makes touch run even when the command fails, so the marker proves only that it
    // ended; MakeSymbolicLink therefore checks for the link itself.
    std::string line = "/bin/sh -c \"" + command + "; touch '" + unixMarker + "'\"";
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    for (const DWORD start = GetTickCount();
         !Exists(marker) && GetTickCount() - start < kLinkToolWaitMs;)
        Sleep(kLinkPollMs);
    return DeleteFileA(marker.c_str()) != FALSE;
}

} // namespace

Snapshot Take(const std::string& dir) {
    Snapshot s;
    TakeInto(dir, "", s);
    return s;
}

Changes Differences(const Snapshot& before, const Snapshot& after) {
    Changes d;
    for (const auto& [name, bytes] : before) {
        const auto at = after.find(name);
        if (at == after.end())
            d.insert("removed " + name);
        else if (at->second != bytes)
            d.insert("changed " + name);
    }
    for (const auto& [name, bytes] : after) {
        if (!before.count(name))
            d.insert("added " + name);
    }
    return d;
}

TempFolderOverride::TempFolderOverride(const std::string& dir) {
    hadTmp_ = GetEnv("TMP", tmp_);
    hadTemp_ = GetEnv("TEMP", temp_);
    SetEnvironmentVariableA("TMP", dir.c_str());
    SetEnvironmentVariableA("TEMP", dir.c_str());
}

TempFolderOverride::~TempFolderOverride() {
    // A null value deletes the variable, so one that was not there before does not stay behind.
    SetEnvironmentVariableA("TMP", hadTmp_ ? tmp_.c_str() : nullptr);
    SetEnvironmentVariableA("TEMP", hadTemp_ ? temp_.c_str() : nullptr);
}

bool IsReparsePoint(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // pass for a link.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool MakeSymbolicLink(const std::string& link, const std::string& target, LinkKind kind) {
    using Fn = BOOLEAN(WINAPI*)(LPCSTR, LPCSTR, DWORD);
    const auto create = reinterpret_cast<Fn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateSymbolicLinkA")));
    const DWORD flags = kind == LinkKind::Folder ? 1 /* SYMBOLIC_LINK_FLAG_DIRECTORY */ : 0;
    if (create != nullptr && create(link.c_str(), target.c_str(), flags) && Exists(link))
        return true;
    std::string t, l;
    return UnderWine() && UnixPath(target, t) && UnixPath(link, l) &&
           RunUnix("ln -s '" + t + "' '" + l + "'", link + ".made") && Exists(link);
}

void RemoveTreeNoFollow(const std::string& dir) {
    // Wine deletes the target of a Unix symbolic link, not the link: there the host
    // system's rm, which never follows one, removes the tree.
    std::string unix;
    if (UnderWine() && UnixPath(dir, unix)) {
        // The marker must lie beside the tree, since its folder is gone when touch runs. Cutting
        // the last character relies on a trailing backslash: "C:\t\x\" gives "C:\t\x.removed".
        RunUnix("rm -rf '" + unix + "'", dir.substr(0, dir.size() - 1) + ".removed");
        return;
    }
    RemoveTree(dir);
}

LockHolder::LockHolder(const std::string& dir) {
    thread_ = std::thread([this, dir] {
        HANDLE m = CreateMutexA(nullptr, TRUE, UpdateLock::NameFor(dir).c_str());
        // When the mutex already exists, the request for initial ownership is ignored, so this
        // thread does not own it. held_ is set before taken_, so Held() is final once the
        // constructor returns.
        held_ = m != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
        taken_ = true;
        while (end_ == kHolding)
            Sleep(kHolderPollMs);
        // Without the release the thread ends still owning the mutex, and a waiter with its own
        // handle gets it as abandoned.
        if (end_ == kRelease && held_)
            ReleaseMutex(m);
        if (m != nullptr)
            CloseHandle(m);
    });
    while (!taken_)
        Sleep(kHolderPollMs);
}

LockHolder::~LockHolder() {
    Stop(End::Release);
}

void LockHolder::Stop(End how) {
    // A second call does nothing, so the destructor's Release cannot override an earlier Abandon.
    if (!thread_.joinable())
        return;
    end_ = how == End::Release ? kRelease : kAbandon;
    thread_.join();
}

} // namespace harden
