// What one update pass works with, handed down instead of read from globals.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "base/Tuning.h"
#include "http/NetworkLimits.h"
#include "pass/FileRecordStore.h"
#include "progress/ProgressSink.h"

enum class PassStep { ListDownload, ListRead, Walk };

struct ReleaseKeySet;
struct ReleaseChecks;
class DownloadSession;

struct PassContext {
    // Where the listed files live, ending in a backslash; empty when unknown.
    std::string moduleDirectory;
    ProgressSink& progress;
    // The library's own module, whose file is never written over (FileFetch); null names
    // the program's.
    HMODULE module = nullptr;
    NetworkLimits limits = NetworkLimits();
    // Threads that flush downloaded files side by side (none: the pass's own thread does);
    // the bench compares counts.
    size_t placers = kPlacers;
    // Connections the walk's downloads may use at once (1: its own alone); the bench
    // compares counts.
    size_t connections = kFetchConnections;
    // Called as the pass enters each step; tests cut a pass short there.
    std::function<void(PassStep)> onStep = nullptr;
    // The keys a signed build requires releases to be signed by, and the checks that hold
    // releases to them; both null in an unsigned build, which takes the list as it comes.
    // Set together by RequireSignedReleases (SignedRelease.h).
    const ReleaseKeySet* releaseKeys = nullptr;
    const ReleaseChecks* releaseChecks = nullptr;
    // Whether the pass keeps and trusts the folder's record of files it hashed before.
    FileRecordUse fileRecord = FileRecordUse::Off;
    // The connection and the placement queue the pass's downloads share; the pass sets it.
    DownloadSession* session = nullptr;
};
