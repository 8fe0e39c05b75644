// renovix-list inspect: what a built library is (its version, and whether it requires signed
// releases and by which keys), read from its version resource.
#pragma once

#include <ostream>
#include <string>

#include "ToolStatus.h"

ToolStatus InspectLibrary(const std::string& path, std::ostream& out);
