/*
 * Runs the release command line: parses the arguments, carries out one command and turns its
 * ToolStatus into a message and an exit code. RunListTool calls Run, which fills Options, settles
 * help and usage errors, starts the crypto libraries and then calls the command. Pack walks the
 * folder, hashes it on several threads through ListTextOf, encrypts the text, signs the encrypted
 * bytes and hands the results to PlaceRecords. Show, Diff and Cost share LoadList, which keeps the
 * entries read before a refused line apart from the reason. The failure that ends a command is
 * returned, not printed, so that a JSON report can carry it too.
 */
#include "ListTool.h"

#include <tomcrypt.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

#include "AtomicWrite.h"
#include "BlockTool.h"
#include "Inspect.h"
#include "ReleaseNames.h"
#include "RenovixVersion.h"
#include "Signing.h"
#include "SystemRandom.h"
#include "ToolFiles.h"
#include "ahead/AheadPipeline.h"
#include "base/Digest.h"
#include "base/ReleaseCrypto.h"
#include "base/Threads.h"
#include "list/FileRecord.h"
#include "list/ListCrypt.h"
#include "list/ListText.h"

namespace fs = std::filesystem;

// Printed by --help, or by help without a command. The exit codes listed here are the values of
// ListToolExit, which RunListTool returns as plain numbers, so the text and the enumeration have
// to change together.
const char* const kListToolHelp =
    R"(usage: renovix-list [--passphrase-file FILE] [-q] COMMAND ARGS
       renovix-list help COMMAND     (or COMMAND --help): that command's options

commands:
  pack RELEASE_DIR -o KVR.S  list every file below RELEASE_DIR with its MD5 digest and
                             write the encrypted update list; with --sign-key, also the
                             signed manifest KVR.S.sig beside it
  show KVR.S                 decrypt a list and print its entries, one "name,digest" a line
  diff KVR.S GAME_DIR        print each file an update pass would download into GAME_DIR
  keygen -o DIR              make a release signing key pair in DIR
  cost OLD_DIR RELEASE_DIR   what a player who has OLD_DIR receives for the release in
                             RELEASE_DIR, per file and in total: whole, and by blocks
  inspect Renovix.dll        print a built library's version, and whether it requires
                             signed releases and by which keys
  verify KVR.S --pub FILE    check a signed release and every file beside the list

options for every command:
  --passphrase-file FILE     use the pass phrase in FILE (trailing CR and LF removed)
                             instead of the one built in
  -q, --quiet                no notes on standard error (errors still)
  -h, --help                 show this text, or with a command that command's
  --version                  print the version

Every error names the path it concerns and the system's reason.

exit codes:
  0  success; diff: nothing would be downloaded
  1  usage error, or a pack refused for what it would do (see help pack)
  2  input or output error: a folder or file that cannot be read, a list that cannot
     be written, an empty pass phrase file
  3  refused name: pack found a file it cannot list; show or diff found a name the
     library refuses (one Windows would misread, or a field too long)
  4  unreadable list: shorter than its 16-byte IV, or no end marker (wrong pass
     phrase, or a truncated list)
  5  diff: at least one file would be downloaded
  6  no manifest beside the list (unsigned release), or one that is malformed or
     larger than 64 MiB
  7  bad signature: the manifest was changed, or signed by a key not given
  8  the list does not match the manifest: its digest (changed, or another release's),
     or an entry missing from either, or named differently
  9  verify: a file beside the list differs from the manifest (missing, size, SHA-256)
 10  the manifest has expired
)";

namespace {

struct CommandHelpText {
    const char* command;
    const char* text;
};

// Also the register of known commands: Run refuses a command that CommandHelp does not find here,
// so a new one needs an entry before it can run. The raw strings end at the first closing
// parenthesis followed by a double quote, so a help text must not contain that pair.
const CommandHelpText kCommandHelp[] = {
    {"pack", R"(usage: renovix-list pack RELEASE_DIR -o KVR.S [--sign-key FILE [--release N]
                         [--valid-days D] [--force]] [--unsigned] [--allow-empty] [-q]

List every file below RELEASE_DIR with its MD5 digest and write the encrypted update list
(a fresh random IV each time). Names are relative to RELEASE_DIR with backslashes, in byte
order with the library's own copy (Renovix.dll) last. Nothing is written unless the whole folder was read: any error while listing it (a
folder that cannot be read or vanished, a link loop) or reading a file stops the pack
with the path and the reason.

  -o FILE          where the list goes: a new or regular file, replaced only once the
                   whole list is written and flushed; a link is followed (the file it
                   points to is replaced, never the link); a folder, device, pipe or
                   socket is refused; -o - writes the list to standard output
  --sign-key FILE  also write the signed manifest FILE.sig beside the list, signed with
                   this secret key (from keygen); both are written and flushed before
                   either replaces the old pair
  --release N      the release number (default: seconds since 1970); a library that
                   accepted a release refuses lower ones, so a number not above the
                   manifest being replaced, or more than a year ahead of the clock, is
                   refused unless --force
  --valid-days D   the manifest expires D days from now (1 to 36500); without it, never
  --force          sign with a release number that would otherwise be refused
  --unsigned       pack without a key where a manifest lies beside the list: remove it
                   (without this, such a pack is refused: the old manifest would not match)
  --allow-empty    write a list of no files (an empty RELEASE_DIR is refused otherwise)
  --no-blocks      write no block indexes (by default every listed file of 1 MiB or more
                   gets one, in KVR.S.blocks/ beside the list, named by its digest; with
                   --sign-key, KVR.S.blocks.sig records them); -o - writes none

Left out, each named: KVR.S and every name whose first part begins with KVR.S. (the
library's own files and folders: KVR.S.tmp, KVR.S.sig, KVR.S.release, KVR.S.record,
KVR.S.partial, a signed library's staged files, the block indexes KVR.S.blocks/ and their
record KVR.S.blocks.sig, ...), and this tool's staged files (NAME.tmp-<12 hex digits>).
Refused, naming each file: a comma, a control character, a non-ASCII character, a
backslash inside a name, a character Windows does not allow (: * < > | " ?), # or %
(libraries that send names as they stand would ask for another file), a part that ends
in '.' or a blank, a device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, CLOCK$, COM1-9,
LPT1-9, with any extension) as any part, a part shaped like a short name (GAMEDA~1.PAK),
more than 259 bytes, two names that differ only in letter case, a name that is another
one plus ".tmp", any file other than the top-level Renovix.dll whose name begins with
"renovix.dll" (the library would take it for a new copy of itself), links to folders and
special files. The library makes the folders a release adds.
)"},
    {"show", R"(usage: renovix-list show KVR.S [--pub FILE] [--json]

Decrypt a list and print its entries, one "name,digest" a line, as the library reads them;
a name the library refuses ends the listing (exit 3).

  --pub FILE  first check the manifest KVR.S.sig beside the list against this public key
              file (one key, or two separated by a comma)
  --json      print {"list": ..., "entries": [{"name": ..., "md5": ...}, ...]}
)"},
    {"diff", R"(usage: renovix-list diff KVR.S GAME_DIR [--pub FILE] [--json]

Print each file an update pass would download into GAME_DIR, one "name: why" a line
(missing, unreadable, digest differs); exit 5 when there is any, 0 when none.

  --pub FILE  first check the manifest KVR.S.sig beside the list against this public key
  --json      print {"list": ..., "game": ..., "downloads": [{"name": ..., "why": ...}]}
)"},
    {"keygen", R"(usage: renovix-list keygen -o DIR

Make a release signing key pair: DIR/release.key (the secret, mode 0600: the header line
"renovix-release-secret-key 1" and 64 hex digits) and DIR/release.pub (64 hex digits).
Never replaces either file. A key file may end in LF or CRLF.
)"},
    {"verify", R"(usage: renovix-list verify KVR.S --pub FILE [--json]

Check a signed release as a player's library would: the manifest KVR.S.sig beside the
list, its signature, the list's digest and entries, the expiry, and every file's size and
SHA-256 beside the list. Prints each check; exit codes 6 to 10 tell which failed.

  --pub FILE  the release public key file (one key, or two separated by a comma)
  --json      print {"list": ..., "ok": ..., "exit": ..., "checks": [{"check": ...,
              "detail": ...}], "files": [{"name": ..., "why": ...}], "error": ...}
)"},
    {"inspect", R"(usage: renovix-list inspect Renovix.dll

Print a built library's version, and whether it requires signed releases and by which
keys (their ids: the first 16 hex digits of each public key).
)"},
    {"cost", R"(usage: renovix-list cost OLD_DIR RELEASE_DIR

What a player who has OLD_DIR receives for the release in RELEASE_DIR (its KVR.S, its
files and their block indexes), per file and in total: whole, and by blocks (the index
and the ranges it fetches; HTTP headers not counted).
)"},
    {"help", R"(usage: renovix-list help [COMMAND]
)"},
};

constexpr std::string_view kProgram = "renovix-list: ";
// One read of HashFile. A stop request and the progress count are handled once per chunk, so a
// larger chunk makes both coarser.
constexpr size_t kHashChunkSize = 64 * 1024;
constexpr size_t kMaxPassPhraseFileSize = 64 * 1024; // far more than a pass phrase
// Also roughly how long a finished ProgressLine may wait for its thread, which sleeps this long
// between two looks at stopping_.
constexpr long kProgressIntervalMs = 100;
constexpr size_t kProgressLineSize = 128;

// The parsed command line. operands[0] is the command's own name, so a command with one argument
// expects two operands. The have flags, and the optionals in signing, tell an option given with an
// empty value from one not given.
struct Options {
    std::vector<std::string> operands;
    std::string output;
    bool haveOutput = false;
    std::string passPhraseFile;
    bool havePassPhraseFile = false;
    bool help = false;
    bool version = false;
    SigningArgs signing;
    bool progress = false;     // pack: a progress line on standard error
    bool quiet = false;        // -q: no notes
    bool json = false;         // show, diff, verify: the result as JSON on standard output
    bool dropManifest = false; // pack --unsigned: remove a manifest beside the list
    bool force = false;        // pack --sign-key: a release number that needs it
    bool allowEmpty = false;   // pack: an empty release folder
    bool noBlocks = false;     // pack: no block indexes
};

// A JSON string: quotes, backslashes and every byte outside printable ASCII escaped (a
// byte from 0x80 as the code point of the same number, so that any name round-trips).
std::string JsonString(std::string_view text) {
    std::string json = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += ch;
        } else if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            json += escaped;
        } else {
            json += ch;
        }
    }
    return json + "\"";
}

// What --json prints once the command has ended: its own fields, then how it ended.
struct JsonReport {
    std::vector<std::string> fields; // "\"name\": value"
    // The caller passes the value as finished JSON, already quoted or bracketed; only the name is
    // escaped here.
    void Add(const std::string& name, const std::string& jsonValue) {
        fields.push_back(JsonString(name) + ": " + jsonValue);
    }
    // Each field can be followed by a comma because ok and exit come after them in any case. The
    // error is left out when the message is empty, as for a diff that found downloads.
    void Print(std::ostream& out, const ToolStatus& status) const {
        out << "{";
        for (const std::string& f : fields)
            out << f << ", ";
        out << "\"ok\": " << (status.ok() ? "true" : "false")
            << ", \"exit\": " << static_cast<int>(status.code);
        if (!status.message.empty())
            out << ", \"error\": " << JsonString(status.message);
        out << "}\n";
    }
};

// The commands test for a surplus operand before they test for a missing one, so that the message
// can name the argument that does not belong.
ToolStatus Unexpected(const std::string& command, const std::string& argument) {
    return Failure(ListToolExit::Usage, command + ": unexpected argument " + QuotedName(argument));
}

// Sorts the arguments into options and operands without judging whether they fit the command; Run
// and the commands do that later. Options may stand before or after the command, and a repeated
// option overwrites the earlier value.
ToolStatus ParseOptions(const std::vector<std::string>& args, Options& o) {
    bool onlyOperands = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as it stands, even one that begins with a dash, so -o - reaches
        // Pack as the output name. Moving i makes the loop step over the value, while a still
        // refers to the option itself.
        auto value = [&](const char* option, std::string& into) {
            if (i + 1 >= args.size())
                return Failure(ListToolExit::Usage, std::string(option) + " needs a value");
            into = args[++i];
            return ToolStatus{};
        };
        // A lone dash and an empty argument count as operands, and so does everything after --,
        // which lets a folder whose name begins with a dash be given.
        if (onlyOperands || a.empty() || a[0] != '-' || a == "-") {
            o.operands.push_back(a);
        } else if (a == "--") {
            onlyOperands = true;
        } else if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--unsigned") {
            o.dropManifest = true;
        } else if (a == "--force") {
            o.force = true;
        } else if (a == "--allow-empty") {
            o.allowEmpty = true;
        } else if (a == "--no-blocks") {
            o.noBlocks = true;
        } else if (a == "--passphrase-file") {
            RETURN_IF_FAILED(value("--passphrase-file", o.passPhraseFile));
            o.havePassPhraseFile = true;
        } else if (a.rfind("--passphrase-file=", 0) == 0) {
            // The joined form accepts an empty value. havePassPhraseFile still records that a file
            // was asked for, so LoadPassPhrase tries that path and does not fall back to the
            // built-in phrase.
            o.passPhraseFile = a.substr(std::string_view("--passphrase-file=").size());
            o.havePassPhraseFile = true;
        } else if (a == "-o") {
            RETURN_IF_FAILED(value("-o", o.output));
            o.haveOutput = true;
        } else if (a == "--sign-key") {
            // emplace makes the optional hold an empty string, which value then fills. An option
            // without its value ends the parse, so no command sees that empty string.
            RETURN_IF_FAILED(value("--sign-key", o.signing.signKey.emplace()));
        } else if (a == "--release") {
            RETURN_IF_FAILED(value("--release", o.signing.release.emplace()));
        } else if (a == "--valid-days") {
            RETURN_IF_FAILED(value("--valid-days", o.signing.validDays.emplace()));
        } else if (a == "--pub") {
            RETURN_IF_FAILED(value("--pub", o.signing.pub.emplace()));
        } else {
            return Failure(ListToolExit::Usage, "unknown option " + a);
        }
    }
    return ToolStatus{};
}

// Gives the built-in phrase, or the contents of the file when one was named. A named file that
// cannot be read or holds nothing ends the command; falling back would encrypt a list under a
// phrase the user did not choose.
ToolStatus LoadPassPhrase(const Options& o, std::string& phrase) {
    if (!o.havePassPhraseFile) {
        phrase = std::string(kDefaultListPassPhrase);
        return ToolStatus{};
    }
    if (const std::error_code ec =
            ReadSmallFile(fs::path(o.passPhraseFile), kMaxPassPhraseFileSize, phrase))
        return Failure(ListToolExit::Input,
                       "cannot read the pass phrase file " + PathAndReason(o.passPhraseFile, ec));
    // Only line ends at the very end are removed: a file holding abc, CR, LF gives the phrase abc,
    // while blanks and inner line ends stay part of it.
    while (!phrase.empty() && (phrase.back() == '\r' || phrase.back() == '\n'))
        phrase.pop_back();
    if (phrase.empty())
        return Failure(ListToolExit::Input,
                       "the pass phrase file " + o.passPhraseFile + " is empty");
    return ToolStatus{};
}

// The MD5 digest of a file as text; the system's reason when it cannot be read. `sha`
// (when given) sees the same bytes, `hashed` counts them as they go by, and `stop` ends
// the reading early (as an error).
// `blocks` (when given) sees them too; `md5` receives the digest's bytes.
std::error_code HashFile(const fs::path& path, std::string& digestText, Sha256Stream* sha = nullptr,
                         const std::atomic<bool>* stop = nullptr,
                         std::atomic<uint64_t>* hashed = nullptr,
                         BlockIndexBuilder* blocks = nullptr,
                         unsigned char (*md5)[kMd5Size] = nullptr) {
#ifdef _WIN32
    // The wide path also opens names outside the current code page. Binary mode matters for the
    // digest: text mode would turn CR LF into LF and could stop at a 0x1A byte.
    std::FILE* f = _wfopen(path.wstring().c_str(), L"rb");
#else
    std::FILE* f = std::fopen(path.c_str(), "rb");
#endif
    if (f == nullptr)
        return LastSystemError();
    std::setvbuf(f, nullptr, _IONBF, 0); // the chunk is the buffer
    hash_state md;
    md5_init(&md);
    std::vector<unsigned char> chunk(kHashChunkSize);
    std::error_code ec;
    for (;;) {
        // Looked at before each read, so a cancelled worker gives up after at most one more chunk.
        // The result is an error like any other.
        if (stop != nullptr && *stop) {
            ec = std::make_error_code(std::errc::operation_canceled);
            break;
        }
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), f);
        if (got > 0) {
            // One reading feeds every consumer, so the MD5, the SHA-256 and the block index
            // describe the same bytes even if the file is being changed meanwhile.
            md5_process(&md, chunk.data(), static_cast<unsigned long>(got));
            if (sha)
                sha->Update(chunk.data(), got);
            if (blocks)
                blocks->Add(chunk.data(), got);
            if (hashed)
                *hashed += got;
        }
        // fread returns less than asked only at the end or on an error, and ferror tells the two
        // apart. A file of 130000 bytes ends on its second read (65536, then 64464); one of
        // exactly 131072 bytes needs a third read, which returns 0.
        if (got < chunk.size()) {
            if (std::ferror(f))
                ec = LastSystemError();
            break;
        }
    }
    std::fclose(f);
    // digestText and md5 are written only after a complete read, so callers have to look at the
    // error before using either.
    if (ec)
        return ec;
    unsigned char digest[kMd5Size];
    md5_done(&md, digest);
    digestText = Md5ToHex(digest);
    if (md5 != nullptr)
        std::memcpy(*md5, digest, kMd5Size);
    return ec;
}

// ---- pack -------------------------------------------------------------------------

struct ReleaseFile {
    std::string name; // as listed
    fs::path path;
    uintmax_t size = 0; // when collected, for the progress line
};

// A file this tool leaves behind while it writes (the library's are the KVR.S. names).
bool IsWorkingFile(const std::vector<std::string>& components) {
    // Only the last part is looked at, so a staged file is recognised in any folder below the
    // release.
    return IsStagedFileName(components.back());
}

// Turns the walk into the sorted files to list, or refuses the whole release. Names are first
// judged one at a time (left out, refused or kept), then the kept ones are compared with each
// other for temporary-name and letter-case clashes. Refusals are gathered throughout so that one
// run shows them together, and a single one is enough to stop the pack.
ToolStatus CollectReleaseFiles(const fs::path& root, const FolderLister& lister, std::ostream& err,
                               std::ostream& notes, std::vector<ReleaseFile>& files) {
    std::vector<WalkedFile> walked;
    std::vector<WalkRefusal> refused;
    RETURN_IF_FAILED(WalkReleaseFolder(root, lister, walked, refused));
    std::vector<std::string> refusals;
    // Refusals inside the block index folder are dropped: its entries are not listed, so they must
    // not stop a pack.
    for (const WalkRefusal& r : refused)
        if (!IsBlockIndexEntry(r.components))
            refusals.push_back("refused " + QuotedName(ListedName(r.components)) + ": " + r.reason);
    for (const WalkedFile& w : walked) {
        if (IsBlockIndexEntry(w.components))
            continue; // block indexes and their record: served beside the list, not listed
        const std::string name = ListedName(w.components);
        // Tested before RefusalReason, so that a working file whose name could not be listed is
        // left out instead of stopping the pack. The list itself is skipped without a note; the
        // other names get one.
        if (IsListOrWorkingFileName(name)) {
            if (!EqualsIgnoringAsciiCase(name, kListFileName))
                notes << kProgram << "note: left out " << QuotedName(name)
                      << ": the library's own (so is every name whose first part begins with "
                      << kWorkingFilePrefix << ")\n";
            continue;
        }
        if (IsWorkingFile(w.components)) {
            notes << kProgram << "note: left out " << QuotedName(name)
                  << ": a working file of this tool\n";
            continue;
        }
        const std::string reason = RefusalReason(w.components);
        if (!reason.empty()) {
            refusals.push_back("refused " + QuotedName(name) + ": " + reason);
            continue;
        }
        files.push_back({name, w.path, w.size});
    }
    // The library's own copy last: a pass stops at a new library (4099), so every other
    // file is current before the host installs it.
    std::sort(files.begin(), files.end(), [](const ReleaseFile& a, const ReleaseFile& b) {
        // When only b is the library, a sorts first whatever the names say. Names of the same kind
        // compare byte by byte, so Zeta.pak comes before alpha.pak (0x5A before 0x61).
        const bool aLibrary = IsLibraryCopyName(a.name), bLibrary = IsLibraryCopyName(b.name);
        return aLibrary != bLibrary ? bLibrary : a.name < b.name;
    });
    // TempTwins answers with positions in names, which are then used as positions in files, so
    // files must not be reordered between here and the loop below.
    std::vector<std::string> names;
    for (const ReleaseFile& f : files)
        names.push_back(f.name);
    for (const auto& [base, twin] : TempTwins(names))
        refusals.push_back("refused " + QuotedName(files[twin].name) + ": the download of " +
                           QuotedName(files[base].name) +
                           " writes its temporary file under this name");
    // Such names would meet in one file on a player's disk. emplace keeps the first name for a
    // folded key, and fresh is false for a later one: Data\a.pak sorts before data\a.pak, so the
    // second is reported as differing from the first.
    std::map<std::string, std::string> byFolded;
    for (const ReleaseFile& f : files) {
        const auto [at, fresh] = byFolded.emplace(AsciiListNameKey(f.name), f.name);
        if (!fresh)
            refusals.push_back("refused " + QuotedName(f.name) + ": differs from " +
                               QuotedName(at->second) + " only in letter case");
    }
    if (!refusals.empty()) {
        // Sorted because the refusals come from separate checks, each in an order of its own.
        std::sort(refusals.begin(), refusals.end());
        for (const std::string& r : refusals)
            err << kProgram << r << "\n";
        return Failure(ListToolExit::Refused,
                       std::to_string(refusals.size()) + " file(s) refused; no list written");
    }
    return ToolStatus{};
}

// "hashed 12/2000 files, 6.0/1024.0 MiB, 0:03 left", redrawn in place on a terminal every
// kProgressIntervalMs by a thread of its own, from the bytes read so far: a large file
// moves it while it is hashed. Blanked at the end.
class ProgressLine {
  public:
    // Keeps references to err and hashed, which the caller must keep alive until this object is
    // gone. The total comes from the sizes seen during the walk. The thread starts last, once
    // totalBytes_ is complete, because it reads that field without the lock.
    ProgressLine(std::ostream& err, const std::vector<ReleaseFile>& files,
                 const std::atomic<uint64_t>& hashed)
        : err_(err), files_(files.size()), hashed_(hashed), start_(Clock::now()) {
        for (const ReleaseFile& f : files)
            totalBytes_ += f.size;
        ticker_.Start(ThreadKind::Ticker, [this] {
            for (;;) {
                {
                    // Checked once per round, so after Stop the thread may still sleep out its
                    // interval and draw one more time before it returns.
                    Lock lock(mutex_);
                    if (stopping_)
                        return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(kProgressIntervalMs));
                Draw();
            }
        });
    }
    // Called by the thread that assembles the list. The count is atomic because the ticker reads
    // it while drawing.
    void FileDone() { ++doneFiles_; }
    // The last line, drawn once every file is hashed.
    void Finish() {
        // The ticker has to end before the final drawing, or it could write an older line after
        // it.
        Stop();
        Draw();
    }
    ~ProgressLine() {
        // Runs on the error returns of ListTextOf too, so the line is blanked before RunListTool
        // writes the error. After Finish this is a second Stop.
        Stop();
        if (shownSize_ > 0)
            err_ << "\r" << std::string(shownSize_, ' ') << "\r" << std::flush;
    }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr double kMiB = 1024.0 * 1024.0;

    // The lock is released before Join. The ticker needs it to see stopping_ and to finish a Draw,
    // so joining with the lock held would block for good.
    void Stop() {
        {
            Lock lock(mutex_);
            stopping_ = true;
        }
        ticker_.Join();
    }
    void Draw() {
        // The count can pass the total when a file has grown since the walk, or is hashed a second
        // time after its worker failed. Without this limit the subtraction below would wrap round
        // to a huge number.
        const uint64_t done = std::min<uint64_t>(hashed_, totalBytes_);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
        const uint64_t left = totalBytes_ - done;
        // Assumes that the rest goes at the average speed so far. With 6 of 24 MiB done after 1
        // second, 18 are left: 1 * 18 / 6 + 0.5 is 3.5, cut to 3 and shown as 0:03. Before the
        // first byte there is no speed yet, and 0 is used instead of dividing by zero.
        const long seconds =
            done > 0 ? static_cast<long>(
                           elapsed * static_cast<double>(left) / static_cast<double>(done) + 0.5)
                     : 0;
        char line[kProgressLineSize];
        std::snprintf(line, sizeof(line), "\rhashed %zu/%zu files, %.1f/%.1f MiB, %ld:%02ld left ",
                      doneFiles_.load(), files_, static_cast<double>(done) / kMiB,
                      static_cast<double>(totalBytes_) / kMiB, seconds / 60, seconds % 60);
        const std::string_view text(line);
        Lock lock(mutex_);
        // Remembers the widest line so far, so that the destructor blanks what a longer, earlier
        // line left on the terminal.
        if (text.size() > shownSize_)
            shownSize_ = text.size();
        err_ << text << std::flush;
    }

    std::ostream& err_;
    size_t files_;
    const std::atomic<uint64_t>& hashed_;
    uint64_t totalBytes_ = 0;
    std::atomic<size_t> doneFiles_{0};
    Clock::time_point start_;
    Mutex mutex_;
    bool stopping_ = false;
    size_t shownSize_ = 0;
    Thread ticker_; // last: it ends before what it reads goes
};

// The index of a file being hashed, when it gets one.
std::optional<BlockIndexBuilder> IndexBuilderFor(const ReleaseFile& f, const fs::path* folder) {
    std::optional<BlockIndexBuilder> builder;
    // The builder is given the file's size before the first byte, and that is the size seen during
    // the walk, not one read now. If it cannot finish with the bytes that really came,
    // WriteBlockIndex reports it.
    if (folder != nullptr && f.size >= kMinIndexedFileSize)
        builder.emplace(f.size);
    return builder;
}

// The list text: every file hashed on all cores, the lines in the files' order. With
// `signedFiles`, each file's SHA-256 and size go there too, from the same reading. With
// `indexFolder`, each file of at least kMinIndexedFileSize gets its block index there, in
// the same reading too, and `indexes` its entry.
ToolStatus ListTextOf(const std::vector<ReleaseFile>& files, std::ostream* progressTo,
                      std::string& text, std::vector<ManifestFile>* signedFiles,
                      const fs::path* indexFolder, std::vector<WrittenIndex>& indexes) {
    // What hashing one file leaves for the loop that assembles the list. A worker fills the slot
    // it is handed, and the loop reads that slot once Take has returned true for the file.
    struct Hashed {
        std::error_code error;
        std::string digest;
        Sha256Stream sha;
        std::optional<WrittenIndex> index;
        ToolStatus indexStatus;
    };
    // Declared before the pipeline and the progress line, so that it still exists while both are
    // destroyed, on an early return too.
    std::atomic<uint64_t> hashed{0};
    // Hashes file `f` into `h`, writing its index when it gets one.
    const auto hash = [&](const ReleaseFile& f, Hashed& h, const std::atomic<bool>* stop) {
        // Slots are used again for later files, so what the previous file left must go before new
        // bytes are added.
        h.sha = Sha256Stream();
        h.index.reset();
        h.indexStatus = ToolStatus{};
        std::optional<BlockIndexBuilder> builder = IndexBuilderFor(f, indexFolder);
        unsigned char md5[kMd5Size];
        // The SHA-256 and the index are made only when wanted; a null pointer makes HashFile skip
        // them. md5 is filled only on success, which is why the error is tested before it is used.
        h.error = HashFile(f.path, h.digest, signedFiles != nullptr ? &h.sha : nullptr, stop,
                           &hashed, builder ? &*builder : nullptr, &md5);
        if (!h.error && builder)
            h.indexStatus = WriteBlockIndex(*indexFolder, *builder, md5, h.index.emplace());
    };
    const bool sign = signedFiles != nullptr;
    const size_t workers = AheadWorkersForThisMachine();
    // A fixed number of slots bounds the results held at once, however many files there are. File
    // i belongs to slot i % Window(): with 8 slots, file 10 uses slot 2, which file 2 had before
    // it.
    std::vector<Hashed> slots(workers * kAheadWindowPerWorker);
    AheadPipeline pipeline(files.size(), workers, slots.size(),
                           [&](size_t index, size_t slot, size_t, const std::atomic<bool>& stop) {
                               hash(files[index], slots[slot], &stop);
                           });
    // Created after the pipeline and therefore destroyed before it, so on an early return the line
    // is gone before the pipeline is torn down.
    std::unique_ptr<ProgressLine> progress;
    if (progressTo != nullptr)
        progress = std::make_unique<ProgressLine>(*progressTo, files, hashed);
    // Takes the results strictly in file order, whichever worker finishes first. The text,
    // signedFiles and indexes therefore come out in the same order however the threads run.
    for (size_t i = 0; i < files.size(); ++i) {
        const ReleaseFile& f = files[i];
        Hashed here;
        Hashed* h = &here;
        // A file whose worker failed is hashed again on this thread. If that fails too, the error
        // in here supplies the reason for the message below. No stop flag is passed, so this
        // reading runs to its end.
        if (pipeline.Take(i))
            h = &slots[i % pipeline.Window()];
        else
            hash(f, here, nullptr); // its worker failed: once more, here
        if (h->error)
            return Failure(ListToolExit::Input, "cannot read " + PathAndReason(f.path, h->error));
        // An index that could not be made or written stops the pack as an unreadable file does.
        // This test has to come before h->index is used, because hash creates that entry before it
        // is filled.
        RETURN_IF_FAILED(h->indexStatus);
        if (h->index)
            indexes.push_back(std::move(*h->index));
        const std::string digest = std::move(h->digest);
        // Added in the same round as the list line and under the same name, so the list and the
        // manifest hold the same files in the same order.
        if (sign)
            RETURN_IF_FAILED(AddManifestFile(f.name, h->sha, *signedFiles));
        // One line is name, comma, digest, CR LF. A name with a comma or a line end would split it
        // in the wrong place; CollectReleaseFiles has refused such names before.
        text += f.name + "," + digest + "\r\n";
        if (progress)
            progress->FileDone();
    }
    if (progress)
        progress->Finish();
    return ToolStatus{};
}

// One file of a release that pack replaces.
struct ReleaseRecord {
    // target is the resolved path that gets replaced, and shown is the path used in messages.
    // bytes is borrowed: it must stay alive and unchanged until PlaceRecords returns.
    fs::path target;
    std::string shown;
    const std::vector<unsigned char>* bytes;
};

// `records` in place of the old ones, in their order. Every one is written whole and
// flushed before any is renamed, and should a rename fail, those placed before it are put
// back from a second name taken beforehand: a reader finds the old set or the new one.
ToolStatus PlaceRecords(const std::vector<ReleaseRecord>& records, const ListToolHooks& hooks) {
    std::vector<StagedFile> staged(records.size());
    // A failed write returns here with the old files untouched, since nothing has been renamed
    // yet.
    for (size_t i = 0; i < records.size(); ++i)
        RETURN_IF_FAILED(staged[i].Write(records[i].target, records[i].shown, *records[i].bytes));
    if (hooks.beforePlacing)
        hooks.beforePlacing();
    std::vector<fs::path> kept(records.size()); // empty: nothing to put back
    std::error_code ec;
    // A hard link gives the old contents a second name while the target stays where readers look
    // for it; the later rename replaces the target's name only. The last record needs no link,
    // because no rename that could fail comes after its own.
    for (size_t i = 0; i + 1 < records.size(); ++i) {
        if (!fs::exists(records[i].target, ec))
            continue;
        // Built from the staged file's fresh random name, so it does not collide with a name kept
        // by another run.
        kept[i] = staged[i].Path();
        kept[i] += ".old";
        fs::create_hard_link(records[i].target, kept[i], ec);
        if (ec)
            kept[i].clear();
    }
    ToolStatus placed;
    size_t done = 0;
    // done counts the failed attempt as well. With three records and a failure at the second, done
    // ends at 2, and the loop below puts back record 0 alone.
    for (; done < records.size() && placed.ok(); ++done)
        placed = staged[done].Place();
    if (!placed.ok()) {
        for (size_t i = 0; i + 1 < done; ++i) { // the last one tried was not placed
            if (kept[i].empty())
                continue;
            fs::rename(kept[i], records[i].target, ec);
            // Putting back can fail too. The message then names the file that still holds the old
            // contents, so that it can be restored by hand.
            if (ec)
                placed.message +=
                    "; the old " + records[i].shown + " is kept as " + kept[i].u8string();
            else
                kept[i].clear();
        }
        return placed;
    }
    // With every record in place the second names are no longer needed. A failure to remove one is
    // ignored, because the new release is already complete.
    for (const fs::path& k : kept) {
        if (!k.empty())
            fs::remove(k, ec);
    }
    return placed;
}

// Settles the cheap questions first: the options, output paths, pass phrase, key and release
// number are checked before any file is hashed, so a refusal costs no long wait. The list and its
// manifests are replaced only at the end, from bytes that are complete in memory.
ToolStatus Pack(const Options& o, std::ostream& out, std::ostream& err, std::ostream& notes,
                const ListToolHooks& hooks) {
    if (o.operands.size() > 2)
        return Unexpected("pack", o.operands[2]);
    if (o.operands.size() != 2 || !o.haveOutput)
        return Failure(ListToolExit::Usage, "pack needs RELEASE_DIR and -o KVR.S");
    const bool sign = o.signing.signKey.has_value();
    const bool toStdout = o.output == "-";
    if (sign && o.dropManifest)
        return Failure(ListToolExit::Usage, "--unsigned and --sign-key exclude each other");
    if (o.force && !sign)
        return Failure(ListToolExit::Usage, "--force belongs to pack --sign-key");
    if (toStdout && (sign || o.dropManifest))
        return Failure(ListToolExit::Usage, "-o - writes the list alone: the manifest needs the "
                                            "list's file, so give -o a path");
    fs::path listTarget;
    fs::path manifestTarget;
    bool listExists = false;
    bool manifestExists = false;
    const std::string manifestShown = ManifestPathOf(o.output);
    if (!toStdout) {
        // Following a link happens here, so the later rename replaces the file that the link
        // points to and leaves the link itself in place.
        RETURN_IF_FAILED(ResolveOutputPath(o.output, listTarget, listExists));
        RETURN_IF_FAILED(ResolveOutputPath(manifestShown, manifestTarget, manifestExists));
        if (manifestExists && !sign && !o.dropManifest)
            return Failure(ListToolExit::Usage,
                           manifestShown +
                               " holds the manifest of a signed release, which this list would "
                               "not match: give --sign-key to sign this release, or --unsigned "
                               "to remove the manifest");
    }
    std::string passPhrase;
    RETURN_IF_FAILED(LoadPassPhrase(o, passPhrase));
    PackSigning signing;
    if (sign) {
        const uint64_t now = UnixNow();
        RETURN_IF_FAILED(PreparePackSigning(o.signing, now, signing, err));
        // Needs the resolved manifest path, because the number is compared with that of the
        // manifest about to be replaced.
        RETURN_IF_FAILED(CheckReleaseNumber(signing, o.signing.release.has_value(), now,
                                            manifestTarget, manifestShown, o.force, notes));
    }
    std::vector<ReleaseFile> files;
    RETURN_IF_FAILED(CollectReleaseFiles(fs::path(o.operands[1]),
                                         hooks.lister ? hooks.lister : FolderLister(ListFolder),
                                         err, notes, files));
    if (files.empty() && !o.allowEmpty)
        return Failure(ListToolExit::Input, "the release folder " + o.operands[1] +
                                                " holds no file to list; give --allow-empty to "
                                                "publish an empty list");
    if (hooks.beforeHashing)
        hooks.beforeHashing();

    std::string text;
    std::vector<ManifestFile> signedFiles;
    // Beside the list only: -o - has no folder for them.
    const bool blocks = !o.noBlocks && !toStdout;
    // With -o - this is built from an empty path and goes unused: blocks is false then, so no
    // index is written and indexCount stays 0.
    const fs::path indexFolder = BlockIndexFolderOf(listTarget);
    std::vector<WrittenIndex> indexes;
    RETURN_IF_FAILED(ListTextOf(files, o.progress ? &err : nullptr, text,
                                sign ? &signedFiles : nullptr, blocks ? &indexFolder : nullptr,
                                indexes));
    // The end marker: the last line end and an empty line, or all four bytes alone.
    text += files.empty() ? "\r\n\r\n" : "\r\n";

    // Each pack gets a new IV, so packing the same folder twice gives two different encrypted
    // lists, and the manifest of one does not fit the other.
    unsigned char iv[kListIvSize];
    if (!SystemRandomBytes(iv, sizeof(iv)))
        return Failure(ListToolExit::Input, "the system's random source failed");
    std::vector<unsigned char> list;
    if (!EncryptUpdateList(iv, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                           list, passPhrase))
        return Failure(ListToolExit::Input, "encryption failed");
    // The manifests are made from the encrypted bytes, so this has to follow the encryption, and
    // list must not change afterwards. signedFiles is moved away here and must not be used below.
    std::vector<unsigned char> manifest;
    if (sign)
        RETURN_IF_FAILED(BuildSignedManifest(signing, list, std::move(signedFiles), manifest));
    // Read before the vector is moved into BuildBlockManifest, because the closing message still
    // needs the count.
    const size_t indexCount = indexes.size();
    std::vector<unsigned char> blockManifest;
    if (sign && blocks)
        RETURN_IF_FAILED(BuildBlockManifest(signing, list, std::move(indexes), blockManifest));
    if (toStdout) {
#ifdef _WIN32
        // The list's bytes as they are, not its CR LF pairs doubled; text before it was
        // flushed in text mode.
        if (&out == &std::cout) {
            std::cout.flush();
            _setmode(_fileno(stdout), _O_BINARY);
        }
#endif
        out.write(reinterpret_cast<const char*>(list.data()),
                  static_cast<std::streamsize>(list.size()));
        // Flushed before the test, so that a full disk or a closed pipe is noticed here and not
        // after success was reported.
        out.flush();
        if (!out)
            return Failure(ListToolExit::Input, "cannot write the list to standard output");
    } else {
        // An unsigned list replaces a signed one: its manifest goes first, so that no
        // reader pairs the new list with it.
        if (manifestExists && o.dropManifest) {
            std::error_code ec;
            if (!fs::remove(manifestTarget, ec) || ec)
                return Failure(ListToolExit::Input,
                               "cannot remove the manifest " + PathAndReason(manifestShown, ec));
            notes << kProgram << "note: removed the manifest " << manifestShown << "\n";
        }
        // The record of indexes before the list (a player who sees the new list finds it),
        // the manifest last.
        std::vector<ReleaseRecord> records;
        // Up to three records result: an unsigned pack places the list alone, a signed one with
        // --no-blocks the list and its manifest, and a signed one with blocks all three.
        if (sign && blocks)
            records.push_back({BlockManifestPathOf(listTarget),
                               BlockManifestPathOf(fs::path(o.output)).u8string(), &blockManifest});
        records.push_back({listTarget, o.output, &list});
        if (sign)
            records.push_back({manifestTarget, manifestShown, &manifest});
        RETURN_IF_FAILED(PlaceRecords(records, hooks));
    }
    // With the list on standard output, what was done goes to standard error.
    std::ostream& said = toStdout ? err : out;
    // --quiet silences this line only where it would go to standard error. The two messages below
    // need no such test: with -o - there are neither indexes nor a signature.
    if (!o.quiet || !toStdout)
        said << "packed " << files.size() << " file(s) into "
             << (toStdout ? std::string("standard output") : o.output) << "\n";
    if (indexCount > 0)
        said << "wrote " << indexCount << " block index(es) into " << indexFolder.u8string()
             << "\n";
    if (sign)
        said << "signed release " << signing.release << " into " << manifestShown << "\n";
    return ToolStatus{};
}

// ---- reading a list -----------------------------------------------------------------

struct LoadedList {
    // The entries accepted before the scan stopped. They stay usable when failure is set, which is
    // how show can print the part before the refused line.
    UpdateEntries entries;
    ListScanResult scan;
    std::string failure; // empty when the scan completed
};

// The text of line `line` (1-based) of the plaintext, up to its first comma, CRs dropped.
std::string NameOnLine(const std::vector<unsigned char>& text, size_t line) {
    size_t at = 0;
    for (size_t l = 1; l < line && at < text.size(); ++at) {
        if (text[at] == '\n')
            ++l;
    }
    std::string name;
    for (; at < text.size() && text[at] != '\n' && text[at] != ',' && text[at] != '\0'; ++at) {
        if (text[at] != '\r')
            name += static_cast<char>(text[at]);
    }
    return name;
}

// Decrypts a list and scans its lines. Two kinds of trouble are kept apart: a list that cannot be
// read at all comes back as a failure, while a refused line is described in l.failure and the
// returned status is still a success. Callers have to test both.
ToolStatus LoadList(const std::string& path, const std::string& passPhrase, LoadedList& l) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(fs::path(path), ec);
    if (ec)
        return Failure(ListToolExit::Input, "cannot read the list " + path + ": " + ec.message());
    // DecryptUpdateList takes the size as 32 bits, so a larger file would have its size cut off by
    // the cast below.
    if (size > UINT32_MAX)
        return Failure(ListToolExit::Input, "the list " + path + " is too large");
    if (size < kListIvSize)
        return Failure(ListToolExit::Unreadable, "the list " + path + " has " +
                                                     std::to_string(size) +
                                                     " bytes, fewer than its 16-byte IV");
    std::vector<unsigned char> buffer(static_cast<size_t>(size));
    if (!DecryptUpdateList(path.c_str(), static_cast<uint32_t>(size), buffer.data(), passPhrase))
        return Failure(ListToolExit::Input,
                       "cannot decrypt the list " + path + " (did it change while read?)");
    // This is where a wrong pass phrase shows: the decrypted bytes then do not end as a list does.
    if (!HasListEndMarker(buffer.data(), buffer.size()))
        return Failure(ListToolExit::Unreadable,
                       "the list " + path +
                           " has no end marker: wrong pass phrase, or a truncated list");
    l.scan = ScanListTextDetailed(buffer.data(), buffer.size(), l.entries);
    if (l.scan.status != ListScanStatus::Complete)
        l.failure =
            "line " + std::to_string(l.scan.line) + ", name " +
            QuotedName(NameOnLine(buffer, l.scan.line)) + ": " +
            (l.scan.status == ListScanStatus::UnsafeName ? ListNameProblemText(l.scan.problem)
                                                         : ListScanStatusText(l.scan.status));
    return ToolStatus{};
}

// Running out of memory says nothing about the list, so it counts as an input error (2). Any other
// stop is the list's own doing and counts as a refused name (3). Meant for a scan that did not
// complete.
ListToolExit ScanFailureExit(const LoadedList& l) {
    return l.scan.status == ListScanStatus::OutOfMemory ? ListToolExit::Input
                                                        : ListToolExit::Refused;
}

// Prints the entries one by one, or collects them for the JSON report. When a line is refused, the
// entries before it are still given and the failure is returned afterwards, so the exit code, not
// the output, tells whether the list is whole.
ToolStatus Show(const Options& o, std::ostream& out, std::ostream& err, JsonReport* json) {
    if (o.operands.size() > 2)
        return Unexpected("show", o.operands[2]);
    if (o.operands.size() != 2 || o.haveOutput)
        return Failure(ListToolExit::Usage, "show needs exactly one list");
    std::string passPhrase;
    RETURN_IF_FAILED(LoadPassPhrase(o, passPhrase));
    // Done before the list is loaded, so no entry of a release that fails the check is printed.
    if (o.signing.pub)
        RETURN_IF_FAILED(
            CheckRelease(o.operands[1], *o.signing.pub, passPhrase, UnixNow(), false, err));
    LoadedList l;
    // Added before LoadList, so that the report names the list even when it cannot be read.
    if (json)
        json->Add("list", JsonString(o.operands[1]));
    RETURN_IF_FAILED(LoadList(o.operands[1], passPhrase, l));
    std::string entries;
    for (const UpdateListEntry& e : l.entries) {
        if (json)
            entries += std::string(entries.empty() ? "" : ", ") +
                       "{\"name\": " + JsonString(e.fileName) + ", \"md5\": " + JsonString(e.md5) +
                       "}";
        else
            out << Printable(e.fileName) << "," << Printable(e.md5) << "\n";
    }
    if (json)
        json->Add("entries", "[" + entries + "]");
    if (!l.failure.empty())
        return Failure(ScanFailureExit(l), "the library refuses this list after " +
                                               std::to_string(l.entries.size()) +
                                               " entries: " + l.failure);
    return ToolStatus{};
}

// ---- diff ---------------------------------------------------------------------------

ToolStatus Diff(const Options& o, std::ostream& out, std::ostream& err, JsonReport* json) {
    if (o.operands.size() > 3)
        return Unexpected("diff", o.operands[3]);
    if (o.operands.size() != 3 || o.haveOutput)
        return Failure(ListToolExit::Usage, "diff needs a list and a game folder");
    std::string passPhrase;
    RETURN_IF_FAILED(LoadPassPhrase(o, passPhrase));
    const fs::path game(o.operands[2]);
    std::error_code ec;
    const fs::file_status gs = fs::status(game, ec);
    // Tested before ec, because a missing folder may set an error code as well, and it should get
    // the plainer message.
    if (gs.type() == fs::file_type::not_found)
        return Failure(ListToolExit::Input, "the game folder " + o.operands[2] + " does not exist");
    if (ec)
        return Failure(ListToolExit::Input,
                       "cannot look at the game folder " + PathAndReason(o.operands[2], ec));
    if (!fs::is_directory(gs))
        return Failure(ListToolExit::Input,
                       "the game folder " + o.operands[2] + " is not a folder");
    if (o.signing.pub)
        RETURN_IF_FAILED(
            CheckRelease(o.operands[1], *o.signing.pub, passPhrase, UnixNow(), false, err));
    if (json) {
        json->Add("list", JsonString(o.operands[1]));
        json->Add("game", JsonString(o.operands[2]));
    }
    const std::string passFails = "; an update pass would fail with 4100 and download nothing";
    LoadedList l;
    ToolStatus loaded = LoadList(o.operands[1], passPhrase, l);
    // Only an unreadable list foretells what a player's pass would do. Another error, such as a
    // file this machine cannot open, says nothing about the pass and keeps its own message.
    if (loaded.code == ListToolExit::Unreadable)
        loaded.message += passFails;
    RETURN_IF_FAILED(loaded);
    if (!l.failure.empty())
        return Failure(ScanFailureExit(l),
                       "the library refuses this list: " + l.failure + passFails);
    bool any = false;
    std::string downloads;
    for (const UpdateListEntry& e : l.entries) {
        const fs::path local = ListedFilePath(game, e.fileName);
        std::string why;
        std::string digest;
        // Each test runs only when the one before it did not apply. HashFile returns an error
        // code, which counts as true on failure, so the middle branch also catches a file that
        // cannot be read, and the last one can rely on digest.
        if (!fs::exists(local, ec)) {
            why = "missing";
        } else if (!fs::is_regular_file(local, ec) || HashFile(local, digest)) {
            why = "unreadable";
        } else if (!ListedDigestMatches(digest.c_str(), e.md5)) {
            why = "digest differs (local " + digest + ", listed " + Printable(e.md5) + ")";
        }
        if (why.empty())
            continue;
        any = true;
        if (json)
            downloads += std::string(downloads.empty() ? "" : ", ") +
                         "{\"name\": " + JsonString(e.fileName) + ", \"why\": " + JsonString(why) +
                         "}";
        else
            out << Printable(e.fileName) << ": " << why << "\n";
        // Reached only for a copy that would be downloaded. The loop goes on to later entries
        // although a pass would stop at this one, and the note tells the user so.
        if (IsLibraryCopyName(e.fileName))
            err << kProgram << "note: " << QuotedName(e.fileName)
                << " is a new copy of the library: the pass downloads it to a temporary file "
                   "and stops (4099); later entries wait for the next pass\n";
    }
    if (json)
        json->Add("downloads", "[" + downloads + "]");
    // The empty message keeps RunListTool from printing an error: files to download are a result,
    // told by exit code 5.
    return any ? Failure(ListToolExit::Download, "") : ToolStatus{};
}

// ---- cost ---------------------------------------------------------------------------

ToolStatus Cost(const Options& o, std::ostream& out) {
    if (o.operands.size() > 3)
        return Unexpected("cost", o.operands[3]);
    if (o.operands.size() != 3 || o.haveOutput)
        return Failure(ListToolExit::Usage, "cost needs an old game folder and a release folder");
    std::string passPhrase;
    RETURN_IF_FAILED(LoadPassPhrase(o, passPhrase));
    const fs::path old(o.operands[1]);
    const fs::path release(o.operands[2]);
    std::error_code ec;
    for (const fs::path& folder : {old, release}) {
        const fs::file_status st = fs::status(folder, ec);
        if (st.type() == fs::file_type::not_found)
            return Failure(ListToolExit::Input,
                           "the folder " + folder.u8string() + " does not exist");
        if (ec)
            return Failure(ListToolExit::Input, "cannot look at " + PathAndReason(folder, ec));
        if (!fs::is_directory(st))
            return Failure(ListToolExit::Input, folder.u8string() + " is not a folder");
    }
    // The list is looked for under its fixed name inside the release folder, unlike in show and
    // diff, which take a path to it.
    const fs::path listPath = release / std::string(kListFileName);
    LoadedList l;
    RETURN_IF_FAILED(LoadList(listPath.u8string(), passPhrase, l));
    if (!l.failure.empty())
        return Failure(ScanFailureExit(l), "the library refuses this list: " + l.failure);
    const fs::path indexFolder = BlockIndexFolderOf(listPath);
    uint64_t whole = 0;
    uint64_t blocks = 0;
    for (const UpdateListEntry& e : l.entries) {
        FileCost c;
        // The release folder plays the server's part: the sizes and indexes come from there, and
        // the digests from its list.
        RETURN_IF_FAILED(CostOfFile(ListedFilePath(old, e.fileName),
                                    ListedFilePath(release, e.fileName), e.md5, indexFolder, c));
        whole += c.whole;
        blocks += c.blocks;
        // A whole cost of 0 means that the file is already current, or is empty, so it gets no
        // line. Its zeros have been added to the totals, which changes nothing.
        if (c.whole == 0)
            continue;
        out << Printable(e.fileName) << ": whole " << c.whole << ", blocks " << c.blocks << " ("
            << c.how;
        if (c.index > 0)
            out << "; index " << c.index << ", " << c.ranges << " range(s), " << c.local
                << " local";
        out << ")\n";
    }
    // A dash is shown when nothing has to be fetched, since the share would divide by zero.
    // Otherwise 1000 whole and 250 by blocks give 0.2500. The share can pass 1, when indexes are
    // fetched for files that have nothing in common with the old ones.
    char share[32] = "-";
    if (whole > 0)
        std::snprintf(share, sizeof(share), "%.4f",
                      static_cast<double>(blocks) / static_cast<double>(whole));
    out << "total: whole " << whole << ", blocks " << blocks << " (" << share << " of whole)\n";
    return ToolStatus{};
}

// ---- signing ------------------------------------------------------------------------

ToolStatus KeygenCommand(const Options& o, std::ostream& out, std::ostream& err) {
    if (o.operands.size() > 1)
        return Unexpected("keygen", o.operands[1]);
    if (!o.haveOutput)
        return Failure(ListToolExit::Usage, "keygen needs -o DIR");
    return Keygen(o.output, out, err);
}

// verify's report lines ("check: detail", "file \"name\": why") as JSON fields.
void AddVerifyReport(const std::string& report, JsonReport& json) {
    std::string checks;
    std::string files;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        const bool file = line.rfind("file \"", 0) == 0;
        // In the line file "a.txt": missing, the last quote-colon-blank is at 11, so colon is 12,
        // the name is the 5 characters from 6, and the detail starts at 14. When that mark is not
        // found, npos + 1 wraps round to 0, which the next test catches along with npos.
        const size_t colon = file ? line.rfind("\": ") + 1 : line.find(": ");
        if (colon == std::string::npos || colon == 0)
            continue;
        const std::string what = file ? line.substr(6, colon - 7) : line.substr(0, colon);
        const std::string detail = line.substr(colon + 2);
        std::string& into = file ? files : checks;
        into += std::string(into.empty() ? "" : ", ") + "{\"" + (file ? "name" : "check") +
                "\": " + JsonString(what) + ", \"" + (file ? "why" : "detail") +
                "\": " + JsonString(detail) + "}";
    }
    json.Add("checks", "[" + checks + "]");
    json.Add("files", "[" + files + "]");
}

// Uses --pub without testing that it was given, so CheckSigningArgs has to run first, as it does
// in Run. The plain form writes each check straight to out, and the closing line appears only when
// CheckRelease succeeds.
ToolStatus Verify(const Options& o, std::ostream& out, JsonReport* json) {
    if (o.operands.size() > 2)
        return Unexpected("verify", o.operands[2]);
    if (o.operands.size() != 2 || o.haveOutput)
        return Failure(ListToolExit::Usage, "verify needs exactly one list and --pub FILE");
    std::string passPhrase;
    RETURN_IF_FAILED(LoadPassPhrase(o, passPhrase));
    if (!json) {
        RETURN_IF_FAILED(
            CheckRelease(o.operands[1], *o.signing.pub, passPhrase, UnixNow(), true, out));
        out << "verified " << o.operands[1] << "\n";
        return ToolStatus{};
    }
    json->Add("list", JsonString(o.operands[1]));
    // The JSON form lets CheckRelease write its lines into a string and takes them apart
    // afterwards. This happens before the status is returned, so the report of a failed release
    // still shows the checks that were made.
    std::ostringstream report;
    const ToolStatus checked =
        CheckRelease(o.operands[1], *o.signing.pub, passPhrase, UnixNow(), true, report);
    AddVerifyReport(report.str(), *json);
    return checked;
}

// A discarding stream, for -q's notes.
class NullBuffer : public std::streambuf {
  protected:
    // Both functions claim success, so the stream does not turn bad and later writes go through
    // the same way. With no buffer set, single characters arrive at overflow and strings at
    // xsputn.
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

const char* CommandHelp(const std::string& command) {
    for (const CommandHelpText& h : kCommandHelp) {
        if (command == h.command)
            return h.text;
    }
    return nullptr;
}

// Goes from the general to the particular: help and version need no command, then the command's
// name and its options are checked, then the crypto libraries are started, and only then does a
// command run. An unknown option fails in ParseOptions, even beside --help.
ToolStatus Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               bool errIsTerminal, const ListToolHooks& hooks) {
    Options o;
    RETURN_IF_FAILED(ParseOptions(args, o));
    o.progress = errIsTerminal && !o.quiet;
    const bool helpCommand = !o.operands.empty() && o.operands[0] == "help";
    if (o.help || helpCommand) {
        // at is the position of the command that help is wanted for: 1 in help pack, 0 in pack
        // --help. With nothing at that position the general text is printed, and one operand more,
        // as in pack DIR --help, is refused.
        const size_t at = helpCommand ? 1 : 0;
        if (o.operands.size() > at + 1)
            return Unexpected("help", o.operands[at + 1]);
        if (o.operands.size() == at) {
            out << kListToolHelp;
            return ToolStatus{};
        }
        const char* text = CommandHelp(o.operands[at]);
        if (text == nullptr)
            return Failure(ListToolExit::Usage, "no command " + QuotedName(o.operands[at]));
        out << text;
        return ToolStatus{};
    }
    if (o.version) {
        out << "renovix-list " << RENOVIX_VERSION_TEXT << "\n";
        return ToolStatus{};
    }
    if (o.operands.empty())
        return Failure(ListToolExit::Usage, "no command given");
    const std::string& command = o.operands[0];
    if (CommandHelp(command) == nullptr)
        return Failure(ListToolExit::Usage, "unknown command " + command);
    if (o.json && command != "show" && command != "diff" && command != "verify")
        return Failure(ListToolExit::Usage, "--json belongs to show, diff and verify");
    if ((o.dropManifest || o.force || o.allowEmpty || o.noBlocks) && command != "pack")
        return Failure(ListToolExit::Usage,
                       "--unsigned, --force, --allow-empty and --no-blocks belong to pack");
    // Has to come before any command encrypts or decrypts a list.
    RegisterListAlgorithms();
    // Before any libsodium call, hashing included, as libsodium asks.
    if (!SodiumReady())
        return Failure(ListToolExit::Input, "libsodium cannot start");
    RETURN_IF_FAILED(CheckSigningArgs(command, o.signing));
    NullBuffer discard;
    std::ostream silent(&discard);
    // Only what is written to notes disappears under -q; errors go to err and are still seen.
    // discard and silent last until Run returns, as notes refers to them.
    std::ostream& notes = o.quiet ? silent : err;
    if (command == "keygen")
        return KeygenCommand(o, out, err);
    if (command == "pack")
        return Pack(o, out, err, notes, hooks);
    if (command == "cost")
        return Cost(o, out);
    if (command == "inspect") {
        if (o.operands.size() > 2)
            return Unexpected("inspect", o.operands[2]);
        if (o.operands.size() != 2 || o.haveOutput)
            return Failure(ListToolExit::Usage, "inspect needs exactly one library file");
        return InspectLibrary(o.operands[1], out);
    }
    JsonReport report;
    JsonReport* json = o.json ? &report : nullptr;
    // Only verify, show and diff are expected here, and the last arm runs Diff for whatever is
    // left. A new command therefore has to be dispatched above, or it would run as a diff.
    ToolStatus status = command == "verify" ? Verify(o, out, json)
                        : command == "show" ? Show(o, out, notes, json)
                                            : Diff(o, out, notes, json);
    // Printed for a failed command as well, with its exit code and message. A usage error found
    // earlier in Run returns before this and gives no JSON.
    if (json)
        report.Print(out, status);
    return status;
}

} // namespace

// Writes the closing error in one place, after the command's own output. An empty message prints
// nothing, and a usage error adds the hint about --help. With --json the same error stands both in
// the report on out and on err.
int RunListTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                bool errIsTerminal, const ListToolHooks& hooks) {
    const ToolStatus status = Run(args, out, err, errIsTerminal, hooks);
    if (!status.message.empty())
        err << kProgram << status.message << "\n";
    if (status.code == ListToolExit::Usage)
        err << "run renovix-list --help for usage\n";
    return static_cast<int>(status.code);
}
