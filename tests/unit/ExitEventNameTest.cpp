/*
 * Checks the event name that links a host process with its window program, from making it to
 * reading it back. A name is built from a process id and a nonce, passed as command-line
 * arguments, and taken from them again; arguments that do not qualify give the fixed name instead.
 * The process id can then be read from the name, under stricter rules than those for accepting it
 * as an argument.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ExitEventName.h"

namespace {

// Both the fallback name and the prefix of made names. It must stay above the tables, since
// objects in one source file are initialized in order and the rows are built from it.
const std::string kFixed = "KVRUI EXIT EVENT";

// The process id is written in decimal without padding, the nonce always as 16 lower-case hex
// digits. The widest name has 16 + 1 + 10 + 1 + 16 = 44 characters and must stay below the
// capacity to leave room for the terminator.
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

// Accepted arguments need the prefix with a blank, a fitting length and permitted characters, but
// not the form of pid and nonce: kLongest ends in a row of 'x' and still passes. In NulInside the
// literal is split so that "\0" does not swallow the digit 2 as part of an octal escape, and the
// length 4 is given because the string would otherwise end at the NUL.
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
    // These values test leading zeros, the top bit and the full width of the nonce.
    for (uint64_t nonce : {uint64_t{0}, uint64_t{1}, uint64_t{1} << 63, UINT64_MAX}) {
        const std::string name = ExitEventNameFor(4242, nonce);
        EXPECT_EQ(ExitEventNameFromArguments("\"" + name + "\""), name);
    }
}

// The window program ends with the host its event name names; anything else names none.
struct HostPidRow {
    const char* name;
    std::string eventName;
    bool named;
    uint32_t pid;
};

// PidOverflows is 2^32, which would wrap to 0 in 32 bits. PidOfElevenDigits has the value 1 and is
// refused for its length alone. PidZero is a correctly made name, yet process id 0 names no host.
const HostPidRow kHostPidRows[] = {
    {"Made", ExitEventNameFor(1234, 0x00ab00000000cdefull), true, 1234},
    {"WidestPid", ExitEventNameFor(UINT32_MAX, UINT64_MAX), true, UINT32_MAX},
    {"Fixed", kFixed, false, 0},
    {"PidZero", ExitEventNameFor(0, 1), false, 0},
    {"PidOverflows", kFixed + " 4294967296-0123456789abcdef", false, 0},
    {"PidOfElevenDigits", kFixed + " 00000000001-0123456789abcdef", false, 0},
    {"NoPid", kFixed + " -0123456789abcdef", false, 0},
    {"NoDash", kFixed + " 12340123456789abcdef", false, 0},
    {"SignedPid", kFixed + " +12-0123456789abcdef", false, 0},
    {"NonceShort", kFixed + " 12-0123456789abcde", false, 0},
    {"NonceLong", kFixed + " 12-0123456789abcdef0", false, 0},
    {"NonceUpperCase", kFixed + " 12-0123456789ABCDEF", false, 0},
    {"TwoDashes", kFixed + " 12-34-56789abcdef0", false, 0},
    {"OtherPrefix", "OTHER EXIT EVENT 12-0123456789abcdef", false, 0},
    {"NulInPid",
     kFixed + std::string(" 1\0"
                          "2-0123456789abcdef",
                          21),
     false, 0},
};

class HostPid : public ::testing::TestWithParam<HostPidRow> {};

TEST_P(HostPid, IsReadFromMadeNamesOnly) {
    const HostPidRow& row = GetParam();
    // Refused rows expect 0 here, so a reader that stored the 12 of NonceShort before finding the
    // nonce too short would be caught.
    uint32_t pid = 0;
    EXPECT_EQ(row.named, HostPidOfExitEventName(row.eventName, pid));
    EXPECT_EQ(row.pid, pid);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostPid, ::testing::ValuesIn(kHostPidRows),
                         [](const ::testing::TestParamInfo<HostPidRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
