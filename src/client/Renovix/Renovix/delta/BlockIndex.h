// The block index of one published file: a weak rolling sum and a strong sum for each
// fixed-size block, so that a player's copy of an older version can be searched for the
// blocks it already holds. No <windows.h>.
//
// The file is binary, little-endian, exactly kBlockIndexHeaderSize + 12 bytes a block:
//
//   0   8  magic "RVXBLKS\n"
//   8   4  format version (1)
//   12  4  block size: a power of two from kMinBlockSize to kMaxBlockSize
//   16  8  the file's size
//   24  16 the file's MD5 (its listed digest)
//   40  4  block count: exactly ceil(size / block size)
//   44  4  zero
//   48     per block: the weak sum (4 bytes), then the first kStrongSumSize bytes of the
//          block's MD5; the last block may be short, its sums cover its own bytes
//
// Every field is checked; anything else is refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Digest.h"
#include "base/Tuning.h"

inline constexpr uint32_t kMinBlockSize = 4u << 10;
inline constexpr uint32_t kMaxBlockSize = 4u << 20;
// An index larger than this is refused before it is read (about 1.4 million blocks).
inline constexpr size_t kMaxBlockIndexSize = 16u << 20;
inline constexpr size_t kBlockIndexHeaderSize = 48;
inline constexpr size_t kWeakSumSize = 4;
inline constexpr size_t kStrongSumSize = 8;
inline constexpr size_t kBlockRecordSize = kWeakSumSize + kStrongSumSize;
inline constexpr uint32_t kBlockIndexVersion = 1;

using StrongSum = std::array<unsigned char, kStrongSumSize>;

struct BlockSums {
    uint32_t weak = 0;
    StrongSum strong{};
};

struct BlockIndex {
    uint32_t blockSize = 0;
    uint64_t fileSize = 0;
    std::array<unsigned char, kMd5Size> md5{};
    std::vector<BlockSums> blocks;
    // The length of block `i` (the last one may be short).
    uint32_t BlockLength(size_t i) const;
};

// The block size for a file of `size` bytes: the smallest power of two from kMinBlockSize
// that keeps it within kTargetBlockCount blocks, at most kMaxBlockSize.
uint32_t BlockSizeFor(uint64_t size);
// ceil(size / blockSize).
uint64_t BlockCountFor(uint64_t size, uint32_t blockSize);

// The weak sum of a window of fixed length, rolled one byte at a time: a polynomial over
// a fixed table of byte values, modulo 2^32 (every bit of it depends on every byte).
class RollingSum {
  public:
    explicit RollingSum(uint32_t window);
    uint32_t Of(const unsigned char* data, size_t size) const;
    // The sum of the window one byte further on: `out` leaves it, `in` joins it.
    uint32_t Roll(uint32_t sum, unsigned char out, unsigned char in) const {
        return sum * kMultiplier + (kByteValue[in] - outFactor_[out]);
    }

    const uint32_t* OutFactors() const { return outFactor_.data(); }

    static constexpr uint32_t kMultiplier = 0x9E3779B1u; // odd: every power stays odd
    static const std::array<uint32_t, 256> kByteValue;

  private:
    std::array<uint32_t, 256> outFactor_{}; // kByteValue[b] * kMultiplier^window
};

StrongSum StrongSumOf(const unsigned char* data, size_t size);

enum class BlockIndexStatus {
    Ok,
    TooShort,           // fewer bytes than the header
    TooLarge,           // more than kMaxBlockIndexSize
    BadMagic,           // not an index
    UnsupportedVersion, // a format version this code does not know
    BadBlockSize,       // not a power of two in range
    BadBlockCount,      // not ceil(size / block size), or a file size of 0
    BadReserved,        // the reserved field is not zero
    SizeMismatch,       // the bytes are not exactly the header and the records
    OutOfMemory,
};
const char* BlockIndexStatusText(BlockIndexStatus status);

BlockIndexStatus ParseBlockIndex(const unsigned char* data, size_t size, BlockIndex& index);
// False when the index cannot be written in the format (a field out of range, too large).
bool SerializeBlockIndex(const BlockIndex& index, std::vector<unsigned char>& bytes);

// The index of a file whose bytes arrive in pieces of any size.
class BlockIndexBuilder {
  public:
    explicit BlockIndexBuilder(uint64_t fileSize);
    void Add(const unsigned char* data, size_t size);
    // False when the bytes added are not the size given at the start.
    bool Finish(const unsigned char (&md5)[kMd5Size], BlockIndex& index);

  private:
    void CloseBlock();
    RollingSum sum_;
    BlockIndex index_;
    std::vector<unsigned char> block_;
    uint64_t added_ = 0;
};

// Where indexes live on the server, beside the list: a folder of the list's name with this
// added, holding each index under its file's listed digest in lower-case hex. An index is
// never changed once published, so an edge may keep it for ever.
inline constexpr const char* kBlockIndexFolderSuffix = ".blocks";
// A signed release's record of its indexes, beside the list: a manifest in the list
// manifest's format whose entries are the indexes (named by the digest as above), with the
// release's number and list digest.
inline constexpr const char* kBlockManifestSuffix = ".blocks.sig";

// The index's name in its folder: the listed digest (32 hex digits, either case) in lower
// case; empty for anything else.
std::string BlockIndexName(const char* listedMd5);

// Whether a local copy is worth asking for the index and scanning (base/Tuning.h).
inline bool BlocksWorthTrying(uint64_t localSize, uint64_t newSize) {
    return newSize >= kMinIndexedFileSize && localSize >= kMinIndexedFileSize;
}
