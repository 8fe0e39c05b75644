// What the library knew of each listed file when it last hashed it: where the file lives
// (volume serial and file index), its size, its last-write and change times, and its MD5.
// A file whose stamp still matches the one recorded is not read again. No <windows.h>:
// the stamps come from pass/FileRecordStore, the text and the rules are here.
//
// The record is text, one LF-ended line each:
//   renovix-record 1
//   folder VVVVVVVV IIIIIIIIIIIIIIII           the game folder's own volume and index
//   file VVVVVVVV IIIIIIIIIIIIIIII SSSSSSSSSSSSSSSS WWWWWWWWWWWWWWWW CCCCCCCCCCCCCCCC MD5 NAME
//   check MD5                                  of every byte before this line
// Fixed-width lower-case hex; a file is recorded only once its stamp has settled
// (StampSettled), so the text of an unchanged folder stays the same. Anything else, from a torn
// write to a record of another folder, reads as no record at all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Digest.h"
#include "list/ListText.h"

// Beside the list in the game folder: the list's name with this added.
inline constexpr std::string_view kFileRecordSuffix = ".record";
// A record larger than this is not read (some 150 bytes a file: room for a million).
inline constexpr size_t kMaxFileRecordSize = 160u << 20;
// FILETIME ticks (100 ns) in which a file system may not tell two writes apart: FAT's
// 2 s write time. A file written this close to the reading of its stamp is hashed again
// at the next start, however its stamp looks.
inline constexpr uint64_t kRacyTicks = 2ull * 10'000'000ull;

// Where a file lives and what the file system says of it. Times in FILETIME ticks.
struct FileStamp {
    uint32_t volume = 0;
    uint64_t fileIndex = 0;
    uint64_t size = 0;
    uint64_t lastWrite = 0;
    uint64_t change = 0;
    bool operator==(const FileStamp& o) const {
        return volume == o.volume && fileIndex == o.fileIndex && size == o.size &&
               lastWrite == o.lastWrite && change == o.change;
    }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

// The stamps of a pass's listed files, read before any file is hashed, from the one
// listing per folder the pass makes anyway (pass/FileIdentity.h): of the entries marked
// `eligible` only (those hashed ahead, the only kind a record may vouch for), and of a
// listed name's own plain file only.
struct ListedStamps {
    std::vector<bool> eligible;
    std::vector<FileStamp> stamps; // per entry
    std::vector<bool> stamped;     // per entry: its stamp was read
    uint64_t takenAt = 0;          // when the listing began, in FILETIME ticks
};

struct FolderIdentity {
    uint32_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FolderIdentity& o) const {
        return volume == o.volume && index == o.index;
    }
};

struct RecordedFile {
    std::string name; // as listed
    FileStamp stamp;
    unsigned char md5[kMd5Size] = {};
};

struct FileRecord {
    FolderIdentity folder;
    std::vector<RecordedFile> files;
};

// True for a top-level listed name that the record or its temporary file would collide
// with: ASCII case ignored, and the dots and blanks Windows drops from the end of a name.
bool IsFileRecordName(std::string_view listedName);

// A stamp read at `takenAt` may vouch for the file's bytes only when neither of its times
// lies within kRacyTicks of that moment (or after it): a later write in the same tick of
// a coarse clock would leave the stamp as it is.
bool StampSettled(const FileStamp& stamp, uint64_t takenAt);

// The longest line of a record: a file line with the longest listed name.
inline constexpr size_t kMaxFileRecordLine =
    5 + 8 + 4 * (1 + 16) + 1 + kMd5HexLength + 1 + kListNameMaxChars + 1;

// Takes the text of a record in pieces of any size, each line parsed once it is whole, and
// hands on each file line at once; none of them counts unless Finish() says the text was a
// whole, well-formed record of `folder` (a damaged, truncated or foreign record is none).
// Names are checked to be printable ASCII only; the pass matches them against its list.
class FileRecordReader {
  public:
    using OnFile = std::function<void(std::string_view name, const FileStamp& stamp,
                                      const unsigned char (&md5)[kMd5Size])>;
    FileRecordReader(FolderIdentity folder, OnFile onFile);
    ~FileRecordReader();
    FileRecordReader(const FileRecordReader&) = delete;
    FileRecordReader& operator=(const FileRecordReader&) = delete;

    // False once the text can no longer be a good record: reading may stop there.
    bool Feed(std::string_view piece);
    bool Finish();
    // The record's last line (its check, LF included), after a good Finish.
    const std::string& CheckLine() const { return checkLine_; }

  private:
    struct Hash;
    enum class Step { Header, Folder, Files, Checked, Bad };
    bool Line(std::string_view line);
    bool Fail();

    FolderIdentity folder_;
    OnFile onFile_;
    std::unique_ptr<Hash> hash_;
    Step step_ = Step::Header;
    size_t total_ = 0;
    std::string line_; // a line begun in an earlier piece
    std::string checkLine_;
};

// Formats a record line by line and hands it to `sink` in pieces of kFileRecordWriteSize
// (base/Tuning.h), the check made as it goes; with no sink only the check is made.
class FileRecordWriter {
  public:
    using Sink = std::function<bool(std::string_view piece)>; // false: the writing failed
    FileRecordWriter(FolderIdentity folder, Sink sink);
    ~FileRecordWriter();
    FileRecordWriter(const FileRecordWriter&) = delete;
    FileRecordWriter& operator=(const FileRecordWriter&) = delete;

    void Add(std::string_view name, const FileStamp& stamp, const unsigned char* md5); // 16 bytes
    // Writes the check line and the rest; false when the sink failed. `checkLine` is the
    // record's last line either way.
    bool Finish(std::string& checkLine);

  private:
    struct Hash;
    void Put(std::string_view bytes, bool hashed);
    void Flush();

    std::unique_ptr<Hash> hash_;
    Sink sink_;
    std::string buffer_;
    bool ok_ = true;
};

// The whole text of a record, and a whole text read back (both through the above).
std::string FormatFileRecord(const FileRecord& record);
// False (and `record` emptied) for anything but a whole, well-formed record of `folder`.
bool ParseFileRecord(std::string_view text, FolderIdentity folder, FileRecord& record);

// What a record vouches for among a pass's listed files: the MD5 of each entry that is
// stamped, whose name (ASCII case ignored) the record holds on exactly one line, with the
// same stamp. Fed the record's file lines as they are read; the caller drops what it set
// when the record turns out bad.
class RecordVouchers {
  public:
    // `stamped` marks the entries whose stamps were read; their names are told apart by
    // more than letter case (HashableAhead, list/ListName.h), so a line names one at most.
    RecordVouchers(const UpdateEntries& entries, const std::vector<FileStamp>& stamps,
                   const std::vector<bool>& stamped, std::vector<bool>& known,
                   std::vector<std::array<unsigned char, kMd5Size>>& md5);
    void Recorded(std::string_view name, const FileStamp& stamp,
                  const unsigned char (&md5)[kMd5Size]);

  private:
    const UpdateEntries& entries_;
    const std::vector<FileStamp>& stamps_;
    std::vector<bool>& known_;
    std::vector<std::array<unsigned char, kMd5Size>>& md5_;
    std::vector<size_t> order_; // the stamped entries by name, ASCII case ignored
    std::vector<bool> seen_;    // per entry: a line of the record named it
};
