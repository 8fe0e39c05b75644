/*
 * Checks how MD5 digests are turned into text and compared with text, using the digest of "abc"
 * throughout. Binary digests are first written as hex; two tables then run text against that
 * digest. The first comparison is strict about its input and takes exactly 32 hex digits or
 * nothing, while the second compares two texts and looks at no more than 32 characters. Both
 * ignore the case of ASCII letters.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/Digest.h"

namespace {

// MD5 of "abc".
constexpr unsigned char kAbc[kMd5Size] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                          0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
constexpr char kAbcUpper[] = "900150983CD24FB0D6963F7D28E17F72";

TEST(DigestText, IsUpperCaseHexInByteOrder) {
    char text[kMd5TextSize];
    Md5ToHex(kAbc, text);
    EXPECT_STREQ(kAbcUpper, text);
    EXPECT_EQ(kAbcUpper, Md5ToHex(kAbc));
    // The twelve bytes not given are zero. 0x0F must come out as "0F", so a leading zero digit is
    // kept.
    const unsigned char extremes[kMd5Size] = {0x00, 0xFF, 0x0F, 0xF0};
    EXPECT_EQ("00FF0FF0000000000000000000000000", Md5ToHex(extremes));
}

struct Md5Row {
    const char* name;
    const char* hex;
    bool isHex;
    bool matches; // against the digest of "abc"
};

// LastDigitDiffers changes only the lowest four bits of the last byte, so the comparison must
// reach the very end. A null pointer is accepted as input and counts as no digest.
const Md5Row kMd5Rows[] = {
    {"LowerCase", "900150983cd24fb0d6963f7d28e17f72", true, true},
    {"UpperCase", "900150983CD24FB0D6963F7D28E17F72", true, true},
    {"OtherDigest", "d41d8cd98f00b204e9800998ecf8427e", true, false},
    {"LastDigitDiffers", "900150983cd24fb0d6963f7d28e17f73", true, false},
    {"ThirtyOneDigits", "900150983cd24fb0d6963f7d28e17f7", false, false},
    {"ThirtyThreeDigits", "900150983cd24fb0d6963f7d28e17f720", false, false},
    {"NotHex", "900150983cd24fb0d6963f7d28e17fzz", false, false},
    {"Blank", "900150983cd24fb0d6963f7d28e17f7 ", false, false},
    {"Empty", "", false, false},
    {"Null", nullptr, false, false},
};

class Md5TextTest : public testing::TestWithParam<Md5Row> {};

TEST_P(Md5TextTest, Checks) {
    EXPECT_EQ(GetParam().isHex, IsMd5Hex(GetParam().hex));
    EXPECT_EQ(GetParam().matches, Md5Matches(kAbc, GetParam().hex));
}

INSTANTIATE_TEST_SUITE_P(Rows, Md5TextTest, testing::ValuesIn(kMd5Rows),
                         [](const auto& i) { return std::string(i.param.name); });

// The pass's comparison, which the list tool's diff shares.
struct ListedRow {
    const char* name;
    const char* listed;
    bool matches; // against kAbcUpper
};

// In the last row 0xB2 is the expected '2' (0x32) with its top bit set; a comparison that dropped
// that bit would wrongly match.
const ListedRow kListedRows[] = {
    {"Same", kAbcUpper, true},
    {"LowerCase", "900150983cd24fb0d6963f7d28e17f72", true},
    {"MixedCase", "900150983Cd24fB0d6963F7d28E17f72", true},
    {"OneDigitDiffers", "900150983CD24FB0D6963F7D28E17F73", false},
    {"Shorter", "900150983CD24FB0D6963F7D28E17F7", false},
    {"Empty", "", false},
    // Only the first 32 characters take part: the list stores no more.
    {"LongerAfterThirtyTwo", "900150983CD24FB0D6963F7D28E17F72XYZ", true},
    {"NonAsciiCaseIsNotFolded", "900150983CD24FB0D6963F7D28E17F7\xB2", false},
};

class ListedDigestTest : public testing::TestWithParam<ListedRow> {};

TEST_P(ListedDigestTest, Compares) {
    EXPECT_EQ(GetParam().matches, ListedDigestMatches(kAbcUpper, GetParam().listed));
}

INSTANTIATE_TEST_SUITE_P(Rows, ListedDigestTest, testing::ValuesIn(kListedRows),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
