// Whole updates for the end-to-end tests: a game folder with the built library in it, a
// release served by the loopback server with its encrypted list, and either the library
// loaded into the test process as a host loads it, or the library's core running passes in
// the test process with the window double in place of the window.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "LoopbackServer.h"
#include "ProgressWindowDouble.h"
#include "TempDir.h"
#include "UpdatePass.h"

namespace e2e {

using Files = std::vector<std::pair<std::string, std::string>>; // name -> bytes

// The listed digest of an entry: the served file's, in either case, or a literal text.
struct Listed {
    enum class Digest { Served, ServedLower, Literal };
    Listed(std::string n, Digest d = Digest::Served, std::string l = {})
        : name(std::move(n)), digest(d), literal(std::move(l)) {}
    std::string name;
    Digest digest;
    std::string literal;
};

// A fresh game folder below the temporary folder holding Renovix.dll and `files`.
TempDir MakeGameFolder(const std::string& name, const Files& files);

// The plaintext of a list, CR LF lines and the end marker.
std::string ListText(const std::vector<std::pair<std::string, std::string>>& entries);
// The encrypted list file for `text` under the built-in pass phrase.
std::string EncryptList(const std::string& text);

// Serves `files` below `prefix` (e.g. "/rel/") and the list of `listed` as prefix+"KVR.S".
void ServeRelease(loopback::LoopbackServer& server, const std::string& prefix, const Files& files,
                  const std::vector<Listed>& listed);

// URL path of a listed name as the library requests it (backslashes become slashes).
std::string UrlPath(const std::string& prefix, const std::string& name);

// The library loaded from a game folder, with its three exports.
class Library {
  public:
    explicit Library(const std::string& dir);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    bool Loaded() const { return module_ != nullptr; }
    // Each reads the whole 32-bit result, as a host declaring BOOL does, and checks it is 0
    // or 1.
    bool StartUpdate(const std::string& baseUrl);
    unsigned FailReason();
    bool NewModuleFileName(char* buffer, unsigned size);
    std::string NewModulePath(); // empty when none

  private:
    HMODULE module_ = nullptr;
};

// A path below the nginx fixture's folder `fixture` (nginx-fixture.sh), and the URL of
// `path` on the port the fixture wrote there.
std::string NginxFixturePath(const std::string& fixture, const std::string& rest);
std::string NginxFixtureUrl(const std::string& fixture, const std::string& path);
// Update passes of the library's core in this process, as StartUpdate runs them but with
// the window double as the progress sink: no window program and no folder lock, so cases
// run side by side. Each outcome is kept as the exports keep it, and every pass checks
// that what the exports answer afterwards follows from it.
class InProcessUpdater {
  public:
    explicit InProcessUpdater(std::string moduleDirectory,
                              const NetworkLimits& limits = NetworkLimits());
    InProcessUpdater(const InProcessUpdater&) = delete;
    InProcessUpdater& operator=(const InProcessUpdater&) = delete;

    bool StartUpdate(const std::string& baseUrl);
    // The latest pass's reason: 0 when it went through; what renovix-host exits with.
    unsigned Reason() const { return outcome_.reason; }
    const PassOutcome& Outcome() const { return outcome_; }
    // What the exports answer now (process-wide, like the library's state).
    unsigned FailReason() const;
    std::string NewModulePath() const; // empty when none
    window_double::ProgressWindowDouble& Window() { return window_; }

  private:
    std::string moduleDirectory_;
    NetworkLimits limits_;
    window_double::ProgressWindowDouble window_;
    PassOutcome outcome_;
};

// Whether any in-process pass has run in this process: until then the stored reason is 0.
bool PassesRanInThisProcess();

// Counts the requests whose request line asks for `path`.
size_t RequestsFor(const loopback::LoopbackServer& server, const std::string& path);

// Clicks Cancel in the progress window of the running update (false when none is up).
bool ClickCancel();

} // namespace e2e
