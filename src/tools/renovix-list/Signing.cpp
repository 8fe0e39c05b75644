/*
 * Makes release keys, signs the manifest that goes beside an update list, and checks a finished
 * release against a public key. For a signed pack, PreparePackSigning settles number, expiry and
 * key, CheckReleaseNumber may still raise the number, AddManifestFile collects the hashed files,
 * and BuildSignedManifest signs it all with the digest of the finished list. CheckRelease goes the
 * other way, from the signature to the list, its entries and, if asked, the files on disk, and
 * stops at the first stage that fails. Failures come back as a ToolStatus with exit code and
 * message.
 */
#include "Signing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "OwnerOnlyFile.h"
#include "ReleaseNames.h"
#include "ToolFiles.h"
#include "list/ListCrypt.h"
#include "list/ListText.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kReadChunkSize = 64 * 1024;
constexpr uint64_t kSecondsPerDay = 86400;
constexpr size_t kMaxKeyFileSize = 4096; // far more than a key file holds

std::string Describe(const ManifestParseResult& r) {
    std::string where = r.line ? "line " + std::to_string(r.line) + ": " : std::string();
    return where + ManifestStatusText(r.status);
}

// Missing is kept apart from Error because CheckRelease reports a manifest that is not there as an
// unsigned release.
enum class ReadStatus { Ok, Missing, TooLarge, Error };

// The whole file, unless it holds more than `max` bytes: then it is not read past that.
// `why` receives the system's reason for an Error.
ReadStatus ReadWholeFile(const fs::path& path, size_t max, std::vector<unsigned char>& bytes,
                         std::error_code* why = nullptr) {
    std::error_code ignored;
    std::error_code& ec = why ? *why : ignored;
    bytes.clear();
#ifdef _WIN32
    std::FILE* f = _wfopen(path.wstring().c_str(), L"rb");
#else
    std::FILE* f = std::fopen(path.c_str(), "rb");
#endif
    if (f == nullptr) {
        // The reason is fetched at once, before another call can replace the system's last error.
        ec = LastSystemError();
        return ec == std::errc::no_such_file_or_directory ? ReadStatus::Missing : ReadStatus::Error;
    }
    std::vector<unsigned char> chunk(kReadChunkSize);
    ReadStatus s = ReadStatus::Ok;
    for (;;) {
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), f);
        // Tested before the chunk is added, so `bytes` never grows past `max`; a file of exactly
        // `max` bytes is still accepted.
        if (bytes.size() + got > max) {
            s = ReadStatus::TooLarge;
            break;
        }
        bytes.insert(bytes.end(), chunk.data(), chunk.data() + got);
        // A short read means the end of the file or an error, and only ferror tells which. A file
        // that fills its last chunk exactly takes one more read, which gets 0 bytes.
        if (got < chunk.size()) {
            if (std::ferror(f)) {
                ec = LastSystemError();
                s = ReadStatus::Error;
            }
            break;
        }
    }
    std::fclose(f);
    return s;
}

constexpr unsigned kSecretMode = 0600;
constexpr unsigned kPublicMode = 0644;

// Creates `path` with `bytes` and `mode` (on Windows: owner-writable), failing when it
// exists.
bool WriteNewFile(const fs::path& path, const std::string& bytes, unsigned mode, std::string& why) {
#ifdef _WIN32
    const int fd = _wopen(path.wstring().c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                          _S_IREAD | _S_IWRITE);
#else
    // The file starts with the secret mode whatever `mode` asks for, and fchmod then sets the real
    // one, so a secret key is at no time open to others. O_EXCL makes an existing file an error.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kSecretMode);
#endif
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    bool ok = true;
#ifndef _WIN32
    ok = fchmod(fd, static_cast<mode_t>(mode)) == 0; // whatever the umask
#endif
    // A write may take fewer bytes than offered, so the loop goes on from where the last one
    // stopped. A result of 0 counts as failure, or the loop might never end.
    for (size_t done = 0; ok && done < bytes.size();) {
#ifdef _WIN32
        const int n = _write(fd, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
#else
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
#endif
        ok = n > 0;
        done += ok ? static_cast<size_t>(n) : 0;
    }
    // errno is turned into text before close and remove, which may change it.
    if (!ok)
        why = std::strerror(errno);
#ifdef _WIN32
    ok = _close(fd) == 0 && ok;
#else
    // close stands first in the condition so that the file is closed after a failed write too; a
    // failing close also makes the whole write a failure.
    ok = close(fd) == 0 && ok;
#endif
    // The exclusive open succeeded, so this file was made here and no older one can be lost.
    // Removing it lets the next try create it again.
    if (!ok) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
    return ok;
}

// Gives the number and, where the system can express it, the date: 86400 becomes "86400
// (1970-01-02 00:00:00 UTC)". The cast back catches a time_t too narrow for the number, which is
// then shown alone.
std::string TimeText(uint64_t t) {
    const auto seconds = static_cast<std::time_t>(t);
    if (static_cast<uint64_t>(seconds) != t)
        return std::to_string(t);
    const std::tm* utc = std::gmtime(&seconds);
    char text[32];
    if (!utc || std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S UTC", utc) == 0)
        return std::to_string(t);
    return std::to_string(t) + " (" + text + ")";
}

// A file beside the list against its entry: read no further than one byte past the size
// the manifest gives, as the download stops there.
ReleaseCheck CheckFileOnDisk(const fs::path& path, const ManifestFile& entry, std::string& why) {
    std::error_code ec;
    // A folder or other special file under this name counts as missing too. The returned value
    // only has to differ from Ok, as CheckRelease shows `why` and not the code.
    if (!fs::is_regular_file(path, ec)) {
        why = "missing";
        return ReleaseCheck::FileSizeDiffers;
    }
    std::ifstream in(path, std::ios::binary);
    Sha256Stream sha;
    std::vector<char> chunk(kReadChunkSize);
    // Whole chunks are read, so the count can pass the entry's size by up to a chunk: for an entry
    // of 100 bytes and a file of 1 MB, one chunk of 65536 ends the loop. At exactly the entry's
    // size it reads once more, to see whether more follows.
    while (in && sha.Count() <= entry.size) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        sha.Update(reinterpret_cast<const unsigned char*>(chunk.data()),
                   static_cast<size_t>(in.gcount()));
    }
    // The last, short read sets the fail flag together with the end flag. A fail flag alone means
    // that the file could not be opened or read.
    if (!in && !in.eof()) {
        why = "unreadable";
        return ReleaseCheck::FileSizeDiffers;
    }
    const uint64_t size = sha.Count();
    const ReleaseCheck c = CheckManifestFile(entry, size, sha.Finish());
    // Reading stops early on a file that is too long, so its full size is not known and the
    // message says only "longer than". A shorter file was read to its end and its size can be
    // given.
    if (c == ReleaseCheck::FileSizeDiffers)
        why = (size > entry.size ? "longer than" : std::to_string(size) + " bytes, not") +
              std::string(" the manifest's ") + std::to_string(entry.size) + " bytes";
    else if (c == ReleaseCheck::FileDigestDiffers)
        why = "SHA-256 differs from the manifest's";
    return c;
}

// The list's own bytes as the library reads them: decrypted and scanned.
ToolStatus ReadListEntries(const std::string& listPath, const std::vector<unsigned char>& list,
                           std::string_view passPhrase, UpdateEntries& entries) {
    // The file begins with the IV, so anything shorter cannot be a list.
    if (list.size() < kListIvSize)
        return Failure(ListToolExit::Unreadable,
                       "the list " + listPath + " is shorter than its IV");
    std::vector<unsigned char> text(list.size());
    if (!DecryptListMemory(list.data(), list.size(), text.data(), text.size(), passPhrase))
        return Failure(ListToolExit::Input, "cannot decrypt the list " + listPath);
    // Looked for before the scan, so that a wrong pass phrase is reported as such and not as a
    // syntax error in some line of garbage.
    if (!HasListEndMarker(text.data(), text.size()))
        return Failure(ListToolExit::Unreadable,
                       "the list " + listPath +
                           " has no end marker: wrong pass phrase, or truncated");
    const ListScanResult scan = ScanListTextDetailed(text.data(), text.size(), entries);
    if (scan.status != ListScanStatus::Complete)
        return Failure(ListToolExit::Refused, "the library refuses the list " + listPath +
                                                  " at line " + std::to_string(scan.line) + ": " +
                                                  ListScanStatusText(scan.status));
    return ToolStatus{};
}

// Compares the names and order of checks left to CheckManifestEntries and turns its result into a
// message that names the entry at fault.
ToolStatus CheckEntries(const Manifest& m, const UpdateEntries& entries) {
    size_t at = 0;
    const ReleaseCheck c = CheckManifestEntries(m, entries.data(), entries.size(), &at);
    if (c == ReleaseCheck::Ok)
        return ToolStatus{};
    std::string which;
    // `at` counts in the manifest's files for this result and in the list's entries for the
    // others, so the wrong array would give a wrong name or run past its end.
    if (c == ReleaseCheck::ManifestEntryNotInList)
        which = "manifest entry " + QuotedName(m.files[at].name);
    else
        which = "list entry " + QuotedName(entries[at].fileName);
    return Failure(ListToolExit::ListMismatch, std::string(ReleaseCheckText(c)) + ": " + which +
                                                   " (entry " + std::to_string(at + 1) + ")");
}

} // namespace

// Refuses signing options that do not fit the command, before any file is touched. verify needs
// --pub, show and diff may have it, and a command not named here gets none of these options. A
// pack without --sign-key passes and stays unsigned.
ToolStatus CheckSigningArgs(const std::string& command, const SigningArgs& args) {
    const bool pack = command == "pack";
    const bool reads = command == "verify" || command == "show" || command == "diff";
    if (!pack && (args.signKey || args.release || args.validDays))
        return Failure(ListToolExit::Usage,
                       "--sign-key, --release and --valid-days belong to pack");
    if (pack && !args.signKey && (args.release || args.validDays))
        return Failure(ListToolExit::Usage, "--release and --valid-days need --sign-key");
    if (!reads && args.pub)
        return Failure(ListToolExit::Usage, "--pub belongs to verify, show and diff");
    if (command == "verify" && !args.pub)
        return Failure(ListToolExit::Usage, "verify needs --pub FILE");
    return ToolStatus{};
}

// The suffix goes after the whole name, extension included, so the manifest lies in the same
// folder as its list.
std::string ManifestPathOf(const std::string& listPath) {
    return listPath + std::string(kManifestSuffix);
}

// Writes a new key pair into `dir`, making the folder when needed. Everything that can be refused
// is checked before a key is made, and the secret key is written first, so a failure of the public
// one has to take it away again.
ToolStatus Keygen(const std::string& dir, std::ostream& out, std::ostream& err) {
    const fs::path folder(dir);
    const fs::path secretPath = folder / std::string(kSecretKeyFileName);
    const fs::path publicPath = folder / std::string(kPublicKeyFileName);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return Failure(ListToolExit::Input, "cannot make the folder " + PathAndReason(dir, ec));
    if (!fs::is_directory(folder, ec))
        return Failure(ListToolExit::Input, dir + " is not a folder");
    for (const fs::path& p : {secretPath, publicPath}) {
        // symlink_status does not follow links, so a link that leads nowhere also counts as
        // existing. The writers below refuse an existing file as well, which covers one that
        // appears after this check.
        if (fs::exists(fs::symlink_status(p, ec)))
            return Failure(ListToolExit::Input,
                           p.u8string() + " exists; keygen never replaces a key");
    }
    ReleaseSecretKey key;
    if (!key.Generate())
        return Failure(ListToolExit::Input, "libsodium could not make a key pair");
    // The file is the header line and then the seed in lower-case hex, the two lines that
    // SecretKeyProblem asks for when the key is loaded.
    std::string secretText =
        std::string(kSecretKeyHeader) + "\n" + LowerHex(key.Seed(), kReleaseSeedSize) + "\n";
    const ReleasePublicKey pub = key.PublicKey();
    const std::string publicHex = LowerHex(pub.data(), pub.size());
    std::string why;
#ifdef _WIN32
    const OwnerOnlyWrite secret = WriteOwnerOnlyFile(secretPath, secretText);
    const bool wrote = secret.written;
    why = secret.why;
    // An access list that did not hold is only noted: the key is written and usable, and the user
    // has to restrict it.
    if (wrote && !secret.notRestricted.empty())
        err << "renovix-list: note: " << secretPath.u8string()
            << " is not its owner's alone: " << secret.notRestricted
            << "; restrict it yourself, or keep it on a volume that keeps access lists\n";
#else
    const bool wrote = WriteNewFile(secretPath, secretText, kSecretMode, why);
#endif
    // Wiped before the result is looked at, so it happens on failure too. sodium_memzero is used
    // because a plain memset just before the end of a string's use may be optimized away.
    sodium_memzero(secretText.data(), secretText.size());
    if (!wrote)
        return Failure(ListToolExit::Input, "cannot write " + secretPath.u8string() + ": " + why);
    if (!WriteNewFile(publicPath, publicHex + "\n", kPublicMode, why)) {
        fs::remove(secretPath, ec); // no half pair
        return Failure(ListToolExit::Input, "cannot write " + publicPath.u8string() + ": " + why);
    }
    out << "wrote the secret key " << secretPath.u8string()
        << " (keep it off the update server) and the public key " << publicPath.u8string() << ":\n"
        << publicHex << "\n";
    return ToolStatus{};
}

namespace {

// A key file's text without the line ends a secret store or an editor may add: one LF or
// CRLF after each line, and one more at the end, or none after the last line.
std::vector<std::string_view> KeyFileLines(std::string_view text) {
    // The views point into `text`, so its buffer must outlive them and must not be wiped while
    // they are still read.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    }
    // Only one blank line is dropped: "key\n\n" gives one line, while "key\n\n\n" gives two and is
    // refused by the callers' line counts.
    if (!lines.empty() && lines.back().empty())
        lines.pop_back(); // a blank last line
    return lines;
}

// Takes both letter cases, unlike ParseLowerHex; LoadSecretKey lowers the letters before it
// parses.
bool IsHexKeyLine(std::string_view line) {
    if (line.size() != 2 * kReleaseSeedSize)
        return false;
    for (const char c : line) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// What is wrong with a secret key file's lines; empty when nothing is.
std::string SecretKeyProblem(const std::vector<std::string_view>& lines) {
    if (lines.empty())
        return "it is empty";
    // Tested before the header, so that a user who mixed up the two files is told so. The comma
    // stands for a file with two public keys.
    if (lines.size() == 1 &&
        (IsHexKeyLine(lines[0]) || lines[0].find(',') != std::string_view::npos))
        return "it holds a public key (as in release.pub), not the secret key (release.key)";
    // The right prefix with another ending means a key file of another format version, which
    // deserves a clearer message than a missing header.
    if (lines[0].rfind("renovix-release-secret-key ", 0) == 0 && lines[0] != kSecretKeyHeader)
        return "its first line is \"" + Printable(lines[0]) +
               "\", a version this tool does not read";
    if (lines[0] != kSecretKeyHeader)
        return "its first line is not \"" + std::string(kSecretKeyHeader) + "\"";
    if (lines.size() < 2)
        return "the key line after the header is missing";
    if (lines.size() > 2)
        return "it has " + std::to_string(lines.size()) + " lines, not the header and the key";
    // The message gives the line's length and not its text, which may be a secret key with a
    // typing error.
    if (!IsHexKeyLine(lines[1]))
        return "the key line has " + std::to_string(lines[1].size()) +
               " characters, not 64 hex digits";
    return std::string();
}

// A file that is too large leaves no system error behind, so that case needs its own text.
std::string ReadProblem(ReadStatus s, const std::string& path, const std::error_code& ec) {
    if (s == ReadStatus::TooLarge)
        return path + " is larger than any key file (" + std::to_string(kMaxKeyFileSize) +
               " bytes)";
    return PathAndReason(path, ec);
}

} // namespace

ToolStatus LoadSecretKey(const std::string& path, ReleaseSecretKey& key, std::ostream& err) {
    std::vector<unsigned char> bytes;
    std::error_code ec;
    const ReadStatus s = ReadWholeFile(fs::path(path), kMaxKeyFileSize, bytes, &ec);
    if (s != ReadStatus::Ok) {
        // A read that failed midway may already have put part of the key here.
        sodium_memzero(bytes.data(), bytes.size());
        return Failure(ListToolExit::Input,
                       "cannot read the secret key file " + ReadProblem(s, path, ec));
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::vector<std::string_view> lines = KeyFileLines(text);
    const std::string problem = SecretKeyProblem(lines);
    unsigned char seed[kReleaseSeedSize];
    std::string lower;
    if (problem.empty()) {
        // An empty `problem` means exactly two lines, so lines[1] exists. Capital letters are
        // accepted in the file and lowered here for ParseLowerHex.
        lower.assign(lines[1]);
        for (char& c : lower)
            c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    }
    const bool parsed = problem.empty() && ParseLowerHex(lower, seed, sizeof(seed));
    sodium_memzero(lower.data(), lower.size());
    // From here on `lines` looks at zeroed bytes and must not be read; `problem` holds its own
    // text and can still be shown.
    sodium_memzero(bytes.data(), bytes.size());
    if (!parsed)
        return Failure(ListToolExit::Input,
                       path + " is not a release secret key file (from keygen): " +
                           (problem.empty() ? std::string("the key is not hex") : problem));
    // The seed alone is enough to rebuild the key pair, so the file holds nothing else, and the
    // copy here is wiped whether or not the key loads.
    const bool ok = key.FromSeed(seed);
    sodium_memzero(seed, sizeof(seed));
    if (!ok)
        return Failure(ListToolExit::Input, "libsodium could not load the key in " + path);
#ifndef _WIN32
    struct stat st;
    // Any permission for group or others counts: mode 0640 leaves 040 and brings the note, 0600
    // leaves 0. The key is used either way.
    if (stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
        err << "renovix-list: note: the secret key file " << path
            << " is readable by others; chmod 600 it\n";
#endif
    return ToolStatus{};
}

ToolStatus LoadPublicKeys(const std::string& path, ReleaseKeySet& keys) {
    std::vector<unsigned char> bytes;
    std::error_code ec;
    const ReadStatus s = ReadWholeFile(fs::path(path), kMaxKeyFileSize, bytes, &ec);
    if (s != ReadStatus::Ok)
        return Failure(ListToolExit::Input,
                       "cannot read the public key file " + ReadProblem(s, path, ec));
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::vector<std::string_view> lines = KeyFileLines(text);
    std::string problem;
    // The secret key header is looked for before the line count, since a secret key file has two
    // lines and would otherwise get only the message about their number.
    if (lines.empty())
        problem = "it is empty";
    else if (lines[0] == kSecretKeyHeader)
        problem = "it is a secret key file (release.key); --pub takes the public key "
                  "(release.pub)";
    else if (lines.size() > 1)
        problem = "it has " + std::to_string(lines.size()) + " lines, not one";
    else if (!ParseReleaseKeySetting(lines[0], keys))
        problem = "its line is not 64 lower-case hex digits, or two such keys separated by a "
                  "comma";
    // The user may have passed the secret key file by mistake, so this buffer is wiped as well.
    sodium_memzero(bytes.data(), bytes.size());
    if (!problem.empty())
        return Failure(ListToolExit::Input, path + " does not hold a public key: " + problem);
    return ToolStatus{};
}

// Explains why ParseManifestNumber refused a number; an accepted one gives an empty text. For
// refused input, "007" is told about its zeros, "18446744073709551616" and "-5" are out of range,
// and "1e3" is not a decimal number.
std::string ReleaseNumberProblem(std::string_view text) {
    uint64_t value = 0;
    if (ParseManifestNumber(text, value))
        return std::string();
    const bool digits =
        !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits && text.size() > 1 && text[0] == '0')
        return "has leading zeros; write it without them";
    if (digits || (text.size() > 1 && text[0] == '-' &&
                   text.find_first_not_of("0123456789", 1) == std::string_view::npos))
        return "is out of range: release numbers go from 0 to 18446744073709551615";
    return "is not a decimal number";
}

// Fills `signing` from the options. args.signKey must be set, which CheckSigningArgs does not
// ensure for a plain pack.
ToolStatus PreparePackSigning(const SigningArgs& args, uint64_t now, PackSigning& signing,
                              std::ostream& err) {
    // Without --release the clock gives the number, so later packs normally get higher ones;
    // CheckReleaseNumber settles the cases where that is not enough.
    signing.release = now;
    if (args.release) {
        const std::string problem = ReleaseNumberProblem(*args.release);
        if (!problem.empty())
            return Failure(ListToolExit::Usage,
                           "--release " + Printable(*args.release) + " " + problem);
        if (!ParseManifestNumber(*args.release, signing.release))
            return Failure(ListToolExit::Usage, "--release takes a decimal number");
    }
    if (args.validDays) {
        uint64_t days = 0;
        if (!ParseManifestNumber(*args.validDays, days) || days == 0 || days > kMaxValidDays)
            return Failure(ListToolExit::Usage, "--valid-days takes a number of days from 1 to " +
                                                    std::to_string(kMaxValidDays));
        // The expiry counts from the time of packing: with `now` at 1000000, two days give
        // 1172800. Without --valid-days it stays unset.
        signing.expires = now + days * kSecondsPerDay;
    }
    // The key comes last, so a mistake in the other options is reported before the secret file is
    // opened.
    return LoadSecretKey(*args.signKey, signing.key, err);
}

// Makes sure that the new release number is above the one being replaced and not too far ahead of
// the clock. It may change signing.release, so it has to run before the manifest is built.
ToolStatus CheckReleaseNumber(PackSigning& signing, bool given, uint64_t now,
                              const fs::path& replaced, const std::string& shownReplaced,
                              bool force, std::ostream& notes) {
    // Near the top of the range the sum would wrap to a small number and make every release look
    // too far ahead, so the limit becomes the largest value instead.
    const bool nearNow = now <= UINT64_MAX - kMaxReleaseAheadSeconds;
    const uint64_t latest = nearNow ? now + kMaxReleaseAheadSeconds : UINT64_MAX;
    std::string refusal;
    std::error_code ec;
    // With no manifest to replace, as in a first signed pack, only the limit against the clock
    // applies.
    if (fs::exists(replaced, ec)) {
        std::vector<unsigned char> bytes;
        Manifest m;
        if (ReadWholeFile(replaced, kMaxManifestSize, bytes) != ReadStatus::Ok ||
            ParseManifest(bytes.data(), bytes.size(), m).status != ManifestStatus::Ok) {
            refusal = "the manifest being replaced, " + shownReplaced +
                      ", cannot be read, so the release number cannot be checked against its";
        } else {
            // Two packs in one second: the default goes one above the one it replaces.
            if (!given && m.release >= signing.release && m.release < latest)
                signing.release = m.release + 1;
            // A default of 1000 over an old release 1000 has become 1001 by now and passes. A
            // given number is never changed, so 1000 over 1000 is refused, as is a default whose
            // predecessor is already at `latest` or beyond.
            if (signing.release <= m.release)
                refusal = (given ? "--release " + std::to_string(signing.release)
                                 : "the release number " + std::to_string(signing.release) +
                                       " (seconds since 1970, the default)") +
                          " is not above release " + std::to_string(m.release) +
                          " of the manifest being replaced (" + shownReplaced +
                          "): a library that accepted " + std::to_string(m.release) +
                          " refuses it; give a number above " + std::to_string(m.release);
        }
    }
    // A default raised above stays within `latest`, because it was raised only from a number below
    // it; this is for numbers the user gave.
    if (refusal.empty() && signing.release > latest)
        refusal = "--release " + std::to_string(signing.release) +
                  " is more than a year of seconds ahead of now (" + std::to_string(now) +
                  "): a library that accepts it refuses every release numbered by the clock "
                  "until then";
    if (refusal.empty())
        return ToolStatus{};
    // The number is signed as it stands, and the note keeps the reason visible to the user.
    if (force) {
        notes << "renovix-list: note: --force: " << refusal << "\n";
        return ToolStatus{};
    }
    return Failure(ListToolExit::Usage, refusal + " (or --force to sign it anyway)");
}

// Adds one file to the manifest's entries. The caller must have fed the whole file to `sha`, as
// size and digest both come from that one pass and so describe the same bytes.
ToolStatus AddManifestFile(const std::string& name, Sha256Stream& sha,
                           std::vector<ManifestFile>& files) {
    const uint64_t size = sha.Count();
    // Refused before anything is added, so `files` is unchanged on failure.
    if (size > kMaxManifestFileSize)
        return Failure(ListToolExit::Refused,
                       "refused " + QuotedName(name) + ": " + std::to_string(size) +
                           " bytes; a signed release lists files of at most " +
                           std::to_string(kMaxManifestFileSize));
    ManifestFile f;
    f.size = size;
    f.sha256 = sha.Finish();
    f.name = name;
    files.push_back(std::move(f));
    return ToolStatus{};
}

// Puts the manifest together and signs it. `list` must hold the final bytes of the list file,
// since CheckRelease takes the digest of the file as it lies on disk, still encrypted; a change
// after this call breaks the release.
ToolStatus BuildSignedManifest(const PackSigning& signing, const std::vector<unsigned char>& list,
                               std::vector<ManifestFile> files,
                               std::vector<unsigned char>& manifest) {
    Manifest m;
    m.release = signing.release;
    m.expires = signing.expires;
    m.listSha256 = Sha256(list.data(), list.size());
    m.files = std::move(files);
    std::string text;
    if (!SignManifest(m, signing.key, text))
        return Failure(ListToolExit::Input, "cannot sign the manifest (too large for 64 MiB?)");
    manifest.assign(text.begin(), text.end());
    return ToolStatus{};
}

// Each stage rests on the one before: the manifest is compared with the list only after its
// signature has held, and the files only after the entries match. The report gets a line for each
// stage passed, and the exit code tells which one failed.
ToolStatus CheckRelease(const std::string& listPath, const std::string& pubPath,
                        std::string_view passPhrase, uint64_t now, bool checkFiles,
                        std::ostream& report) {
    ReleaseKeySet keys;
    RETURN_IF_FAILED(LoadPublicKeys(pubPath, keys));
    std::vector<unsigned char> list;
    std::error_code ec;
    // A list over the size limit leaves `ec` clear, which is how the message tells it from a read
    // error.
    if (ReadWholeFile(fs::path(listPath), UINT32_MAX, list, &ec) != ReadStatus::Ok)
        return Failure(ListToolExit::Input,
                       "cannot read the list " +
                           (ec ? PathAndReason(listPath, ec) : listPath + ": too large"));

    const std::string manifestPath = ManifestPathOf(listPath);
    std::vector<unsigned char> bytes;
    // Whatever keeps the manifest from being read ends in the same exit code; only the message
    // differs.
    switch (ReadWholeFile(fs::path(manifestPath), kMaxManifestSize, bytes, &ec)) {
    case ReadStatus::Ok:
        break;
    case ReadStatus::Missing:
        return Failure(ListToolExit::NoManifest,
                       "no manifest " + manifestPath + ": the release is unsigned");
    case ReadStatus::TooLarge:
        return Failure(ListToolExit::NoManifest,
                       "the manifest " + manifestPath + " is larger than 64 MiB");
    case ReadStatus::Error:
        return Failure(ListToolExit::NoManifest,
                       "cannot read the manifest " + PathAndReason(manifestPath, ec));
    }
    Manifest m;
    // The signature check takes the parsed manifest as well as the raw bytes, so parsing has to
    // come first.
    const ManifestParseResult parsed = ParseManifest(bytes.data(), bytes.size(), m);
    if (parsed.status != ManifestStatus::Ok)
        return Failure(ListToolExit::NoManifest,
                       "the manifest " + manifestPath + " is malformed: " + Describe(parsed));
    // Printed before the signature is checked, so until the next line appears these figures are
    // only what the manifest says of itself.
    report << "manifest: " << manifestPath << ", release " << m.release << ", " << m.files.size()
           << " file(s)\n";

    // Receives the index of the matching key, from 0; the report counts from 1, so the second of
    // two keys shows as "key 2 of 2".
    size_t key = 0;
    if (CheckManifestSignature(bytes.data(), bytes.size(), m, keys, &key) != ReleaseCheck::Ok)
        return Failure(ListToolExit::BadSignature,
                       "the manifest " + manifestPath + " is not signed by the key(s) in " +
                           pubPath + " (tampered, or signed by another key)");
    report << "signature: ok, key " << key + 1 << " of " << keys.count << "\n";

    // The digest covers the list as stored, so this stage needs no pass phrase; decryption starts
    // only with the entries below.
    if (CheckListDigest(m, list.data(), list.size()) != ReleaseCheck::Ok)
        return Failure(ListToolExit::ListMismatch,
                       "the list " + listPath +
                           " is not the one the manifest signs (list-sha256 "
                           "differs: tampered, or another release's)");
    report << "list-sha256: ok\n";

    // `now` comes from the caller, so the result depends on the time passed in. A manifest without
    // an expiry is reported as "never".
    if (CheckExpiry(m, now) != ReleaseCheck::Ok)
        return Failure(ListToolExit::Expired, "the manifest expired at " + TimeText(*m.expires) +
                                                  "; sign the release again");
    report << "expires: " << (m.expires ? TimeText(*m.expires) : std::string("never")) << "\n";

    UpdateEntries entries;
    RETURN_IF_FAILED(ReadListEntries(listPath, list, passPhrase, entries));
    RETURN_IF_FAILED(CheckEntries(m, entries));
    report << "entries: ok, the list's " << entries.size() << " match the manifest's\n";
    // Without `checkFiles` the release passes on its list and manifest alone, and the files beside
    // them are not opened.
    if (!checkFiles)
        return ToolStatus{};

    // The listed files are looked for beside the list. A bare file name has an empty parent path,
    // which stands for the current folder.
    fs::path folder = fs::path(listPath).parent_path();
    if (folder.empty())
        folder = ".";
    size_t bad = 0;
    // Does not stop at the first bad file, so the report names every one that differs. Files on
    // disk that the manifest does not list are not noticed.
    for (const ManifestFile& f : m.files) {
        std::string why;
        if (CheckFileOnDisk(ListedFilePath(folder, f.name), f, why) != ReleaseCheck::Ok) {
            report << "file " << QuotedName(f.name) << ": " << why << "\n";
            ++bad;
        }
    }
    if (bad)
        return Failure(ListToolExit::FileMismatch, std::to_string(bad) + " of " +
                                                       std::to_string(m.files.size()) +
                                                       " file(s) differ from the manifest");
    report << "files: ok, " << m.files.size() << " checked for size and SHA-256\n";
    return ToolStatus{};
}

// Seconds since 1970, the unit of release numbers and expiry times. The other functions here take
// the time as a parameter, so one reading can serve a whole run.
uint64_t UnixNow() {
    return static_cast<uint64_t>(std::time(nullptr));
}
