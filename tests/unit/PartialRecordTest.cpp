// The record the partial store keeps beside a file's first bytes: read back exactly as
// written, and anything else refused, so that a torn or planted record never resumes.
#include <gtest/gtest.h>

#include <string>

#include "http/HttpText.h"
#include "http/PartialRecord.h"

namespace {

using namespace std::string_literals;

// Stands above the table because the table's initializers read it, and objects in one source file
// are constructed from top to bottom. The refused row that spells out this line with a 2 has a
// good length and validator, so only the digit can refuse it.
const std::string kHead = "renovix-partial 1\n";

struct RecordRow {
    const char* name;
    std::string text;
    bool ok;
    // Compared only when ok is true, so the refused rows leave it empty.
    PartialRecord record;
};

// The overflowing length is 9223372036854775808, one more than a signed 64-bit integer holds. The
// row with a NUL needs its s suffix: as a plain C string it would end at the NUL, lose its final
// newline and be refused for that instead.
const RecordRow kRecordRows[] = {
    {"InTheStore",
     kHead + "length 268435456\nvalidator \"6400000-5f\"\n",
     true,
     {268435456, "\"6400000-5f\"", ""}},
    {"AtItsTemporaryFile",
     kHead +
         "length 5368709120\nvalidator Mon, 21 Dec 2026 10:00:00 GMT\ntemp C:\\g\\big.pak.tmp\n",
     true,
     {5368709120, "Mon, 21 Dec 2026 10:00:00 GMT", "C:\\g\\big.pak.tmp"}},
    {"OneByte", kHead + "length 1\nvalidator v\n", true, {1, "v", ""}},
    {"Empty", "", false, {}},
    {"OtherVersion", "renovix-partial 2\nlength 1\nvalidator v\n", false, {}},
    {"LengthZero", kHead + "length 0\nvalidator v\n", false, {}},
    {"LengthLeadingZero", kHead + "length 01\nvalidator v\n", false, {}},
    {"LengthNegative", kHead + "length -1\nvalidator v\n", false, {}},
    {"LengthOverflow", kHead + "length 9223372036854775808\nvalidator v\n", false, {}},
    {"NoValidator", kHead + "length 5\n", false, {}},
    {"EmptyValidator", kHead + "length 5\nvalidator \n", false, {}},
    {"CrInValidator", kHead + "length 5\nvalidator a\rb\n", false, {}},
    {"NulInValidator", kHead + "length 5\nvalidator a\0b\n"s, false, {}},
    {"OverlongValidator",
     kHead + "length 5\nvalidator " + std::string(kMaxValidatorLength + 1, 'v') + "\n",
     false,
     {}},
    {"Truncated", kHead + "length 5\nvalidator v", false, {}},
    {"FieldsSwapped", kHead + "validator v\nlength 5\n", false, {}},
    {"UnknownLine", kHead + "length 5\nvalidator v\nextra x\n", false, {}},
    {"TrailingBytes", kHead + "length 5\nvalidator v\ntemp t\nmore\n", false, {}},
    {"EmptyTemp", kHead + "length 5\nvalidator v\ntemp \n", false, {}},
    {"TooLarge",
     kHead + "length 5\nvalidator v\ntemp " + std::string(kMaxPartialRecordSize, 't') + "\n",
     false,
     {}},
};

class PartialRecordTest : public testing::TestWithParam<RecordRow> {};

TEST_P(PartialRecordTest, ParsesAndWritesBack) {
    const RecordRow& r = GetParam();
    // Starts from values no row holds, so a refused parse that still wrote to its output shows up
    // below.
    PartialRecord got{77, "untouched", ""};
    ASSERT_EQ(r.ok, ParsePartialRecord(r.text, got));
    if (!r.ok) {
        EXPECT_EQ(77, got.length);
        EXPECT_EQ("untouched", got.validator);
        return;
    }
    EXPECT_EQ(r.record.length, got.length);
    EXPECT_EQ(r.record.validator, got.validator);
    EXPECT_EQ(r.record.temp, got.temp);
    // Writing must give back the very bytes that were read, so an empty temp has to produce no
    // temp line at all.
    EXPECT_EQ(r.text, FormatPartialRecord(got));
}

INSTANTIATE_TEST_SUITE_P(Rows, PartialRecordTest, testing::ValuesIn(kRecordRows),
                         [](const testing::TestParamInfo<RecordRow>& info) {
                             return std::string(info.param.name);
                         });

// The writer answers with an empty string where the parser would refuse the result. A newline
// inside the validator, for example, would otherwise put a second length line into the record.
TEST(PartialRecord, WhatCannotBeReadBackIsNotWritten) {
    EXPECT_EQ("", FormatPartialRecord({0, "v", ""}));
    EXPECT_EQ("", FormatPartialRecord({5, "", ""}));
    EXPECT_EQ("", FormatPartialRecord({5, "a\nlength 1", ""}));
    EXPECT_EQ("", FormatPartialRecord({5, "v", "C:\\x\r\n"}));
    // The temp name alone has the maximum size here, so the lines around it push the whole record
    // over the limit.
    EXPECT_EQ("", FormatPartialRecord({5, "v", std::string(kMaxPartialRecordSize, 't')}));
}

// A key is 32 hex digits, given back in lower case. The refused ones have 31 digits, or 32
// characters with a g at the end.
TEST(PartialKey, OnlyADigestNamesAPartial) {
    EXPECT_EQ("0123456789abcdef0123456789abcdef", PartialKey("0123456789ABCDEF0123456789abcdef"));
    EXPECT_EQ("", PartialKey("0123456789abcdef0123456789abcde"));
    EXPECT_EQ("", PartialKey("0123456789abcdef0123456789abcdeg"));
    // Six characters of path and 26 digits make exactly 32, so the length is right and only the
    // characters can refuse it.
    EXPECT_EQ("", PartialKey("..\\..\\0123456789abcdef0123456789"));
    EXPECT_EQ("", PartialKey(""));
    std::string key;
    EXPECT_TRUE(IsPartialStoreFileName("0123456789abcdef0123456789abcdef.part", &key));
    EXPECT_EQ("0123456789abcdef0123456789abcdef", key);
    // The key is optional: callers who only want the yes or no pass nullptr.
    EXPECT_TRUE(IsPartialStoreFileName("0123456789abcdef0123456789abcdef.rec", nullptr));
    // Only the names the store gives: lower case, one of its suffixes.
    EXPECT_FALSE(IsPartialStoreFileName("0123456789ABCDEF0123456789abcdef.part", nullptr));
    EXPECT_FALSE(IsPartialStoreFileName("0123456789abcdef0123456789abcdef.tmp", nullptr));
    EXPECT_FALSE(IsPartialStoreFileName("0123456789abcdef0123456789abcdef", nullptr));
    EXPECT_FALSE(IsPartialStoreFileName("game.exe", nullptr));
    EXPECT_FALSE(IsPartialStoreFileName("", nullptr));
}

} // namespace
