// A pass without a debugger still traces to a debug-output listener (the DBWIN_BUFFER
// protocol), in order and whole: the pass only leaves out traces nothing can receive.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "E2eSupport.h"
#include "ScopedHandle.h"
#include "TestFiles.h"

namespace {

// Runs one update pass in the test process while a thread of that same process plays the viewer.
// The listener owns the two named events and the shared mapping. Its thread copies each string out
// under a mutex, and the test compares the collected pieces with a fixed list. The listener has to
// be up before the pass starts, since strings sent with no receiver are lost.
constexpr DWORD kBufferSize = 4096;
// Bounds how long the thread sleeps before it looks at stop_ again, and so how long the destructor
// waits in join.
constexpr DWORD kPollMs = 20;

// Receives the debug strings this process sends, as a debug-output viewer does.
class DebugOutputListener {
  public:
    DebugOutputListener()
        : bufferReady_(CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY")),
          dataReady_(CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY")),
          mapping_(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferSize,
                                      "DBWIN_BUFFER")) {
        view_ = mapping_ ? static_cast<const char*>(
                               MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, kBufferSize))
                         : nullptr;
        // The thread starts last, once the handles and the view it uses are set. If any of them is
        // missing it never starts, which is what Up reports.
        if (bufferReady_ && dataReady_ && view_)
            thread_ = std::thread([this] { Run(); });
    }
    // The thread reads through view_, so it is stopped and joined before the view is unmapped.
    ~DebugOutputListener() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (view_)
            UnmapViewOfFile(view_);
    }
    bool Up() const { return thread_.joinable(); }
    std::vector<std::string> Pieces() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pieces_;
    }

  private:
    void Run() {
        // A sender waits for this event before it writes, so the first string can only come after
        // this call.
        SetEvent(bufferReady_.get());
        while (!stop_) {
            if (WaitForSingleObject(dataReady_.get(), kPollMs) != WAIT_OBJECT_0)
                continue;
            // The buffer holds the sender's process id and then the text, which leaves 4096 - 4 =
            // 4092 bytes for text.
            DWORD pid = 0;
            std::memcpy(&pid, view_, sizeof pid);
            const char* text = view_ + sizeof pid;
            // strnlen keeps the read inside the view even if the text has no terminator.
            const std::string piece(text, strnlen(text, kBufferSize - sizeof pid));
            // The buffer is shared by the whole session, so strings from other processes arrive
            // too and are dropped here.
            if (pid == GetCurrentProcessId()) {
                std::lock_guard<std::mutex> lock(mutex_);
                pieces_.push_back(piece);
            }
            // Signalled for dropped strings as well, or the next sender would find the buffer
            // still taken. The text has been copied by now, so it may be overwritten.
            SetEvent(bufferReady_.get());
        }
    }

    ScopedHandle bufferReady_;
    ScopedHandle dataReady_;
    ScopedHandle mapping_;
    const char* view_ = nullptr;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> pieces_;
    std::thread thread_;
};

TEST(TraceListenerTest, ReceivesThePassTracesWithoutADebugger) {
    // With a debugger attached the strings would go to it and not to the shared buffer.
    ASSERT_FALSE(IsDebuggerPresent());
    loopback::LoopbackServer server;
    e2e::ServeRelease(server, "/rel/", {{"a.dat", "fresh"}}, {{"a.dat"}});
    const TempDir game = e2e::MakeGameFolder("trace-listener", {});
    std::vector<std::string> pieces;
    {
        DebugOutputListener listener;
        ASSERT_TRUE(listener.Up());
        e2e::InProcessUpdater updater(game.str());
        EXPECT_TRUE(updater.StartUpdate(server.Url("/rel/")));
        pieces = listener.Pieces();
    }
    // The folder starts without a.dat, so hashing it reports an error before the fetch. "fresh" is
    // five bytes, hence "5 of 5". Each piece is a separate debug string, so joining or splitting
    // them would fail the comparison.
    const std::vector<std::string> expected = {"FileName: ",
                                               game / "a.dat",
                                               "\n",
                                               "File hash error: ",
                                               "File Not Found",
                                               "\n",
                                               "Iter FileName: ",
                                               "a.dat",
                                               "\n",
                                               "Fetched: ",
                                               "whole, 5 of 5 bytes received",
                                               "\n"};
    EXPECT_EQ(expected, pieces);
}

} // namespace
