#include "State.h"

#include <tomcrypt.h>

#include "UpdatePass.h"

HMODULE g_moduleHandle = nullptr;
char g_moduleDirectory[MAX_PATH] = {};
HWND g_progressWindow = nullptr;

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

void RegisterCryptoAlgorithms() {
    register_hash(&md5_desc);
    register_cipher(&saferp_desc);
    register_hash(&sha256_desc);
    register_prng(&yarrow_desc);
    register_prng(&sprng_desc);
}

void Trace(const char* label, const char* value) {
    OutputDebugStringA(label);
    OutputDebugStringA(value);
    OutputDebugStringA("\n");
}
