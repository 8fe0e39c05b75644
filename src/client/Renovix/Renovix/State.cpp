#include "State.h"

#include <tomcrypt.h>

HMODULE g_moduleHandle = nullptr;
std::string g_moduleDirectory;
DWORD g_failReason = 0;
std::string g_newModulePath;
HWND g_progressWindow = nullptr;
std::vector<UpdateListEntry> updateList;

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
