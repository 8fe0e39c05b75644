// The publisher's list tool: pack a release folder into an update list, show a list,
// and tell what an update pass would download into a game folder.
#pragma once

#include <ostream>
#include <string>
#include <vector>

enum ListToolExit : int {
    kExitOk = 0,
    kExitUsage = 1,
    kExitInput = 2,      // a folder or file that cannot be read or written
    kExitRefused = 3,    // a name the library refuses or could not list
    kExitUnreadable = 4, // a list the library cannot read: no IV, no end marker
    kExitDownload = 5,   // diff: at least one file would be downloaded
};

// Runs one command line (without the program name). Registers the algorithms it needs.
int RunListTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

extern const char* const kListToolHelp;
