/*
 * Turns digests into hex text and back, and compares the two forms. Writing goes through WriteHex
 * with an upper or lower case digit table; reading goes through HexValue, whose -1 lets callers
 * refuse bytes that are no digits. ParseLowerHex accepts lower case only, while the MD5
 * comparisons take either case.
 */
#include "base/Digest.h"

#include "base/Ascii.h"

namespace {

constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
constexpr char kLowerHexDigits[] = "0123456789abcdef";

// The value of a hex digit, -1 for any other byte; upper case only when `anyCase`.
int HexValue(char c, bool anyCase = true) {
    if (c >= '0' && c <= '9')
        return c - '0';
    const char l = anyCase ? LowerAscii(c) : c;
    if (l >= 'a' && l <= 'f')
        return l - 'a' + 10;
    return -1;
}

// Two digits a byte into `out`, which has room for 2 * size.
void WriteHex(const unsigned char* bytes, size_t size, const char (&digits)[17], char* out) {
    // The high half of a byte comes first: 175 becomes AF. No terminator is written, so a caller
    // that needs one adds it.
    for (size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
}

} // namespace

void Md5ToHex(const unsigned char (&digest)[kMd5Size], char (&text)[kMd5TextSize]) {
    WriteHex(digest, kMd5Size, kUpperHexDigits, text);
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
        // With the length tested here, an overlong text is refused at its first extra character.
        if (n >= kMd5HexLength || HexValue(text[n]) < 0)
            return false;
    }
    return n == kMd5HexLength;
}

bool Md5Matches(const unsigned char (&digest)[kMd5Size], const char* hex) {
    // Null and texts of the wrong length end here, so the loop can read two valid digits for every
    // byte.
    if (!IsMd5Hex(hex))
        return false;
    for (size_t i = 0; i < kMd5Size; ++i) {
        const int v = HexValue(hex[2 * i]) * 16 + HexValue(hex[2 * i + 1]);
        if (v != digest[i])
            return false;
    }
    return true;
}

bool ListedDigestMatches(const char* digestText, const char* listed) {
    for (size_t i = 0; i < kMd5HexLength; ++i) {
        // A text shorter than the other differs here at its terminator, so neither is read past
        // its end.
        if (LowerAscii(digestText[i]) != LowerAscii(listed[i]))
            return false;
        if (digestText[i] == '\0')
            return true;
    }
    return true;
}

std::string LowerHex(const unsigned char* bytes, size_t size) {
    std::string text(2 * size, '0');
    WriteHex(bytes, size, kLowerHexDigits, text.data());
    return text;
}

bool ParseLowerHex(std::string_view text, unsigned char* out, size_t size) {
    if (text.size() != 2 * size)
        return false;
    // Every digit is checked before the first write, so a refused text leaves out untouched.
    for (const char c : text) {
        if (HexValue(c, false) < 0)
            return false;
    }
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<unsigned char>(HexValue(text[2 * i], false) << 4 |
                                            HexValue(text[2 * i + 1], false));
    return true;
}
