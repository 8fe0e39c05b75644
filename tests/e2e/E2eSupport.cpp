/*
 * Sets up and runs whole updates for the tests. A release goes out through ServeRelease, which
 * serves the files, works out their digests and adds the encrypted list built from them. An update
 * then runs against that URL, either through the exports of a loaded Renovix.dll or as a pass in
 * the test process. The in-process passes share one stored outcome for the whole process, so what
 * a pass leaves behind depends on the passes before it. Afterwards the server's request log tells
 * what was asked for.
 */
#include "E2eSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <utility>

#include <tomcrypt.h>

#include "State.h"
#include "TestFiles.h"
#include "WindowProtocol.h"
#include "base/Ascii.h"
#include "list/ListCrypt.h"

namespace e2e {

namespace {

template <typename Fn> Fn Proc(HMODULE m, const char* name) {
    // Nothing checks Fn against the export, so it must spell out the exact parameters and calling
    // convention. The step through void* avoids a compiler warning about casting between unrelated
    // function types.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// For "a\b\c.dat" this creates root + "a", then root + "a\b"; a name without a backslash creates
// nothing. Failures are ignored because a folder may exist already from an earlier file.
void MakeParents(const std::string& root, const std::string& name) {
    for (size_t slash = name.find('\\'); slash != std::string::npos;
         slash = name.find('\\', slash + 1))
        CreateDirectoryA((root + name.substr(0, slash)).c_str(), nullptr);
}

} // namespace

TempDir MakeGameFolder(const std::string& name, const Files& files) {
    TempDir folder("e2e-" + name);
    const std::string& dir = folder.str();
    EXPECT_TRUE(CopyDeliverable("Renovix.dll", dir));
    for (const auto& [file, bytes] : files) {
        MakeParents(dir, file);
        EXPECT_TRUE(WriteWholeFile(dir + file, bytes)) << file;
    }
    return folder;
}

// One entry {"a.dat", "AB"} gives "a.dat,AB\r\n\r\n": the empty last line is the end marker,
// written even when there are no entries.
std::string ListText(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string text;
    for (const auto& [name, digest] : entries)
        text += name + "," + digest + "\r\n";
    return text + "\r\n";
}

std::string EncryptList(const std::string& text) {
    // Has to come before the encryption: a test may get here with neither the library loaded nor
    // an InProcessUpdater made.
    RegisterListAlgorithms();
    const unsigned char iv[kListIvSize] = {0x52, 0x65, 0x6e, 0x6f, 0x76, 0x69, 0x78, 0x20,
                                           0x74, 0x65, 0x73, 0x74, 0x20, 0x49, 0x56, 0x01};
    std::vector<unsigned char> file;
    EXPECT_TRUE(EncryptUpdateList(iv, reinterpret_cast<const unsigned char*>(text.data()),
                                  text.size(), file));
    return std::string(file.begin(), file.end());
}

std::string UrlPath(const std::string& prefix, const std::string& name) {
    std::string path = prefix + name;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

void ServeRelease(loopback::LoopbackServer& server, const std::string& prefix, const Files& files,
                  const std::vector<Listed>& listed) {
    std::map<std::string, std::string> served;
    for (const auto& [name, bytes] : files) {
        server.ServeFile(UrlPath(prefix, name), bytes);
        served[name] = bytes;
    }
    std::vector<std::pair<std::string, std::string>> entries;
    for (const Listed& e : listed) {
        std::string digest = e.literal;
        // Digests come from the bytes served under exactly the listed name. A name that is listed
        // but not served gets the digest of no bytes, and no file is served for it here.
        if (e.digest != Listed::Digest::Literal)
            digest = Md5Hex(served[e.name]);
        if (e.digest == Listed::Digest::ServedLower)
            digest = FoldAsciiCase(digest);
        entries.emplace_back(e.name, digest);
    }
    server.ServeFile(prefix + "KVR.S", EncryptList(ListText(entries)));
}

// `dir` must end in a backslash. A failed load leaves module_ null, so check Loaded() before
// calling an export.
Library::Library(const std::string& dir) : module_(LoadLibraryA((dir + "Renovix.dll").c_str())) {}

Library::~Library() {
    if (module_)
        FreeLibrary(module_);
}

// Read as a host that declares the booleans BOOL reads them: the whole register.
bool Library::StartUpdate(const std::string& baseUrl) {
    // The exports carry 32-bit __stdcall names, where the number after @ is the size of the
    // arguments in bytes: 4 for one pointer, 8 for a pointer and an unsigned.
    auto fn = Proc<BOOL(__stdcall*)(const char*)>(module_, "_StartUpdate@4");
    const BOOL result = fn(baseUrl.c_str());
    EXPECT_TRUE(result == FALSE || result == TRUE) << std::hex << result;
    return result != FALSE;
}

unsigned Library::FailReason() {
    return Proc<unsigned(__stdcall*)()>(module_, "_GetUpdateFailReason@0")();
}

bool Library::NewModuleFileName(char* buffer, unsigned size) {
    auto fn = Proc<BOOL(__stdcall*)(char*, unsigned)>(module_, "_GetNewUpdateModuleFileName@8");
    const BOOL result = fn(buffer, size);
    EXPECT_TRUE(result == FALSE || result == TRUE) << std::hex << result;
    return result != FALSE;
}

std::string Library::NewModulePath() {
    char buffer[MAX_PATH] = {};
    return NewModuleFileName(buffer, sizeof buffer) ? buffer : "";
}

std::string NginxFixturePath(const std::string& fixture, const std::string& rest) {
    std::string path = fixture + rest;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string NginxFixtureUrl(const std::string& fixture, const std::string& path) {
    std::string port;
    ReadWholeFile(NginxFixturePath(fixture, "\\port"), port);
    // Drops the line end around the port number. The lambda takes unsigned char because isspace is
    // undefined for negative values.
    port.erase(
        std::remove_if(port.begin(), port.end(), [](unsigned char c) { return std::isspace(c); }),
        port.end());
    EXPECT_FALSE(port.empty()) << "the nginx fixture did not start";
    return "http://127.0.0.1:" + port + path;
}

namespace {
std::atomic<bool> g_passesRan{false};
} // namespace

InProcessUpdater::InProcessUpdater(std::string moduleDirectory, const NetworkLimits& limits)
    : moduleDirectory_(std::move(moduleDirectory)), limits_(limits) {
    RegisterListAlgorithms(); // the library's attach does this
}

bool InProcessUpdater::StartUpdate(const std::string& baseUrl) {
    // Both are read before the pass, since StoreOutcome may replace them.
    const unsigned reasonBefore = ::FailReason();
    const std::string pathBefore = ::NewModulePath();
    g_passesRan = true;
    window_.SetStatus(ProgressStatus::Check, "", 1, 1);
    PassContext context{moduleDirectory_, window_};
    context.limits = limits_;
    outcome_ = RunUpdatePass(context, baseUrl.c_str());
    StoreOutcome(outcome_);
    EXPECT_EQ(outcome_.ok, outcome_.reason == ReasonNone) << outcome_.reason;
    // A successful pass leaves the stored reason alone: after a failure with reason 3, a good pass
    // still answers 3 here while Reason() gives 0. The module path likewise stays until a pass
    // brings a new one.
    EXPECT_EQ(outcome_.ok ? reasonBefore : static_cast<unsigned>(outcome_.reason), FailReason());
    EXPECT_EQ(outcome_.newModulePath.empty() ? pathBefore : outcome_.newModulePath,
              NewModulePath());
    return outcome_.ok;
}

unsigned InProcessUpdater::FailReason() const {
    // Without the leading :: this would call itself.
    return ::FailReason();
}

std::string InProcessUpdater::NewModulePath() const {
    return ::NewModulePath();
}

bool PassesRanInThisProcess() {
    return g_passesRan;
}

size_t RequestsFor(const loopback::LoopbackServer& server, const std::string& path) {
    // Matching through the line end keeps "/rel/a.dat" from also counting "/rel/a.dat.tmp".
    const std::string line = "GET " + path + " HTTP/1.1\r\n";
    size_t n = 0;
    for (const std::string& r : server.Requests())
        if (r.compare(0, line.size(), line) == 0)
            ++n;
    return n;
}

bool ClickCancel() {
    // Found by title alone, so with several updates running it may be another one's window.
    HWND window = FindWindowA(nullptr, RENOVIX_UI_TITLE);
    if (!window)
        return false;
    HWND button = GetDlgItem(window, IDC_CANCEL);
    if (!button)
        return false;
    // SendMessage returns only once the window has handled the click.
    SendMessageA(button, BM_CLICK, 0, 0);
    return true;
}

} // namespace e2e
