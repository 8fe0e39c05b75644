// The file record's text and rules: a record reads back as written, anything damaged,
// truncated or of another folder reads as none, stamps vouch only once settled, and two
// entries of one name vouch for neither.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "base/Tuning.h"
#include "list/FileRecord.h"

namespace {

// A FILETIME counts steps of 100 nanoseconds, so ten million of them make one second and 100 *
// kSecond is a time 100 seconds after its epoch.
constexpr uint64_t kSecond = 10'000'000; // FILETIME ticks
// The index has a bit set above its low 32, so a writer or reader that kept only half of it would
// turn 0x1000000ff into 0xff and no longer match this folder.
const FolderIdentity kFolder{0x1234abcd, 0x00000001000000ffull};

// Two entries from opposite ends: one with plain values, one with the largest volume and index
// next to zero times and a name holding a blank and a backslash. The tests that damage a record
// start from this one.
FileRecord Sample() {
    FileRecord r;
    r.folder = kFolder;
    RecordedFile a;
    a.name = "a.dat";
    a.stamp = {0x1234abcd, 0x42, 5, 100 * kSecond, 101 * kSecond};
    // With 16 digest bytes this gives 00 11 22 up to ff (15 * 17 = 255). No two bytes are equal,
    // so a lost or shifted byte shows in the comparison.
    for (size_t i = 0; i < kMd5Size; ++i)
        a.md5[i] = static_cast<unsigned char>(i * 17);
    RecordedFile b;
    b.name = "Sub\\B File.bin";
    b.stamp = {0xffffffff, 0xffffffffffffffffull, 0, 0, 0};
    r.files = {a, b};
    return r;
}

TEST(FileRecordText, ReadsBackAsWritten) {
    const FileRecord written = Sample();
    const std::string text = FormatFileRecord(written);
    FileRecord read;
    ASSERT_TRUE(ParseFileRecord(text, kFolder, read)) << text;
    ASSERT_EQ(2u, read.files.size());
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(written.files[i].name, read.files[i].name);
        EXPECT_EQ(written.files[i].stamp, read.files[i].stamp);
        // The digests are plain arrays, which EXPECT_EQ would compare by address, hence the memcmp
        // over their bytes.
        EXPECT_EQ(0, std::memcmp(written.files[i].md5, read.files[i].md5, kMd5Size));
    }
    // The same folder in the same state writes the same bytes: no write at every start.
    EXPECT_EQ(text, FormatFileRecord(read));
}

// Pins the format itself. A round trip can't notice writer and reader changing together, but this
// test does: numbers are lower-case hex, padded to 8 digits for a volume and 16 for the rest, and
// the name comes last, where a blank in it does no harm.
TEST(FileRecordText, TheExactLinesWritten) {
    FileRecord r;
    r.folder = {1, 2};
    RecordedFile f;
    f.name = "x";
    f.stamp = {3, 4, 5, 6, 7};
    r.files = {f};
    const std::string text = FormatFileRecord(r);
    const std::string body = "renovix-record 1\n"
                             "folder 00000001 0000000000000002\n"
                             "file 00000003 0000000000000004 0000000000000005 0000000000000006 "
                             "0000000000000007 00000000000000000000000000000000 x\n";
    // Has to be an ASSERT: the next line's substr throws when the text is shorter than the body,
    // and a match here rules that out.
    ASSERT_EQ(body, text.substr(0, body.size()));
    EXPECT_EQ(std::string("check "), text.substr(body.size(), 6));
    // The last line is 39 bytes: "check " (6), 32 digits and the line feed. The digits' value is
    // left open.
    EXPECT_EQ(body.size() + 6 + 32 + 1, text.size());
}

// Each case spoils one thing in a record that reads well otherwise, so an accepted case names the
// rule that was lost. The offsets below are taken from the start of the first file line.
TEST(FileRecordText, AnythingDamagedReadsAsNone) {
    const std::string good = FormatFileRecord(Sample());
    const size_t fileLine = good.find("file ");
    const size_t checkLine = good.find("check ");
    std::string flippedDigest = good;
    // In a file line the digest starts at offset 82, so offset 100 is the first digit of its tenth
    // byte, 99. The flip makes that 89, still valid hex, so the line stays well formed and only
    // the check can tell.
    flippedDigest[fileLine + 100] ^= 1; // inside the first file's stamps or digest
    std::string upperHex = good;
    // The first "abcd" belongs to the folder line, which then reads 1234Abcd: the same number, but
    // not the bytes the writer produces.
    upperHex[good.find("abcd")] = 'A';
    std::string nul = good;
    nul[fileLine + 5] = '\0';
    std::string crlf = good;
    // The byte at fileLine - 1 is the line feed that ends the folder line, so the carriage return
    // lands right in front of it.
    crlf.insert(fileLine - 1, "\r");
    std::string noFinalLf = good;
    noFinalLf.pop_back();
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"Empty", ""},
        {"OneByteFlipped", flippedDigest},
        {"UpperCaseHex", upperHex},
        {"NulByte", nul},
        {"CrBeforeLf", crlf},
        {"NoFinalLineFeed", noFinalLf},
        {"TruncatedMidLine", good.substr(0, fileLine + 30)},
        {"TruncatedBeforeTheCheck", good.substr(0, checkLine)},
        {"CheckOnly", good.substr(checkLine)},
        {"WrongHeader", "renovix-record 2" + good.substr(16)},
        {"LineAfterTheCheck", good + "file x\n"},
        {"TrailingGarbage", good + "x"},
    };
    for (const auto& c : cases) {
        FileRecord read;
        read.files.resize(3); // emptied on refusal
        EXPECT_FALSE(ParseFileRecord(c.text, kFolder, read)) << c.name;
        EXPECT_TRUE(read.files.empty()) << c.name;
    }
}

// The text is undamaged, so the refusal can come only from the folder. Volume and index are varied
// one at a time, since a match in just one of them must not be enough.
TEST(FileRecordText, ARecordOfAnotherFolderReadsAsNone) {
    const std::string text = FormatFileRecord(Sample());
    const struct {
        const char* name;
        FolderIdentity folder;
    } cases[] = {
        {"OtherVolume", {kFolder.volume + 1, kFolder.index}},
        {"OtherFolderOnTheVolume", {kFolder.volume, kFolder.index + 1}},
    };
    for (const auto& c : cases) {
        FileRecord read;
        EXPECT_FALSE(ParseFileRecord(text, c.folder, read)) << c.name;
    }
}

// The record is written with the bad name in place, so its check is made over that name too and
// the reader has to judge the name itself. Refused are an empty name, a control byte, bytes
// outside ASCII and a name over the length limit.
TEST(FileRecordText, NamesThatNoListHasAreRefused) {
    for (const std::string& name : {std::string(""), std::string("a\tb"),
                                    std::string("caf\xc3\xa9"), std::string(300, 'n')}) {
        FileRecord r = Sample();
        r.files[0].name = name;
        FileRecord read;
        EXPECT_FALSE(ParseFileRecord(FormatFileRecord(r), kFolder, read)) << name.size();
    }
}

// Both times must lie more than kRacyTicks before the reading. One tick decides: at - kRacyTicks
// is still unsettled, at - kRacyTicks - 1 is settled. A time after the reading never settles.
TEST(StampSettled, OnlyTimesWellBeforeTheReading) {
    const uint64_t at = 1000 * kSecond;
    const struct {
        const char* name;
        uint64_t lastWrite;
        uint64_t change;
        bool settled;
    } cases[] = {
        {"BothLongBefore", at - 60 * kSecond, at - 60 * kSecond, true},
        {"JustOutsideTheWindow", at - kRacyTicks - 1, at - kRacyTicks - 1, true},
        // A FAT clock's tick: a second write in it would leave the stamp as it is.
        {"WrittenInTheSameTwoSeconds", at - kSecond, at - 60 * kSecond, false},
        {"ChangedInTheSameTwoSeconds", at - 60 * kSecond, at - kSecond, false},
        {"AtTheEdgeOfTheWindow", at - kRacyTicks, at - 60 * kSecond, false},
        {"WriteTimeInTheFuture", at + 3600 * kSecond, at - 60 * kSecond, false},
        {"ChangeTimeInTheFuture", at - 60 * kSecond, at + kSecond, false},
    };
    for (const auto& c : cases) {
        FileStamp s{1, 2, 3, c.lastWrite, c.change};
        EXPECT_EQ(c.settled, StampSettled(s, at)) << c.name;
    }
    // Here the reading is smaller than the window. An unsigned reading - kRacyTicks would wrap to
    // a huge number, and the zero stamp would pass as long settled.
    EXPECT_FALSE(StampSettled(FileStamp{}, kRacyTicks / 2)) << "a clock before its epoch";
}

// Case is ignored, and so are trailing dots and blanks, which Windows drops when it opens a file:
// "KVR.S.record. ." reaches the same file as the plain name. A name in a subfolder is an ordinary
// file.
TEST(FileRecordName, TheRecordAndItsTemporaryFileAtTheTopOnly) {
    const struct {
        const char* name;
        bool reserved;
    } cases[] = {
        {"KVR.S.record", true},     {"kvr.s.RECORD", true},       {"KVR.S.record. .", true},
        {"KVR.S.record.tmp", true}, {"KVR.S.record.tmp.", true},  {"KVR.S", false},
        {"KVR.S.records", false},   {"sub\\KVR.S.record", false}, {"", false},
        {"KVR.S.sig", false},       {"xKVR.S.record", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.reserved, IsFileRecordName(c.name)) << c.name;
}

// A record's lines matched with a pass's list: by name, ASCII case ignored, a name on two
// lines vouching for neither, the stamp the same, and only for stamped entries.
TEST(RecordVouchers, ByNameIgnoringCaseOneLineEachSameStamp) {
    UpdateEntries entries;
    for (const char* name : {"a.DAT", "B.dat", "dup", "c.dat", "a.da", "moved", "unstamped"})
        entries.Add(name, "");
    const size_t n = entries.size();
    // Entry i gets size i + 1, so the stamps run from 1 for a.DAT to 7 for unstamped and no two
    // entries share one.
    std::vector<FileStamp> stamps(n);
    for (size_t i = 0; i < n; ++i)
        stamps[i].size = i + 1;
    std::vector<bool> stamped(n, true);
    stamped[6] = false;
    std::vector<bool> known(n, false);
    std::vector<std::array<unsigned char, kMd5Size>> md5(n);
    RecordVouchers vouchers(entries, stamps, stamped, known, md5);
    const struct {
        const char* name;
        // The line a.dat.x carries 5, the size of a.da, so only its name keeps it from vouching.
        // The line moved has the right name but 99 instead of 6, and unstamped has the right size
        // for an entry without a stamp.
        uint64_t size;
    } lines[] = {{"A.dat", 1},   {"b.dat", 2},  {"dup", 3},       {"DUP", 3},
                 {"a.dat.x", 5}, {"moved", 99}, {"unstamped", 7}, {"zzz", 1}};
    for (const auto& l : lines) {
        FileStamp s;
        s.size = l.size;
        unsigned char digest[kMd5Size] = {};
        // The first digest byte repeats the size, so the check at the end can tell that entry i
        // got the digest of its own line: i + 1.
        digest[0] = static_cast<unsigned char>(l.size);
        vouchers.Recorded(l.name, s, digest);
    }
    const struct {
        const char* name;
        bool known;
    } rows[] = {{"a.DAT", true}, {"B.dat", true},  {"dup", false},      {"c.dat", false},
                {"a.da", false}, {"moved", false}, {"unstamped", false}};
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(rows[i].known, known[i]) << rows[i].name;
        if (rows[i].known) {
            EXPECT_EQ(i + 1, md5[i][0]) << rows[i].name;
        }
    }
}

// Read in pieces of every size from one byte up, a line split across pieces reads as the
// whole text does; the longest line (a 259-byte name) reads, one byte more does not.
TEST(FileRecordReader, PiecesOfAnySize) {
    FileRecord r = Sample();
    RecordedFile longest;
    longest.name = std::string(kListNameMaxChars, 'n');
    longest.stamp = {~0u, ~0ull, ~0ull, ~0ull, ~0ull};
    r.files.push_back(longest);
    const std::string text = FormatFileRecord(r);
    // From the line feed before the last file line to the one that ends it is the line's length
    // with one line feed: 115 bytes before the name, 259 of name and 1, so 375.
    ASSERT_EQ(kMaxFileRecordLine,
              text.find("\ncheck ") - text.rfind('\n', text.find("\ncheck ") - 1));
    // A size of text.size() - 1 leaves the final line feed alone in the second piece, so the check
    // line is complete only with the last call.
    for (const size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{100}, kMaxFileRecordLine,
                               text.size() - 1, text.size()}) {
        std::vector<std::string> names;
        FileRecordReader reader(
            kFolder, [&](std::string_view name, const FileStamp&,
                         const unsigned char(&)[kMd5Size]) { names.emplace_back(name); });
        for (size_t at = 0; at < text.size(); at += piece)
            ASSERT_TRUE(reader.Feed(std::string_view(text).substr(at, piece))) << piece;
        EXPECT_TRUE(reader.Finish()) << piece;
        EXPECT_EQ((std::vector<std::string>{"a.dat", "Sub\\B File.bin", longest.name}), names)
            << piece;
        // The search starts at size - 2 to step over the final line feed, so it finds the start of
        // the last line. CheckLine gives that line whole, with its "check " and its line feed.
        EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), reader.CheckLine());
    }
    r.files.back().name += 'n';
    const std::string over = FormatFileRecord(r);
    FileRecord read;
    EXPECT_FALSE(ParseFileRecord(over, kFolder, read));
}

// The writer's pieces, put together, are the record; a sink that fails fails the writing.
TEST(FileRecordWriter, PiecesAndAFailingSink) {
    FileRecord r;
    r.folder = kFolder;
    for (size_t i = 0; i < 2000; ++i) { // some 250 KB: several pieces
        RecordedFile f;
        f.name = "file" + std::to_string(i);
        f.stamp.size = i;
        r.files.push_back(f);
    }
    const std::string whole = FormatFileRecord(r);
    // -1 never equals the call count, so no piece fails; 0 fails the first piece and 2 the third.
    for (const int failAt : {-1, 0, 2}) {
        std::string out;
        int calls = 0;
        FileRecordWriter writer(kFolder, [&](std::string_view piece) {
            EXPECT_LE(piece.size(), kFileRecordWriteSize);
            // Only that one call fails and a later one would succeed again, so Finish must
            // remember the earlier failure to return false.
            if (calls++ == failAt)
                return false;
            out += piece;
            return true;
        });
        for (const RecordedFile& f : r.files)
            writer.Add(f.name, f.stamp, f.md5);
        std::string check;
        EXPECT_EQ(failAt < 0, writer.Finish(check)) << failAt;
        EXPECT_EQ(whole.substr(whole.size() - check.size()), check) << failAt;
        if (failAt < 0) {
            EXPECT_EQ(whole, out);
            // At least four calls prove that the third piece, which the last round lets fail,
            // really exists.
            EXPECT_GT(calls, 3);
        }
    }
}

} // namespace
