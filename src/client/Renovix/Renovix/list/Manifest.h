// The signed release manifest "KVR.S.sig" published beside the list, and the checks a
// release must pass against it. No <windows.h>.
//
// The manifest is text a person can read: LF-terminated lines, no CR, no NUL, in this
// order and each at most once except `file`:
//
//   renovix-manifest 1                  format and its version
//   release N                           release number (decimal)
//   expires T                           optional: not valid from T on (seconds since 1970)
//   list-sha256 HEX64                   SHA-256 of the exact bytes of KVR.S
//   file SIZE HEX64 NAME                one line per list entry, in list order
//   signature HEX128                    Ed25519 over every byte before this line
//
// Numbers are decimal without sign or leading zero ("0" itself is fine), release and
// expires below 2^64, SIZE at most 2^63-1 (the most a download takes). HEX is lower case.
// NAME is the rest of the line, byte for byte the name as listed (backslashes as in the
// list): 1 to 259 bytes, one the list's name rule takes, and no two names the same file
// (one key under the reader's ListNameSystem). The signature line ends the
// file. Anything else is refused: unknown, repeated or misplaced lines, blanks other than
// the single separators, a missing final LF, a file over kMaxManifestSize.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ReleaseCrypto.h"
#include "list/ListText.h"

inline constexpr std::string_view kManifestFormat = "renovix-manifest";
inline constexpr uint64_t kManifestVersion = 1;
// Beside the list, under the list's name with this added.
inline constexpr std::string_view kManifestSuffix = ".sig";
// A signed build asks for the list by the digest its manifest names: the list's URL with
// this and the digest's 64 lower-case hex digits, so that a cache keys each list by its
// content. A static server ignores it.
inline constexpr std::string_view kListDigestQuery = "?sha256=";
// Larger than any real release's manifest (about 80 bytes a file); one larger is refused
// before it is read whole.
inline constexpr size_t kMaxManifestSize = 64u << 20;
// The download's length limit: what a signed 64-bit count holds.
inline constexpr uint64_t kMaxManifestFileSize = 0x7FFFFFFFFFFFFFFF;

// Beside the list in a game folder, a signed build keeps the highest release it has
// accepted there, under the list's name with this added: the number in decimal and a LF.
inline constexpr std::string_view kReleaseStoreSuffix = ".release";
inline constexpr size_t kMaxReleaseStoreSize = 21; // 20 digits and the LF

// The store's text; false for anything but a manifest number and one LF.
bool ParseReleaseStore(std::string_view text, uint64_t& release);
std::string FormatReleaseStore(uint64_t release);

// True for a top-level listed name that is the list's manifest or its release store, and
// for any name below the partial store's folder: ASCII case ignored, and the dots and
// blanks that Windows drops from the end of a name. A signed build refuses a list that
// names one (a download would overwrite the store), and pack leaves them out.
bool IsReservedReleaseName(std::string_view listedName);
// True for a listed name whose first folder is the partial store's (kPartialStoreName),
// or that is that folder itself.
bool IsInReservedFolder(std::string_view listedName);

struct ManifestFile {
    uint64_t size = 0;
    Sha256Digest sha256{};
    std::string name;
};

struct Manifest {
    uint64_t release = 0;
    std::optional<uint64_t> expires; // seconds since 1970
    Sha256Digest listSha256{};
    std::vector<ManifestFile> files; // in list order
    ReleaseSignature signature{};
    size_t signedSize = 0; // bytes before the signature line
};

enum class ManifestStatus {
    Ok,
    TooLarge,           // more than kMaxManifestSize bytes
    ForbiddenByte,      // a NUL or a CR
    MissingFinalLf,     // empty, or the last line not ended (truncated)
    BadFormatLine,      // the first line is not the format line
    UnsupportedVersion, // a format version this code does not know
    UnknownLine,        // a line this version does not have
    OutOfOrder,         // a known line in the wrong place
    DuplicateLine,      // release, expires, list-sha256 or signature twice
    MissingLine,        // release, list-sha256 or signature absent
    BadNumber,          // not canonical decimal, or 2^64 and more
    SizeTooLarge,       // a file size over kMaxManifestFileSize
    BadHex,             // not the exact number of lower-case hex digits
    BadName,            // empty, over 259 bytes, or refused by the list's name rule
    DuplicateName,      // two entries for the same file
    TrailingData,       // bytes after the signature line
    OutOfMemory,
};

struct ManifestParseResult {
    ManifestStatus status = ManifestStatus::Ok;
    size_t line = 0;   // 1-based line of the fault (0 when it is the whole file's)
    size_t offset = 0; // byte offset of the fault
};

// A number as the manifest writes it: decimal digits, no sign, no leading zero, below 2^64.
bool ParseManifestNumber(std::string_view text, uint64_t& value);

// Parses `size` bytes into `manifest` (left as it was unless the result is Ok). Never
// throws. Parsing checks the form only: the signature is checked by
// CheckManifestSignature. Names are checked and compared as `system` reads them.
ManifestParseResult ParseManifest(const unsigned char* data, size_t size, Manifest& manifest,
                                  const ListNameSystem& system = kAsciiNameSystem);

// The manifest's text without its signature line: the bytes that are signed. False when
// a field cannot be written in the format (a bad name, a size too large) or the whole
// would exceed kMaxManifestSize.
bool ManifestSignedText(const Manifest& manifest, std::string& text);
// The whole manifest with its signature line.
bool SerializeManifest(const Manifest& manifest, std::string& text);
// Signs `manifest` with `key`: fills in its signature and signed size, and `text` with
// the whole manifest.
bool SignManifest(Manifest& manifest, const ReleaseSecretKey& key, std::string& text);

enum class ReleaseCheck {
    Ok,
    BadSignature,           // no given key signed these bytes
    ListDigestMismatch,     // the list is not the one signed
    Expired,                // now is at or past the manifest's expiry
    RolledBack,             // release number below the highest accepted
    ListEntryNotInManifest, // the list has more entries than the manifest
    ManifestEntryNotInList, // the manifest has more entries than the list
    EntryNameDiffers,       // an entry's name differs at the same place
    FileSizeDiffers,
    FileDigestDiffers,
};

// The signature of `data` (the manifest's own bytes, as parsed into `manifest`) under one
// of `keys`; `keyIndex` receives the key that signed it.
ReleaseCheck CheckManifestSignature(const unsigned char* data, size_t size,
                                    const Manifest& manifest, const ReleaseKeySet& keys,
                                    size_t* keyIndex = nullptr);
// The exact list bytes, or their SHA-256, against the manifest's list-sha256.
ReleaseCheck CheckListDigest(const Manifest& manifest, const unsigned char* list, size_t size);
ReleaseCheck CheckListDigest(const Manifest& manifest, const Sha256Digest& listSha256);
// Only a manifest with an expiry can expire.
ReleaseCheck CheckExpiry(const Manifest& manifest, uint64_t now);
// `highestAccepted` is the highest release number accepted so far (0 when none).
ReleaseCheck CheckRollback(const Manifest& manifest, uint64_t highestAccepted);
// The list's entries against the manifest's: the same names, byte for byte, in the same
// order and number. `at` receives the index of the first difference.
ReleaseCheck CheckManifestEntries(const Manifest& manifest, const UpdateListEntry* entries,
                                  size_t count, size_t* at = nullptr);
// A file's bytes (their count and SHA-256) against its manifest entry.
ReleaseCheck CheckManifestFile(const ManifestFile& file, uint64_t size, const Sha256Digest& sha256);

const char* ManifestStatusText(ManifestStatus status);
const char* ReleaseCheckText(ReleaseCheck check);
