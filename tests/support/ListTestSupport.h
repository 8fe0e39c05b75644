// Helpers for the update list tests: algorithm registration and byte strings. Folders
// come from TempDir, digests from Md5Hex.
#pragma once

#include <tomcrypt.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Md5Hex.h"
#include "TempDir.h"
#include "list/ListCrypt.h"
#include "list/ListText.h"

namespace listtest {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using Entries = std::vector<std::pair<std::string, std::string>>;

// A list's entries as (name, digest) pairs, for comparisons.
inline Entries Flatten(const UpdateEntries& list) {
    Entries out;
    for (const UpdateListEntry& e : list)
        out.emplace_back(e.fileName, e.md5);
    return out;
}

inline Bytes ToBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

inline void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace listtest
