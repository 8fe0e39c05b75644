// How the list tool's commands end: the exit codes, and a step's status on the way there.
#pragma once

#include <string>
#include <utility>

enum class ListToolExit : int {
    Ok = 0,
    Usage = 1,
    Input = 2,        // a folder or file that cannot be read or written
    Refused = 3,      // a name the library refuses or could not list
    Unreadable = 4,   // a list the library cannot read: no IV, no end marker
    Download = 5,     // diff: at least one file would be downloaded
    NoManifest = 6,   // KVR.S.sig missing, unreadable, malformed or too large
    BadSignature = 7, // not signed by a given key: tampered, or another key's
    ListMismatch = 8, // the list is not the signed one, or its entries differ
    FileMismatch = 9, // verify: a file beside the list differs from its entry
    Expired = 10,     // the manifest's expiry has passed
};

// How a step of a command ended: success, or the exit code and the message for stderr.
struct [[nodiscard]] ToolStatus {
    ListToolExit code = ListToolExit::Ok;
    std::string message;
    bool ok() const { return code == ListToolExit::Ok; }
};

inline ToolStatus Failure(ListToolExit code, std::string message) {
    return ToolStatus{code, std::move(message)};
}

// Returns from the calling function when a step failed.
#define RETURN_IF_FAILED(expr)                                                                     \
    do {                                                                                           \
        ToolStatus status_ = (expr);                                                               \
        if (!status_.ok())                                                                         \
            return status_;                                                                        \
    } while (false)
