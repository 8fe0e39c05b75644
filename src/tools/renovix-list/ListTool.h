// The publisher's list tool: pack a release folder into an update list, show a list,
// and tell what an update pass would download into a game folder; with a release key,
// sign a release and check one.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "ToolStatus.h"

// Where tests step into a pack: the listing of each folder of the walk (ListFolder when
// empty), and calls once the walk is done and once both files are written, before either
// replaces the old one.
struct ListToolHooks {
    std::function<std::error_code(const std::filesystem::path&,
                                  std::vector<std::filesystem::path>&)>
        lister;
    std::function<void()> beforeHashing;
    std::function<void()> beforePlacing;
};

// Runs one command line (without the program name). Registers the algorithms it needs.
// With `errIsTerminal`, pack shows its progress on `err`.
int RunListTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                bool errIsTerminal = false, const ListToolHooks& hooks = ListToolHooks());

extern const char* const kListToolHelp;
