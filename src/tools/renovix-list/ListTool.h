// The publisher's list tool: pack a release folder into an update list, show a list,
// and tell what an update pass would download into a game folder.
#pragma once

#include <ostream>
#include <string>
#include <vector>

enum class ListToolExit : int {
    Ok = 0,
    Usage = 1,
    Input = 2,      // a folder or file that cannot be read or written
    Refused = 3,    // a name the library refuses or could not list
    Unreadable = 4, // a list the library cannot read: no IV, no end marker
    Download = 5,   // diff: at least one file would be downloaded
};

// Runs one command line (without the program name). Registers the algorithms it needs.
// With `errIsTerminal`, pack shows its progress on `err`.
int RunListTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                bool errIsTerminal = false);

extern const char* const kListToolHelp;
