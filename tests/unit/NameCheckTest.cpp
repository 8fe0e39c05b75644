// Names that Windows reads as another file, a device or a stream: the one check that the
// list scan and the list tool's pack share, the scan that stops at such a name, the
// ".tmp" twins across entries, and lines with an empty name, which are no entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ListTestSupport.h"
#include "ReleaseNames.h"
#include "list/ListText.h"

namespace {

using listtest::Entries;
using listtest::Flatten;
using P = ListNameProblem;

struct NameRow {
    const char* name;
    std::string fileName;
    ListNameProblem problem;
};

const NameRow kNameRows[] = {
    {"Plain", "a.dll", P::None},
    {"Subfolder", "sub\\a.dll", P::None},
    {"Empty", "", P::None},
    {"DotsInside", "a..b", P::None},
    {"DotsStart", "..a", P::None},
    {"HiddenFile", ".hidden", P::None},
    {"HiddenInSubfolder", "sub/.cfg", P::None},
    {"BlankInside", "a b.dat", P::None},
    {"LeadingBlank", " a", P::None},
    {"LibraryItself", "Renovix.dll", P::None},
    // what the scan refused before
    {"Parent", "..\\a", P::LeadsOutside},
    {"Rooted", "\\x", P::LeadsOutside},
    {"Drive", "C:x", P::LeadsOutside},
    {"DriveOnly", "x:", P::LeadsOutside},
    {"ParentInside", "a/../b", P::LeadsOutside},
    {"ParentBeforeDevice", "..\\con", P::LeadsOutside},
    // streams
    {"Stream", "a.dat:evil", P::Stream},
    {"DefaultStream", "a.dat::$DATA", P::Stream},
    {"StreamOfFolder", "sub\\x:y\\z", P::Stream},
    {"ColonAtEnd", "abc:", P::Stream},
    // what Windows drops from the end of a component
    {"TrailingDot", "a.", P::DotOrBlankEnd},
    {"TrailingBlank", "a ", P::DotOrBlankEnd},
    {"LibraryWithTrailingDot", "Renovix.dll.", P::DotOrBlankEnd},
    {"LibraryWithTrailingBlank", "Renovix.dll ", P::DotOrBlankEnd},
    {"LibraryAfterCurrentFolder", ".\\Renovix.dll", P::DotOrBlankEnd},
    {"LibraryAfterCurrentFolderSlash", "./Renovix.dll", P::DotOrBlankEnd},
    {"FolderWithTrailingDot", "sub.\\a", P::DotOrBlankEnd},
    {"FolderWithTrailingBlank", "sub \\a", P::DotOrBlankEnd},
    {"CurrentFolderAtEnd", "a\\.", P::DotOrBlankEnd},
    {"CurrentFolderInside", "x\\.\\y", P::DotOrBlankEnd},
    {"ThreeDots", "a\\...\\b", P::DotOrBlankEnd},
    {"DotsAndBlanks", "a. .", P::DotOrBlankEnd},
    // devices, with any extension, in any component and letter case
    {"Con", "con", P::DeviceName},
    {"ConCapitals", "CON", P::DeviceName},
    {"ConWithExtension", "Con.txt", P::DeviceName},
    {"NulWithTwoExtensions", "nul.tar.gz", P::DeviceName},
    {"NulBlankBeforeExtension", "nul .txt", P::DeviceName},
    {"Aux", "aux", P::DeviceName},
    {"AuxInFolder", "data\\aux.txt", P::DeviceName},
    {"PrnAsFolder", "prn\\x", P::DeviceName},
    {"Com1", "COM1", P::DeviceName},
    {"Com9WithExtension", "com9.log", P::DeviceName},
    {"Lpt1", "LPT1", P::DeviceName},
    {"Lpt9WithExtension", "sub/lpt9.x", P::DeviceName},
    {"ConsoleInput", "conin$", P::DeviceName},
    {"ConsoleOutput", "CONOUT$.txt", P::DeviceName},
    {"ComSuperscriptOne", "COM\xB9", P::DeviceName},
    {"LptSuperscriptTwo", "lpt\xB2.txt", P::DeviceName},
    {"ComSuperscriptThree", "com\xB3", P::DeviceName},
    // names that only look like devices
    {"Console", "console", P::None},
    {"Com10", "com10", P::None},
    {"Com0", "com0", P::None},
    {"Lpt0", "lpt0.txt", P::None},
    {"ConLetter", "cona", P::None},
    {"AuxLonger", "auxiliary.txt", P::None},
    {"ConInside", "xcon", P::None},
    {"ConAsExtension", "a.con", P::None},
    {"NullFile", "null.txt", P::None},
    {"ComSuperscriptFour", "com\xB4", P::None},
    // the list download's temporary file
    {"ListTemp", "KVR.S.tmp", P::ListTempName},
    {"ListTempOtherCase", "kvr.s.TMP", P::ListTempName},
    {"ListTempInSubfolder", "sub\\KVR.S.tmp", P::None},
    {"ListItself", "KVR.S", P::None},
    {"ListTempLonger", "KVR.S.tmp2", P::None},
};

class NameCheckRows : public testing::TestWithParam<NameRow> {};

TEST_P(NameCheckRows, Checks) {
    const NameRow& r = GetParam();
    EXPECT_EQ(static_cast<int>(r.problem), static_cast<int>(CheckListName(r.fileName.c_str())))
        << ListNameProblemText(CheckListName(r.fileName.c_str()));
    EXPECT_EQ(r.problem == P::None, IsSafeListName(r.fileName.c_str()));
}

// Pack asks the same check: every name the scan refuses, pack refuses too.
TEST_P(NameCheckRows, PackRefusesWhatTheScanRefuses) {
    const NameRow& r = GetParam();
    if (r.problem == P::None || r.fileName.find_first_of("\\/") != std::string::npos ||
        r.fileName.empty())
        return; // pack's components never hold separators
    const std::string reason = RefusalReason({r.fileName});
    EXPECT_NE("", reason);
    const bool ascii = std::all_of(r.fileName.begin(), r.fileName.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) { // pack names non-ASCII bytes first
        EXPECT_EQ(std::string(ListNameProblemText(r.problem)), reason);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, NameCheckRows, testing::ValuesIn(kNameRows),
                         [](const auto& i) { return std::string(i.param.name); });

struct PackRow {
    const char* name;
    std::vector<std::string> components;
    std::string reasonContains; // empty: accepted
};

const PackRow kPackRows[] = {
    {"DeviceFolder", {"data", "AUX", "x"}, "as a device"},
    {"TrailingBlankFolder", {"sub ", "a"}, "ends in '.' or a blank"},
    {"ListTempInSubfolder", {"sub", "KVR.S.tmp"}, ""},
    {"LibraryWithTrailingDot", {"Renovix.dll."}, "ends in '.'"},
    {"LibraryAsFolder", {"Renovix.dll", "x"}, "new copy of itself"},
    {"Com10", {"com10"}, ""},
};

class PackNameRows : public testing::TestWithParam<PackRow> {};

TEST_P(PackNameRows, Refuses) {
    const PackRow& r = GetParam();
    const std::string reason = RefusalReason(r.components);
    if (r.reasonContains.empty())
        EXPECT_EQ("", reason);
    else
        EXPECT_NE(std::string::npos, reason.find(r.reasonContains)) << reason;
}

INSTANTIATE_TEST_SUITE_P(Table, PackNameRows, testing::ValuesIn(kPackRows),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- ".tmp" twins ------------------------------------------------------------------------

struct TwinRow {
    const char* name;
    std::vector<std::string> names;
    std::vector<std::pair<size_t, size_t>> twins;
};

const TwinRow kTwinRows[] = {
    {"TwinAfter", {"a", "a.tmp"}, {{0, 1}}},
    {"TwinBefore", {"a.tmp", "a"}, {{1, 0}}},
    {"LetterCase", {"A", "a.TMP"}, {{0, 1}}},
    {"Separators", {"s/x", "S\\X.tmp"}, {{0, 1}}},
    {"BaseListedTwice", {"a", "a", "a.tmp"}, {{0, 2}, {1, 2}}},
    {"Chain", {"x.tmp.tmp", "x.tmp", "x"}, {{1, 0}, {2, 1}}},
    {"TmpAlone", {"a.tmp"}, {}},
    {"OnlySuffix", {".tmp", "x"}, {}},
    {"SuffixWithoutDot", {"atmp", "a"}, {}},
    {"ShorterSuffix", {"a.tm", "a"}, {}},
    {"SameNameTwice", {"a", "A"}, {}},
    {"InOtherFolder", {"a", "sub\\a.tmp"}, {}},
    {"None", {}, {}},
};

class TwinRows : public testing::TestWithParam<TwinRow> {};

TEST_P(TwinRows, Finds) {
    const TwinRow& r = GetParam();
    EXPECT_EQ(r.twins, TempTwins(r.names));
}

INSTANTIATE_TEST_SUITE_P(Table, TwinRows, testing::ValuesIn(kTwinRows),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- the scan ----------------------------------------------------------------------------

struct ScanRow {
    const char* name;
    std::string text;
    ListScanStatus status;
    ListNameProblem problem;
    size_t line; // where the scan stopped
    Entries entries;
};

using S = ListScanStatus;

const ScanRow kScanRows[] = {
    // A name Windows misreads stops the scan before any file could be fetched.
    {"DeviceStopsTheScan",
     "a,1\r\ncon,2\r\nb,3\r\n\r\n",
     S::UnsafeName,
     P::DeviceName,
     2,
     {{"a", "1"}}},
    {"DeviceInFolderAtEndMarker", "data\\aux.txt,1\r\n\r\n", S::UnsafeName, P::DeviceName, 1, {}},
    {"StreamOnLfLine", "a,1\nbc:d,2\n\r\n\r\n", S::UnsafeName, P::Stream, 2, {{"a", "1"}}},
    {"CurrentFolderLibrary", ".\\Renovix.dll,1\r\n\r\n", S::UnsafeName, P::DotOrBlankEnd, 1, {}},
    {"ListTemp", "KVR.S.tmp,1\r\n\r\n", S::UnsafeName, P::ListTempName, 1, {}},
    // Twins: the later of the two is refused, as a scan that compared as it went would.
    {"TwinAfterItsBase",
     "a.dat,1\r\nb,2\r\na.dat.tmp,3\r\nc,4\r\n\r\n",
     S::UnsafeName,
     P::TempTwin,
     3,
     {{"a.dat", "1"}, {"b", "2"}}},
    {"TwinBeforeItsBase",
     "A.DAT.TMP,1\r\nb,2\r\na.dat,3\r\n\r\n",
     S::UnsafeName,
     P::TempTwin,
     3,
     {{"A.DAT.TMP", "1"}, {"b", "2"}}},
    {"TwinAcrossSeparators",
     "sub/x,1\r\nSUB\\X.tmp,2\r\n\r\n",
     S::UnsafeName,
     P::TempTwin,
     2,
     {{"sub/x", "1"}}},
    {"TwinIsTheEntryAtTheEndMarker",
     "a,1\r\na.tmp,2\r\n\r\n",
     S::UnsafeName,
     P::TempTwin,
     2,
     {{"a", "1"}}},
    {"EarliestOfTwoPairs",
     "p,1\r\nq.tmp,2\r\np.tmp,3\r\nq,4\r\n\r\n",
     S::UnsafeName,
     P::TempTwin,
     3,
     {{"p", "1"}, {"q.tmp", "2"}}},
    // The twin comes before a later fault, so it is what the scan reports.
    {"TwinBeforeAMissingEndMarker",
     "a,1\na.tmp,2\nb,3\n",
     S::UnsafeName,
     P::TempTwin,
     2,
     {{"a", "1"}}},
    {"TwinAfterARefusedName",
     "a,1\r\ncon,2\r\na.tmp,3\r\n\r\n",
     S::UnsafeName,
     P::DeviceName,
     2,
     {{"a", "1"}}},
    {"TmpWithoutItsBase",
     "a.tmp,1\r\nb,2\r\n\r\n",
     S::Complete,
     P::None,
     2,
     {{"a.tmp", "1"}, {"b", "2"}}},
    {"DoubleTmpWithoutMiddle",
     "a,1\r\na.tmp.tmp,2\r\n\r\n",
     S::Complete,
     P::None,
     2,
     {{"a", "1"}, {"a.tmp.tmp", "2"}}},
    {"SameNameTwice", "a,1\r\nA,2\r\n\r\n", S::Complete, P::None, 2, {{"a", "1"}, {"A", "2"}}},
    // Lines with an empty name are passed over; the read goes on.
    {"EmptyLinesBetweenEntries",
     "\n\na,1\n\nb,2\n\r\n\r\n",
     S::Complete,
     P::None,
     6,
     {{"a", "1"}, {"b", "2"}}},
    {"DigestWithoutName",
     "a,1\r\n,ff\r\nb,2\r\n\r\n",
     S::Complete,
     P::None,
     3,
     {{"a", "1"}, {"b", "2"}}},
    {"NulFirstInName",
     std::string("\0x,1\r\nb,2\r\n\r\n", 13),
     S::Complete,
     P::None,
     2,
     {{"b", "2"}}},
    {"OnlyEmptyLinesWithoutEndMarker", "\n\n\n", S::NoEndMarker, P::None, 4, {}},
    {"EmptyNameWithOverlongDigest",
     ",0123456789abcdef0123456789abcdef0\r\n\r\n",
     S::DigestTooLong,
     P::None,
     1,
     {}},
};

class ScanRows : public testing::TestWithParam<ScanRow> {};

TEST_P(ScanRows, Scans) {
    const ScanRow& r = GetParam();
    std::vector<UpdateListEntry> list;
    const auto* text = reinterpret_cast<const unsigned char*>(r.text.data());
    const ListScanResult got = ScanListTextDetailed(text, r.text.size(), list);
    EXPECT_EQ(static_cast<int>(r.status), static_cast<int>(got.status))
        << ListScanStatusText(got.status);
    EXPECT_EQ(static_cast<int>(r.problem), static_cast<int>(got.problem))
        << ListNameProblemText(got.problem);
    EXPECT_EQ(r.line, got.line);
    EXPECT_EQ(r.entries, Flatten(list));
    std::vector<UpdateListEntry> again;
    EXPECT_EQ(r.status == S::Complete, ScanListText(text, r.text.size(), again));
}

INSTANTIATE_TEST_SUITE_P(Table, ScanRows, testing::ValuesIn(kScanRows),
                         [](const auto& i) { return std::string(i.param.name); });

// Only the names of one text are compared: a read appends behind earlier ones.
TEST(TwinScan, EarlierReadsDoNotCount) {
    std::vector<UpdateListEntry> list;
    const std::string first = "a,1\r\n\r\n";
    const std::string second = "a.tmp,2\r\n\r\n";
    ASSERT_TRUE(
        ScanListText(reinterpret_cast<const unsigned char*>(first.data()), first.size(), list));
    EXPECT_TRUE(
        ScanListText(reinterpret_cast<const unsigned char*>(second.data()), second.size(), list));
    EXPECT_EQ((Entries{{"a", "1"}, {"a.tmp", "2"}}), Flatten(list));
}

// A mebibyte of line feeds used to make a mebibyte of entries (about 300 MB); now it makes
// none and allocates nothing for them.
TEST(EmptyNames, MebibyteOfLineFeedsAppendsNothing) {
    const std::string text = std::string(1 << 20, '\n') + "\r\n\r\n";
    std::vector<UpdateListEntry> list;
    const ListScanResult r = ScanListTextDetailed(
        reinterpret_cast<const unsigned char*>(text.data()), text.size(), list);
    EXPECT_EQ(static_cast<int>(S::Complete), static_cast<int>(r.status));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(0u, list.capacity());
}

} // namespace
