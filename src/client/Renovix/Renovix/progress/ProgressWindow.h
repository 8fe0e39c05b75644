// The library's side of the progress window: write the embedded program into the
// temporary folder, start it, find its window, set its texts and close it.
#pragma once

// Writes the program and the splash picture into the temporary folder, starts the
// program and looks for its window; sets g_progressWindow (null when none was found).
void LaunchProgressWindow();

// Writes the embedded program into the temporary folder; `programPath` (MAX_PATH
// characters) receives its path just before the file is created. False when the program
// file was not created whole: then no part of it is left, and when a path would not fit its
// buffer or the temporary folder is unknown, nothing at all is written.
bool ExtractProgressWindow(char* programPath);

// Shows the status text, the current file's name and the counter "n / m".
void SetProgressStatus(const char* status, const char* fileName, int n, int m);

// Sends WM_CLOSE, waits 100 ms and sets the exit event.
void CloseProgressWindow();
