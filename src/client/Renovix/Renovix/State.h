// What the exports keep for the host between calls: the latest failure's reason and the
// latest new copy of the library. It lives for the life of the load; nothing of it is
// saved. The host calls the exports from one thread at a time, so there is no lock.
#pragma once

#include <string>

#include "UpdatePass.h"

// The reason of the latest failure: 0 or one of the RenovixFailReason values, never reset.
unsigned int FailReason();
// The latest downloaded new copy of the library; empty when none.
const std::string& NewModulePath();

// What an update leaves for the host: a failure's reason, and the path of a new copy of
// the library once there is one. A success leaves the reason of an earlier failure.
void StoreOutcome(const PassOutcome& outcome);
