// The pass phrase is compiled in byte for byte: each literal the build made equals the raw
// phrase the build wrote to a file beside it, which is what `renovix-list --passphrase-file`
// reads, so the library and the tool derive the same list key.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ListTestSupport.h"
#include "list/ListCrypt.h"

#ifndef RENOVIX_PASS_PHRASE_FILES
#error "RENOVIX_PASS_PHRASE_FILES names the folder of the raw phrases the build wrote"
#endif

namespace {

using listtest::Bytes;

struct PhraseRow {
    const char* name;
    std::string_view compiled;
    const char* file;
};

const PhraseRow kRows[] = {
    {"BuildSetting", RENOVIX_LIST_PASS_PHRASE, "pass-phrase-setting.txt"},
    {"QuotesBackslashesAndListSeparators", RENOVIX_TRICKY_PASS_PHRASE, "pass-phrase-tricky.txt"},
};

// The key stream of a phrase: counter mode over zeros from a fixed IV.
Bytes KeyStream(std::string_view phrase) {
    const unsigned char iv[kListIvSize] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Bytes zeros(64, 0);
    Bytes out(zeros.size());
    EXPECT_TRUE(CryptListBytes(iv, zeros.data(), zeros.size(), out.data(), phrase));
    return out;
}

class PassPhraseTest : public testing::TestWithParam<PhraseRow> {
  protected:
    void SetUp() override { RegisterListAlgorithms(); }
};

TEST_P(PassPhraseTest, CompiledBytesAreTheRawPhrase) {
    const PhraseRow& row = GetParam();
    const Bytes bytes = listtest::ReadBytes(std::string(RENOVIX_PASS_PHRASE_FILES) + row.file);
    ASSERT_FALSE(bytes.empty()) << row.file;
    const std::string raw(bytes.begin(), bytes.end());
    EXPECT_EQ(raw, row.compiled);
    EXPECT_EQ(KeyStream(raw), KeyStream(row.compiled));
}

INSTANTIATE_TEST_SUITE_P(Rows, PassPhraseTest, testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The tricky row holds what used to break the build or change the key.
TEST(PassPhraseFixture, HoldsQuoteBackslashAndEscapeLookalikes) {
    const std::string_view tricky = RENOVIX_TRICKY_PASS_PHRASE;
    for (const char* piece : {"\"", "\\t", "\\\\", ";", "$", "#", "?\?="})
        EXPECT_NE(std::string_view::npos, tricky.find(piece)) << piece;
}

} // namespace
