// The list tool's block indexes: pack writes one for every listed file of at least 1 MiB,
// beside the list in its index folder, and with a signing key the signed record of them;
// cost tells what a player with an old folder receives for a release, whole and by blocks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "AtomicWrite.h"
#include "Signing.h"
#include "delta/BlockIndex.h"

// The index folder and the signed record beside the list at `listPath`.
std::filesystem::path BlockIndexFolderOf(const std::filesystem::path& listPath);
std::filesystem::path BlockManifestPathOf(const std::filesystem::path& listPath);

// True for a top-level release entry that pack leaves out: the index folder and the
// signed record of a list named as the library fetches it (ASCII case ignored).
bool IsBlockIndexEntry(const std::vector<std::string>& components);

// An index written: its name (the file's digest) and, for the signed record, its bytes'
// size and SHA-256.
struct WrittenIndex {
    std::string name;
    uint64_t size = 0;
    Sha256Digest sha256{};
};

// Finishes `builder` with the file's MD5 and writes the index into `folder` (replaced only
// when whole).
ToolStatus WriteBlockIndex(const std::filesystem::path& folder, BlockIndexBuilder& builder,
                           const unsigned char (&md5)[kMd5Size], WrittenIndex& written);

// The signed record of `indexes` for the list bytes `list`.
ToolStatus BuildBlockManifest(const PackSigning& signing, const std::vector<unsigned char>& list,
                              std::vector<WrittenIndex> indexes,
                              std::vector<unsigned char>& manifest);

// What one file costs a player who has `oldPath`, whole and by blocks.
struct FileCost {
    uint64_t whole = 0;
    uint64_t blocks = 0;
    uint64_t index = 0; // of blocks: the index's bytes
    uint64_t local = 0; // bytes taken from the old copy
    size_t ranges = 0;
    std::string how; // current, no local copy, no index, blocks, ...
};
ToolStatus CostOfFile(const std::filesystem::path& oldPath, const std::filesystem::path& newPath,
                      const char* listedMd5, const std::filesystem::path& indexFolder,
                      FileCost& cost);
