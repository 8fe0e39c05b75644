// desktop-holder: keeps Wine's desktop process up for a whole test session. Wine starts
// that process for the first program that needs a desktop, hands it that program's
// standard error, and ends it about a second after the last such program. Started by a
// test, it would hold ctest's pipe of that test open long after the test. The Wine bench
// starts this program detached before any test and ends it with the session.
#include <windows.h>

int main() {
    GetDesktopWindow();
    Sleep(INFINITE);
    return 0;
}
