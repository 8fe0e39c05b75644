// desk-keeper READY_FILE: holds a Wine desk's desktop open for a whole test run. Started
// detached by scripts/desks.sh, it makes Wine start the desktop process (explorer) with
// the keeper's detached output. Otherwise the first test to open a window on the desk
// starts explorer, explorer inherits that test's output pipe, and ctest waits for the
// test until the last window on the desk has gone. Writes READY_FILE once the desktop
// window exists; runs until the desk's wineserver ends it.
#include <windows.h>

#include "ScopedHandle.h"

int main(int argc, char** argv) {
    if (argc != 2 || GetDesktopWindow() == nullptr)
        return 1;
    const ScopedHandle ready(CreateFileA(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!ready)
        return 1;
    Sleep(INFINITE);
    return 0;
}
