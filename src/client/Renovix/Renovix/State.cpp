/*
 * Keeps a failure's reason and a new copy's path in two variables, set independently, so one
 * failed outcome can change both.
 */
#include "State.h"

namespace {

unsigned int g_failReason = ReasonNone;
std::string g_newModulePath;

} // namespace

unsigned int FailReason() {
    return g_failReason;
}

const std::string& NewModulePath() {
    return g_newModulePath;
}

void StoreOutcome(const PassOutcome& outcome) {
    if (!outcome.newModulePath.empty())
        g_newModulePath = outcome.newModulePath;
    if (!outcome.ok)
        g_failReason = outcome.reason;
}
