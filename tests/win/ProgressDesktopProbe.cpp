// Started on a Wine virtual desktop of its own size: starts the progress window program
// there, writes where its window landed and the desktop's size into a result file, then
// closes it. The test's own process stays on the default desktop throughout.
//   progress_desktop_probe.exe PROGRAM RESULT_FILE
// A virtual desktop leaves its size behind for the default desktop under Wine; started on
// the default desktop afterwards, the probe sets that desktop's own size again:
//   progress_desktop_probe.exe --reset-display WIDTH HEIGHT
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ProgressTestSupport.h"

using namespace progress_test;

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--reset-display") {
        // Asking for the registry's mode is not enough: the display may already count as
        // being in it while the desktop window keeps the virtual desktop's size.
        DEVMODEA mode = {};
        mode.dmSize = sizeof mode;
        mode.dmPelsWidth = static_cast<DWORD>(std::atoi(argv[2]));
        mode.dmPelsHeight = static_cast<DWORD>(std::atoi(argv[3]));
        mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
        return ChangeDisplaySettingsExA(nullptr, &mode, nullptr, CDS_UPDATEREGISTRY, nullptr) ==
                       DISP_CHANGE_SUCCESSFUL
                   ? 0
                   : 1;
    }
    if (argc != 3)
        return 2;
    const std::string program = argv[1];
    const std::string folder = program.substr(0, program.find_last_of('\\') + 1);
    ProgramRun run;
    if (!run.Start(program, folder))
        return 3;
    HWND window = WaitForProgressWindow(run.pid());
    if (window == nullptr)
        return 4;
    RECT placed{}, desktop{};
    GetWindowRect(window, &placed);
    GetWindowRect(GetDesktopWindow(), &desktop);
    char line[128];
    const int n = std::snprintf(line, sizeof line, "%ld %ld %ld %ld %ld %ld", placed.left,
                                placed.top, placed.right - placed.left, placed.bottom - placed.top,
                                desktop.right - desktop.left, desktop.bottom - desktop.top);
    if (n < 0 || static_cast<size_t>(n) >= sizeof line)
        return 5;
    SendMessageA(window, WM_CLOSE, 0, 0);
    run.WaitExit();
    return WriteAll(argv[2], TextBytes(line)) ? 0 : 6;
}
