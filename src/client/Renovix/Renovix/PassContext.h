// What one update pass works with, handed down instead of read from globals.
#pragma once

#include <functional>
#include <string>

#include "http/NetworkLimits.h"
#include "progress/ProgressSink.h"

enum class PassStep { ListDownload, ListRead, Walk };

class DownloadSession;

struct PassContext {
    // Where the listed files live, ending in a backslash; empty when unknown.
    std::string moduleDirectory;
    ProgressSink& progress;
    NetworkLimits limits = NetworkLimits();
    // Called as the pass enters each step; tests cut a pass short there.
    std::function<void(PassStep)> onStep = nullptr;
    // The connection and the placement queue the pass's downloads share; the pass sets it.
    DownloadSession* session = nullptr;
};
