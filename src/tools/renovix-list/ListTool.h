// The publisher's list tool: pack a release folder into an update list, show a list,
// and tell what an update pass would download into a game folder; with a release key,
// sign a release and check one.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "ToolStatus.h"

// Runs one command line (without the program name). Registers the algorithms it needs.
// With `errIsTerminal`, pack shows its progress on `err`.
int RunListTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                bool errIsTerminal = false);

extern const char* const kListToolHelp;
