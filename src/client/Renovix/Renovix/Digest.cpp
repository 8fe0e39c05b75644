/*
 * Writes MD5 digests as uppercase hex and compares them with listed text in two ways. Md5Matches
 * accepts only well-formed hex and compares bytes; ListedDigestMatches compares characters without
 * case, whether they are hex or not.
 */
#include "Digest.h"

#include "Ascii.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    const char l = LowerAscii(c);
    if (l >= 'a' && l <= 'f')
        return l - 'a' + 10;
    return -1;
}

} // namespace

void Md5ToHex(const unsigned char (&digest)[kMd5Size], char (&text)[kMd5TextSize]) {
    for (size_t i = 0; i < kMd5Size; ++i) {
        text[2 * i] = kHexDigits[digest[i] >> 4];
        text[2 * i + 1] = kHexDigits[digest[i] & 0x0F];
    }
    text[kMd5HexLength] = '\0';
}

std::string Md5ToHex(const unsigned char (&digest)[kMd5Size]) {
    char text[kMd5TextSize];
    Md5ToHex(digest, text);
    return std::string(text, kMd5HexLength);
}

bool IsMd5Hex(const char* text) {
    if (text == nullptr)
        return false;
    size_t n = 0;
    for (; text[n] != '\0'; ++n) {
        // The length test comes first, so an overlong text is given up at its first extra
        // character.
        if (n >= kMd5HexLength || HexValue(text[n]) < 0)
            return false;
    }
    return n == kMd5HexLength;
}

bool Md5Matches(const unsigned char (&digest)[kMd5Size], const char* hex) {
    if (!IsMd5Hex(hex))
        return false;
    for (size_t i = 0; i < kMd5Size; ++i) {
        // IsMd5Hex has ruled out -1 from HexValue; "a7" gives 10 * 16 + 7 = 167.
        const int v = HexValue(hex[2 * i]) * 16 + HexValue(hex[2 * i + 1]);
        if (v != digest[i])
            return false;
    }
    return true;
}

bool ListedDigestMatches(const char* digestText, const char* listed) {
    for (size_t i = 0; i < kMd5HexLength; ++i) {
        if (LowerAscii(digestText[i]) != LowerAscii(listed[i]))
            return false;
        // The characters are equal here, so both texts end together; reading on would pass their
        // terminators.
        if (digestText[i] == '\0')
            return true;
    }
    return true;
}
