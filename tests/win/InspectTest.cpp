// renovix-list inspect tells a studio what kind of library it is about to ship: the
// version, and whether it requires signed releases and by which keys. Read from the file's
// bytes (the Linux tool has no system to ask), on the real builds, damaged copies included.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ListTool.h"
#include "TestFiles.h"

namespace {

struct InspectRun {
    int code = -1;
    std::string out, err;
};

InspectRun Inspect(const std::string& path) {
    std::ostringstream out, err;
    InspectRun r;
    r.code = RunListTool({"inspect", path}, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

struct InspectCase {
    const char* name;
    const char* file; // in the bin folder
    int code;
    const char* says; // in stdout on success, else in stderr
};

const InspectCase kInspectCases[] = {
    {"UnsignedLibrary", "Renovix.dll", 0, "signed releases: not required"},
    // The test flavour requires the test key, whose id is its first 16 hex digits.
    {"SignedLibrary", "signed\\Renovix.dll", 0,
     "signed releases: required, by the key(s) bf3ef7985d0f2ebb\n"},
    {"AnotherProgram", "renovix-host.exe", 2, "is not a Renovix library"},
    {"Missing", "no-such.dll", 2, "cannot open"},
};

class InspectTest : public testing::TestWithParam<InspectCase> {};

TEST_P(InspectTest, SaysWhatTheFileIs) {
    const InspectCase& c = GetParam();
    const InspectRun r = Inspect(BinDir() + c.file);
    EXPECT_EQ(c.code, r.code) << r.err;
    EXPECT_NE(std::string::npos, (c.code == 0 ? r.out : r.err).find(c.says)) << r.out << r.err;
    if (c.code == 0) {
        EXPECT_NE(std::string::npos, r.out.find("  version: " RENOVIX_EXPECTED_VERSION "\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, InspectTest, testing::ValuesIn(kInspectCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Cut anywhere, or with its resource table garbled, a library is refused with a message,
// never misread and never a crash.
TEST(InspectDamagedTest, CutOrGarbledCopiesAreRefused) {
    std::string dll;
    ASSERT_TRUE(ReadWholeFile(BinDir() + "signed\\Renovix.dll", dll));
    const std::string dir = FreshTempDir("inspect-damaged");
    const size_t version = dll.rfind(std::string("V\0S\0_\0V\0E\0R", 11));
    ASSERT_NE(std::string::npos, version);
    struct Cut {
        const char* name;
        std::string bytes;
    };
    std::string garbled = dll;
    garbled[version - 6] = '\xff'; // the block's length: past the resource's end
    garbled[version - 5] = '\x7f';
    const Cut cuts[] = {
        {"Empty", ""},
        {"DosHeaderOnly", dll.substr(0, 64)},
        {"NoSectionTable", dll.substr(0, 400)},
        {"JustBeforeTheVersionBlock", dll.substr(0, version - 6)},
        {"InsideTheVersionBlock", dll.substr(0, version + 40)},
        {"GarbledBlockLength", garbled},
        {"NulBytes", std::string(4096, '\0')},
    };
    for (const Cut& cut : cuts) {
        const std::string path = dir + cut.name + ".dll";
        ASSERT_TRUE(WriteWholeFile(path, cut.bytes));
        const InspectRun r = Inspect(path);
        EXPECT_EQ(2, r.code) << cut.name << ": " << r.out;
        EXPECT_EQ("", r.out) << cut.name;
        EXPECT_NE(std::string::npos, r.err.find(path)) << cut.name << ": " << r.err;
    }
}

} // namespace
