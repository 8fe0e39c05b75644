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

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Digest.h"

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

std::string FormatFileRecord(const FileRecord& record);

// False (and `record` emptied) for anything but a whole, well-formed record of `folder`:
// a damaged, truncated or foreign record counts as empty. Names are checked to be
// printable ASCII only; the pass matches them against its list.
bool ParseFileRecord(std::string_view text, FolderIdentity folder, FileRecord& record);

// The record's files sorted for lookup by listed name (ASCII case ignored).
class RecordIndex {
  public:
    explicit RecordIndex(std::vector<RecordedFile> files);
    // The recorded file of that name, or null.
    const RecordedFile* Find(std::string_view listedName) const;

  private:
    std::vector<RecordedFile> files_;
};
