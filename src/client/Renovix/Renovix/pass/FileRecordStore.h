// The game folder's file record (list/FileRecord.h) as a pass uses it: the stamps of the
// listed files (read with the one listing per folder of pass/FileIdentity.h), the record
// read and written beside the list.
//
// A pass with the record on trusts a recorded MD5 for a file whose stamp is the recorded
// one, and hashes every other file as without it. Afterwards it records the files it
// found current whose stamps had settled, and writes the record whole (temporary file,
// flush, rename) when that differs from what it read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "list/FileRecord.h"
#include "list/ListText.h"

enum class FileRecordUse {
    Off,   // no record: every file hashed, nothing written
    Trust, // files whose stamps match the record are not read again
    Renew, // every file hashed once, the record written afresh from what was hashed
};

class FileRecordStore {
  public:
    // Takes the stamps of the entries (read for those that nothing of the pass can change
    // before the walk reaches them) and, to trust it, reads the record. Inactive when `use`
    // is Off, the list names the record, or the folder cannot be identified.
    FileRecordStore(FileRecordUse use, const std::string& moduleDirectory,
                    const UpdateEntries& entries, ListedStamps&& stamps);
    ~FileRecordStore();
    FileRecordStore(const FileRecordStore&) = delete;
    FileRecordStore& operator=(const FileRecordStore&) = delete;

    bool Active() const { return active_; }
    // The recorded MD5 of entry `index` when its file's stamp still matches; else null.
    const unsigned char* Known(size_t index) const;
    // Entries with a recorded MD5 (none when inactive).
    const std::vector<bool>& KnownEntries() const { return known_; }
    // Entry `index` was found current with this MD5, hashed or known.
    void Current(size_t index, const unsigned char (&md5)[kMd5Size]);
    // Entry `index` is being fetched: whatever the record said of it no longer holds.
    void Fetched(size_t index);
    // Writes the record when it has changed. False when that failed.
    bool Save();

  private:
    bool active_ = false;
    std::string path_;
    FolderIdentity folder_;
    std::string readCheck_;         // the record's check line as read, to tell whether to write
    std::vector<FileStamp> stamps_; // per entry, read before any hashing
    std::vector<bool> stamped_;     // per entry: its stamp was read and has settled
    std::vector<bool> known_;       // per entry: the record vouches for its MD5
    std::vector<std::array<unsigned char, kMd5Size>> md5_; // known, or found current
    std::vector<bool> current_;                            // per entry: found current in this pass
    const UpdateEntries& entries_;
    uint64_t takenAt_ = 0;
};
