/*
 * Feeds update list texts to the scanner and single names to its name check, and compares the
 * outcome with fixed expectations. A table row's text goes through ScanListTextDetailed into an
 * UpdateEntries, Flatten turns that list into name and digest pairs, and the pairs are compared
 * with the row's, also after a scan that stopped early. ExpectZeroFilled then checks how each
 * entry lies in memory. A scan appends to the list it is given, so tests that need a clean result
 * start with a fresh one. The EntryPool tests build texts long enough to cross the pieces of the
 * entries' storage.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ListTestSupport.h"
#include "list/ListText.h"

namespace {

using listtest::Entries;
using listtest::Flatten;

// The count comes first and the parentheses matter: with braces the two arguments would be taken
// as a list of characters.
std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

// Each field ends within its maximum, and the digest right after the name's zero: no
// byte of the text beyond a field is kept.
void ExpectZeroFilled(const UpdateListEntry& e) {
    // strnlen returns the full size when it finds no zero byte, so an unterminated name fails the
    // next check and is not read past its maximum.
    const size_t name = strnlen(e.fileName, kListFileNameSize);
    ASSERT_LT(name, kListFileNameSize);
    // Compares addresses, not text: for the name "a" the digest must start at fileName + 2. A
    // failed ASSERT here leaves only this function; the calling test goes on with its next entry.
    ASSERT_EQ(e.fileName + name + 1, e.md5);
    ASSERT_LT(strnlen(e.md5, kListDigestSize), kListDigestSize);
}

// One scan and its expected outcome. The text is a std::string because some rows hold zero bytes;
// entries lists what must be in the list afterwards, including the entries read before a refused
// line.
struct ScanCase {
    const char* name;
    std::string text;
    ListScanStatus status;
    Entries entries;
};

// Exactly 32 characters, the longest digest accepted. It must stay above kScanCases, whose rows
// use it while they are initialised.
const std::string kDigest = "0123456789ABCDEF0123456789ABCDEF";

// Each comma after the first starts the digest field again from its beginning, without clearing
// it: "n,ABCD,xy" writes ABCD, then xy over its first two characters, which leaves xyCD. The limit
// of 32 therefore holds for each segment and not for their sum. Rows with a zero byte inside a
// literal give the length themselves, 10 for "a\0b,cd" with its line ends, since the string would
// otherwise end at that byte.
const ScanCase kScanCases[] = {
    {"CrLfLines", "a,b\r\nc,d\r\n\r\n", ListScanStatus::Complete, {{"a", "b"}, {"c", "d"}}},
    {"BeginsWithEndMarker", "\r\n\r\nx,y\r\n\r\n", ListScanStatus::Complete, {}},
    {"OnlyEndMarker", "\r\n\r\n", ListScanStatus::Complete, {}},
    // The end marker's empty line after LF line ends is no entry.
    {"LfOnlyLinesThenEndMarker",
     "a,b\nc,d\n\r\n\r\n",
     ListScanStatus::Complete,
     {{"a", "b"}, {"c", "d"}}},
    {"LfOnlyWithoutEndMarker", "a,b\nc,d\n", ListScanStatus::NoEndMarker, {{"a", "b"}, {"c", "d"}}},
    {"CrLfWithoutEndMarker",
     "a,b\r\nc,d\r\n",
     ListScanStatus::NoEndMarker,
     {{"a", "b"}, {"c", "d"}}},
    {"PartialLastLineDropped", "a,b\r\nc,d", ListScanStatus::NoEndMarker, {{"a", "b"}}},
    {"EndMarkerCutShort", "a,b\r\n\r", ListScanStatus::NoEndMarker, {{"a", "b"}}},
    // The shape ReadUpdateList scans: plaintext, then 16 zero bytes.
    {"ZeroTailWithoutEndMarker",
     "a,b\r\nc" + std::string(16, '\0'),
     ListScanStatus::NoEndMarker,
     {{"a", "b"}}},
    {"EmptyText", "", ListScanStatus::NoEndMarker, {}},
    {"LinesAfterEndMarkerIgnored",
     "a,b\r\n\r\nc,d\r\n\r\n",
     ListScanStatus::Complete,
     {{"a", "b"}}},
    {"RefusedNameAfterEndMarkerIgnored",
     "a,b\r\n\r\n..\\x,d\r\n",
     ListScanStatus::Complete,
     {{"a", "b"}}},
    {"SeveralCommasOverwriteDigest",
     "n,ABCD,xy\r\n\r\n",
     ListScanStatus::Complete,
     {{"n", "xyCD"}}},
    {"TrailingCommaKeepsDigest", "n,ABCD,\r\n\r\n", ListScanStatus::Complete, {{"n", "ABCD"}}},
    {"LineWithoutComma", "name\r\n\r\n", ListScanStatus::Complete, {{"name", ""}}},
    {"EmptyDigest", "name,\r\n\r\n", ListScanStatus::Complete, {{"name", ""}}},
    {"CrInsideFieldsDropped", "a\rb,c\rd\r\n\r\n", ListScanStatus::Complete, {{"ab", "cd"}}},
    {"CrBeforeEndMarkerGivesNoEntry", "\r\r\n\r\n", ListScanStatus::Complete, {}},
    {"NulEndsName", std::string("a\0b,cd\r\n\r\n", 10), ListScanStatus::Complete, {{"a", "cd"}}},
    {"NulEndsDigest", std::string("a,c\0d\r\n\r\n", 9), ListScanStatus::Complete, {{"a", "c"}}},
    {"LowerCaseDigestStoredAsIs",
     "a.dll,0123456789abcdef0123456789abcdef\r\n\r\n",
     ListScanStatus::Complete,
     {{"a.dll", "0123456789abcdef0123456789abcdef"}}},
    {"SubfolderName",
     "sub\\a.dll," + kDigest + "\r\n\r\n",
     ListScanStatus::Complete,
     {{"sub\\a.dll", kDigest}}},
    {"NameOf259",
     Repeat('n', 259) + ",d\r\n\r\n",
     ListScanStatus::Complete,
     {{Repeat('n', 259), "d"}}},
    {"NameOf260Fails",
     "ok,1\r\n" + Repeat('n', 260) + ",d\r\nz,2\r\n\r\n",
     ListScanStatus::NameTooLong,
     {{"ok", "1"}}},
    {"LineOf260WithoutComma", Repeat('n', 260) + "\r\n\r\n", ListScanStatus::NameTooLong, {}},
    // Zero bytes are stored like any other: they fill the field too.
    {"ZeroBytesFillName",
     "a" + std::string(259, '\0') + ",d\r\n\r\n",
     ListScanStatus::NameTooLong,
     {}},
    {"DigestOf32",
     "a," + Repeat('f', 32) + "\r\n\r\n",
     ListScanStatus::Complete,
     {{"a", Repeat('f', 32)}}},
    {"DigestOf33Fails",
     "ok,1\r\na," + Repeat('f', 33) + "\r\n\r\n",
     ListScanStatus::DigestTooLong,
     {{"ok", "1"}}},
    {"EachDigestSegmentWithin32",
     "a," + Repeat('e', 32) + "," + Repeat('f', 32) + "\r\n\r\n",
     ListScanStatus::Complete,
     {{"a", Repeat('f', 32)}}},
    {"LaterDigestSegmentOf33Fails",
     "a,x," + Repeat('f', 33) + "\r\n\r\n",
     ListScanStatus::DigestTooLong,
     {}},
    {"TraversalStopsScan",
     "a.dll,1\r\n..\\a.dll,2\r\nc,3\r\n\r\n",
     ListScanStatus::UnsafeName,
     {{"a.dll", "1"}}},
    {"DriveNameStopsScan",
     "a.dll,1\r\nC:\\a.dll,2\r\n\r\n",
     ListScanStatus::UnsafeName,
     {{"a.dll", "1"}}},
    {"RefusedNameAtEndMarker", "a,1\r\n/x,2\r\n\r\n", ListScanStatus::UnsafeName, {{"a", "1"}}},
    {"RefusedNameOnLfLine", "a,1\n\\x,2\n", ListScanStatus::UnsafeName, {{"a", "1"}}},
    // The name check looks at the value, which ends at a zero byte.
    {"NameCheckedUpToNul",
     std::string("a\0/../x,1\r\n\r\n", 13),
     ListScanStatus::Complete,
     {{"a", "1"}}},
};

class ScanTest : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, Scans) {
    const ScanCase& c = GetParam();
    UpdateEntries list;
    // The text is passed as pointer and size, so zero bytes inside it reach the scanner.
    const auto* text = reinterpret_cast<const unsigned char*>(c.text.data());
    const ListScanResult r = ScanListTextDetailed(text, c.text.size(), list);
    // Cast to int so that a failure prints both numbers; the appended text names the status that
    // came back.
    EXPECT_EQ(static_cast<int>(c.status), static_cast<int>(r.status))
        << ListScanStatusText(r.status);
    // Checked for failed scans too: TraversalStopsScan must keep a.dll from its first line and add
    // neither the refused name nor the line after it.
    EXPECT_EQ(c.entries, Flatten(list));
    for (const UpdateListEntry& e : list)
        ExpectZeroFilled(e);

    // The short form must return true for Complete alone. It gets a list of its own, because a
    // second scan into the first would append to it.
    UpdateEntries again;
    EXPECT_EQ(c.status == ListScanStatus::Complete, ScanListText(text, c.text.size(), again));
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ScanTest, testing::ValuesIn(kScanCases),
                         [](const testing::TestParamInfo<ScanCase>& i) { return i.param.name; });

TEST(ScanAppend, AppendsBehindExistingEntries) {
    UpdateEntries list;
    const std::string first = "a,1\r\nb,2\r\n\r\n";
    const std::string second = "c,3\r\n\r\n";
    ASSERT_TRUE(
        ScanListText(reinterpret_cast<const unsigned char*>(first.data()), first.size(), list));
    ASSERT_TRUE(
        ScanListText(reinterpret_cast<const unsigned char*>(second.data()), second.size(), list));
    // The outer parentheses keep the macro from taking the commas between the braces as separate
    // arguments.
    EXPECT_EQ((Entries{{"a", "1"}, {"b", "2"}, {"c", "3"}}), Flatten(list));
}

TEST(ScanAppend, ReportsLineOfRefusal) {
    UpdateEntries list;
    const std::string text = "a,1\r\nb,2\r\nx\\..,3\r\n\r\n";
    const ListScanResult r = ScanListTextDetailed(
        reinterpret_cast<const unsigned char*>(text.data()), text.size(), list);
    EXPECT_EQ(static_cast<int>(ListScanStatus::UnsafeName), static_cast<int>(r.status));
    // Lines count from 1: the name ending in a parent part stands in the third line.
    EXPECT_EQ(3u, r.line);
}

// A name and the answer IsSafeListName must give for it, asked directly without a scan.
struct NameCase {
    const char* name;
    const char* fileName;
    bool safe;
};

// A part that ends in a dot is refused, one that merely starts with dots is not: "a..\b" fails
// while "a\..b" passes. Both separators split parts, a colon is refused at any place, and the
// empty name passes this check, as the scanner makes no entry of it.
const NameCase kNameCases[] = {
    {"ParentBackslash", "..\\a.dll", false},
    {"ParentSlash", "../a.dll", false},
    {"Drive", "C:\\a.dll", false},
    {"DriveRelative", "c:a.dll", false},
    {"LeadingBackslash", "\\x", false},
    {"LeadingSlash", "/x", false},
    {"UncPath", "\\\\server\\share\\x", false},
    {"ParentInMiddle", "a/../../x", false},
    {"ParentInMiddleBackslash", "a\\..\\b", false},
    {"ParentMixedSeparators", "a/..\\b", false},
    {"ParentAtEnd", "x\\..", false},
    {"ParentAtEndSlash", "x/..", false},
    {"OnlyParent", "..", false},
    {"Subfolder", "sub\\a.dll", true},
    {"SubfolderSlash", "sub/a.dll", true},
    {"DotsInsideName", "a..b", true},
    {"DotsStartName", "..a", true},
    {"DotsEndComponent", "a..\\b", false},
    {"DotsStartComponent", "a\\..b", true},
    {"ThreeDots", "a\\...\\b", false},
    {"CurrentFolder", ".\\a.dll", false},
    {"ColonLater", "ab:c", false},
    {"Plain", "a.dll", true},
    {"Empty", "", true},
};

class NameCheckTest : public testing::TestWithParam<NameCase> {};

TEST_P(NameCheckTest, Checks) {
    EXPECT_EQ(GetParam().safe, IsSafeListName(GetParam().fileName));
}

INSTANTIATE_TEST_SUITE_P(Table, NameCheckTest, testing::ValuesIn(kNameCases),
                         [](const testing::TestParamInfo<NameCase>& i) { return i.param.name; });

// The entries' pool around the edges of its pieces: the longest entry (a 259-byte name, a
// 32-byte digest: 293 bytes) 223 times leaves 197 bytes of a piece. An entry of 197 bytes
// fills it to its last byte, one of 198 goes to the next piece; both read back whole, in
// order, also after the list has moved.
std::string Numbered(char c, size_t length, size_t i) {
    // Pads on the left so that names of equal length still differ: length 259 and i = 7 give 258
    // letters and a 7. The length must not be below the number of digits, or the subtraction wraps
    // round.
    std::string n = std::to_string(i);
    return std::string(length - n.size(), c) + n;
}

TEST(EntryPool, PieceEdges) {
    // Computed from the list's own constants, so the rows follow a change of them: 223 * 293 + 197
    // = 65536 bytes for a piece.
    constexpr size_t kLongest = kListNameMaxChars + 1 + kListDigestMaxChars + 1;
    constexpr size_t kLongPerPiece = kListPoolPieceSize / kLongest;
    constexpr size_t kRoomLeft = kListPoolPieceSize - kLongPerPiece * kLongest;
    const std::string digest(kListDigestMaxChars, 'a');
    const struct {
        const char* name;
        size_t lastBytes; // the bytes of the entry after the longest ones
    } rows[] = {
        {"FillsThePiece", kRoomLeft},
        {"OneByteOver", kRoomLeft + 1},
        {"OneByteShort", kRoomLeft - 1},
    };
    for (const auto& r : rows) {
        Entries expected;
        for (size_t i = 0; i < kLongPerPiece; ++i)
            expected.emplace_back(Numbered('n', kListNameMaxChars, i), digest);
        // Takes the digest and the two closing zero bytes off the wanted entry size: 197 - 32 - 2
        // leaves a name of 163 characters.
        expected.emplace_back(Numbered('e', r.lastBytes - digest.size() - 2, 0), digest);
        // Needs 8 bytes with its zeros, so it cannot fit into the single byte that OneByteShort
        // leaves over.
        expected.emplace_back("after", "b");
        expected.emplace_back(Numbered('m', kListNameMaxChars, 1), "");
        std::string text;
        for (const auto& [name, md5] : expected)
            text += name + "," + md5 + "\r\n";
        // The empty line is the end marker; without it ScanListText would return false.
        text += "\r\n";
        UpdateEntries list;
        ASSERT_TRUE(
            ScanListText(reinterpret_cast<const unsigned char*>(text.data()), text.size(), list))
            << r.name;
        // Entries are read only after the move, so a pointer still tied to the old list object
        // would show up here.
        const UpdateEntries moved = std::move(list);
        EXPECT_EQ(expected, Flatten(moved)) << r.name;
        for (const UpdateListEntry& e : moved)
            ExpectZeroFilled(e);
    }
}

// A twin found after the scan cuts the list back to the entries before it and scans again:
// the room of the cut entries, across pieces, is reused, and what an earlier read appended
// stays as it was.
TEST(EntryPool, TwinCutsAcrossPieces) {
    Entries before;
    std::string first;
    // Each entry takes 259 + 1 + 1 + 1 = 262 bytes, of which a piece holds 250. These 300 already
    // reach into a second piece, and the 400 of the next text go on from there.
    for (size_t i = 0; i < 300; ++i) {
        before.emplace_back(Numbered('p', kListNameMaxChars, i), "1");
        first += before.back().first + ",1\r\n";
    }
    first += "\r\n";
    UpdateEntries list;
    ASSERT_TRUE(
        ScanListText(reinterpret_cast<const unsigned char*>(first.data()), first.size(), list));
    Entries expected = before;
    std::string second;
    for (size_t i = 0; i < 400; ++i) {
        expected.emplace_back(Numbered('q', kListNameMaxChars, i), "2");
        second += expected.back().first + ",2\n";
    }
    // The last name is the first one plus .tmp, with a long entry between them. The cut must
    // remove t.tmp alone and keep t and the long entry.
    second += "t,3\n" + Numbered('r', kListNameMaxChars, 0) + ",4\nt.tmp,5\r\n\r\n";
    expected.emplace_back("t", "3");
    expected.emplace_back(Numbered('r', kListNameMaxChars, 0), "4");
    const ListScanResult r = ScanListTextDetailed(
        reinterpret_cast<const unsigned char*>(second.data()), second.size(), list);
    EXPECT_EQ(static_cast<int>(ListScanStatus::UnsafeName), static_cast<int>(r.status));
    // The status says only that a name was refused; the problem field tells a twin from the other
    // reasons.
    EXPECT_EQ(static_cast<int>(ListNameProblem::TempTwin), static_cast<int>(r.problem));
    EXPECT_EQ(expected, Flatten(list));
}

} // namespace
