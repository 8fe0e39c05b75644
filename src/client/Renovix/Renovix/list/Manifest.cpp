/*
 * Reads, writes and checks the signed text manifest that pins a release: its number, an optional
 * expiry, the list's SHA-256 and the size and SHA-256 of each listed file. ParseManifest turns
 * bytes into a Manifest line by line through ordered stages, and ManifestSignedText writes the
 * same lines in the same order, to which SerializeManifest adds the signature line. The signature
 * covers the raw bytes before its own line, so signedSize links parsing to CheckManifestSignature.
 * The remaining checks are independent comparisons against a parsed Manifest and keep no state, so
 * the caller decides their order and which of them to run.
 */
#include "list/Manifest.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/Ascii.h"

namespace {

constexpr std::string_view kReleaseKey = "release";
constexpr std::string_view kExpiresKey = "expires";
constexpr std::string_view kListDigestKey = "list-sha256";
constexpr std::string_view kFileKey = "file";
constexpr std::string_view kSignatureKey = "signature";
// Bounds the digits before any arithmetic. Some 20-digit numbers still exceed 64 bits, so
// ParseManifestNumber tests each step for overflow as well.
constexpr size_t kMaxDecimalDigits = 20; // 2^64 - 1 has 20
constexpr size_t kSha256HexSize = 2 * kSha256Size;
constexpr size_t kSignatureLineSize =
    kSignatureKey.size() + 1 + 2 * kReleaseSignatureSize + 1; // with its blank and LF

// Where a line may stand; each stage follows the ones before it.
enum Stage {
    // The numeric order is the rule itself: ParseLines compares stages with < and >, so a new kind
    // of line must be inserted at its place in the text.
    kStageFormat,
    kStageRelease,
    kStageExpires,
    kStageListDigest,
    kStageFiles,
    kStageSignature
};

// Matches the whole key, case included, and leaves `stage` alone when it returns false. No key
// maps to kStageFormat, since the format line is recognised by being the first.
bool StageOf(std::string_view key, Stage& stage) {
    const std::pair<std::string_view, Stage> keys[] = {
        {kReleaseKey, kStageRelease},       {kExpiresKey, kStageExpires},
        {kListDigestKey, kStageListDigest}, {kFileKey, kStageFiles},
        {kSignatureKey, kStageSignature},
    };
    for (const auto& [k, s] : keys) {
        if (key == k) {
            stage = s;
            return true;
        }
    }
    return false;
}

} // namespace

// Accepts one spelling per number: "0" and "10" pass, while "", "010", "+1" and "1 " do not.
// `value` is written only on success.
bool ParseManifestNumber(std::string_view text, uint64_t& value) {
    if (text.empty() || text.size() > kMaxDecimalDigits || (text.size() > 1 && text[0] == '0'))
        return false;
    uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, so v * 10 + digit cannot wrap. For 18446744073709551615 the
        // last step has v = 1844674407370955161 and digit 5, and (UINT64_MAX - 5) / 10 is that
        // same v, so it passes; with a last digit of 6 the bound is one lower and the number is
        // refused.
        if (v > (UINT64_MAX - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

bool ParseReleaseStore(std::string_view text, uint64_t& release) {
    // The final LF proves the number whole: "12" left over from a cut "123\n" would otherwise read
    // as release 12. Only one LF is taken off, so a second one fails as a non-digit.
    if (text.empty() || text.size() > kMaxReleaseStoreSize || text.back() != '\n')
        return false;
    return ParseManifestNumber(text.substr(0, text.size() - 1), release);
}

std::string FormatReleaseStore(uint64_t release) {
    return std::to_string(release) + '\n';
}

// Looks only at the first component, so the folder's own name counts as well as anything below it.
// Trailing dots and blanks are dropped first because Windows drops them: "kvr.s.partial. \\x"
// leads to the same folder.
bool IsInReservedFolder(std::string_view listedName) {
    std::string_view first = listedName.substr(0, listedName.find_first_of("\\/"));
    while (!first.empty() && (first.back() == '.' || first.back() == ' '))
        first.remove_suffix(1);
    return EqualsIgnoringAsciiCase(first, kPartialStoreName);
}

bool IsReservedReleaseName(std::string_view listedName) {
    if (IsInReservedFolder(listedName))
        return true;
    // Here the whole name is trimmed and compared, not its first part, because the manifest and
    // the release store are files directly beside the list.
    while (!listedName.empty() && (listedName.back() == '.' || listedName.back() == ' '))
        listedName.remove_suffix(1);
    const std::string list(kListFileName);
    return EqualsIgnoringAsciiCase(listedName, list + std::string(kManifestSuffix)) ||
           EqualsIgnoringAsciiCase(listedName, list + std::string(kReleaseStoreSuffix));
}

namespace {

bool IsNameByte(char c) {
    return c != '\0' && c != '\r' && c != '\n';
}

// The zero byte must be ruled out before IsSafeListName, which reads a zero-terminated string and
// would judge only the part before it. CR and LF are refused because a name runs to the end of its
// line.
bool ValidName(std::string_view name, const ListNameSystem& system) {
    return !name.empty() && name.size() <= kListNameMaxChars &&
           std::all_of(name.begin(), name.end(), IsNameByte) &&
           IsSafeListName(std::string(name).c_str(), system);
}

// The index of a file whose name an earlier one already takes (the same key: the same
// file on the player's file system), or files.size().
size_t FindDuplicateName(const std::vector<ManifestFile>& files, ListNameKeyFunction key) {
    std::vector<std::pair<std::string, size_t>> folded;
    folded.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i)
        folded.emplace_back(key(files[i].name), i);
    // Sorting by key, then index, puts names of one file side by side with the earliest first, so
    // each later neighbour is a repeat. The smallest such index is the first repeat in file order:
    // for a, b, B, A under the ASCII key the repeats are 3 and 2, and 2 is returned.
    std::sort(folded.begin(), folded.end());
    size_t found = files.size();
    for (size_t i = 1; i < folded.size(); ++i) {
        if (folded[i].first == folded[i - 1].first)
            found = std::min(found, folded[i].second);
    }
    return found;
}

// "SIZE HEX NAME" of a file line.
ManifestStatus ParseFileValue(std::string_view value, const ListNameSystem& system,
                              ManifestFile& file) {
    const size_t blank = value.find(' ');
    uint64_t size = 0;
    // Without a blank, substr takes the whole value, so "12" alone parses as a size and is then
    // refused for its absent digest, while an empty value is a bad number.
    if (!ParseManifestNumber(value.substr(0, blank), size))
        return ManifestStatus::BadNumber;
    if (size > kMaxManifestFileSize)
        return ManifestStatus::SizeTooLarge;
    if (blank == std::string_view::npos)
        return ManifestStatus::BadHex;
    const std::string_view rest = value.substr(blank + 1);
    if (!ParseLowerHex(rest.substr(0, kSha256HexSize), file.sha256.data(), file.sha256.size()))
        return ManifestStatus::BadHex;
    if (rest.size() > kSha256HexSize && rest[kSha256HexSize] != ' ')
        return ManifestStatus::BadHex;
    // Everything after the blank behind the digest is the name, so a name may hold blanks itself.
    // A line that ends right after the digest gives an empty name, which ValidName refuses.
    const std::string_view name =
        rest.size() > kSha256HexSize ? rest.substr(kSha256HexSize + 1) : std::string_view();
    if (!ValidName(name, system))
        return ManifestStatus::BadName;
    file.size = size;
    file.name.assign(name.data(), name.size());
    return ManifestStatus::Ok;
}

// One line after the format line, into `m`.
ManifestStatus ParseLine(Stage stage, std::string_view value, size_t offset,
                         const ListNameSystem& system, Manifest& m) {
    switch (stage) {
    case kStageRelease:
        return ParseManifestNumber(value, m.release) ? ManifestStatus::Ok
                                                     : ManifestStatus::BadNumber;
    case kStageExpires: {
        uint64_t expires = 0;
        if (!ParseManifestNumber(value, expires))
            return ManifestStatus::BadNumber;
        m.expires = expires;
        return ManifestStatus::Ok;
    }
    case kStageListDigest:
        return ParseLowerHex(value, m.listSha256.data(), m.listSha256.size())
                   ? ManifestStatus::Ok
                   : ManifestStatus::BadHex;
    case kStageFiles: {
        ManifestFile file;
        const ManifestStatus s = ParseFileValue(value, system, file);
        if (s == ManifestStatus::Ok)
            m.files.push_back(std::move(file));
        return s;
    }
    case kStageSignature:
        if (!ParseLowerHex(value, m.signature.data(), m.signature.size()))
            return ManifestStatus::BadHex;
        // The line's start offset is also the count of bytes before it, so the signed part ends
        // with the LF of the preceding line.
        m.signedSize = offset;
        return ManifestStatus::Ok;
    // Not reached from ParseLines, which handles the first line by itself and takes later stages
    // from StageOf.
    case kStageFormat:
        break;
    }
    return ManifestStatus::UnknownLine;
}

ManifestStatus ParseFormatLine(std::string_view line) {
    // The length test comes first so that indexing the byte behind the format word stays inside
    // the line.
    if (line.size() <= kManifestFormat.size() ||
        line.substr(0, kManifestFormat.size()) != kManifestFormat ||
        line[kManifestFormat.size()] != ' ')
        return ManifestStatus::BadFormatLine;
    uint64_t version = 0;
    if (!ParseManifestNumber(line.substr(kManifestFormat.size() + 1), version))
        return ManifestStatus::BadFormatLine;
    return version == kManifestVersion ? ManifestStatus::Ok : ManifestStatus::UnsupportedVersion;
}

// Needs text whose last byte is LF, as ParseManifest checks beforehand. Without it, find would
// return npos, npos + 1 is 0, and the loop would start over from the first line.
ManifestParseResult ParseLines(std::string_view text, const ListNameSystem& system, Manifest& m) {
    std::vector<std::pair<size_t, size_t>> fileLines; // line and offset of each file line
    Stage stage = kStageFormat;
    size_t line = 0;
    size_t at = 0;
    for (; at < text.size(); at = text.find('\n', at) + 1) {
        ++line;
        const auto fail = [&](ManifestStatus s) { return ManifestParseResult{s, line, at}; };
        if (stage == kStageSignature)
            return fail(ManifestStatus::TrailingData);
        const std::string_view l = text.substr(at, text.find('\n', at) - at);
        if (line == 1) {
            if (const ManifestStatus s = ParseFormatLine(l); s != ManifestStatus::Ok)
                return fail(s);
            continue;
        }
        // A line without a blank is all key and has an empty value, so a bare "release" is known
        // by its key and then fails as a bad number.
        const size_t blank = l.find(' ');
        Stage next;
        if (!StageOf(l.substr(0, blank), next))
            return fail(ManifestStatus::UnknownLine);
        // Only file lines may repeat. This catches a repeat directly after its twin; a second
        // "release" after "expires" goes back a stage and is reported as out of order instead.
        if (next == stage && next != kStageFiles)
            return fail(ManifestStatus::DuplicateLine);
        if (next < stage)
            return fail(ManifestStatus::OutOfOrder);
        // Names the two required lines that can be skipped here; "expires" is optional. After
        // "release", a "file" line jumps from stage 1 to 4 past list-sha256 and is refused, while
        // "list-sha256" right after "release" passes.
        if ((stage < kStageRelease && next > kStageRelease) ||
            (stage < kStageListDigest && next > kStageListDigest))
            return fail(ManifestStatus::MissingLine);
        stage = next;
        const std::string_view value =
            blank == std::string_view::npos ? std::string_view() : l.substr(blank + 1);
        if (const ManifestStatus s = ParseLine(stage, value, at, system, m);
            s != ManifestStatus::Ok)
            return fail(s);
        // Grows in step with m.files, one element per accepted file line, so an index from
        // FindDuplicateName finds the line and offset to report.
        if (stage == kStageFiles)
            fileLines.emplace_back(line, at);
    }
    // The text ended before its signature, so the reported place is where the next line would have
    // begun.
    if (stage != kStageSignature)
        return {ManifestStatus::MissingLine, line + 1, text.size()};
    // Done once after the loop, by sorting, rather than against all earlier names at each line,
    // which would grow with the square of the file count.
    if (const size_t d = FindDuplicateName(m.files, system.key); d < m.files.size())
        return {ManifestStatus::DuplicateName, fileLines[d].first, fileLines[d].second};
    return {ManifestStatus::Ok, 0, 0};
}

} // namespace

ManifestParseResult ParseManifest(const unsigned char* data, size_t size, Manifest& manifest,
                                  const ListNameSystem& system) {
    if (size > kMaxManifestSize)
        return {ManifestStatus::TooLarge, 0, kMaxManifestSize};
    size_t line = 1;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\0' || data[i] == '\r')
            return {ManifestStatus::ForbiddenByte, line, i};
        line += data[i] == '\n';
    }
    if (size == 0 || data[size - 1] != '\n')
        return {ManifestStatus::MissingFinalLf, line, size};
    try {
        // Parsed into a local and moved out only on success, so a failure leaves the caller's
        // manifest as it was.
        Manifest m;
        const ManifestParseResult r =
            ParseLines(std::string_view(reinterpret_cast<const char*>(data), size), system, m);
        if (r.status == ManifestStatus::Ok)
            manifest = std::move(m);
        return r;
    } catch (const std::bad_alloc&) {
        return {ManifestStatus::OutOfMemory, 0, 0};
    }
}

// Produces the exact bytes to be signed, in the stage order ParseLines demands. `text` is replaced
// only on success. Names are judged by the ASCII rules here, whereas a parser given another
// ListNameSystem may find further clashes.
bool ManifestSignedText(const Manifest& manifest, std::string& text) {
    try {
        std::string t;
        t.append(kManifestFormat).append(" ").append(std::to_string(kManifestVersion)) += '\n';
        t.append(kReleaseKey).append(" ").append(std::to_string(manifest.release)) += '\n';
        if (manifest.expires)
            t.append(kExpiresKey).append(" ").append(std::to_string(*manifest.expires)) += '\n';
        t.append(kListDigestKey).append(" ") +=
            LowerHex(manifest.listSha256.data(), manifest.listSha256.size()) + '\n';
        for (const ManifestFile& f : manifest.files) {
            if (f.size > kMaxManifestFileSize || !ValidName(f.name, kAsciiNameSystem))
                return false;
            t.append(kFileKey).append(" ").append(std::to_string(f.size)).append(" ") +=
                LowerHex(f.sha256.data(), f.sha256.size()) + ' ' + f.name + '\n';
            // Leaves room for the signature line that SerializeManifest adds, so the finished text
            // does not outgrow the limit ParseManifest enforces. Testing inside the loop also
            // stops an oversized manifest early.
            if (t.size() + kSignatureLineSize > kMaxManifestSize)
                return false;
        }
        if (FindDuplicateName(manifest.files, AsciiListNameKey) < manifest.files.size())
            return false;
        text = std::move(t);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool SerializeManifest(const Manifest& manifest, std::string& text) {
    std::string t;
    if (!ManifestSignedText(manifest, t))
        return false;
    try {
        t.append(kSignatureKey).append(" ") +=
            LowerHex(manifest.signature.data(), manifest.signature.size()) + '\n';
    } catch (const std::bad_alloc&) {
        return false;
    }
    text = std::move(t);
    return true;
}

bool SignManifest(Manifest& manifest, const ReleaseSecretKey& key, std::string& text) {
    std::string signedText;
    ReleaseSignature signature;
    if (!ManifestSignedText(manifest, signedText) ||
        !key.Sign(reinterpret_cast<const unsigned char*>(signedText.data()), signedText.size(),
                  signature))
        return false;
    // Neither field is part of the signed text, so SerializeManifest builds the same bytes again
    // that were just signed. They are set only once signing has succeeded.
    manifest.signature = signature;
    manifest.signedSize = signedText.size();
    return SerializeManifest(manifest, text);
}

// `data` must be the very bytes `manifest` was parsed from, because signedSize is an offset into
// them. The size comparison keeps verification from reading beyond a shorter buffer.
ReleaseCheck CheckManifestSignature(const unsigned char* data, size_t size,
                                    const Manifest& manifest, const ReleaseKeySet& keys,
                                    size_t* keyIndex) {
    if (manifest.signedSize > size ||
        !VerifyReleaseSignature(data, manifest.signedSize, manifest.signature, keys, keyIndex))
        return ReleaseCheck::BadSignature;
    return ReleaseCheck::Ok;
}

ReleaseCheck CheckListDigest(const Manifest& manifest, const unsigned char* list, size_t size) {
    return CheckListDigest(manifest, Sha256(list, size));
}

ReleaseCheck CheckListDigest(const Manifest& manifest, const Sha256Digest& listSha256) {
    return listSha256 == manifest.listSha256 ? ReleaseCheck::Ok : ReleaseCheck::ListDigestMismatch;
}

// The expiry moment itself is already too late: with expires 1000, 999 passes and 1000 does not. A
// manifest without the line does not expire. `now` must count in the same unit as that line.
ReleaseCheck CheckExpiry(const Manifest& manifest, uint64_t now) {
    return manifest.expires && now >= *manifest.expires ? ReleaseCheck::Expired : ReleaseCheck::Ok;
}

// An equal release passes, so the release accepted last can be applied again: with 7 as the
// highest, 7 is fine and 6 is rolled back.
ReleaseCheck CheckRollback(const Manifest& manifest, uint64_t highestAccepted) {
    return manifest.release < highestAccepted ? ReleaseCheck::RolledBack : ReleaseCheck::Ok;
}

// Compares by position and byte for byte, letter case included, so the list and the manifest must
// hold the same names in the same order. An entry absent from the middle of one side therefore
// usually shows up as a differing name, not as a lacking entry.
ReleaseCheck CheckManifestEntries(const Manifest& manifest, const UpdateListEntry* entries,
                                  size_t count, size_t* at) {
    const size_t common = std::min(count, manifest.files.size());
    size_t i = 0;
    ReleaseCheck check = ReleaseCheck::Ok;
    for (; i < common; ++i) {
        const std::string& name = manifest.files[i].name;
        const char* listed = entries[i].fileName;
        // Equal lengths are established first, so memcmp stays inside both names.
        if (strnlen(listed, kListFileNameSize) != name.size() ||
            std::memcmp(listed, name.data(), name.size()) != 0) {
            check = ReleaseCheck::EntryNameDiffers;
            break;
        }
    }
    // Reached with Ok only when the shared part agrees, so the longer side has the extra entry.
    // With 3 listed and 5 in the manifest, the result is ManifestEntryNotInList and *at is 3, the
    // first one lacking; on a full match *at is the common count.
    if (check == ReleaseCheck::Ok && count > common)
        check = ReleaseCheck::ListEntryNotInManifest;
    else if (check == ReleaseCheck::Ok && manifest.files.size() > common)
        check = ReleaseCheck::ManifestEntryNotInList;
    if (at)
        *at = i;
    return check;
}

ReleaseCheck CheckManifestFile(const ManifestFile& file, uint64_t size,
                               const Sha256Digest& sha256) {
    if (size != file.size)
        return ReleaseCheck::FileSizeDiffers;
    return sha256 == file.sha256 ? ReleaseCheck::Ok : ReleaseCheck::FileDigestDiffers;
}

// The limits in these words are written out by hand, so changing a constant such as
// kListNameMaxChars means changing its text too.
const char* ManifestStatusText(ManifestStatus status) {
    switch (status) {
    case ManifestStatus::Ok:
        return "ok";
    case ManifestStatus::TooLarge:
        return "larger than 64 MiB";
    case ManifestStatus::ForbiddenByte:
        return "a NUL or CR byte";
    case ManifestStatus::MissingFinalLf:
        return "empty, or its last line has no LF (truncated)";
    case ManifestStatus::BadFormatLine:
        return "not a release manifest (first line)";
    case ManifestStatus::UnsupportedVersion:
        return "a manifest format version this build does not know";
    case ManifestStatus::UnknownLine:
        return "an unknown line";
    case ManifestStatus::OutOfOrder:
        return "a line out of order";
    case ManifestStatus::DuplicateLine:
        return "a line given twice";
    case ManifestStatus::MissingLine:
        return "a required line is missing (release, list-sha256 or signature)";
    case ManifestStatus::BadNumber:
        return "a number that is not plain decimal without leading zeros";
    case ManifestStatus::SizeTooLarge:
        return "a file size over 2147483647";
    case ManifestStatus::BadHex:
        return "a digest or signature that is not lower-case hex of the right length";
    case ManifestStatus::BadName:
        return "a file name that is empty, over 259 bytes or leads outside the game folder";
    case ManifestStatus::DuplicateName:
        return "two entries for the same file";
    case ManifestStatus::TrailingData:
        return "data after the signature line";
    case ManifestStatus::OutOfMemory:
        return "out of memory";
    }
    return "unknown";
}

const char* ReleaseCheckText(ReleaseCheck check) {
    switch (check) {
    case ReleaseCheck::Ok:
        return "ok";
    case ReleaseCheck::BadSignature:
        return "the signature does not verify under the given key(s)";
    case ReleaseCheck::ListDigestMismatch:
        return "the list is not the one the manifest signs (list-sha256 differs)";
    case ReleaseCheck::Expired:
        return "the manifest has expired";
    case ReleaseCheck::RolledBack:
        return "the release number is below the highest already accepted";
    case ReleaseCheck::ListEntryNotInManifest:
        return "the list has an entry the manifest lacks";
    case ReleaseCheck::ManifestEntryNotInList:
        return "the manifest has an entry the list lacks";
    case ReleaseCheck::EntryNameDiffers:
        return "an entry's name differs between the list and the manifest";
    case ReleaseCheck::FileSizeDiffers:
        return "the file's size differs from the manifest";
    case ReleaseCheck::FileDigestDiffers:
        return "the file's SHA-256 differs from the manifest";
    }
    // Reached only by a value outside the enumerators. With no default label, a compiler can warn
    // when a new ReleaseCheck has no text.
    return "unknown";
}
