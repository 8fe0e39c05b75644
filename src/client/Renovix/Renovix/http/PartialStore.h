// The bytes of files that did not finish, kept in the game folder for the next pass: a
// folder under a reserved name beside the list, one data file and one record per file,
// both named by the listed digest the bytes are meant to become (see PartialRecord.h).
//
// How a download uses it: once an answer announces a body of at least kMinPartialBytes
// with a validator, Note() records where its temporary file is, so that the bytes a host
// killed mid-download leaves there are found again; when the download fails or is
// cancelled part-way, Keep() moves the temporary file into the store; the next download
// of the same digest Claim()s it back into its temporary file and asks for the rest.
//
// Other local sources (a file built from blocks) may read a partial without taking it:
// Peek() gives the path of its bytes, how many there are and their record; the file stays
// where it is and is only read. Every partial is stale once a pass has succeeded:
// RemoveAll(). One pass at a time uses a store (the update lock), from its connections'
// threads one call at a time.
#pragma once

#include <cstdint>
#include <string>

#include "base/Threads.h"
#include "base/Tuning.h"
#include "http/PartialRecord.h"
#include "list/ListText.h"

class PartialStore {
  public:
    // `gameFolder` ends in a backslash.
    explicit PartialStore(std::string gameFolder);

    // The store's folder, ending in a backslash.
    const std::string& Folder() const { return folder_; }

    // A download of the file `md5` writes its bytes to `tempPath`, as `record` describes.
    bool Note(const char* md5, const std::string& tempPath, const PartialRecord& record);
    // The bytes of `md5` that a download left, moved to `tempPath` (whatever was there is
    // replaced): from the store, or still at `tempPath` where a killed host left them.
    // `have` receives their count, `record` what they belong to. False when there are none
    // fit to resume; a partial that is not is removed.
    bool Claim(const char* md5, const std::string& tempPath, PartialRecord& record, int64_t& have);
    // The closed file at `tempPath` holds the first bytes of `md5`: it goes into the store,
    // and older partials go as the bounds say. False (the file left where it is) when it
    // cannot be moved.
    bool Keep(const char* md5, const std::string& tempPath, const PartialRecord& record);
    // Nothing is kept of `md5` any more (its file is complete).
    void Forget(const char* md5);
    // Read-only: the path of the stored bytes of `md5`, their count and their record.
    bool Peek(const char* md5, std::string& path, int64_t& have, PartialRecord& record) const;
    // Removes every partial and the folder itself (only the names the store gives).
    void RemoveAll();

  private:
    std::string DataPath(const std::string& key) const;
    std::string RecordPath(const std::string& key) const;
    bool ReadRecord(const std::string& key, PartialRecord& record) const;
    bool WriteRecord(const std::string& key, const PartialRecord& record);
    void Remove(const std::string& key);
    void Trim(const std::string& keep);

    std::string folder_;
    mutable Mutex mutex_;
};
