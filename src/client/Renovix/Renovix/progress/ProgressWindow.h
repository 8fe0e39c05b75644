// The library's side of the progress window: write the embedded program into the
// temporary folder, start it, find its window, set its texts and close it.
#pragma once

// Writes the program and the splash picture into the temporary folder, starts the
// program and looks for its window; sets g_progressWindow (null when none was found).
void LaunchProgressWindow();

// Writes the embedded program into the temporary folder; `programPath` receives its
// path (MAX_PATH characters). False when nothing could be written.
bool ExtractProgressWindow(char* programPath);

// Shows the status text, the current file's name and the counter "n / m".
void SetProgressStatus(const char* status, const char* fileName, int n, int m);

// Sends WM_CLOSE, waits 100 ms and sets the exit event.
void CloseProgressWindow();
