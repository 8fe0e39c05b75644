// Whole updates through the built library, loaded as a host loads it, with the real
// progress window: cancelling from the window, what the window shows during a pass, and
// the new-module path handed out through the caller's buffer. The server holds a response
// at a gate until the test has seen the window in the state it acts on.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "E2eSupport.h"
#include "TestFiles.h"
#include "WindowProtocol.h"

namespace {

using e2e::Listed;
using loopback::Gate;
using loopback::Script;

constexpr char kPrefix[] = "/rel/";
// How long the test waits for a window state before it gives up; the download itself would
// give up on a held response after its 10 s receive bound.
constexpr DWORD kStateWaitMs = 8000;
constexpr DWORD kPollMs = 2;
constexpr int kSettleAttempts = 20;

const std::string kOld = "old bytes";
const std::string kNew = "new bytes, a little longer";

// What the real progress window shows, read from its controls.
struct Shown {
    std::string status, file, counter;
    bool operator==(const Shown& o) const {
        return status == o.status && file == o.file && counter == o.counter;
    }
};

std::string ControlText(HWND window, int id) {
    char text[300] = {};
    SendMessageA(GetDlgItem(window, id), WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    return text;
}

// The window's texts, or nothing when it is not (or no longer) up whole.
std::optional<Shown> ReadWindowOnce() {
    HWND window = FindWindowA(nullptr, RENOVIX_UI_TITLE);
    if (!window || !GetDlgItem(window, IDC_STATUS) || !GetDlgItem(window, IDC_FILENAME) ||
        !GetDlgItem(window, IDC_COUNTER))
        return std::nullopt;
    Shown s;
    s.counter = ControlText(window, IDC_COUNTER);
    s.file = ControlText(window, IDC_FILENAME);
    s.status = ControlText(window, IDC_STATUS);
    // A window torn down while it was read says nothing: a control already gone reads as
    // empty, and the library never sends an empty status.
    if (!IsWindow(window) || !GetDlgItem(window, IDC_COUNTER) || s.status.empty())
        return std::nullopt;
    return s;
}

// A state the window really was in. The three texts are read one after another while the
// library may write them; two readings alike mean that each text held its value from its
// first reading to its second, so all three held theirs together in between. (The texts
// never return to a value they left within the few milliseconds of two readings.)
std::optional<Shown> ReadWindow() {
    std::optional<Shown> last = ReadWindowOnce();
    for (int attempt = 0; attempt < kSettleAttempts && last; ++attempt) {
        std::optional<Shown> next = ReadWindowOnce();
        if (next && *next == *last)
            return next;
        last = std::move(next);
    }
    return std::nullopt;
}

bool WaitUntilShown(const Shown& want) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kStateWaitMs) {
        const std::optional<Shown> s = ReadWindow();
        if (s && *s == want)
            return true;
        Sleep(kPollMs);
    }
    return false;
}

// The header and the first bytes of `body`, then the rest in small pieces once `gate`
// opens, so that the download asks about cancelling again.
Script HeldBody(const std::string& body, std::shared_ptr<Gate> gate) {
    const std::string response = loopback::OkResponse(body);
    const size_t first = response.find("\r\n\r\n") + 4 + 100;
    return Script()
        .Send(response.substr(0, first))
        .Hold(std::move(gate))
        .Drip(response.substr(first), 64, 40);
}

// Presses Cancel once the window shows `when` and the server holds the body, then lets the
// body go on.
class CancelWhenShown {
  public:
    CancelWhenShown(Shown when, std::shared_ptr<Gate> gate)
        : thread_([this, when, gate] {
              clicked_ =
                  WaitUntilShown(when) && gate->WaitReached(kStateWaitMs) && e2e::ClickCancel();
              gate->Open();
          }) {}
    ~CancelWhenShown() { thread_.join(); }
    bool Clicked() const { return clicked_; }

  private:
    std::atomic<bool> clicked_{false};
    std::thread thread_;
};

TEST(CancelTest, DuringTheThirdFileKeepsTheFirstTwo) {
    loopback::LoopbackServer server;
    const std::string big(64 * 1024, 'z');
    e2e::ServeRelease(server, kPrefix,
                      {{"1.dat", "one"}, {"2.dat", "two"}, {"3.dat", big}, {"4.dat", "four"}},
                      {{"1.dat"}, {"2.dat"}, {"3.dat"}, {"4.dat"}});
    const auto gate = std::make_shared<Gate>();
    server.SetOverride("/rel/3.dat", HeldBody(big, gate));
    const TempDir game = e2e::MakeGameFolder("cancel-third", {{"3.dat", kOld}});
    const std::string& dir = game.str();
    e2e::Library lib(dir);
    bool ok = true;
    {
        CancelWhenShown cancel({"Downloading", "3.dat", "3 / 4"}, gate);
        ok = lib.StartUpdate(server.Url(kPrefix));
        EXPECT_TRUE(cancel.Clicked());
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(static_cast<unsigned>(ReasonFileDownloadFailed), lib.FailReason());
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(dir + "1.dat", bytes));
    EXPECT_EQ("one", bytes);
    EXPECT_TRUE(ReadWholeFile(dir + "2.dat", bytes));
    EXPECT_EQ("two", bytes);
    EXPECT_TRUE(ReadWholeFile(dir + "3.dat", bytes));
    EXPECT_EQ(kOld, bytes);
    EXPECT_FALSE(FileExists(dir + "3.dat.tmp"));
    EXPECT_FALSE(FileExists(dir + "4.dat"));
    // Asked for on a further connection while 3.dat came, maybe; never after the cancel.
    EXPECT_GE(1u, e2e::RequestsFor(server, "/rel/4.dat"));
}

TEST(CancelTest, DuringTheListDownload) {
    loopback::LoopbackServer server;
    std::string list = e2e::EncryptList(e2e::ListText({{"a.dat", Md5Hex(kNew)}}));
    list += std::string(64 * 1024 - list.size(), '\0'); // long enough to be slow
    const auto gate = std::make_shared<Gate>();
    server.SetOverride("/rel/KVR.S", HeldBody(list, gate));
    const TempDir game = e2e::MakeGameFolder("cancel-list", {});
    e2e::Library lib(game.str());
    {
        // The first status of an update, shown before the list is asked for.
        CancelWhenShown cancel({"Check Update", "", "1 / 1"}, gate);
        EXPECT_FALSE(lib.StartUpdate(server.Url(kPrefix)));
        EXPECT_TRUE(cancel.Clicked());
    }
    EXPECT_EQ(static_cast<unsigned>(ReasonListDownloadFailed), lib.FailReason());
    EXPECT_FALSE(FileExists(game / "KVR.S"));
}

// Every state the window goes through while a pass runs; a response can be held until a
// given state has been seen.
class WindowWatcher {
  public:
    WindowWatcher()
        : thread_([this] {
              while (!stop_) {
                  if (const std::optional<Shown> s = ReadWindow()) {
                      std::lock_guard<std::mutex> lock(mutex_);
                      if (seen_.empty() || !(seen_.back() == *s))
                          seen_.push_back(*s);
                      for (auto& [state, gate] : holds_)
                          if (*s == state)
                              gate->Open();
                  }
                  Sleep(kPollMs);
              }
          }) {}
    ~WindowWatcher() {
        stop_ = true;
        thread_.join();
        for (auto& hold : holds_)
            hold.second->Open();
    }
    // `gate` opens once the window has shown `state`.
    void OpenWhenSeen(Shown state, std::shared_ptr<Gate> gate) {
        std::lock_guard<std::mutex> lock(mutex_);
        holds_.emplace_back(std::move(state), std::move(gate));
    }
    std::vector<Shown> Seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

  private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Shown> seen_;
    std::vector<std::pair<Shown, std::shared_ptr<Gate>>> holds_;
    std::thread thread_;
};

TEST(WindowTest, ShowsEveryFileWithItsStatusAndCounter) {
    loopback::LoopbackServer server;
    e2e::ServeRelease(server, kPrefix, {{"a.dat", "same"}, {"b.dat", "bee"}, {"c.dat", "sea"}},
                      {{"a.dat"}, {"b.dat"}, {"c.dat"}});
    // Placeholders first, then every state the pass goes through, in order.
    const std::vector<Shown> expected = {
        {"Status", "Harnwick.sys", "1 / 8"}, {"Check Update", "", "1 / 1"},
        {"Check Update", "a.dat", "1 / 3"},  {"Check Update", "b.dat", "2 / 3"},
        {"Downloading", "b.dat", "2 / 3"},   {"Check Update", "c.dat", "3 / 3"},
        {"Downloading", "c.dat", "3 / 3"}};
    const TempDir game = e2e::MakeGameFolder("window-texts", {{"a.dat", "same"}});
    e2e::Library lib(game.str());
    std::vector<Shown> seen;
    {
        WindowWatcher watcher;
        // Each download is answered only once the watcher has seen its file's status.
        for (const auto& [path, body, state] :
             {std::make_tuple("/rel/b.dat", "bee", expected[4]),
              std::make_tuple("/rel/c.dat", "sea", expected[6])}) {
            const auto gate = std::make_shared<Gate>();
            server.SetOverride(path, Script().Hold(gate).Send(loopback::OkResponse(body)));
            watcher.OpenWhenSeen(state, gate);
        }
        EXPECT_TRUE(lib.StartUpdate(server.Url(kPrefix)));
        seen = watcher.Seen();
    }
    // The watcher may miss short states but must never see anything else. Each status goes
    // out as three texts, status first: the watcher may catch the window between them.
    // Check texts in quick succession are paced, so the window may come to a state from
    // any earlier one.
    std::vector<Shown> steps = {expected[0]};
    for (size_t i = 1; i < expected.size(); ++i) {
        const Shown& to = expected[i];
        for (size_t j = 0; j < i; ++j) {
            const Shown& from = expected[j];
            steps.push_back({to.status, from.file, from.counter});
            steps.push_back({to.status, to.file, from.counter});
        }
        steps.push_back(to);
    }
    size_t at = 0;
    for (const Shown& s : seen) {
        while (at < steps.size() && !(steps[at] == s))
            ++at;
        ASSERT_LT(at, steps.size())
            << "unexpected or out of order: " << s.status << " | " << s.file << " | " << s.counter;
    }
    // The held downloads were seen for sure: their answers waited for it.
    for (const Shown& want : {expected[4], expected[6]})
        EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), want)) << want.file;
}

TEST(NewModuleTest, SecondCopyGoesToANewerFileAndTheOlderStays) {
    loopback::LoopbackServer server;
    e2e::ServeRelease(server, kPrefix, {{"Renovix.dll", "first"}}, {{"Renovix.dll"}});
    const TempDir game = e2e::MakeGameFolder("newmodule-twice", {});
    e2e::Library lib(game.str());
    EXPECT_FALSE(lib.StartUpdate(server.Url(kPrefix)));
    const std::string first = lib.NewModulePath();
    e2e::ServeRelease(server, kPrefix, {{"Renovix.dll", "second"}}, {{"Renovix.dll"}});
    EXPECT_FALSE(lib.StartUpdate(server.Url(kPrefix)));
    EXPECT_EQ(static_cast<unsigned>(ReasonNewModuleDownloaded), lib.FailReason());
    const std::string second = lib.NewModulePath();
    EXPECT_NE(first, second);
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(first, bytes));
    EXPECT_EQ("first", bytes);
    EXPECT_TRUE(ReadWholeFile(second, bytes));
    EXPECT_EQ("second", bytes);

    // The buffer must hold the path and its terminator: a size equal to the length fails
    // and leaves the buffer alone.
    std::string buffer(second.size() + 1, '#');
    EXPECT_FALSE(lib.NewModuleFileName(&buffer[0], static_cast<unsigned>(second.size())));
    EXPECT_EQ(std::string(second.size() + 1, '#'), buffer);
    EXPECT_TRUE(lib.NewModuleFileName(&buffer[0], static_cast<unsigned>(second.size() + 1)));
    EXPECT_EQ(second + '\0', buffer);
    DeleteFileA(first.c_str());
    DeleteFileA(second.c_str());
}

} // namespace
