// The folder lock's name: every library version that may update one folder must spell it
// alike, or an older and a newer host would update it at once.
#include <gtest/gtest.h>

#include <string>

#include "pass/UpdateLock.h"

namespace {

struct NameRow {
    const char* name;
    const char* folder;
    const char* lockName;
};

// FNV-1a (64 bits) of the lower-case path, as 16 lower-case hex digits.
const NameRow kNameRows[] = {
    {"Empty", "", "Local\\RenovixUpdate-cbf29ce484222325"},
    {"LowerCase", "c:\\games\\moltra\\", "Local\\RenovixUpdate-f4fb107648ad49ac"},
    {"MixedCaseIsTheSame", "C:\\Games\\MOLTRA\\", "Local\\RenovixUpdate-f4fb107648ad49ac"},
};

class UpdateLockNameTest : public testing::TestWithParam<NameRow> {};

TEST_P(UpdateLockNameTest, IsTheFoldersHash) {
    EXPECT_EQ(UpdateLock::NameFor(GetParam().folder), GetParam().lockName);
}

INSTANTIATE_TEST_SUITE_P(Table, UpdateLockNameTest, testing::ValuesIn(kNameRows),
                         [](const testing::TestParamInfo<NameRow>& i) { return i.param.name; });

} // namespace
