// What a pass is doing, as the status line names it. The pass and the lock name a kind; only
// the window turns it into text, so nothing compares strings to decide.
#pragma once

enum class ProgressStatus {
    Check,       // checking a listed file
    Downloading, // fetching one that differs
    Waiting,     // behind another host's update of the same folder
};

// The text the window shows for a kind.
constexpr const char* ProgressStatusText(ProgressStatus kind) {
    switch (kind) {
    case ProgressStatus::Check:
        return "Check Update";
    case ProgressStatus::Downloading:
        return "Downloading";
    case ProgressStatus::Waiting:
        return "Waiting";
    }
    return "";
}
