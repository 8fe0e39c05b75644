/*
 * Runs a table of paths through SplitFilePath and checks the drive, directory, name and extension
 * that come out. Each row also picks the lead-byte predicate and the capacities, so the same bytes
 * can be split under different code pages. A refused row checks only the return value. For an
 * accepted row the four parts joined together must give the input again, so no byte may be lost or
 * changed.
 */
#include <gtest/gtest.h>

#include "PathSplit.h"

namespace {

// Shift-JIS style: 0x81..0x9F and 0xE0..0xFC lead a two-byte character.
bool SjisLead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

struct SplitCase {
    const char* name;
    std::string path;
    LeadBytePredicate lead;
    PathCapacity cap;
    bool ok;
    // Accepted rows need a real string for drive, file and ext, because these are compared with
    // std::string, which cannot take a null pointer.
    const char* drive;
    // With nullptr the directory is not compared directly, only through the joined path.
    const char* dir;
    const char* file;
    const char* ext;
};

// At capacity, 253 letters and the two backslashes around them make a directory of 255 characters,
// and one letter more is refused. The row with a NUL passes its length of 8, since the string
// would otherwise stop after the a.
const SplitCase kCases[] = {
    {"DriveDirFile", "D:\\Game\\Renovix.dll", NoLeadBytes, kModulePathCapacity, true,
     "D:", "\\Game\\", "Renovix", ".dll"},
    {"ForwardSlashes", "C:/a/b/c.txt", NoLeadBytes, kModulePathCapacity, true, "C:", "/a/b/", "c",
     ".txt"},
    {"NoDrive", "\\\\server\\share\\x.dll", NoLeadBytes, kModulePathCapacity, true, "",
     "\\\\server\\share\\", "x", ".dll"},
    {"UrlAsPath", "http://h:80/dir/KVR.S", NoLeadBytes, kUrlPathCapacity, true, "",
     "http://h:80/dir/", "KVR", ".S"},
    {"DotInDirectoryOnly", "C:\\a.b\\file", NoLeadBytes, kModulePathCapacity, true, "C:", "\\a.b\\",
     "file", ""},
    {"LastDotWins", "C:\\x\\a.tar.gz", NoLeadBytes, kModulePathCapacity, true, "C:", "\\x\\",
     "a.tar", ".gz"},
    // 0x95 0x5C is one character whose trail byte is a backslash: not a separator.
    {"TrailByteIsNotSeparator", "C:\\\x95\\dir\\f.dll", SjisLead, kModulePathCapacity, true,
     "C:", "\\\x95\\dir\\", "f", ".dll"},
    {"TrailByteBackslashAtEnd", "C:\\d\\\x95\\", SjisLead, kModulePathCapacity, true, "C:", "\\d\\",
     "\x95\\", ""},
    {"SameBytesSingleByteCodePage", "C:\\d\\\x95\\", NoLeadBytes, kModulePathCapacity, true,
     "C:", "\\d\\\x95\\", "", ""},
    {"DirectoryAtCapacity", "C:\\" + std::string(253, 'd') + "\\f", NoLeadBytes,
     kModulePathCapacity, true, "C:", nullptr, "f", ""},
    {"DirectoryOverCapacity", "C:\\" + std::string(254, 'd') + "\\f", NoLeadBytes,
     kModulePathCapacity, false, nullptr, nullptr, nullptr, nullptr},
    {"NameOverCapacity", "C:\\" + std::string(256, 'n'), NoLeadBytes, kModulePathCapacity, false,
     nullptr, nullptr, nullptr, nullptr},
    {"Empty", "", NoLeadBytes, kModulePathCapacity, true, "", "", "", ""},
    {"EmbeddedNulIsData", std::string("C:\\a\0b\\c", 8), NoLeadBytes, kModulePathCapacity, true,
     "C:", nullptr, "c", ""},
};

class SplitFilePathTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitFilePathTest, Splits) {
    const SplitCase& c = GetParam();
    PathParts parts;
    ASSERT_EQ(c.ok, SplitFilePath(c.path, c.lead, c.cap, parts));
    if (!c.ok)
        return;
    EXPECT_EQ(c.drive, parts.drive);
    if (c.dir) {
        EXPECT_EQ(c.dir, parts.dir);
    }
    EXPECT_EQ(c.file, parts.name);
    EXPECT_EQ(c.ext, parts.ext);
    // This also covers the rows without an expected directory: with the other three parts fixed,
    // only the right one completes the path.
    EXPECT_EQ(c.path, parts.drive + parts.dir + parts.name + parts.ext);
}

INSTANTIATE_TEST_SUITE_P(Table, SplitFilePathTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SplitCase>& i) { return i.param.name; });

} // namespace
