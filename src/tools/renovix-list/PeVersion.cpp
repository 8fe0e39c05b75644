/*
 * Finds the version resource in a PE file held in memory and copies its strings into a map,
 * without any Windows call. ReadPeVersionStrings goes from the DOS header to the PE headers, then
 * through the section table and the levels of the resource tree to the version data, which
 * VersionParser walks as nested blocks. Reader does the raw reads without checking them, so a
 * range has to be tested with Has, or lie inside a tested one, before it is read. The outcome
 * tells a file that is not PE from one without a version and from a damaged one.
 */
#include "PeVersion.h"

#include <cstring>

namespace {

constexpr uint32_t kDosLfanewAt = 0x3C;
constexpr uint16_t kOptionalMagicPe32 = 0x10B;
constexpr uint16_t kOptionalMagicPe32Plus = 0x20B;
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kResourceTypeVersion = 16;
constexpr uint32_t kSubdirectoryBit = 0x80000000u;
constexpr int kMaxBlockDepth = 4; // VS_VERSIONINFO > StringFileInfo > table > string

class Reader {
  public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    // The second test subtracts instead of adding `at` and `n`, so a huge value cannot wrap round
    // and pass; the first keeps that subtraction from going below zero.
    bool Has(uint64_t at, uint64_t n) const {
        return at <= bytes_.size() && n <= bytes_.size() - at;
    }
    // Values are put together byte by byte, low byte first, so the result depends neither on the
    // host's byte order nor on alignment: bytes 0B 01 give 0x10B.
    uint16_t U16(uint64_t at) const { return static_cast<uint16_t>(Byte(at) | Byte(at + 1) << 8); }
    uint32_t U32(uint64_t at) const {
        return static_cast<uint32_t>(U16(at)) | static_cast<uint32_t>(U16(at + 2)) << 16;
    }
    std::string_view Sub(uint64_t at, uint64_t n) const { return bytes_.substr(at, n); }

  private:
    uint32_t Byte(uint64_t at) const { return static_cast<unsigned char>(bytes_[at]); }
    std::string_view bytes_;
};

// Rounds up to a multiple of 4 and leaves multiples alone: 5 becomes 8, 8 stays 8.
uint64_t Align4(uint64_t at) {
    return (at + 3) & ~uint64_t{3};
}

// A NUL-terminated UTF-16 string at `at`, ending before `end`; `next` just past its NUL.
bool ReadKey(const Reader& r, uint64_t at, uint64_t end, std::string& key, uint64_t& next) {
    key.clear();
    for (uint64_t p = at; p + 2 <= end; p += 2) {
        const uint16_t c = r.U16(p);
        if (c == 0) {
            next = p + 2;
            return true;
        }
        key += (c < 0x80) ? static_cast<char>(c) : '?';
    }
    // No NUL before `end`: the block is malformed, and `next` is left unset.
    return false;
}

// Text of at most `count` UTF-16 units at `at`, ending at a NUL or at `end`.
std::string TextAt(const Reader& r, uint64_t at, uint64_t count, uint64_t end) {
    std::string text;
    for (uint64_t p = at; count > 0 && p + 2 <= end; p += 2, --count) {
        const uint16_t c = r.U16(p);
        if (c == 0)
            break;
        text += (c < 0x80) ? static_cast<char>(c) : '?';
    }
    return text;
}

// The blocks: VS_VERSION_INFO > StringFileInfo > a table per language > one per string.
class VersionParser {
  public:
    VersionParser(const Reader& r, std::map<std::string, std::string>& values)
        : r_(r), values_(values) {}

    // The block at `at`, within `limit`; `inStrings`: below StringFileInfo.
    bool Walk(uint64_t at, uint64_t limit, int depth, bool inStrings) {
        // The six bytes are the three 16-bit fields read next. The caller has already checked that
        // `limit` lies within the file, so staying below it is enough for every read here.
        if (depth > kMaxBlockDepth || at + 6 > limit)
            return false;
        const uint16_t length = r_.U16(at);
        const uint16_t valueLength = r_.U16(at + 2);
        const uint16_t type = r_.U16(at + 4);
        const uint64_t end = at + length;
        std::string key;
        uint64_t value = 0;
        // A length below 6 would not even cover the block's own header; refusing it also ensures
        // that the child loop moves forward.
        if (length < 6 || end > limit || !ReadKey(r_, at + 6, end, key, value))
            return false;
        value = Align4(value);
        if (depth == 3 && inStrings) {
            // At this depth `valueLength` counts UTF-16 units, as TextAt expects. emplace keeps
            // the first value when a name comes twice.
            values_.emplace(key, TextAt(r_, value, valueLength, end));
            return true;
        }
        if (depth == 2 && inStrings) {
            if (tableSeen_) // the other tables differ by language alone
                return true;
            tableSeen_ = true;
        }
        // Only the name at depth 1 decides: what lies below StringFileInfo is collected, while
        // other blocks, such as VarFileInfo, are walked for their structure alone.
        const bool childrenInStrings = depth == 1 ? key == "StringFileInfo" : inStrings;
        // Text values (type 1) give their length in UTF-16 units, binary ones in bytes: a length
        // of 5 means 10 bytes for text and 5 for binary.
        const uint64_t valueBytes = type == 1 ? uint64_t{valueLength} * 2 : valueLength;
        for (uint64_t child = Align4(value + valueBytes); child + 6 <= end;) {
            const uint16_t childLength = r_.U16(child);
            // A zero length is taken as padding after the last child, not as damage.
            if (childLength == 0)
                break;
            if (!Walk(child, end, depth + 1, childrenInStrings))
                return false;
            child = Align4(child + childLength);
        }
        return true;
    }

  private:
    const Reader& r_;
    std::map<std::string, std::string>& values_;
    bool tableSeen_ = false;
};

} // namespace

PeVersionResult ReadPeVersionStrings(std::string_view file,
                                     std::map<std::string, std::string>& values) {
    values.clear();
    const Reader r(file);
    // The DOS header must reach through the four bytes at 0x3C, so a file under 64 bytes is not
    // PE.
    if (!r.Has(0, kDosLfanewAt + 4) || file.substr(0, 2) != "MZ")
        return PeVersionResult::NotPe;
    const uint64_t pe = r.U32(kDosLfanewAt);
    // 24 bytes are the 4-byte signature and the 20-byte file header, which holds the two counts
    // read below.
    if (!r.Has(pe, 24) || file.substr(pe, 4) != std::string_view("PE\0\0", 4))
        return PeVersionResult::NotPe;
    const uint16_t sectionCount = r.U16(pe + 6);
    const uint16_t optionalSize = r.U16(pe + 20);
    const uint64_t optional = pe + 24;
    if (!r.Has(optional, optionalSize) || optionalSize < 2)
        return PeVersionResult::Damaged;
    const uint16_t magic = r.U16(optional);
    uint64_t countAt = 0;
    // The number of data directories sits at a different place in each format, as PE32+ has wider
    // address fields; the directories follow it directly.
    if (magic == kOptionalMagicPe32)
        countAt = 92;
    else if (magic == kOptionalMagicPe32Plus)
        countAt = 108;
    else
        return PeVersionResult::Damaged;
    if (countAt + 4 > optionalSize)
        return PeVersionResult::Damaged;
    const uint32_t directoryCount = r.U32(optional + countAt);
    // The header must hold the directory entries up to and including the resource one: 92 + 4 + 3
    // * 8 = 120 bytes for PE32, 136 for PE32+.
    if (directoryCount <= kResourceDirectoryIndex ||
        countAt + 4 + (kResourceDirectoryIndex + 1) * 8 > optionalSize)
        return PeVersionResult::NoVersion;
    const uint32_t resourceRva = r.U32(optional + countAt + 4 + kResourceDirectoryIndex * 8);
    if (resourceRva == 0)
        return PeVersionResult::NoVersion;

    const uint64_t sections = optional + optionalSize;
    if (!r.Has(sections, uint64_t{sectionCount} * kSectionHeaderSize))
        return PeVersionResult::Damaged;
    // Turns an address in the loaded image into a file offset, provided all `n` bytes lie in the
    // stored data of one section. With a section at 0x3000 stored at 0x1200, address 0x3010 gives
    // 0x1210. The sum is done in 64 bits so that a large `n` cannot wrap.
    auto fileOffset = [&](uint32_t rva, uint64_t n, uint64_t& offset) {
        for (uint16_t i = 0; i < sectionCount; ++i) {
            const uint64_t s = sections + uint64_t{i} * kSectionHeaderSize;
            const uint32_t virtualAddress = r.U32(s + 12);
            const uint32_t rawSize = r.U32(s + 16);
            const uint32_t rawOffset = r.U32(s + 20);
            if (rva >= virtualAddress && uint64_t{rva - virtualAddress} + n <= rawSize) {
                offset = uint64_t{rawOffset} + (rva - virtualAddress);
                return r.Has(offset, n);
            }
        }
        return false;
    };
    uint64_t root = 0;
    if (!fileOffset(resourceRva, 16, root))
        return PeVersionResult::Damaged;
    // Offsets inside the resource tree are from its root; the first entry of each level.
    auto findEntry = [&](uint64_t dir, bool byId, uint32_t id, uint32_t& target) {
        // A directory is a 16-byte header with the counts of named and numbered entries, then 8
        // bytes per entry. A set high bit in an entry's first field marks a name, which must not
        // be compared with an id.
        if (!r.Has(dir, 16))
            return false;
        const uint32_t named = r.U16(dir + 12);
        const uint32_t ids = r.U16(dir + 14);
        if (!r.Has(dir + 16, uint64_t{named + ids} * 8))
            return false;
        for (uint32_t i = 0; i < named + ids; ++i) {
            const uint64_t e = dir + 16 + uint64_t{i} * 8;
            const uint32_t name = r.U32(e);
            if (!byId || (!(name & kSubdirectoryBit) && name == id)) {
                target = r.U32(e + 4);
                return true;
            }
        }
        return false;
    };
    uint32_t level = 0;
    if (!findEntry(root, true, kResourceTypeVersion, level))
        return PeVersionResult::NoVersion;
    // Below the type come a level for the resource's name and one for its language; the first
    // entry is taken at both. Each step must lead to a directory, and the last one to a leaf,
    // which the test after the loop checks.
    for (int depth = 0; depth < 2; ++depth) {
        if (!(level & kSubdirectoryBit))
            return PeVersionResult::Damaged;
        const uint64_t dir = root + (level & ~kSubdirectoryBit);
        if (!findEntry(dir, false, 0, level))
            return PeVersionResult::Damaged;
    }
    if (level & kSubdirectoryBit)
        return PeVersionResult::Damaged;
    const uint64_t dataEntry = root + level;
    if (!r.Has(dataEntry, 16))
        return PeVersionResult::Damaged;
    const uint32_t dataRva = r.U32(dataEntry);
    const uint32_t dataSize = r.U32(dataEntry + 4);
    uint64_t data = 0;
    if (!fileOffset(dataRva, dataSize, data))
        return PeVersionResult::Damaged;
    VersionParser parser(r, values);
    // Strings found before the damage stay in `values`, so the result has to be looked at before
    // the map is used.
    if (!parser.Walk(data, data + dataSize, 0, false))
        return PeVersionResult::Damaged;
    return PeVersionResult::Ok;
}
