// The library's diagnostic trace, as debugger-output strings.
#pragma once

// A trace line: label, value and a line feed, as three debugger-output pieces.
void Trace(const char* label, const char* value);
// The same, for the lines of an update pass: sent only while something can receive them
// (a debugger, a debug-output listener, or Wine's log of debug strings).
void PassTrace(const char* label, const char* value);
