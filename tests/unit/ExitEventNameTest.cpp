#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ExitEventName.h"

namespace {

const std::string kFixed = "KVRUI EXIT EVENT";

TEST(ExitEventNameFor, NamesThePidAndSixteenHexDigits) {
    EXPECT_EQ(ExitEventNameFor(1234, 0x00ab00000000cdefull),
              "KVRUI EXIT EVENT 1234-00ab00000000cdef");
    EXPECT_EQ(ExitEventNameFor(0, 0), "KVRUI EXIT EVENT 0-0000000000000000");
    const std::string widest = ExitEventNameFor(UINT32_MAX, UINT64_MAX);
    EXPECT_EQ(widest, "KVRUI EXIT EVENT 4294967295-ffffffffffffffff");
    EXPECT_LT(widest.size(), kExitEventNameCapacity);
    EXPECT_TRUE(IsExitEventName(widest));
}

struct ArgumentsRow {
    const char* name;
    std::string arguments;
    std::string eventName;
};

const std::string kGiven = "KVRUI EXIT EVENT 77-0123456789abcdef";
// The longest name that fits: capacity less the terminator.
const std::string kLongest =
    kFixed + " " + std::string(kExitEventNameCapacity - 2 - kFixed.size(), 'x');

const ArgumentsRow kArgumentsRows[] = {
    {"NoArguments", "", kFixed},
    {"OnlyBlanks", " \t  ", kFixed},
    {"Quoted", "\"" + kGiven + "\"", kGiven},
    {"Unquoted", kGiven, kGiven},
    {"BlanksAround", "  \"" + kGiven + "\"\t ", kGiven},
    {"LongestThatFits", kLongest, kLongest},
    {"OneOverTheCapacity", kLongest + "x", kFixed},
    {"FixedNameAlone", kFixed, kFixed},
    {"FixedNameAndABlank", "\"" + kFixed + " \"", kFixed},
    {"OtherPrefix", "\"OTHER EVENT 1-2\"", kFixed},
    {"PrefixInOtherCase", "kvrui exit event 1-2", kFixed},
    {"PrefixWithoutBlank", kFixed + "1-2", kFixed},
    {"OtherNamespace", "\"Global\\" + kGiven + "\"", kFixed},
    {"BackslashInside", kFixed + " 1\\2", kFixed},
    {"QuoteInside", kFixed + " 1\"2", kFixed},
    {"UnbalancedQuote", "\"" + kGiven, kFixed},
    {"NulInside",
     kFixed + std::string(" 1\0"
                          "2",
                          4),
     kFixed},
    {"TabInside", kFixed + " 1\t2", kFixed},
    {"NonAsciiByte", kFixed + " 1\xE9", kFixed},
    {"TwoArguments", "\"" + kGiven + "\" \"" + kGiven + "\"", kFixed},
};

class ExitEventArguments : public ::testing::TestWithParam<ArgumentsRow> {};

TEST_P(ExitEventArguments, GiveTheNameOrTheFixedOne) {
    EXPECT_EQ(ExitEventNameFromArguments(GetParam().arguments), GetParam().eventName);
}

INSTANTIATE_TEST_SUITE_P(Rows, ExitEventArguments, ::testing::ValuesIn(kArgumentsRows),
                         [](const ::testing::TestParamInfo<ArgumentsRow>& info) {
                             return std::string(info.param.name);
                         });

TEST(ExitEventArguments, MadeNamesComeBackWhole) {
    for (uint64_t nonce : {uint64_t{0}, uint64_t{1}, uint64_t{1} << 63, UINT64_MAX}) {
        const std::string name = ExitEventNameFor(4242, nonce);
        EXPECT_EQ(ExitEventNameFromArguments("\"" + name + "\""), name);
    }
}

} // namespace
