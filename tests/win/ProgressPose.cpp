// Puts the progress window up through the library's own calls and holds it in a typical
// state for a while, so that the demo or a developer can take a screenshot.
//   progress_pose.exe [SECONDS]
#include <windows.h>

#include <commctrl.h>

#include <cstdlib>
#include <string>

#include "WindowProtocol.h"
#include "progress/ProgressWindow.h"

namespace {
constexpr int kDefaultSeconds = 10;
constexpr int kMaxSeconds = 600;
constexpr int kBarRange = 1000;
constexpr int kBarPosition = 400;
} // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : kDefaultSeconds;
    if (seconds < 0 || seconds > kMaxSeconds)
        seconds = kDefaultSeconds;
    // The splash picture lies beside the built library.
    std::string bin = RENOVIX_BIN_DIR;
    for (char& c : bin)
        if (c == '/')
            c = '\\';
    bin += "\\";

    ProgressLaunch launch = LaunchProgressWindow(GetModuleHandleA(nullptr), bin);
    const HWND window = launch.Window();
    if (window == nullptr)
        return 1;
    SetProgressStatus(window, "Downloading", "Brantel.dat", 3, 8);
    HWND bar = GetDlgItem(window, IDC_PROGRESS);
    SendMessageA(bar, PBM_SETRANGE32, 0, kBarRange);
    SendMessageA(bar, PBM_SETPOS, kBarPosition, 0);
    Sleep(static_cast<DWORD>(seconds) * 1000);
    CloseProgressWindow(launch);
    return 0;
}
