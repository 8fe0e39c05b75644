// Runs one ExtractProgressWindow in a process of its own, so that a test can start it under
// limits of the host system (a file size limit turns the program's write into a short one).
//   progress_extract_probe.exe TEMP_FOLDER MODULE_DIRECTORY RESULT_FILE
// Writes "created" or "failed" into RESULT_FILE: a process started from a host shell gives
// its Windows parent nothing to wait on. The exit code says the same (0, 1; 2: bad use).
#include <windows.h>

#include <cstring>

#include "ScopedHandle.h"
#include "progress/ProgressWindow.h"

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    SetEnvironmentVariableA("TMP", argv[1]);
    ProgressLaunch launch;
    const bool created = ExtractProgressWindow(launch, GetModuleHandleA(nullptr), argv[2]);
    const char* text = created ? "created" : "failed";
    const ScopedHandle result(
        CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    if (result)
        WriteFile(result.get(), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    return created ? 0 : 1;
}
