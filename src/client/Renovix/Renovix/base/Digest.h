// MD5 digests as the list writes them: 16 bytes, shown as 32 hexadecimal digits. The pass
// and the list tool compare a file's digest with the listed text by the same rule, so a
// publisher's diff says exactly what a player's pass will fetch. Also the strict
// lower-case hex of the release manifest and its keys. No <windows.h>.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr size_t kMd5Size = 16;
inline constexpr size_t kMd5HexLength = 2 * kMd5Size;
inline constexpr size_t kMd5TextSize = kMd5HexLength + 1; // with its terminator

using Md5Digest = unsigned char[kMd5Size];

// The digest as 32 upper-case hexadecimal digits and a terminator.
void Md5ToHex(const unsigned char (&digest)[kMd5Size], char (&text)[kMd5TextSize]);
std::string Md5ToHex(const unsigned char (&digest)[kMd5Size]);

// True when `text` is exactly 32 hexadecimal digits, either case.
bool IsMd5Hex(const char* text);

// True when `hex` (32 hexadecimal digits, either case) spells `digest`.
bool Md5Matches(const unsigned char (&digest)[kMd5Size], const char* hex);

// The pass's comparison of a digest text with a listed one: ASCII case ignored, over at
// most 32 characters, stopping at the first difference or where both end. A listed digest
// shorter than 32 characters never matches, so such a file is fetched on every pass.
bool ListedDigestMatches(const char* digestText, const char* listed);

// Lower-case hex of `size` bytes.
std::string LowerHex(const unsigned char* bytes, size_t size);
// Exactly 2 * size lower-case hex digits into `out`; false (and `out` untouched) otherwise.
bool ParseLowerHex(std::string_view text, unsigned char* out, size_t size);
