// The update pass's file hashing, done ahead of the walk on worker threads. The pass
// takes the results in list order and traces them itself, so what it shows and traces
// is what hashing each file in turn shows. No <windows.h>: files are opened and read as
// libtomcrypt's hash_file opens and reads them (the C library's open under fopen, pieces
// of its read size), so its answers and error codes carry over.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ahead/AheadPipeline.h"
#include "base/Digest.h"
#include "base/Tuning.h"
#include "list/ListText.h"

// hash_file's answer for one file: its error code, and the digest when that is CRYPT_OK.
// `missing` when it could not be opened because nothing has its name (the open said so).
struct FileHash {
    int error = 0;
    unsigned char digest[kMd5Size] = {};
    bool missing = false;
};

// What hash_file(hashIndex, path, ...) answers, read through `buffer` (kHashReadSize
// bytes) and given up once `stop` is set; the answer is then of no use.
FileHash HashFileInterruptible(int hashIndex, const char* path, unsigned char* buffer,
                               const std::atomic<bool>& stop);

// Under Wine every open and close is a round trip through the wineserver, and opens slow
// down while other threads of the process read. So the opens and closes go to threads of
// their own, and only a few workers read and hash (the counts and their measurements:
// base/Tuning.h).
class HashAhead {
  public:
    // Called on the worker right after an entry was hashed.
    using AfterHash = std::function<void(size_t index, const FileHash& hash)>;

    // Starts hashing directory + fileName of every entry that HashableAhead (list/ListName.h)
    // lets through, `workers` at a time (0: none; Take then answers false for every entry).
    // Entries marked in `skip` (whose digests the caller has) are neither opened nor hashed.
    // `hashable`, when given, is what HashableAhead answers for `entries`, worked out before.
    HashAhead(const std::string& directory, const UpdateEntries& entries, int hashIndex,
              size_t workers, AfterHash afterHash = nullptr, const std::vector<bool>& skip = {},
              std::vector<bool> hashable = {});
    ~HashAhead();
    HashAhead(const HashAhead&) = delete;
    HashAhead& operator=(const HashAhead&) = delete;

    // True when entry `index` is hashed ahead; otherwise the caller hashes it itself,
    // once the files before it are in place.
    bool HashedAhead(size_t index) const;
    // The hash of entry `index`, entries taken in increasing order. False when the entry
    // is not hashed ahead or its work failed: the caller hashes it itself.
    bool Take(size_t index, FileHash& result);
    // Waits until nothing of the hashing holds the file of entry `index` (taken last)
    // open: before the caller replaces it. False when its close failed.
    bool Release(size_t index);

  private:
    class Opener;
    void Hash(size_t index, size_t slot, size_t worker, const std::atomic<bool>& stop);
    Opener& OpenerOf(size_t index) { return *openers_[index % openers_.size()]; }

    std::string directory_;
    const UpdateEntries& entries_;
    std::vector<bool> ahead_;
    int hashIndex_;
    AfterHash afterHash_;
    std::vector<FileHash> slots_;
    std::vector<std::unique_ptr<unsigned char[]>> buffers_; // one per worker
    std::vector<std::unique_ptr<Opener>>
        openers_;                             // open and close the files, when they could start
    std::unique_ptr<AheadPipeline> pipeline_; // last: stopped and joined first
};
