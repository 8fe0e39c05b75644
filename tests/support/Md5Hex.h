// The MD5 of a byte string as the list writes it: the library's own hex conversion over
// libtomcrypt's digest, so that tests and library can never spell a digest differently.
#pragma once

#include <tomcrypt.h>

#include <string>

#include "base/Digest.h"

inline std::string Md5Hex(const std::string& bytes) {
    hash_state state;
    unsigned char digest[kMd5Size];
    md5_init(&state);
    md5_process(&state, reinterpret_cast<const unsigned char*>(bytes.data()),
                static_cast<unsigned long>(bytes.size()));
    md5_done(&state, digest);
    return Md5ToHex(digest);
}
