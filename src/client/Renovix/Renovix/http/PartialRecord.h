// What the partial store keeps beside the bytes of a file that did not finish: enough to
// ask the server for the rest, and only for the same file. No <windows.h>.
//
// A record is LF-terminated lines, in this order:
//   renovix-partial 1
//   length N          the whole file's bytes, as the first answer announced them
//   validator V       its strong ETag or Last-Modified, sent back in If-Range
//   temp PATH         optional: a download was writing it there when last heard of
// The store names both files after the listed MD5 digest the bytes are meant to become
// (lower-case hex), so a partial of another release is never taken for this one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr size_t kMaxPartialRecordSize = 4096;
inline constexpr std::string_view kPartialDataSuffix = ".part";
inline constexpr std::string_view kPartialRecordSuffix = ".rec";

struct PartialRecord {
    int64_t length = -1;
    std::string validator;
    std::string temp; // empty: the bytes are in the store
};

// False for anything but a record as above (a length of at least 1, a validator and a temp
// path of clean bytes that fit).
bool ParsePartialRecord(std::string_view text, PartialRecord& record);
// Empty when the record could not be read back as it is.
std::string FormatPartialRecord(const PartialRecord& record);

// The store's key for a listed digest: its 32 hex digits in lower case; empty when `md5`
// is not 32 hex digits.
std::string PartialKey(std::string_view md5);
// True for a name the store itself gives (a key and one of the two suffixes); `key`
// receives the key.
bool IsPartialStoreFileName(std::string_view name, std::string* key);
