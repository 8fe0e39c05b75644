// Helpers for the update list tests: algorithm registration, byte strings, scratch folders.
#pragma once

#include <tomcrypt.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ListText.h"

namespace listtest {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using Entries = std::vector<std::pair<std::string, std::string>>;

// A list's entries as (name, digest) pairs, for comparisons.
inline Entries Flatten(const std::vector<UpdateListEntry>& list) {
    Entries out;
    for (const UpdateListEntry& e : list)
        out.emplace_back(e.fileName, e.md5);
    return out;
}

// What the library's attach does for the list code (and md5 for digests).
inline void RegisterListAlgorithms() {
    register_hash(&md5_desc);
    register_cipher(&saferp_desc);
    register_hash(&sha256_desc);
}

inline Bytes ToBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

inline std::string Hex(const unsigned char* p, size_t n, const char* format = "%02X") {
    std::string s;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof(two), format, p[i]);
        s += two;
    }
    return s;
}

inline std::string Md5Hex(const std::string& content) {
    hash_state md;
    unsigned char digest[16];
    md5_init(&md);
    md5_process(&md, reinterpret_cast<const unsigned char*>(content.data()),
                static_cast<unsigned long>(content.size()));
    md5_done(&md, digest);
    return Hex(digest, sizeof(digest));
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

// A fresh folder in the temporary folder, removed with everything in it.
class ScratchDir {
  public:
    explicit ScratchDir(const std::string& tag) {
        std::random_device rd;
        std::string name = "renovix-list-";
        for (const char c : tag)
            name += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
        name += "-" + std::to_string(rd()) + std::to_string(rd());
        path_ = fs::temp_directory_path() / name;
        fs::create_directories(path_);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

} // namespace listtest
