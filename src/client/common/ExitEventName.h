// The name of the event that ends the window program. The library makes one per launch and
// hands it over on the program's command line, so that closing one update's window never
// ends another's; a program started without it uses the fixed name. No <windows.h>:
// tested natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "WindowProtocol.h"

// Terminator included; "KVRUI EXIT EVENT 4294967295-ffffffffffffffff" takes 45.
inline constexpr size_t kExitEventNameCapacity = 64;
inline constexpr std::string_view kExitEventFixedName = RENOVIX_UI_EXIT_EVENT;

// "KVRUI EXIT EVENT <pid>-<nonce in 16 hex digits>".
inline std::string ExitEventNameFor(uint32_t pid, uint64_t nonce) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name(kExitEventFixedName);
    name += ' ';
    name += std::to_string(pid);
    name += '-';
    for (int shift = 60; shift >= 0; shift -= 4)
        name += kHex[(nonce >> shift) & 0xF];
    return name;
}

// A name the program accepts: the fixed name and a blank, then printable ASCII without a
// backslash (which would reach another namespace) or a quote, within the capacity.
inline bool IsExitEventName(std::string_view name) {
    if (name.size() >= kExitEventNameCapacity || name.size() <= kExitEventFixedName.size() + 1)
        return false;
    if (name.substr(0, kExitEventFixedName.size()) != kExitEventFixedName ||
        name[kExitEventFixedName.size()] != ' ')
        return false;
    for (char c : name)
        if (c < 0x20 || c > 0x7E || c == '\\' || c == '"')
            return false;
    return true;
}

// The event name that the program's arguments (the command line after the program's own
// name) give: one name, quoted or not, as a view into them. No arguments, or anything
// else, give the fixed name. Allocates nothing, for the window program.
inline std::string_view ExitEventNameInArguments(std::string_view arguments) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!arguments.empty() && blank(arguments.front()))
        arguments.remove_prefix(1);
    while (!arguments.empty() && blank(arguments.back()))
        arguments.remove_suffix(1);
    if (arguments.size() >= 2 && arguments.front() == '"' && arguments.back() == '"') {
        arguments.remove_prefix(1);
        arguments.remove_suffix(1);
    }
    return IsExitEventName(arguments) ? arguments : kExitEventFixedName;
}

// The pid of the host that made `name` ("KVRUI EXIT EVENT <pid>-<16 hex digits>"): the
// window program ends with that process too. False for the fixed name or any other shape.
inline bool HostPidOfExitEventName(std::string_view name, uint32_t& pid) {
    constexpr size_t kNonceDigits = 16;
    constexpr size_t kMaxPidDigits = 10; // 4294967295
    if (!IsExitEventName(name))
        return false;
    name.remove_prefix(kExitEventFixedName.size() + 1);
    const size_t dash = name.find('-');
    if (dash == 0 || dash > kMaxPidDigits || name.size() != dash + 1 + kNonceDigits)
        return false;
    // By index, not substr: a substr that could throw would bring the C++ runtime's
    // exception code into the window program, several times its own size.
    uint64_t value = 0;
    for (size_t i = 0; i < dash; ++i) {
        const char c = name[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    for (size_t i = dash + 1; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    if (value == 0 || value > UINT32_MAX)
        return false;
    pid = static_cast<uint32_t>(value);
    return true;
}

inline std::string ExitEventNameFromArguments(std::string_view arguments) {
    return std::string(ExitEventNameInArguments(arguments));
}
