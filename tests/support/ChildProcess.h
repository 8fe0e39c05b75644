// Runs a Windows program from a test and collects what it leaves behind: exit code,
// standard output and, when debugged, every OutputDebugStringA piece in order.
#pragma once

#include <string>
#include <vector>

struct ChildResult {
    bool started = false;
    bool timedOut = false;
    unsigned long exitCode = 0;
    std::string output;                   // standard output and standard error
    std::vector<std::string> debugPieces; // one entry per OutputDebugStringA call
};

struct ChildOptions {
    std::string workingDirectory; // empty: the test's own
    bool captureDebugOutput = false;
    unsigned long timeoutMs = 120000;
};

ChildResult RunChild(const std::string& commandLine, const ChildOptions& options = {});

// Quotes one argument for a Windows command line.
std::string QuoteArg(const std::string& arg);
