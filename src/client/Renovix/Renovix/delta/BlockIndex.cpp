/*
 * Sums a file block by block and carries the resulting table to and from its binary form.
 * BlockIndexBuilder cuts the incoming bytes into blocks, takes a RollingSum and a StrongSumOf of
 * each, and hands over a BlockIndex for SerializeBlockIndex to lay out. ParseBlockIndex reads the
 * same layout back and refuses what breaks its rules. Both directions derive the block count from
 * BlockCountFor, so the two must change together. The builder needs its bytes in file order, then
 * one Finish.
 */
#include "delta/BlockIndex.h"

#include <tomcrypt.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr unsigned char kMagic[8] = {'R', 'V', 'X', 'B', 'L', 'K', 'S', '\n'};

constexpr std::array<uint32_t, 256> MakeByteValues() {
    // splitmix64: fixed forever, the publisher's and the player's sums must agree.
    std::array<uint32_t, 256> values{};
    uint64_t state = 0x5DEECE66DULL;
    for (uint32_t& v : values) {
        state += 0x9E3779B97F4A7C15ULL;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        v = static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
    }
    return values;
}

// Byte by byte, so the format depends neither on the host's byte order nor on alignment: 4096 is
// written as 00 10 00 00.
void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t Get32(const unsigned char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
uint64_t Get64(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 6144 & 6143
// leaves 4096. Zero would pass that test too, but the lower bound refuses it.
bool ValidBlockSize(uint32_t size) {
    return size >= kMinBlockSize && size <= kMaxBlockSize && (size & (size - 1)) == 0;
}

} // namespace

const std::array<uint32_t, 256> RollingSum::kByteValue = MakeByteValues();

RollingSum::RollingSum(uint32_t window) {
    // Ends as kMultiplier^window, one power more than the oldest byte carries in Of, because Roll
    // multiplies the sum before it takes that byte out. With a window of two, a*M + b becomes
    // a*M^2 + b*M + c, and subtracting a*M^2 leaves b*M + c. Wrapping modulo 2^32 is intended.
    uint32_t power = 1;
    for (uint32_t i = 0; i < window; ++i)
        power *= kMultiplier;
    for (size_t b = 0; b < 256; ++b)
        outFactor_[b] = kByteValue[b] * power;
}

uint32_t RollingSum::Of(const unsigned char* data, size_t size) const {
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum = sum * kMultiplier + kByteValue[data[i]];
    return sum;
}

StrongSum StrongSumOf(const unsigned char* data, size_t size) {
    hash_state md;
    md5_init(&md);
    // In pieces: libtomcrypt takes an unsigned long, 32 bits on Windows.
    constexpr size_t kPiece = 1u << 30;
    for (size_t at = 0; at < size; at += kPiece)
        md5_process(&md, data + at, static_cast<unsigned long>(std::min(kPiece, size - at)));
    unsigned char digest[kMd5Size];
    md5_done(&md, digest);
    StrongSum s;
    std::memcpy(s.data(), digest, s.size());
    return s;
}

uint32_t BlockIndex::BlockLength(size_t i) const {
    // Widened first, as size_t may have 32 bits: block 1024 of 4 MiB starts at 2^32. A 10,000-byte
    // file in 4,096-byte blocks gives 4096, 4096, 1808, then 0 past the end.
    const uint64_t start = static_cast<uint64_t>(i) * blockSize;
    if (start >= fileSize)
        return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(blockSize, fileSize - start));
}

uint32_t BlockSizeFor(uint64_t size) {
    uint32_t block = kMinBlockSize;
    // 1 GiB makes 262,144 blocks of 4 KiB, over the target of 131,072, so it gets 8 KiB. Past 512
    // GiB the block size stays at its maximum and the count exceeds the target.
    while (block < kMaxBlockSize && BlockCountFor(size, block) > kTargetBlockCount)
        block *= 2;
    return block;
}

uint64_t BlockCountFor(uint64_t size, uint32_t blockSize) {
    // Adding blockSize - 1 before dividing could overflow for sizes near 2^64; the remainder
    // cannot. blockSize must not be zero.
    return size / blockSize + (size % blockSize != 0 ? 1 : 0);
}

const char* BlockIndexStatusText(BlockIndexStatus status) {
    switch (status) {
    case BlockIndexStatus::Ok:
        return "ok";
    case BlockIndexStatus::TooShort:
        return "shorter than its header";
    case BlockIndexStatus::TooLarge:
        return "too large";
    case BlockIndexStatus::BadMagic:
        return "not a block index";
    case BlockIndexStatus::UnsupportedVersion:
        return "a format version this library does not know";
    case BlockIndexStatus::BadBlockSize:
        return "a block size out of range";
    case BlockIndexStatus::BadBlockCount:
        return "a block count that does not fit the file size";
    case BlockIndexStatus::BadReserved:
        return "a reserved field not zero";
    case BlockIndexStatus::SizeMismatch:
        return "not exactly its header and its blocks";
    case BlockIndexStatus::OutOfMemory:
        return "out of memory";
    }
    return "unknown";
}

// The caller's index is assigned only on Ok; every refusal leaves it as it was.
BlockIndexStatus ParseBlockIndex(const unsigned char* data, size_t size, BlockIndex& index) {
    if (size > kMaxBlockIndexSize)
        return BlockIndexStatus::TooLarge;
    if (data == nullptr || size < kBlockIndexHeaderSize)
        return BlockIndexStatus::TooShort;
    if (std::memcmp(data, kMagic, sizeof(kMagic)) != 0)
        return BlockIndexStatus::BadMagic;
    if (Get32(data + 8) != kBlockIndexVersion)
        return BlockIndexStatus::UnsupportedVersion;
    BlockIndex parsed;
    parsed.blockSize = Get32(data + 12);
    // Has to come before the count check, which divides by the block size.
    if (!ValidBlockSize(parsed.blockSize))
        return BlockIndexStatus::BadBlockSize;
    parsed.fileSize = Get64(data + 16);
    std::memcpy(parsed.md5.data(), data + 24, kMd5Size);
    const uint32_t count = Get32(data + 40);
    if (parsed.fileSize == 0 || BlockCountFor(parsed.fileSize, parsed.blockSize) != count)
        return BlockIndexStatus::BadBlockCount;
    if (Get32(data + 44) != 0)
        return BlockIndexStatus::BadReserved;
    // count < 2^32 and size <= 16 MiB: neither product overflows 64 bits.
    if (static_cast<uint64_t>(size - kBlockIndexHeaderSize) !=
        static_cast<uint64_t>(count) * kBlockRecordSize)
        return BlockIndexStatus::SizeMismatch;
    try {
        parsed.blocks.resize(count);
    } catch (const std::bad_alloc&) {
        return BlockIndexStatus::OutOfMemory;
    }
    const unsigned char* p = data + kBlockIndexHeaderSize;
    for (BlockSums& b : parsed.blocks) {
        b.weak = Get32(p);
        std::memcpy(b.strong.data(), p + kWeakSumSize, kStrongSumSize);
        p += kBlockRecordSize;
    }
    index = std::move(parsed);
    return BlockIndexStatus::Ok;
}

bool SerializeBlockIndex(const BlockIndex& index, std::vector<unsigned char>& bytes) {
    // The same rules ParseBlockIndex applies, so what is written here can be read back. Dividing
    // the size limit gives at most 1,398,097 records without a product that might overflow.
    if (!ValidBlockSize(index.blockSize) || index.fileSize == 0 ||
        BlockCountFor(index.fileSize, index.blockSize) != index.blocks.size() ||
        index.blocks.size() > (kMaxBlockIndexSize - kBlockIndexHeaderSize) / kBlockRecordSize)
        return false;
    std::vector<unsigned char> out(kBlockIndexHeaderSize + index.blocks.size() * kBlockRecordSize);
    std::memcpy(out.data(), kMagic, sizeof(kMagic));
    Put32(out.data() + 8, kBlockIndexVersion);
    Put32(out.data() + 12, index.blockSize);
    Put64(out.data() + 16, index.fileSize);
    std::memcpy(out.data() + 24, index.md5.data(), kMd5Size);
    Put32(out.data() + 40, static_cast<uint32_t>(index.blocks.size()));
    unsigned char* p = out.data() + kBlockIndexHeaderSize;
    for (const BlockSums& b : index.blocks) {
        Put32(p, b.weak);
        std::memcpy(p + kWeakSumSize, b.strong.data(), kStrongSumSize);
        p += kBlockRecordSize;
    }
    bytes = std::move(out);
    return true;
}

BlockIndexBuilder::BlockIndexBuilder(uint64_t fileSize) : sum_(BlockSizeFor(fileSize)) {
    index_.blockSize = BlockSizeFor(fileSize);
    index_.fileSize = fileSize;
    block_.reserve(index_.blockSize);
}

void BlockIndexBuilder::Add(const unsigned char* data, size_t size) {
    added_ += size;
    // block_ is never full here, so each round takes at least one byte. With 4,096-byte blocks,
    // two pieces of 3,000 close one block after 1,096 bytes of the second and keep 1,904.
    while (size > 0) {
        const size_t take = std::min(size, index_.blockSize - block_.size());
        block_.insert(block_.end(), data, data + take);
        data += take;
        size -= take;
        if (block_.size() == index_.blockSize)
            CloseBlock();
    }
}

void BlockIndexBuilder::CloseBlock() {
    BlockSums b;
    // Of goes by the length it is given, not by the window, so a short last block is summed over
    // its own bytes.
    b.weak = sum_.Of(block_.data(), block_.size());
    b.strong = StrongSumOf(block_.data(), block_.size());
    index_.blocks.push_back(b);
    block_.clear();
}

// Closes the short tail, if there is one, before the size check. The digest is the caller's and
// isn't compared with the bytes added. Success moves the index out, so a builder serves one file.
bool BlockIndexBuilder::Finish(const unsigned char (&md5)[kMd5Size], BlockIndex& index) {
    if (!block_.empty())
        CloseBlock();
    if (added_ != index_.fileSize || index_.fileSize == 0)
        return false;
    std::memcpy(index_.md5.data(), md5, kMd5Size);
    index = std::move(index_);
    return true;
}

std::string BlockIndexName(const char* listedMd5) {
    // Checked first, because the copy below takes kMd5HexLength characters without looking for a
    // terminator.
    if (!IsMd5Hex(listedMd5))
        return std::string();
    std::string name(listedMd5, kMd5HexLength);
    for (char& c : name)
        c = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    return name;
}
