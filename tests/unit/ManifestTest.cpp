// The signed manifest: its strict parser, its writer, the signature and the release
// checks the library will run before it reads a list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "list/Manifest.h"

namespace {

// Two different repeated digits keep the list digest and the file digests apart: 64 digits make 32
// bytes, all 0xAA here and all 0xBB in kHexB, so a parser that mixed the two up would fail the
// field checks.
const std::string kHexA(64, 'a');
const std::string kHexB(64, 'b');
// Has the right form, 128 lower case hex digits for 64 bytes, but signs nothing. The parser tests
// can use it because parsing checks only the form of a signature; the tests that need a real one
// go through SignedTypical.
const std::string kSig(128, '0');
const std::string kFormat = "renovix-manifest 1\n";
// These strings are built from one another when the program starts, in the order they are defined
// in this file. Moving one above a string it uses would read that string before it is constructed;
// the same holds for kTypical and kParseCases.
const std::string kHead = kFormat + "release 7\n";
const std::string kDigestLine = "list-sha256 " + kHexA + "\n";
const std::string kSigLine = "signature " + kSig + "\n";

// The size is text, not a number, so that a case can pass forms no integer would print, such as
// "01" or a value past the limit.
std::string FileLine(const std::string& size, const std::string& name) {
    return "file " + size + " " + kHexB + " " + name + "\n";
}

// A whole manifest with this release line's value.
std::string WithRelease(const std::string& value) {
    return kFormat + "release " + value + "\n" + kDigestLine + kSigLine;
}

// A whole manifest around `files` (file lines).
std::string WithFiles(const std::string& files) {
    return kHead + kDigestLine + files + kSigLine;
}

const std::string kTypical = kHead + "expires 1900000000\n" + kDigestLine + FileLine("1", "a.dll") +
                             FileLine("0", "sub\\c.txt") + kSigLine;

// Passes the length explicitly, so a NUL inside the text reaches the parser instead of ending the
// input.
ManifestParseResult Parse(const std::string& text, Manifest& m) {
    return ParseManifest(reinterpret_cast<const unsigned char*>(text.data()), text.size(), m);
}

struct ParseCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters and
    // digits; googletest refuses blanks and punctuation here.
    const char* name;
    std::string text;
    // A misplaced keyword gets one of three statuses. Right after a line of its own kind it is
    // DuplicateLine (ReleaseTwice); after a later kind it is OutOfOrder, even if it was seen
    // before (ReleaseAfterDigest); when a required line before it was skipped it is MissingLine
    // (NoDigest).
    ManifestStatus status;
    // Lines count from 1. A missing line is reported where it should have stood: at the keyword
    // found in its place, or one past the last line when the text ends, so NoSignature with four
    // lines expects 5.
    size_t line; // of the fault; 0 for any
};

// Many cases stand in pairs on both sides of a limit. A release may be 18446744073709551615, the
// largest 64-bit value, and one more is BadNumber. A file size may be 9223372036854775807; one
// more still fits 64 unsigned bits, so it is SizeTooLarge and not BadNumber. A name may have 259
// characters but not 260. Exactly one blank separates fields and the name is the rest of the line,
// so " a b" keeps its leading blank. Strings with a NUL need an explicit length, or the literal
// would end at it.
const ParseCase kParseCases[] = {
    // ---- accepted
    {"Typical", kTypical, ManifestStatus::Ok, 0},
    {"NoFilesNoExpiry", WithFiles(""), ManifestStatus::Ok, 0},
    {"ReleaseZero", WithRelease("0"), ManifestStatus::Ok, 0},
    {"ReleaseLargest", WithRelease("18446744073709551615"), ManifestStatus::Ok, 0},
    {"FileSizeOf32Bits", WithFiles(FileLine("2147483647", "a")), ManifestStatus::Ok, 0},
    {"FileSizePastFourGiB", WithFiles(FileLine("5368709120", "a")), ManifestStatus::Ok, 0},
    {"LargestFileSize", WithFiles(FileLine("9223372036854775807", "a")), ManifestStatus::Ok, 0},

    {"Name259", WithFiles(FileLine("1", std::string(259, 'n'))), ManifestStatus::Ok, 0},
    {"NameWithBlanks", WithFiles(FileLine("1", " a b")), ManifestStatus::Ok, 0},
    // The list refuses a name that Windows would cut; so does its manifest.
    {"NameEndingInABlank", WithFiles(FileLine("1", "a ")), ManifestStatus::BadName, 4},
    {"NameWithSlash", WithFiles(FileLine("1", "sub/a")), ManifestStatus::Ok, 0},
    {"NamesDifferingInFolder", WithFiles(FileLine("1", "a\\x") + FileLine("1", "b\\x")),
     ManifestStatus::Ok, 0},

    // ---- bytes and framing
    {"Empty", "", ManifestStatus::MissingFinalLf, 0},
    {"NoFinalLf", kTypical.substr(0, kTypical.size() - 1), ManifestStatus::MissingFinalLf, 0},
    {"CrLfLines",
     kFormat.substr(0, kFormat.size() - 1) + "\r\nrelease 7\n" + kDigestLine + kSigLine,
     ManifestStatus::ForbiddenByte, 1},
    {"CrInName", WithFiles(FileLine("1", "a\rb")), ManifestStatus::ForbiddenByte, 4},
    {"NulInName", WithFiles(FileLine("1", std::string("a\0b", 3))), ManifestStatus::ForbiddenByte,
     4},
    {"NulFirst", std::string(1, '\0') + kTypical, ManifestStatus::ForbiddenByte, 1},
    {"OverLong", std::string(kMaxManifestSize + 1, 'x'), ManifestStatus::TooLarge, 0},
    {"TrailingLf", kTypical + "\n", ManifestStatus::TrailingData, 8},
    {"TrailingLine", kTypical + "release 8\n", ManifestStatus::TrailingData, 8},
    {"SecondSignature", kTypical + kSigLine, ManifestStatus::TrailingData, 8},

    // ---- the format line
    {"NoFormatLine", "release 7\n" + kDigestLine + kSigLine, ManifestStatus::BadFormatLine, 1},
    {"FormatVersion2", "renovix-manifest 2\nrelease 7\n" + kDigestLine + kSigLine,
     ManifestStatus::UnsupportedVersion, 1},
    {"FormatLeadingZero", "renovix-manifest 01\nrelease 7\n" + kDigestLine + kSigLine,
     ManifestStatus::BadFormatLine, 1},
    {"FormatNoVersion", "renovix-manifest\nrelease 7\n" + kDigestLine + kSigLine,
     ManifestStatus::BadFormatLine, 1},
    {"FormatOtherName", "renovix-manifests 1\nrelease 7\n" + kDigestLine + kSigLine,
     ManifestStatus::BadFormatLine, 1},
    {"FormatTrailingBlank", "renovix-manifest 1 \nrelease 7\n" + kDigestLine + kSigLine,
     ManifestStatus::BadFormatLine, 1},

    // ---- lines: unknown, order, repeats, absence
    {"UnknownLine", kHead + "comment hello\n" + kDigestLine + kSigLine, ManifestStatus::UnknownLine,
     3},
    {"EmptyLine", kHead + "\n" + kDigestLine + kSigLine, ManifestStatus::UnknownLine, 3},
    {"KeywordInCapitals", kFormat + "Release 7\n" + kDigestLine + kSigLine,
     ManifestStatus::UnknownLine, 2},
    {"LeadingBlank", kFormat + " release 7\n" + kDigestLine + kSigLine, ManifestStatus::UnknownLine,
     2},
    {"ExpiresAfterDigest", kHead + kDigestLine + "expires 9\n" + kSigLine,
     ManifestStatus::OutOfOrder, 4},
    {"DigestAfterFile", kHead + kDigestLine + FileLine("1", "a") + kDigestLine + kSigLine,
     ManifestStatus::OutOfOrder, 5},
    {"ReleaseAfterDigest", kHead + kDigestLine + "release 8\n" + kSigLine,
     ManifestStatus::OutOfOrder, 4},
    {"ReleaseTwice", kHead + "release 7\n" + kDigestLine + kSigLine, ManifestStatus::DuplicateLine,
     3},
    {"ExpiresTwice", kHead + "expires 9\nexpires 9\n" + kDigestLine + kSigLine,
     ManifestStatus::DuplicateLine, 4},
    {"DigestTwice", kHead + kDigestLine + kDigestLine + kSigLine, ManifestStatus::DuplicateLine, 4},
    {"NoRelease", kFormat + kDigestLine + kSigLine, ManifestStatus::MissingLine, 2},
    {"NoReleaseBeforeExpiry", kFormat + "expires 9\n" + kDigestLine + kSigLine,
     ManifestStatus::MissingLine, 2},
    {"NoDigest", kHead + FileLine("1", "a") + kSigLine, ManifestStatus::MissingLine, 3},
    {"NoDigestBeforeSignature", kHead + kSigLine, ManifestStatus::MissingLine, 3},
    {"NoSignature", kHead + kDigestLine + FileLine("1", "a"), ManifestStatus::MissingLine, 5},
    {"OnlyFormatLine", kFormat, ManifestStatus::MissingLine, 2},

    // ---- numbers
    {"ReleaseLeadingZero", WithRelease("07"), ManifestStatus::BadNumber, 2},
    {"ReleaseOverflow", WithRelease("18446744073709551616"), ManifestStatus::BadNumber, 2},
    {"ReleaseTwentyOneDigits", WithRelease("100000000000000000000"), ManifestStatus::BadNumber, 2},
    {"ReleaseSigned", WithRelease("+7"), ManifestStatus::BadNumber, 2},
    {"ReleaseNegative", WithRelease("-7"), ManifestStatus::BadNumber, 2},
    {"ReleaseHex", WithRelease("0x7"), ManifestStatus::BadNumber, 2},
    {"ReleaseEmpty", WithRelease(""), ManifestStatus::BadNumber, 2},
    {"ReleaseNoValue", kFormat + "release\n" + kDigestLine + kSigLine, ManifestStatus::BadNumber,
     2},
    {"ReleaseTwoBlanks", WithRelease(" 7"), ManifestStatus::BadNumber, 2},
    {"ReleaseTrailingBlank", WithRelease("7 "), ManifestStatus::BadNumber, 2},
    {"ExpiresIsoDate", kHead + "expires 2030-01-01T00:00:00Z\n" + kDigestLine + kSigLine,
     ManifestStatus::BadNumber, 3},
    {"SizeLeadingZero", WithFiles(FileLine("01", "a")), ManifestStatus::BadNumber, 4},
    {"SizeOverDownloadLimit", WithFiles(FileLine("9223372036854775808", "a")),
     ManifestStatus::SizeTooLarge, 4},
    {"SizeOnly", WithFiles("file 1\n"), ManifestStatus::BadHex, 4},

    // ---- hex
    {"DigestInCapitals", kHead + "list-sha256 " + std::string(64, 'A') + "\n" + kSigLine,
     ManifestStatus::BadHex, 3},
    {"DigestShort", kHead + "list-sha256 " + std::string(63, 'a') + "\n" + kSigLine,
     ManifestStatus::BadHex, 3},
    {"DigestLong", kHead + "list-sha256 " + std::string(65, 'a') + "\n" + kSigLine,
     ManifestStatus::BadHex, 3},
    {"DigestNotHex", kHead + "list-sha256 " + std::string(63, 'a') + "g\n" + kSigLine,
     ManifestStatus::BadHex, 3},
    {"FileDigestLong", WithFiles("file 1 " + kHexB + "b a\n"), ManifestStatus::BadHex, 4},
    {"FileDigestInCapitals", WithFiles("file 1 " + std::string(64, 'B') + " a\n"),
     ManifestStatus::BadHex, 4},
    {"SignatureShort", kHead + kDigestLine + "signature " + std::string(127, '0') + "\n",
     ManifestStatus::BadHex, 4},
    {"SignatureInCapitals", kHead + kDigestLine + "signature " + std::string(128, 'F') + "\n",
     ManifestStatus::BadHex, 4},

    // ---- names
    {"NoName", WithFiles("file 1 " + kHexB + "\n"), ManifestStatus::BadName, 4},
    {"EmptyName", WithFiles(FileLine("1", "")), ManifestStatus::BadName, 4},
    {"Name260", WithFiles(FileLine("1", std::string(260, 'n'))), ManifestStatus::BadName, 4},
    {"NameTraversal", WithFiles(FileLine("1", "..\\x")), ManifestStatus::BadName, 4},
    {"NameDrive", WithFiles(FileLine("1", "C:\\x")), ManifestStatus::BadName, 4},
    {"NameRooted", WithFiles(FileLine("1", "/x")), ManifestStatus::BadName, 4},
    {"DuplicateName", WithFiles(FileLine("1", "a") + FileLine("1", "b") + FileLine("2", "a")),
     ManifestStatus::DuplicateName, 6},
    {"DuplicateNameInOtherCase", WithFiles(FileLine("1", "Data.bin") + FileLine("1", "data.BIN")),
     ManifestStatus::DuplicateName, 5},
    {"DuplicateNameOtherSeparator", WithFiles(FileLine("1", "sub\\a") + FileLine("1", "sub/a")),
     ManifestStatus::DuplicateName, 5},
};

class ManifestParseTest : public testing::TestWithParam<ParseCase> {};

// Runs once for each row. A refused text must leave the caller's manifest alone, and an accepted
// one must survive being written back.
TEST_P(ManifestParseTest, Parses) {
    const ParseCase& c = GetParam();
    Manifest m;
    // A value that no accepted row contains, so a parser that filled in the release before finding
    // a later fault would be caught.
    m.release = 999; // must stay unless the parse succeeds
    const ManifestParseResult r = Parse(c.text, m);
    EXPECT_EQ(c.status, r.status) << ManifestStatusText(r.status) << " at line " << r.line;
    if (c.line) {
        EXPECT_EQ(c.line, r.line);
    }
    if (r.status != ManifestStatus::Ok) {
        EXPECT_EQ(999u, m.release);
        return;
    }
    // Accepted text is canonical: writing it again gives the same bytes.
    std::string again;
    // This is what makes the strict number and hex rules necessary: if "07" were accepted, it
    // would be written as "7" and the bytes would differ. It also shows that a slash in a name is
    // kept as it was given, though it equals a backslash when duplicates are looked for.
    ASSERT_TRUE(SerializeManifest(m, again));
    EXPECT_EQ(c.text, again);
    // The signed part ends where the signature line begins. For NoFilesNoExpiry that is 19 + 10 +
    // 77 = 106. The search runs from the end because the signature is the last line.
    EXPECT_EQ(c.text.rfind("signature "), m.signedSize);
}

INSTANTIATE_TEST_SUITE_P(Table, ManifestParseTest, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& i) { return i.param.name; });

// The table compares only text, so an error made alike in reading and writing could cancel out
// there. Here the parsed values themselves are checked.
TEST(ManifestFields, TypicalManifest) {
    Manifest m;
    ASSERT_EQ(ManifestStatus::Ok, Parse(kTypical, m).status);
    EXPECT_EQ(7u, m.release);
    // Fatal, because the next line dereferences the optional; the check of the file count guards
    // the indexing below in the same way.
    ASSERT_TRUE(m.expires.has_value());
    EXPECT_EQ(1900000000u, *m.expires);
    // The first and the last byte together show that all 64 digits were turned into 32 bytes.
    EXPECT_EQ(0xAA, m.listSha256[0]);
    EXPECT_EQ(0xAA, m.listSha256[31]);
    ASSERT_EQ(2u, m.files.size());
    EXPECT_EQ("a.dll", m.files[0].name);
    EXPECT_EQ(1u, m.files[0].size);
    EXPECT_EQ("sub\\c.txt", m.files[1].name);
    EXPECT_EQ(0u, m.files[1].size);
    EXPECT_EQ(0xBB, m.files[1].sha256[31]);
}

// ---- what the writer refuses to write

TEST(ManifestWriter, RefusesWhatTheParserWouldRefuse) {
    const struct {
        const char* name;
        // Filled in the order size, digest, name. The digest stays zero because it has no part in
        // these refusals; the last size is 2 to the power 63, one past the largest allowed.
        ManifestFile file;
    } cases[] = {
        {"EmptyName", {1, {}, ""}},
        {"LineFeedInName", {1, {}, "a\nrelease 9"}},
        {"Name260", {1, {}, std::string(260, 'n')}},
        {"Traversal", {1, {}, "..\\a"}},
        {"SizeOverLimit", {0x8000000000000000u, {}, "a"}},
    };
    for (const auto& c : cases) {
        Manifest m;
        m.files.push_back(c.file);
        std::string text;
        EXPECT_FALSE(SerializeManifest(m, text)) << c.name;
    }
    // Each of these files is fine alone, so this refusal needs a comparison between files, and one
    // that ignores letter case.
    Manifest twins;
    twins.files = {{1, {}, "A"}, {1, {}, "a"}};
    std::string text;
    EXPECT_FALSE(SerializeManifest(twins, text));
}

// ---- signatures

void KeyFromByte(ReleaseSecretKey& key, unsigned char b) {
    unsigned char seed[kReleaseSeedSize];
    std::memset(seed, b, sizeof(seed));
    ASSERT_TRUE(key.FromSeed(seed));
}

// The order of the arguments decides each key's index in the set, which is the number the
// signature check reports through `which`. Pointers are taken so that no secret key is copied.
ReleaseKeySet KeysOf(std::initializer_list<const ReleaseSecretKey*> keys) {
    ReleaseKeySet set;
    for (const ReleaseSecretKey* k : keys)
        set.keys[set.count++] = k->PublicKey();
    return set;
}

// Parses the typical manifest and has SignManifest write it anew with a real signature in place of
// the zeros. Only the digits of the signature change, so offsets worked out for kTypical hold for
// the result too. The checks are EXPECT because the function returns a value.
std::string SignedTypical(const ReleaseSecretKey& key) {
    Manifest m;
    EXPECT_EQ(ManifestStatus::Ok, Parse(kTypical, m).status);
    std::string text;
    EXPECT_TRUE(SignManifest(m, key, text));
    return text;
}

// Parsing comes first because the signature check takes the length of the signed part from the
// manifest, which must come from these same bytes. A text that does not parse also counts as
// BadSignature and leaves `which` untouched, so Ok means that both steps passed.
ReleaseCheck Verify(const std::string& text, const ReleaseKeySet& keys, size_t* which = nullptr) {
    Manifest m;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    if (ParseManifest(bytes, text.size(), m).status != ManifestStatus::Ok)
        return ReleaseCheck::BadSignature;
    return CheckManifestSignature(bytes, text.size(), m, keys, which);
}

class ManifestSignature : public testing::Test {
  protected:
    // googletest builds a new fixture for each test, so both keys are made again every time. The
    // seeds differ, which makes one key a stranger to the other's signatures.
    void SetUp() override {
        KeyFromByte(first_, 1);
        KeyFromByte(second_, 2);
    }
    ReleaseSecretKey first_;
    ReleaseSecretKey second_;
};

TEST_F(ManifestSignature, KeysAndTheirSignatures) {
    const std::string byFirst = SignedTypical(first_);
    const std::string bySecond = SignedTypical(second_);
    const struct {
        const char* name;
        // A reference, so the signed texts above must outlive the table.
        const std::string& text;
        ReleaseKeySet keys;
        ReleaseCheck check;
        // Read only for rows that expect Ok; in the others it is filler.
        size_t which;
    } cases[] = {
        {"OwnKey", byFirst, KeysOf({&first_}), ReleaseCheck::Ok, 0},
        {"AnotherKey", bySecond, KeysOf({&first_}), ReleaseCheck::BadSignature, 0},
        {"RotatedKeyAccepted", bySecond, KeysOf({&first_, &second_}), ReleaseCheck::Ok, 1},
        {"OldKeyWhileRotating", byFirst, KeysOf({&first_, &second_}), ReleaseCheck::Ok, 0},
        {"NoKeys", byFirst, ReleaseKeySet{}, ReleaseCheck::BadSignature, 0},
    };
    for (const auto& c : cases) {
        // An index no row expects, so a check that succeeded without reporting its key would be
        // noticed. In RotatedKeyAccepted the second key is in slot 1 and must be reported as 1,
        // not as the first key tried.
        size_t which = 99;
        EXPECT_EQ(c.check, Verify(c.text, c.keys, &which)) << c.name;
        if (c.check == ReleaseCheck::Ok) {
            EXPECT_EQ(c.which, which) << c.name;
        }
    }
}

// Tries all 8 bits of each of the 424 bytes, 3392 changed texts. Many fail in the parser: the 1
// that starts the expiry becomes a leading zero. Others are valid manifests that say something
// else, such as release 6 for release 7, and only the signature can refuse those.
TEST_F(ManifestSignature, EveryFlippedBitIsRefused) {
    const std::string good = SignedTypical(first_);
    const ReleaseKeySet keys = KeysOf({&first_});
    ASSERT_EQ(ReleaseCheck::Ok, Verify(good, keys));
    size_t parsedAfterFlip = 0;
    for (size_t i = 0; i < good.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string bad = good;
            bad[i] = static_cast<char>(bad[i] ^ (1 << bit));
            Manifest m;
            const auto* bytes = reinterpret_cast<const unsigned char*>(bad.data());
            // Calls the parser directly rather than through Verify, which would report a parse
            // failure as BadSignature and hide whether the signature check ran at all.
            if (ParseManifest(bytes, bad.size(), m).status != ManifestStatus::Ok)
                continue;
            ++parsedAfterFlip;
            EXPECT_EQ(ReleaseCheck::BadSignature,
                      CheckManifestSignature(bytes, bad.size(), m, keys))
                << "byte " << i << " bit " << bit;
        }
    }
    EXPECT_GT(parsedAfterFlip, 0u); // the flips that still parse did reach the signature
}

// A cut inside a line loses the final line feed; a cut right after a line feed leaves whole lines
// but no signature line. After 19 bytes, for example, just the format line is left. The full
// length is left out of the loop because it is the one that parses.
TEST_F(ManifestSignature, EveryTruncationIsRefused) {
    const std::string good = SignedTypical(first_);
    for (size_t n = 0; n < good.size(); ++n) {
        Manifest m;
        const ManifestParseResult r =
            ParseManifest(reinterpret_cast<const unsigned char*>(good.data()), n, m);
        EXPECT_NE(ManifestStatus::Ok, r.status) << "cut at " << n;
    }
}

// Signing must not move the end of the signed part: it is 285 here, as in the unsigned text.
TEST_F(ManifestSignature, SignedBytesEndBeforeTheSignatureLine) {
    const std::string text = SignedTypical(first_);
    Manifest m;
    ASSERT_EQ(ManifestStatus::Ok, Parse(text, m).status);
    EXPECT_EQ(kTypical.rfind("signature "), m.signedSize);
    // A signed part said to run past the bytes given is refused, not read.
    m.signedSize = text.size();
    EXPECT_EQ(ReleaseCheck::BadSignature,
              CheckManifestSignature(reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size() - 1, m, KeysOf({&first_})));
}

// ---- release checks

TEST(ReleaseChecks, ListDigest) {
    const std::string list = "IV and ciphertext";
    Manifest m;
    m.listSha256 = Sha256(reinterpret_cast<const unsigned char*>(list.data()), list.size());
    const struct {
        const char* name;
        std::string bytes;
        ReleaseCheck check;
    } cases[] = {
        {"ExactBytes", list, ReleaseCheck::Ok},
        {"OneBitFlipped", "IV and ciphertexu", ReleaseCheck::ListDigestMismatch},
        {"OneByteMore", list + '\0', ReleaseCheck::ListDigestMismatch},
        {"OneByteLess", list.substr(1), ReleaseCheck::ListDigestMismatch},
        {"Empty", "", ReleaseCheck::ListDigestMismatch},
    };
    for (const auto& c : cases) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
        EXPECT_EQ(c.check, CheckListDigest(m, bytes, c.bytes.size())) << c.name;
        // The check also takes a digest that was computed beforehand; both forms must give the
        // same answer for the same bytes.
        EXPECT_EQ(c.check, CheckListDigest(m, Sha256(bytes, c.bytes.size()))) << c.name;
    }
}

// The time and the last accepted release are arguments, so the limits can be tested exactly,
// without a clock or a stored file.
TEST(ReleaseChecks, ExpiryAndRollback) {
    Manifest never;
    never.release = 100;
    // Copied before the expiry is set, so `never` stays without one and the two differ in that
    // alone.
    Manifest expiring = never;
    expiring.expires = 5000;
    const struct {
        const char* name;
        // Holds the result itself: the checks run while the table is being built, and the loop
        // only compares. The expiry is the first second that is too late, so 4999 passes and 5000
        // does not. For rollback the accepted release may come again: release 100 passes after 100
        // but not after 101.
        ReleaseCheck check;
        ReleaseCheck expected;
    } cases[] = {
        {"NoExpiryNeverExpires", CheckExpiry(never, UINT64_MAX), ReleaseCheck::Ok},
        {"BeforeExpiry", CheckExpiry(expiring, 4999), ReleaseCheck::Ok},
        {"AtExpiry", CheckExpiry(expiring, 5000), ReleaseCheck::Expired},
        {"AfterExpiry", CheckExpiry(expiring, 5001), ReleaseCheck::Expired},
        {"NothingAcceptedYet", CheckRollback(never, 0), ReleaseCheck::Ok},
        {"SameRelease", CheckRollback(never, 100), ReleaseCheck::Ok},
        {"NewerRelease", CheckRollback(never, 99), ReleaseCheck::Ok},
        {"OlderRelease", CheckRollback(never, 101), ReleaseCheck::RolledBack},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, c.check) << c.name;
}

// The names must agree byte for byte and in the same order. This is stricter than the search for
// duplicates, where letter case and the kind of separator make no difference.
TEST(ReleaseChecks, EntriesMatchExactly) {
    const std::string n259(259, 'n');
    const struct {
        const char* name;
        std::vector<std::string> manifest;
        std::vector<std::string> list;
        ReleaseCheck check;
        // The index of the first difference, not read when the row expects Ok. When one side is
        // the start of the other, it is the length of the shorter: {"a"} against {"a", "b"} gives
        // 1.
        size_t at;
    } cases[] = {
        {"Same", {"a", "sub\\b", n259}, {"a", "sub\\b", n259}, ReleaseCheck::Ok, 3},
        {"BothEmpty", {}, {}, ReleaseCheck::Ok, 0},
        {"ListHasMore", {"a"}, {"a", "b"}, ReleaseCheck::ListEntryNotInManifest, 1},
        {"ManifestHasMore", {"a", "b"}, {"a"}, ReleaseCheck::ManifestEntryNotInList, 1},
        {"ListEmpty", {"a"}, {}, ReleaseCheck::ManifestEntryNotInList, 0},
        {"ManifestEmpty", {}, {"a"}, ReleaseCheck::ListEntryNotInManifest, 0},
        {"OtherOrder", {"a", "b"}, {"b", "a"}, ReleaseCheck::EntryNameDiffers, 0},
        {"LetterCase", {"a", "B"}, {"a", "b"}, ReleaseCheck::EntryNameDiffers, 1},
        {"Separator", {"sub\\b"}, {"sub/b"}, ReleaseCheck::EntryNameDiffers, 0},
        {"Prefix", {"ab"}, {"a"}, ReleaseCheck::EntryNameDiffers, 0},
        {"Longer", {"a"}, {"ab"}, ReleaseCheck::EntryNameDiffers, 0},
    };
    for (const auto& c : cases) {
        Manifest m;
        // All files get the same size and a zero digest, so the rows differ only in their names.
        for (const std::string& n : c.manifest)
            m.files.push_back({1, {}, n});
        UpdateEntries list;
        for (const std::string& n : c.list)
            list.Add(n, "");
        size_t at = 99;
        EXPECT_EQ(c.check, CheckManifestEntries(m, list.data(), list.size(), &at)) << c.name;
        if (c.check != ReleaseCheck::Ok) {
            EXPECT_EQ(c.at, at) << c.name;
        }
    }
}

// Changes either the size or the digest, never both, so each refusal has a single cause. The size
// 0 case shows that an empty file is refused even when the digest handed in is the right one.
TEST(ReleaseChecks, FileAgainstItsEntry) {
    const std::string body = "file bytes";
    const Sha256Digest digest =
        Sha256(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    const ManifestFile entry{static_cast<uint32_t>(body.size()), digest, "a"};
    Sha256Digest other = digest;
    // One changed bit in the first byte is enough to make another digest.
    other[0] ^= 1;
    EXPECT_EQ(ReleaseCheck::Ok, CheckManifestFile(entry, body.size(), digest));
    EXPECT_EQ(ReleaseCheck::FileSizeDiffers, CheckManifestFile(entry, body.size() + 1, digest));
    EXPECT_EQ(ReleaseCheck::FileSizeDiffers, CheckManifestFile(entry, 0, digest));
    EXPECT_EQ(ReleaseCheck::FileDigestDiffers, CheckManifestFile(entry, body.size(), other));
}

// ---- beside the list in a game folder

TEST(ReleaseStore, TextIsTheNumberAndOneLineFeed) {
    const struct {
        const char* name;
        std::string text;
        bool ok;
        uint64_t release;
    } cases[] = {
        {"Zero", "0\n", true, 0},
        {"Typical", "1734739200\n", true, 1734739200},
        {"Largest", "18446744073709551615\n", true, UINT64_MAX},
        {"Empty", "", false, 0},
        {"NoLineFeed", "100", false, 0},
        {"CrLf", "100\r\n", false, 0},
        {"TwoLineFeeds", "100\n\n", false, 0},
        {"LeadingZero", "0100\n", false, 0},
        {"Sign", "+100\n", false, 0},
        {"Blank", " 100\n", false, 0},
        {"Nul", std::string("10\0\n", 4), false, 0},
        {"Overflows", "18446744073709551616\n", false, 0},
        {"OverTheSize", std::string(kMaxReleaseStoreSize, '1') + "\n", false, 0},
    };
    for (const auto& c : cases) {
        // A refused text must leave this 7 in place, so a caller's earlier value is not replaced
        // by half a number.
        uint64_t release = 7;
        EXPECT_EQ(c.ok, ParseReleaseStore(c.text, release)) << c.name;
        EXPECT_EQ(c.ok ? c.release : 7, release) << c.name;
        if (c.ok) {
            // Each number has just one accepted text, so formatting it must give back the bytes
            // that were read.
            EXPECT_EQ(c.text, FormatReleaseStore(c.release)) << c.name;
        }
    }
}

// Only the first part of the path counts, with either slash as its end, and letter case is
// ignored. Blanks and dots at the end of that part are ignored too, because Windows drops them
// when it opens a file: "KVR.S.release . " would reach the same file as "KVR.S.release". The rest
// must match whole, so "KVR.S.sig2" stays free.
TEST(ReservedNames, TheManifestAndTheStoresAtTheTopOnly) {
    const struct {
        const char* name;
        bool reserved;
    } cases[] = {
        {"KVR.S.sig", true},
        {"KVR.S.release", true},
        {"kvr.s.SIG", true},
        {"KVR.S.release.", true},
        {"KVR.S.release . ", true},
        {"KVR.S", false},
        {"KVR.S.sig2", false},
        {"sub\\KVR.S.sig", false},
        {"KVR.S.releases", false},
        {".KVR.S.sig", false},
        {"", false},
        {"KVR.S.unverified", false},
        // The partial store's folder and everything below it.
        {"KVR.S.partial", true},
        {"KVR.S.partial\\0123456789abcdef0123456789abcdef.part", true},
        {"kvr.s.PARTIAL/x", true},
        {"KVR.S.partial. \\x", true},
        {"KVR.S.partials\\x", false},
        {"sub\\KVR.S.partial\\x", false},
        {"KVR.S.parti", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.reserved, IsReservedReleaseName(c.name)) << c.name;
}

} // namespace
