/*
 * Hashes listed files on worker threads before the caller reaches them in list order. The
 * constructor marks the entries that may be hashed early, then gives an AheadPipeline a job that
 * hashes an entry's file and leaves the FileHash in the item's slot. Take waits for the item and
 * copies its result out; false means that there is no early result for that entry. Entries are
 * held back when handling another one could change their file after it was hashed.
 */
#include "HashAhead.h"

#include <tomcrypt.h>

#include <fcntl.h>

#include <new>
#include <unordered_map>

#ifdef _WIN32
#include <io.h>
#define RENOVIX_OPEN_READ(path) _open(path, _O_RDONLY | _O_BINARY)
#define RENOVIX_READ(fd, buffer, size) _read(fd, buffer, static_cast<unsigned>(size))
#define RENOVIX_CLOSE(fd) _close(fd)
#else
#include <unistd.h>
#define RENOVIX_OPEN_READ(path) open(path, O_RDONLY)
#define RENOVIX_READ(fd, buffer, size) read(fd, buffer, size)
#define RENOVIX_CLOSE(fd) close(fd)
#endif

#include "Ascii.h"

namespace {

// '~' is here because a Windows short name could be a second name for another entry's file, which
// comparing keys would not show.
constexpr std::string_view kNotPlain = "\"*:<>?|~";
// A device the list scan lets through; its name is never opened ahead either.
constexpr std::string_view kClockDevice = "clock$";

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool IsDeviceName(std::string_view component) {
    return IsDeviceComponent(component) ||
           EqualsIgnoringAsciiCase(component.substr(0, component.find('.')), kClockDevice);
}

// Windows drops trailing dots and blanks, so such a component could name the same file as another
// spelling. The empty test must come first, as back and front need a character.
bool IsPlainComponent(std::string_view c) {
    return !c.empty() && c != "." && c != ".." && c.back() != '.' && c.back() != ' ' &&
           c.front() != ' ' && !IsDeviceName(c);
}

// hash_filehandle's loop over an open file, with a stop check between reads. A read that
// fails ends the file there, as fread's short count ends hash_filehandle's loop.
int HashStream(int hashIndex, int in, unsigned char* buffer, const std::atomic<bool>& stop,
               unsigned char (&digest)[kMd5Size]) {
    if (buffer == nullptr)
        return CRYPT_MEM;
    const ltc_hash_descriptor& hash = hash_descriptor[hashIndex];
    // The digest array holds kMd5Size bytes, and done would write past it for a longer hash.
    if (hash.hashsize > kMd5Size)
        return CRYPT_BUFFER_OVERFLOW;
    hash_state state;
    int err = hash.init(&state);
    if (err != CRYPT_OK)
        return err;
    size_t got = 0;
    do {
        // An error code rather than CRYPT_OK, so that a half-read file is not taken for a hashed
        // one.
        if (stop)
            return CRYPT_NOP;
        // A short read is no end of file for a descriptor: fill the piece as fread does.
        got = 0;
        while (got < kHashReadSize) {
            const auto n = RENOVIX_READ(in, buffer + got, kHashReadSize - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        // An empty file passes through here once with zero bytes. A file of exactly kHashReadSize
        // bytes takes a second round that reads nothing and ends the loop.
        err = hash.process(&state, buffer, static_cast<unsigned long>(got));
        if (err != CRYPT_OK)
            return err;
    } while (got == kHashReadSize);
    return hash.done(&state, digest);
}

} // namespace

FileHash HashFileInterruptible(int hashIndex, const char* path, unsigned char* buffer,
                               const std::atomic<bool>& stop) {
    FileHash result;
    // Checked before anything else, because HashStream uses the index to look into
    // hash_descriptor.
    result.error = hash_is_valid(hashIndex);
    if (result.error != CRYPT_OK)
        return result;
    // What fopen(path, "rb") opens, without the stream and its process-wide locks.
    const int in = RENOVIX_OPEN_READ(path);
    if (in < 0) {
        result.error = CRYPT_FILE_NOTFOUND;
        return result;
    }
    result.error = HashStream(hashIndex, in, buffer, stop, result.digest);
    if (RENOVIX_CLOSE(in) != 0)
        result.error = CRYPT_ERROR;
    return result;
}

bool IsPlainListName(std::string_view name) {
    size_t start = 0;
    // Runs one step past the end so that the last component is checked too: "a/b" is tested as "a"
    // at i = 1 and "b" at i = 3. An empty name or a trailing separator yields an empty component
    // and is refused.
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || IsSeparator(name[i])) {
            if (!IsPlainComponent(name.substr(start, i - start)))
                return false;
            start = i + 1;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c > 0x7E || kNotPlain.find(name[i]) != std::string_view::npos)
            return false;
    }
    return true;
}

// Gives one key to spellings that differ in ASCII case or separator: "Data/A.bin" and "data\a.BIN"
// become equal.
std::string ListNameKey(std::string_view name) {
    std::string key = FoldAsciiCase(name);
    for (char& c : key) {
        if (c == '/')
            c = '\\';
    }
    return key;
}

std::vector<bool> HashableAhead(const std::vector<UpdateListEntry>& entries) {
    std::vector<std::string> keys(entries.size());
    std::unordered_map<std::string, size_t> count;
    std::vector<bool> plain(entries.size(), false);
    for (size_t i = 0; i < entries.size(); ++i) {
        plain[i] = IsPlainListName(entries[i].fileName);
        keys[i] = ListNameKey(entries[i].fileName);
        ++count[keys[i]];
    }
    auto held = [&](const std::string& key) {
        const auto at = count.find(key);
        return at != count.end() && at->second > 0;
    };
    std::vector<bool> ahead(entries.size(), false);
    // Stops at the first name that is not plain, leaving it and everything after it false: its key
    // cannot tell which later file it may touch. Entries before it have had their turn by then.
    for (size_t i = 0; i < entries.size() && plain[i]; ++i) {
        const std::string& key = keys[i];
        // An entry named like another one plus the temporary suffix could be overwritten while
        // that other file is downloaded.
        const bool tempOfAnother =
            key.size() > kDownloadTempSuffix.size() &&
            key.compare(key.size() - kDownloadTempSuffix.size(), kDownloadTempSuffix.size(),
                        kDownloadTempSuffix) == 0 &&
            held(key.substr(0, key.size() - kDownloadTempSuffix.size()));
        // A key listed twice is held back, since the first entry may replace the file before the
        // second one's turn.
        ahead[i] =
            count[key] == 1 && !tempOfAnother && !held(key + std::string(kDownloadTempSuffix));
    }
    return ahead;
}

HashAhead::HashAhead(const std::string& directory, const std::vector<UpdateListEntry>& entries,
                     int hashIndex, size_t workers, AfterHash afterHash)
    : directory_(directory), entries_(entries), ahead_(HashableAhead(entries)),
      hashIndex_(hashIndex), afterHash_(std::move(afterHash)) {
    if (workers == 0 || entries.empty())
        return;
    const size_t window = workers * kAheadWindowPerWorker;
    // Slots and buffers are sized before the pipeline exists, because its workers may run the job
    // while it is still being constructed.
    slots_.resize(window);
    buffers_.resize(workers + 1);
    pipeline_ = std::make_unique<AheadPipeline>(
        entries.size(), workers, window,
        [this](size_t index, size_t slot, size_t worker, const std::atomic<bool>& stop) {
            // The slot keeps whatever an earlier item left there, so Take must ask HashedAhead
            // before it reads the slot.
            if (!ahead_[index])
                return;
            std::unique_ptr<unsigned char[]>& buffer = buffers_[worker];
            // Each worker allocates its own buffer on first use, so no lock is needed. If that
            // fails, the null buffer makes HashStream report CRYPT_MEM.
            if (!buffer)
                buffer.reset(new (std::nothrow) unsigned char[kHashReadSize]);
            const std::string path = directory_ + entries_[index].fileName;
            slots_[slot] = HashFileInterruptible(hashIndex_, path.c_str(), buffer.get(), stop);
            // Called on the worker's thread, also for a file that could not be hashed, but not
            // once a stop is seen.
            if (afterHash_ && !stop)
                afterHash_(index, slots_[slot]);
        });
}

bool HashAhead::HashedAhead(size_t index) const {
    return pipeline_ && index < ahead_.size() && ahead_[index];
}

bool HashAhead::Take(size_t index, FileHash& result) {
    // Taken even when not hashed ahead, so that the window moves on.
    if (!pipeline_ || !pipeline_->Take(index) || !HashedAhead(index))
        return false;
    // Copied out because the slot may be reused once a later item is taken. True means that a
    // result exists; its error field still tells whether the hash succeeded.
    result = slots_[index % pipeline_->Window()];
    return true;
}
