// The one rule for listed names, which the list scan, the manifest and the list tool's
// pack share: names Windows reads as another file, a device or a stream, or cannot hold;
// the scan that stops at such a name; the ".tmp" twins across entries under the caller's
// letter case; names as URL paths; short-name shapes; the library's own files; which
// names may be hashed ahead; and lines with an empty name, which are no entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ListTestSupport.h"
#include "ReleaseNames.h"
#include "list/ListText.h"
#include "list/Manifest.h"

namespace {

using listtest::Entries;
using listtest::Flatten;
using P = ListNameProblem;

// One name and the verdict CheckListName must give for it. The rows feed two tests, one of the
// check itself and one of pack's refusal.
struct NameRow {
    // Becomes the end of the test's name, so it must be unique in its table and hold only letters,
    // digits or underscores.
    const char* name;
    // Handed over as a C string, so a NUL inside it would hide the rest from the check.
    std::string fileName;
    ListNameProblem problem;
};

// Several rows also settle which problem is named when more than one fits. "..\con" is
// LeadsOutside though its second part is a device, and "a?:b" is ForbiddenByte though a colon
// follows. A colon after a single first letter is a drive, as in "C:x"; after a longer name, or in
// a later part as in "sub\x:y\z", it is a stream. A device is told by what stands before the first
// dot, less blanks: "nul .txt" counts, "a.con" does not.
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
    {"Clock", "clock$", P::DeviceName},
    {"ClockWithExtensionInFolder", "sub\\CLOCK$.txt", P::DeviceName},
    {"ClockLonger", "clocks$", P::None},
    // bytes Windows does not allow in a file name
    {"ControlByte", "a\x01.dat", P::ForbiddenByte},
    {"Tab", "a\tb", P::ForbiddenByte},
    {"Escape", "\x1B", P::ForbiddenByte},
    {"Star", "a*.dat", P::ForbiddenByte},
    {"LessThan", "a<b", P::ForbiddenByte},
    {"GreaterThanInFolder", "sub>\\a", P::ForbiddenByte},
    {"Pipe", "a|b", P::ForbiddenByte},
    {"Quote", "a\"b", P::ForbiddenByte},
    {"Question", "what?.txt", P::ForbiddenByte},
    {"ForbiddenBeforeStream", "a?:b", P::ForbiddenByte},
    {"DeleteIsAllowed", "a\x7F", P::None},
    {"HighBytesAreAllowed", "caf\xE9.dat", P::None},
    {"UrlBytesAreAllowed", "100% #1 [x]{y}^`.dat", P::None},
    // parts Windows drops
    {"DoubledSeparator", "a\\\\b", P::EmptyPart},
    {"DoubledSlash", "a//b", P::EmptyPart},
    {"TrailingSeparator", "data\\", P::EmptyPart},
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
    // The enum goes through int so that a failure prints numbers; the text after it says in words
    // what the check gave.
    EXPECT_EQ(static_cast<int>(r.problem), static_cast<int>(CheckListName(r.fileName.c_str())))
        << ListNameProblemText(CheckListName(r.fileName.c_str()));
    // IsSafeListName must agree: true for None and for no other problem.
    EXPECT_EQ(r.problem == P::None, IsSafeListName(r.fileName.c_str()));
}

// Pack asks the same check: every name the scan refuses, pack refuses too.
TEST_P(NameCheckRows, PackRefusesWhatTheScanRefuses) {
    const NameRow& r = GetParam();
    // Rows that get past here hold one refused component: "a." goes on, "sub.\a" does not. Nothing
    // is asked about names the scan accepts, since pack may refuse more than the scan does.
    if (r.problem == P::None || r.fileName.find_first_of("\\/") != std::string::npos ||
        r.fileName.empty())
        return; // pack's components never hold separators
    const std::string reason = RefusalReason({r.fileName});
    EXPECT_NE("", reason);
    // True for printable ASCII alone. "a|b" must then give the scan's own text as the reason,
    // while a name with a tab must merely be refused, with some reason.
    const bool plainBytes = std::all_of(r.fileName.begin(), r.fileName.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
    });
    if (plainBytes) { // pack names control and non-ASCII bytes first, with the byte
        EXPECT_EQ(std::string(ListNameProblemText(r.problem)), reason);
    }
}

// Both tests of the class draw on this one table, so a new row is put to the scan's check and to
// pack's at once.
INSTANTIATE_TEST_SUITE_P(Table, NameCheckRows, testing::ValuesIn(kNameRows),
                         [](const auto& i) { return std::string(i.param.name); });

struct PackRow {
    const char* name;
    // The path already split, folders first and the last component at the end.
    std::vector<std::string> components;
    std::string reasonContains; // empty: accepted
};

// Pack refuses more than CheckListName does: a '%' passes the scan's check above but stops pack.
// The temporary list name matters only in the top folder, so "sub" before it makes it acceptable.
// "my~long~name.txt" has a base of twelve characters, too long for a short name.
const PackRow kPackRows[] = {
    {"DeviceFolder", {"data", "AUX", "x"}, "as a device"},
    {"TrailingBlankFolder", {"sub ", "a"}, "ends in '.' or a blank"},
    {"ListTempInSubfolder", {"sub", "KVR.S.tmp"}, ""},
    {"LibraryWithTrailingDot", {"Renovix.dll."}, "ends in '.'"},
    {"LibraryAsFolder", {"Renovix.dll", "x"}, "new copy of itself"},
    {"Com10", {"com10"}, ""},
    {"ForbiddenByte", {"a|b.dat"}, "Windows does not allow"},
    {"ShortName", {"GAMEDA~1.PAK"}, "short name"},
    {"ShortNameOfAFolder", {"PROGRA~1", "a.dat"}, "short name"},
    {"WinesShortName", {"KVR_~0YI.REL"}, "short name"},
    {"TildeInALongName", {"my~long~name.txt"}, ""},
    // Encoded by this library, but sent as they stand by older ones.
    {"Percent", {"c%41.bin"}, "send names as they stand"},
};

class PackNameRows : public testing::TestWithParam<PackRow> {};

TEST_P(PackNameRows, Refuses) {
    const PackRow& r = GetParam();
    const std::string reason = RefusalReason(r.components);
    // An accepted row needs its own branch: find("") succeeds in every string, so the search below
    // would let a refusal pass.
    if (r.reasonContains.empty())
        EXPECT_EQ("", reason);
    else
        EXPECT_NE(std::string::npos, reason.find(r.reasonContains)) << reason;
}

INSTANTIATE_TEST_SUITE_P(Table, PackNameRows, testing::ValuesIn(kPackRows),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- names in a code page with two-byte characters ---------------------------------------

// The lead bytes of a Japanese code page: the byte after one is part of its character.
bool JapaneseLeadByte(unsigned char c) {
    // 0x83, used in the rows below, lies in the first range. ASCII bytes are in neither, so '\' or
    // '|' can be a second byte but never a first.
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Changes how bytes group into characters and leaves the comparison key the ASCII one.
const ListNameSystem kJapanese{JapaneseLeadByte, AsciiListNameKey};

// The same bytes are judged twice, to show that the verdict depends on the caller's lead bytes.
struct TwoByteRow {
    const char* name;
    std::string fileName;
    ListNameProblem twoByte; // with the Japanese lead bytes
    ListNameProblem single;  // with none
};

// 0x83 0x7C and 0x83 0x5C are single characters whose second bytes are '|' and '\'.
const TwoByteRow kTwoByteRows[] = {
    {"PipeAsSecondByte", "\x83|.dat", P::None, P::ForbiddenByte},
    {"BackslashAsSecondByte", "\x83\\con", P::None, P::DeviceName},
    {"BackslashAsSecondByteThenParent", "\x83\\..\\a", P::DotOrBlankEnd, P::LeadsOutside},
    {"PipeAfterACharacter", "\x83\x40|", P::ForbiddenByte, P::ForbiddenByte},
    {"LeadByteLast", "a\x83", P::None, P::None},
    {"SeparatorAfterCharacter", "\x83\x40\\con", P::DeviceName, P::DeviceName},
};

class TwoByteRows : public testing::TestWithParam<TwoByteRow> {};

// The row 0x83 '\' ".." '\' 'a' shows the difference. With the Japanese lead bytes the first two
// bytes are one character, so the first part ends in dots and is DotOrBlankEnd. Read singly, the
// backslash separates and ".." is a part of its own, which is LeadsOutside. A lead byte takes just
// one follower, so in 0x83 0x40 '|' the bar is still forbidden.
TEST_P(TwoByteRows, SecondBytesAreNoSeparatorsNorForbidden) {
    const TwoByteRow& r = GetParam();
    EXPECT_EQ(static_cast<int>(r.twoByte),
              static_cast<int>(CheckListName(r.fileName.c_str(), kJapanese)));
    // No system is given here, so the default reads the bytes singly.
    EXPECT_EQ(static_cast<int>(r.single), static_cast<int>(CheckListName(r.fileName.c_str())));
}

INSTANTIATE_TEST_SUITE_P(Table, TwoByteRows, testing::ValuesIn(kTwoByteRows),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- the name in its URL --------------------------------------------------------------------

struct UrlRow {
    const char* name;
    std::string fileName;
    // The expected path, with '/' between parts and uppercase hexadecimal digits in the escapes.
    std::string path;
    // Rows that leave this out are read as single bytes.
    LeadBytePredicate isLeadByte = NoLeadBytes;
};

// High bytes are escaped as the code page byte itself, 0xE9 to %E9, with no turn to UTF-8. The
// bytes 0x83 0x5C become "%83%5C" when they are one character and "%83/" when the backslash stands
// alone.
const UrlRow kUrlRows[] = {
    {"Plain", "a.dll", "a.dll"},
    {"Separators", "sub\\deep/a.dll", "sub/deep/a.dll"},
    // A server decodes %41 to 'A': the name is asked for with its '%' escaped.
    {"EscapeLookalike", "c%41.bin", "c%2541.bin"},
    {"Fragment", "a#b", "a%23b"},
    {"Query", "a?b", "a%3Fb"},
    {"Blanks", "my file .dat", "my%20file%20.dat"},
    {"HighBytes", "caf\xE9.dat", "caf%E9.dat"},
    {"KeptAsTheyStand", "x-y_z~!$&'()+,;=:@.bin", "x-y_z~!$&'()+,;=:@.bin"},
    {"UnsafeInAUrl", "[a]{b}^`\"<>|", "%5Ba%5D%7Bb%7D%5E%60%22%3C%3E%7C"},
    {"ControlAndDelete", "\x01\x7F", "%01%7F"},
    {"Empty", "", ""},
    {"SecondByteBackslashIsNoSeparator", "\x83\\a", "%83%5Ca", JapaneseLeadByte},
    {"SingleByteBackslashIsOne", "\x83\\a", "%83/a"},
    {"LeadByteLast", "a/\x83", "a/%83", JapaneseLeadByte},
};

class UrlRows : public testing::TestWithParam<UrlRow> {};

TEST_P(UrlRows, AsksForExactlyTheListedName) {
    const UrlRow& r = GetParam();
    EXPECT_EQ(r.path, ListNameUrlPath(r.fileName, r.isLeadByte));
}

INSTANTIATE_TEST_SUITE_P(Table, UrlRows, testing::ValuesIn(kUrlRows),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- short names and the library's own files ------------------------------------------------

struct ShapeRow {
    const char* name;
    std::string fileName;
    // True when any one part of the path has the shape, so a folder is enough.
    bool shortName;
};

// The shape is the 8.3 one: a base of up to eight characters with something after its tilde, at
// most one dot, an extension of up to three characters and no blanks. "GAMEDA~1" is eight long and
// fits, "longname~1" is ten and does not. What follows the tilde need not be digits, as "KVR_~0YI"
// shows.
const ShapeRow kShapeRows[] = {
    {"Generated", "GAMEDA~1.PAK", true},
    {"LowerCase", "gameda~1.pak", true},
    {"Wines", "KVR_~0YI.REL", true},
    {"HashedStyle", "GA1F2B~1", true},
    {"AsAFolder", "sub\\PROGRA~1\\x.dat", true},
    {"OnlyTildeAndDigit", "~1", true},
    {"TildeLast", "abc~", false},
    {"BaseTooLong", "longname~1.txt", false},
    {"ExtensionTooLong", "GAMEDA~1.PAKS", false},
    {"TwoDots", "a~1.b.c", false},
    {"Blank", "a ~1.txt", false},
    {"NoTilde", "GAMEDATA.PAK", false},
};

class ShapeRows : public testing::TestWithParam<ShapeRow> {};

TEST_P(ShapeRows, ShortNameShape) {
    EXPECT_EQ(GetParam().shortName, HasShortNamePart(GetParam().fileName));
}

INSTANTIATE_TEST_SUITE_P(Table, ShapeRows, testing::ValuesIn(kShapeRows),
                         [](const auto& i) { return std::string(i.param.name); });

struct OwnFileRow {
    const char* name;
    std::string fileName;
    bool own;
};

// A name counts when its first part is the list's name, alone or followed by a dot and more:
// "KVR.S.anything" does, "KVR.Sx" does not, and a match below "sub" is not counted. The rows built
// from constants would fail if one of those files were renamed away from the prefix.
const OwnFileRow kOwnFileRows[] = {
    {"List", "KVR.S", true},
    {"ListOtherCase", "kvr.s", true},
    {"ListTemp", std::string(kListTempFileName), true},
    {"Manifest", std::string(kListFileName) + std::string(kManifestSuffix), true},
    {"ReleaseStore", std::string(kListFileName) + std::string(kReleaseStoreSuffix), true},
    {"ReleaseStoreTemp", "KVR.S.release.tmp", true},
    {"StagedList", "KVR.S.unverified", true},
    {"StagedManifest", "kvr.s.sig.UNVERIFIED", true},
    {"OneAddedLater", "KVR.S.anything", true},
    {"InThePartialStore", std::string(kPartialStoreName) + "\\a.dat.part", true},
    {"BelowAWorkingFolderAddedLater", "kvr.s.cache/x/y", true},
    {"ListAsAFolder", "KVR.S/x", true},
    {"InASubfolder", "sub\\KVR.S.sig", false},
    {"LongerName", "KVR.Sx", false},
    {"Shorter", "KVR.", false},
};

class OwnFileRows : public testing::TestWithParam<OwnFileRow> {};

TEST_P(OwnFileRows, ThePrefixTellsThem) {
    EXPECT_EQ(GetParam().own, IsListOrWorkingFileName(GetParam().fileName));
}

INSTANTIATE_TEST_SUITE_P(Table, OwnFileRows, testing::ValuesIn(kOwnFileRows),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- ".tmp" twins ------------------------------------------------------------------------

// A key as a Western file system folds: ASCII and the accented letters of the Western code
// page (0xE0-0xFE onto 0xC0-0xDE, but 0xF7, the division sign).
std::string WesternKey(std::string_view name) {
    // ASCII is folded first, so the loop has only the accented letters left to fold.
    std::string key = AsciiListNameKey(name);
    for (char& ch : key) {
        // Where char is signed, 0xE9 would be negative and fall outside the range below.
        const auto c = static_cast<unsigned char>(ch);
        // 0xE9 less 0x20 is 0xC9. 0xF7 would give 0xD7, the multiplication sign, and make two
        // unrelated names equal. 0xFF stays outside, as 0xDF is not its capital.
        if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
            ch = static_cast<char>(c - 0x20);
    }
    return key;
}

struct TwinRow {
    const char* name;
    std::vector<std::string> names;
    // Index pairs into names, the base first and its ".tmp" second whatever their listing order:
    // {"a.tmp", "a"} gives {1, 0}.
    std::vector<std::pair<size_t, size_t>> twins;
    ListNameKeyFunction key = AsciiListNameKey;
};

// Results are compared as vectors, so the order of the pairs counts. In Chain, "x.tmp" is the
// temporary of "x" and also the base of "x.tmp.tmp", which gives {1, 0} and {2, 1}. A base listed
// twice pairs with its temporary once for each listing. Two spellings of one name without ".tmp"
// are no twins.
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
    {"BeyondAsciiByTheCallersKey", {"caf\xE9", "CAF\xC9.tmp"}, {{0, 1}}, WesternKey},
    {"BeyondAsciiNotByAscii", {"caf\xE9", "CAF\xC9.tmp"}, {}},
    {"DivisionSignIsNoLetter", {"\xF7", "\xD7.tmp"}, {}, WesternKey},
};

class TwinRows : public testing::TestWithParam<TwinRow> {};

TEST_P(TwinRows, Finds) {
    const TwinRow& r = GetParam();
    // The views point into r.names, which outlives the call.
    EXPECT_EQ(r.twins,
              FindTempTwins(std::vector<std::string_view>(r.names.begin(), r.names.end()), r.key));
    // TempTwins takes no key, so it can be held to the same answer only where the row uses the
    // ASCII one.
    if (r.key == AsciiListNameKey) { // pack's, for its ASCII names
        EXPECT_EQ(r.twins, TempTwins(r.names));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TwinRows, testing::ValuesIn(kTwinRows),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- hashing ahead ------------------------------------------------------------------------

struct PlainRow {
    const char* name;
    const char* listed;
    bool plain;
};

// This check is narrower than CheckListName, which accepts a leading blank, the byte 0xE9, DEL and
// an empty name; here none of these is plain. A tilde is not plain either, since "PROGRA~1.DAT"
// may be a second name of a file listed under its long one.
const PlainRow kPlainRows[] = {
    {"Simple", "a.dat", true},
    {"InFolders", "data\\maps/level 1.pak", true},
    {"Punctuation", "x-y_z+(1)[2]{3}!@#$%^&;'=.bin", true},
    {"Empty", "", false},
    {"ShortNameTilde", "PROGRA~1.DAT", false},
    {"StreamColon", "a.dat::$DATA", false},
    {"Wildcard", "a?.dat", false},
    {"Quote", "a\".dat", false},
    {"TrailingDot", "a.dat.", false},
    {"TrailingBlank", "a.dat ", false},
    {"LeadingBlank", " a.dat", false},
    {"TrailingDotFolder", "data.\\a.dat", false},
    {"DotComponent", "data\\.\\a.dat", false},
    {"DotDotComponent", "data\\..\\a.dat", false},
    {"DoubledSeparator", "data\\\\a.dat", false},
    {"TrailingSeparator", "data\\", false},
    {"Device", "con", false},
    {"DeviceWithExtension", "data\\aux.txt", false},
    {"DeviceAnyCase", "NuL.bin", false},
    {"NumberedDevice", "lpt9.dat", false},
    {"TenIsNoDevice", "com10.dat", true},
    {"DevicePrefixIsNoDevice", "console.dat", true},
    {"Clock", "sub\\clock$.dat", false},
    {"NonAscii", "caf\xe9.dat", false},
    {"ControlByte", "a\x01.dat", false},
    {"Delete", "a\x7f.dat", false},
};

class PlainNameRows : public testing::TestWithParam<PlainRow> {};

TEST_P(PlainNameRows, NamesThatNoOtherSpellingReaches) {
    EXPECT_EQ(GetParam().plain, IsPlainListName(GetParam().listed)) << GetParam().listed;
}

INSTANTIATE_TEST_SUITE_P(Table, PlainNameRows, testing::ValuesIn(kPlainRows),
                         [](const auto& i) { return std::string(i.param.name); });

struct AheadRow {
    const char* name;
    std::vector<std::string> names;
    // One flag for each name, in the same order; true means the file may be hashed ahead.
    std::vector<bool> ahead;
};

// Names that meet as one file clear every flag involved, the first as well as the later: "a.dat",
// "b.dat", "a.dat" gives false, true, false. A listed base and its ".tmp" do the same to each
// other, but "a.tmp" without "a" stays true. A name that is not plain, here "b~1.dat", clears its
// own flag and those after it, while "a.dat" before it keeps its own.
const AheadRow kAheadRows[] = {
    {"DistinctNames", {"a.dat", "b.dat", "sub\\a.dat"}, {true, true, true}},
    {"SameNameTwice", {"a.dat", "b.dat", "a.dat"}, {false, true, false}},
    {"SameNameOtherCase", {"A.DAT", "a.dat"}, {false, false}},
    {"SameNameOtherSeparator", {"sub\\a.dat", "SUB/a.dat"}, {false, false}},
    {"TemporaryOfAnother", {"a.dat", "a.dat.tmp", "b.dat"}, {false, false, true}},
    {"TemporaryListedFirst", {"a.DAT.TMP", "A.dat"}, {false, false}},
    {"TemporaryOfNothingListed", {"a.tmp", ".tmp"}, {true, true}},
    {"EverythingAfterANameThatIsNotPlain", {"a.dat", "b~1.dat", "c.dat"}, {true, false, false}},
};

class HashableAheadRows : public testing::TestWithParam<AheadRow> {};

TEST_P(HashableAheadRows, OnlyFilesNoFetchOfThePassCanChange) {
    EXPECT_EQ(GetParam().ahead, HashableAhead(std::vector<std::string_view>(
                                    GetParam().names.begin(), GetParam().names.end())));
}

INSTANTIATE_TEST_SUITE_P(Table, HashableAheadRows, testing::ValuesIn(kAheadRows),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- the scan ----------------------------------------------------------------------------

struct ScanRow {
    const char* name;
    // A std::string with its own length, so that a row can hold a NUL and the scan still gets the
    // bytes behind it.
    std::string text;
    ListScanStatus status;
    // None unless the status is UnsafeName.
    ListNameProblem problem;
    size_t line; // where the scan stopped
    // What must be in the list once the scan has stopped: the entries before a refused line,
    // without that line's own.
    Entries entries;
    ListNameSystem system = kAsciiNameSystem;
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
    // The twins and the names as the caller's system reads them.
    {"TwinBeyondAsciiByTheCallersKey",
     "\xE9.dat,1\r\n\xC9.DAT.tmp,2\r\n\r\n",
     S::UnsafeName,
     P::TempTwin,
     2,
     {{"\xE9.dat", "1"}},
     {NoLeadBytes, WesternKey}},
    {"ForbiddenByteStopsTheScan",
     "a,1\r\nb|c,2\r\n\r\n",
     S::UnsafeName,
     P::ForbiddenByte,
     2,
     {{"a", "1"}}},
    {"PipeAsSecondByteIsRead",
     "\x83|,1\r\n\r\n",
     S::Complete,
     P::None,
     1,
     {{"\x83|", "1"}},
     kJapanese},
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
    UpdateEntries list;
    const auto* text = reinterpret_cast<const unsigned char*>(r.text.data());
    const ListScanResult got = ScanListTextDetailed(text, r.text.size(), list, r.system);
    EXPECT_EQ(static_cast<int>(r.status), static_cast<int>(got.status))
        << ListScanStatusText(got.status);
    EXPECT_EQ(static_cast<int>(r.problem), static_cast<int>(got.problem))
        << ListNameProblemText(got.problem);
    EXPECT_EQ(r.line, got.line);
    // Checked for failed scans too: entries taken before the stop stay in the list, so a caller
    // must go by the status.
    EXPECT_EQ(r.entries, Flatten(list));
    // A fresh list, since the scan would append to the one already filled. The short form must
    // return true for Complete and for no other status.
    UpdateEntries again;
    EXPECT_EQ(r.status == S::Complete, ScanListText(text, r.text.size(), again, r.system));
}

INSTANTIATE_TEST_SUITE_P(Table, ScanRows, testing::ValuesIn(kScanRows),
                         [](const auto& i) { return std::string(i.param.name); });

// Only the names of one text are compared: a read appends behind earlier ones.
TEST(TwinScan, EarlierReadsDoNotCount) {
    UpdateEntries list;
    const std::string first = "a,1\r\n\r\n";
    // The base came with the first text, so this name would be a TempTwin if the list's older
    // entries were compared too.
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
    // The marker at the end lets the scan finish as Complete, so the empty list cannot be the
    // result of a scan that failed.
    const std::string text = std::string(1 << 20, '\n') + "\r\n\r\n";
    UpdateEntries list;
    const ListScanResult r = ScanListTextDetailed(
        reinterpret_cast<const unsigned char*>(text.data()), text.size(), list);
    EXPECT_EQ(static_cast<int>(S::Complete), static_cast<int>(r.status));
    EXPECT_TRUE(list.empty());
    // empty() would also hold after entries were added and removed again; a capacity of zero shows
    // that the list holds no storage at all.
    EXPECT_EQ(0u, list.capacity());
}

} // namespace
