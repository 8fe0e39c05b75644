#include "ListTool.h"

#include <tomcrypt.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "AtomicWrite.h"
#include "BlockTool.h"
#include "Inspect.h"
#include "ReleaseNames.h"
#include "RenovixVersion.h"
#include "Signing.h"
#include "SystemRandom.h"
#include "ahead/AheadPipeline.h"
#include "base/Digest.h"
#include "base/ReleaseCrypto.h"
#include "list/FileRecord.h"
#include "list/ListCrypt.h"
#include "list/ListText.h"

namespace fs = std::filesystem;

const char* const kListToolHelp =
    R"(usage: renovix-list [--passphrase-file FILE] COMMAND ARGS

commands:
  pack RELEASE_DIR -o KVR.S  list every file below RELEASE_DIR with its MD5 digest and
                             write the encrypted update list (a fresh random IV each time;
                             the file is replaced only when the whole list is written)
  show KVR.S                 decrypt a list and print its entries, one "name,digest" a line
  diff KVR.S GAME_DIR        print each file an update pass would download into GAME_DIR,
                             one "name: why" a line (missing, unreadable, digest differs)
  keygen -o DIR              make a release signing key pair: DIR/release.key (the secret,
                             mode 0600) and DIR/release.pub (64 hex digits); never replaces
                             either file
  cost OLD_DIR RELEASE_DIR   what a player who has OLD_DIR receives for the release in
                             RELEASE_DIR (its KVR.S, its files and their block indexes),
                             per file and in total: whole, and by blocks (the index and
                             the ranges it fetches; HTTP headers not counted)
  inspect Renovix.dll        print a built library's version, and whether it requires
                             signed releases and by which keys (their ids: the first 16 hex
                             digits of each public key)
  verify KVR.S --pub FILE    check a signed release: the manifest KVR.S.sig beside the
                             list, its signature, the list's digest and entries, the expiry,
                             and every file's size and SHA-256 beside the list

options:
  --passphrase-file FILE     use the pass phrase in FILE (trailing CR and LF removed)
                             instead of the one built in
  -o FILE                    pack: where to write the list; keygen: the key folder
  --no-blocks                pack: write no block indexes (by default every listed file
                             of 1 MiB or more gets one, in KVR.S.blocks/ beside the list,
                             named by its digest; with --sign-key, KVR.S.blocks.sig
                             records them)
  --sign-key FILE            pack: also write the signed manifest KVR.S.sig beside the
                             list, signed with this secret key (from keygen)
  --release N                pack --sign-key: the release number (default: seconds since
                             1970); a library that accepted a release refuses lower ones
  --valid-days D             pack --sign-key: the manifest expires D days from now (1 to
                             36500); without it, it never expires
  --pub FILE                 verify, show, diff: the release public key (a file of one key,
                             or two separated by a comma); show and diff check the manifest
  -h, --help                 show this text
  --version                  print the version

pack lists names relative to RELEASE_DIR with backslashes, in byte order with the
library's own copy (Renovix.dll) last. It refuses,
naming each file, what the library could not read back as the same file: a comma, a
control character, a non-ASCII character, a backslash inside a name, a character Windows
does not allow (: * < > | " ?), # or % (libraries that send names as they stand would
ask for another file), a part that ends in '.' or a blank, a device name (CON, PRN, AUX,
NUL, CONIN$, CONOUT$, CLOCK$, COM1-9, LPT1-9, with any extension) as any part, a part
shaped like a short name (GAMEDA~1.PAK), more than 259 bytes, two names that differ only
in letter case, a name that is another one plus ".tmp", any file other than the top-level
Renovix.dll whose name begins with "renovix.dll" (the library would take it for a new
copy of itself), links to folders and special files. Nothing is written when anything is
refused. The library makes the folders a release adds. KVR.S and every
name whose first part begins with KVR.S. (the library's own files and folders: KVR.S.tmp,
KVR.S.sig, KVR.S.release, KVR.S.record, KVR.S.partial, a signed library's staged files,
...) are left out, each named.

exit codes:
  0  success; diff: nothing would be downloaded
  1  usage error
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

constexpr std::string_view kProgram = "renovix-list: ";
constexpr size_t kHashChunkSize = 64 * 1024;
constexpr long kProgressIntervalMs = 100;
constexpr size_t kProgressLineSize = 128;

struct Options {
    std::vector<std::string> operands;
    std::string output;
    bool haveOutput = false;
    std::string passPhraseFile;
    bool havePassPhraseFile = false;
    bool help = false;
    bool version = false;
    SigningArgs signing;
    bool progress = false; // pack: a progress line on standard error
    bool noBlocks = false;
};

ToolStatus ParseOptions(const std::vector<std::string>& args, Options& o) {
    bool onlyOperands = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](const char* option, std::string& into) {
            if (i + 1 >= args.size())
                return Failure(ListToolExit::Usage, std::string(option) + " needs a value");
            into = args[++i];
            return ToolStatus{};
        };
        if (onlyOperands || a.empty() || a[0] != '-' || a == "-") {
            o.operands.push_back(a);
        } else if (a == "--") {
            onlyOperands = true;
        } else if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--passphrase-file") {
            RETURN_IF_FAILED(value("--passphrase-file", o.passPhraseFile));
            o.havePassPhraseFile = true;
        } else if (a.rfind("--passphrase-file=", 0) == 0) {
            o.passPhraseFile = a.substr(std::string_view("--passphrase-file=").size());
            o.havePassPhraseFile = true;
        } else if (a == "--no-blocks") {
            o.noBlocks = true;
        } else if (a == "-o") {
            RETURN_IF_FAILED(value("-o", o.output));
            o.haveOutput = true;
        } else if (a == "--sign-key") {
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

ToolStatus LoadPassPhrase(const Options& o, std::string& phrase) {
    if (!o.havePassPhraseFile) {
        phrase = std::string(kDefaultListPassPhrase);
        return ToolStatus{};
    }
    const std::string unreadable = "cannot read the pass phrase file " + o.passPhraseFile;
    std::ifstream in(fs::path(o.passPhraseFile), std::ios::binary);
    if (!in)
        return Failure(ListToolExit::Input, unreadable);
    phrase.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return Failure(ListToolExit::Input, unreadable);
    while (!phrase.empty() && (phrase.back() == '\r' || phrase.back() == '\n'))
        phrase.pop_back();
    if (phrase.empty())
        return Failure(ListToolExit::Input,
                       "the pass phrase file " + o.passPhraseFile + " is empty");
    return ToolStatus{};
}

// The MD5 digest text of a file, or false when it cannot be read (or `stop` was set).
// `sha` (when given) sees the same bytes.
// `blocks` (when given) too; `md5` receives the digest's bytes.
bool HashFile(const fs::path& path, std::string& digestText, Sha256Stream* sha = nullptr,
              const std::atomic<bool>* stop = nullptr, BlockIndexBuilder* blocks = nullptr,
              unsigned char (*md5)[kMd5Size] = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    hash_state md;
    md5_init(&md);
    std::vector<char> chunk(kHashChunkSize);
    while (in) {
        if (stop != nullptr && *stop)
            return false;
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const std::streamsize got = in.gcount();
        if (got > 0)
            md5_process(&md, reinterpret_cast<const unsigned char*>(chunk.data()),
                        static_cast<unsigned long>(got));
        if (got > 0 && sha)
            sha->Update(reinterpret_cast<const unsigned char*>(chunk.data()),
                        static_cast<size_t>(got));
        if (got > 0 && blocks)
            blocks->Add(reinterpret_cast<const unsigned char*>(chunk.data()),
                        static_cast<size_t>(got));
    }
    if (in.bad())
        return false;
    unsigned char digest[kMd5Size];
    md5_done(&md, digest);
    digestText = Md5ToHex(digest);
    if (md5 != nullptr)
        std::memcpy(*md5, digest, kMd5Size);
    return true;
}

// ---- pack -------------------------------------------------------------------------

struct ReleaseFile {
    std::string name; // as listed
    fs::path path;
    uintmax_t size = 0; // when collected, for the progress line
};

ToolStatus CollectReleaseFiles(const fs::path& root, std::ostream& err,
                               std::vector<ReleaseFile>& files) {
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return Failure(ListToolExit::Input,
                       "the release folder " + root.u8string() + " is not a folder");
    std::vector<std::string> refusals;
    fs::recursive_directory_iterator it(root, ec);
    if (ec)
        return Failure(ListToolExit::Input,
                       "cannot read the release folder " + root.u8string() + ": " + ec.message());
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return Failure(ListToolExit::Input,
                           "cannot read below " + root.u8string() + ": " + ec.message());
        const fs::directory_entry& entry = *it;
        std::vector<std::string> components;
        for (const fs::path& c : entry.path().lexically_relative(root))
            components.push_back(c.u8string());
        const std::string name = ListedName(components);
        const bool link = entry.is_symlink(ec);
        if (IsBlockIndexEntry(components)) {
            if (entry.is_directory(ec))
                it.disable_recursion_pending();
            continue; // block indexes and their record: served beside the list, not listed
        }
        if (entry.is_directory(ec)) {
            if (link)
                refusals.push_back("refused " + QuotedName(name) +
                                   ": a link to a folder, which pack does not follow");
            continue;
        }
        if (!entry.is_regular_file(ec)) {
            refusals.push_back("refused " + QuotedName(name) + ": not a regular file");
            continue;
        }
        if (IsListOrWorkingFileName(name)) {
            if (!EqualsIgnoringAsciiCase(name, kListFileName))
                err << kProgram << "note: left out " << QuotedName(name)
                    << ": the library's own (so is every name whose first part begins with "
                    << kWorkingFilePrefix << ")\n";
            continue;
        }
        const std::string reason = RefusalReason(components);
        if (!reason.empty()) {
            refusals.push_back("refused " + QuotedName(name) + ": " + reason);
            continue;
        }
        const uintmax_t size = entry.file_size(ec);
        files.push_back({name, entry.path(), ec ? 0 : size});
    }
    // The library's own copy last: a pass stops at a new library (4099), so every other
    // file is current before the host installs it.
    std::sort(files.begin(), files.end(), [](const ReleaseFile& a, const ReleaseFile& b) {
        const bool aLibrary = IsLibraryCopyName(a.name), bLibrary = IsLibraryCopyName(b.name);
        return aLibrary != bLibrary ? bLibrary : a.name < b.name;
    });
    std::vector<std::string> names;
    for (const ReleaseFile& f : files)
        names.push_back(f.name);
    for (const auto& [base, twin] : TempTwins(names))
        refusals.push_back("refused " + QuotedName(files[twin].name) + ": the download of " +
                           QuotedName(files[base].name) +
                           " writes its temporary file under this name");
    std::map<std::string, std::string> byFolded;
    for (const ReleaseFile& f : files) {
        const auto [at, fresh] = byFolded.emplace(AsciiListNameKey(f.name), f.name);
        if (!fresh)
            refusals.push_back("refused " + QuotedName(f.name) + ": differs from " +
                               QuotedName(at->second) + " only in letter case");
    }
    if (!refusals.empty()) {
        std::sort(refusals.begin(), refusals.end());
        for (const std::string& r : refusals)
            err << kProgram << r << "\n";
        return Failure(ListToolExit::Refused,
                       std::to_string(refusals.size()) + " file(s) refused; no list written");
    }
    return ToolStatus{};
}

} // namespace

namespace {

// "hashed 12/2000 files, 6.0/1024.0 MiB, 0:03 left", redrawn in place on a terminal at
// most every kProgressIntervalMs, and cleared at the end.
class ProgressLine {
  public:
    ProgressLine(std::ostream& err, const std::vector<ReleaseFile>& files)
        : err_(err), files_(files.size()), start_(Clock::now()), last_(start_) {
        for (const ReleaseFile& f : files)
            totalBytes_ += f.size;
    }
    void Advance(uintmax_t bytes) {
        ++doneFiles_;
        doneBytes_ += bytes;
        const Clock::time_point now = Clock::now();
        if (now - last_ < std::chrono::milliseconds(kProgressIntervalMs) && doneFiles_ < files_)
            return;
        last_ = now;
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        const uintmax_t left = totalBytes_ > doneBytes_ ? totalBytes_ - doneBytes_ : 0;
        const long seconds =
            doneBytes_ > 0
                ? static_cast<long>(
                      elapsed * static_cast<double>(left) / static_cast<double>(doneBytes_) + 0.5)
                : 0;
        char line[kProgressLineSize];
        std::snprintf(line, sizeof(line), "\rhashed %zu/%zu files, %.1f/%.1f MiB, %ld:%02ld left ",
                      doneFiles_, files_, static_cast<double>(doneBytes_) / kMiB,
                      static_cast<double>(totalBytes_) / kMiB, seconds / 60, seconds % 60);
        const std::string_view text(line);
        if (text.size() > shownSize_)
            shownSize_ = text.size();
        err_ << text << std::flush;
    }
    // Blanks the line, so that what follows starts on a clean one.
    ~ProgressLine() {
        if (shownSize_ > 0)
            err_ << "\r" << std::string(shownSize_, ' ') << "\r" << std::flush;
    }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr double kMiB = 1024.0 * 1024.0;
    std::ostream& err_;
    size_t files_;
    uintmax_t totalBytes_ = 0;
    size_t doneFiles_ = 0;
    uintmax_t doneBytes_ = 0;
    Clock::time_point start_;
    Clock::time_point last_;
    size_t shownSize_ = 0;
};

// The index of a file being hashed, when it gets one.
std::optional<BlockIndexBuilder> IndexBuilderFor(const ReleaseFile& f, const fs::path* folder) {
    std::optional<BlockIndexBuilder> builder;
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
    struct Hashed {
        bool ok = false;
        std::string digest;
        Sha256Stream sha;
        std::optional<WrittenIndex> index;
        ToolStatus indexStatus;
    };
    // Hashes file `f` into `h`, writing its index when it gets one.
    const auto hash = [&](const ReleaseFile& f, Hashed& h, const std::atomic<bool>* stop) {
        h.sha = Sha256Stream();
        h.index.reset();
        h.indexStatus = ToolStatus{};
        std::optional<BlockIndexBuilder> builder = IndexBuilderFor(f, indexFolder);
        unsigned char md5[kMd5Size];
        h.ok = HashFile(f.path, h.digest, signedFiles != nullptr ? &h.sha : nullptr, stop,
                        builder ? &*builder : nullptr, &md5);
        if (h.ok && builder)
            h.indexStatus = WriteBlockIndex(*indexFolder, *builder, md5, h.index.emplace());
    };
    const bool sign = signedFiles != nullptr;
    const size_t workers = AheadWorkersForThisMachine();
    std::vector<Hashed> slots(workers * kAheadWindowPerWorker);
    AheadPipeline pipeline(files.size(), workers, slots.size(),
                           [&](size_t index, size_t slot, size_t, const std::atomic<bool>& stop) {
                               hash(files[index], slots[slot], &stop);
                           });
    std::unique_ptr<ProgressLine> progress;
    if (progressTo != nullptr)
        progress = std::make_unique<ProgressLine>(*progressTo, files);
    for (size_t i = 0; i < files.size(); ++i) {
        const ReleaseFile& f = files[i];
        Hashed here;
        Hashed* h = &here;
        if (pipeline.Take(i))
            h = &slots[i % pipeline.Window()];
        else
            hash(f, here, nullptr); // its worker failed: once more, here
        if (!h->ok)
            return Failure(ListToolExit::Input, "cannot read " + f.path.u8string());
        RETURN_IF_FAILED(h->indexStatus);
        if (h->index)
            indexes.push_back(std::move(*h->index));
        const std::string digest = std::move(h->digest);
        if (sign)
            RETURN_IF_FAILED(AddManifestFile(f.name, h->sha, *signedFiles));
        text += f.name + "," + digest + "\r\n";
        if (progress)
            progress->Advance(f.size);
    }
    return ToolStatus{};
}

ToolStatus Pack(const Options& o, std::ostream& out, std::ostream& err) {
    if (o.operands.size() != 2 || !o.haveOutput)
        return Failure(ListToolExit::Usage, "pack needs RELEASE_DIR and -o KVR.S");
    std::string passPhrase;
    RETURN_IF_FAILED(LoadPassPhrase(o, passPhrase));
    PackSigning signing;
    const bool sign = o.signing.signKey.has_value();
    if (sign)
        RETURN_IF_FAILED(PreparePackSigning(o.signing, UnixNow(), signing, err));
    std::vector<ReleaseFile> files;
    RETURN_IF_FAILED(CollectReleaseFiles(fs::path(o.operands[1]), err, files));

    std::string text;
    std::vector<ManifestFile> signedFiles;
    const fs::path indexFolder = BlockIndexFolderOf(fs::path(o.output));
    std::vector<WrittenIndex> indexes;
    RETURN_IF_FAILED(ListTextOf(files, o.progress ? &err : nullptr, text,
                                sign ? &signedFiles : nullptr, o.noBlocks ? nullptr : &indexFolder,
                                indexes));
    // The end marker: the last line end and an empty line, or all four bytes alone.
    text += files.empty() ? "\r\n\r\n" : "\r\n";

    unsigned char iv[kListIvSize];
    if (!SystemRandomBytes(iv, sizeof(iv)))
        return Failure(ListToolExit::Input, "the system's random source failed");
    std::vector<unsigned char> list;
    if (!EncryptUpdateList(iv, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                           list, passPhrase))
        return Failure(ListToolExit::Input, "encryption failed");
    std::vector<unsigned char> manifest;
    if (sign)
        RETURN_IF_FAILED(BuildSignedManifest(signing, list, std::move(signedFiles), manifest));
    const size_t indexCount = indexes.size();
    if (sign && !o.noBlocks) {
        // Before the list: a player who sees the new list finds its record of indexes.
        std::vector<unsigned char> blockManifest;
        RETURN_IF_FAILED(BuildBlockManifest(signing, list, std::move(indexes), blockManifest));
        RETURN_IF_FAILED(WriteAtomically(BlockManifestPathOf(fs::path(o.output)), blockManifest));
    }
    RETURN_IF_FAILED(WriteAtomically(fs::path(o.output), list));
    if (sign)
        RETURN_IF_FAILED(WriteAtomically(fs::path(ManifestPathOf(o.output)), manifest));
    out << "packed " << files.size() << " file(s) into " << o.output << "\n";
    if (indexCount > 0)
        out << "wrote " << indexCount << " block index(es) into " << indexFolder.u8string() << "\n";
    if (sign)
        out << "signed release " << signing.release << " into " << ManifestPathOf(o.output) << "\n";
    return ToolStatus{};
}

// ---- reading a list -----------------------------------------------------------------

struct LoadedList {
    std::vector<UpdateListEntry> entries;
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

ToolStatus LoadList(const std::string& path, const std::string& passPhrase, LoadedList& l) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(fs::path(path), ec);
    if (ec)
        return Failure(ListToolExit::Input, "cannot read the list " + path + ": " + ec.message());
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

ListToolExit ScanFailureExit(const LoadedList& l) {
    return l.scan.status == ListScanStatus::OutOfMemory ? ListToolExit::Input
                                                        : ListToolExit::Refused;
}

ToolStatus Show(const Options& o, std::ostream& out, std::ostream& err) {
    if (o.operands.size() != 2 || o.haveOutput)
        return Failure(ListToolExit::Usage, "show needs exactly one list");
    std::string passPhrase;
    RETURN_IF_FAILED(LoadPassPhrase(o, passPhrase));
    if (o.signing.pub)
        RETURN_IF_FAILED(
            CheckRelease(o.operands[1], *o.signing.pub, passPhrase, UnixNow(), false, err));
    LoadedList l;
    RETURN_IF_FAILED(LoadList(o.operands[1], passPhrase, l));
    for (const UpdateListEntry& e : l.entries)
        out << Printable(e.fileName) << "," << Printable(e.md5) << "\n";
    if (!l.failure.empty())
        return Failure(ScanFailureExit(l), "the library refuses this list after " +
                                               std::to_string(l.entries.size()) +
                                               " entries: " + l.failure);
    return ToolStatus{};
}

// ---- diff ---------------------------------------------------------------------------

ToolStatus Diff(const Options& o, std::ostream& out, std::ostream& err) {
    if (o.operands.size() != 3 || o.haveOutput)
        return Failure(ListToolExit::Usage, "diff needs a list and a game folder");
    std::string passPhrase;
    RETURN_IF_FAILED(LoadPassPhrase(o, passPhrase));
    const fs::path game(o.operands[2]);
    std::error_code ec;
    if (!fs::is_directory(game, ec))
        return Failure(ListToolExit::Input,
                       "the game folder " + o.operands[2] + " is not a folder");
    if (o.signing.pub)
        RETURN_IF_FAILED(
            CheckRelease(o.operands[1], *o.signing.pub, passPhrase, UnixNow(), false, err));
    const std::string passFails = "; an update pass would fail with 4100 and download nothing";
    LoadedList l;
    ToolStatus loaded = LoadList(o.operands[1], passPhrase, l);
    if (loaded.code == ListToolExit::Unreadable)
        loaded.message += passFails;
    RETURN_IF_FAILED(loaded);
    if (!l.failure.empty())
        return Failure(ScanFailureExit(l),
                       "the library refuses this list: " + l.failure + passFails);
    bool any = false;
    for (const UpdateListEntry& e : l.entries) {
        const fs::path local = ListedFilePath(game, e.fileName);
        std::string why;
        std::string digest;
        if (!fs::exists(local, ec)) {
            why = "missing";
        } else if (!fs::is_regular_file(local, ec) || !HashFile(local, digest)) {
            why = "unreadable";
        } else if (!ListedDigestMatches(digest.c_str(), e.md5)) {
            why = "digest differs (local " + digest + ", listed " + Printable(e.md5) + ")";
        }
        if (why.empty())
            continue;
        any = true;
        out << Printable(e.fileName) << ": " << why << "\n";
        if (IsLibraryCopyName(e.fileName))
            err << kProgram << "note: " << QuotedName(e.fileName)
                << " is a new copy of the library: the pass downloads it to a temporary file "
                   "and stops (4099); later entries wait for the next pass\n";
    }
    return any ? Failure(ListToolExit::Download, "") : ToolStatus{};
}

// ---- cost ---------------------------------------------------------------------------

ToolStatus Cost(const Options& o, std::ostream& out) {
    if (o.operands.size() != 3 || o.haveOutput)
        return Failure(ListToolExit::Usage, "cost needs an old game folder and a release folder");
    std::string passPhrase;
    RETURN_IF_FAILED(LoadPassPhrase(o, passPhrase));
    const fs::path old(o.operands[1]);
    const fs::path release(o.operands[2]);
    std::error_code ec;
    if (!fs::is_directory(old, ec) || !fs::is_directory(release, ec))
        return Failure(ListToolExit::Input, "cost needs two folders");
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
        RETURN_IF_FAILED(CostOfFile(ListedFilePath(old, e.fileName),
                                    ListedFilePath(release, e.fileName), e.md5, indexFolder, c));
        whole += c.whole;
        blocks += c.blocks;
        if (c.whole == 0)
            continue;
        out << Printable(e.fileName) << ": whole " << c.whole << ", blocks " << c.blocks << " ("
            << c.how;
        if (c.index > 0)
            out << "; index " << c.index << ", " << c.ranges << " range(s), " << c.local
                << " local";
        out << ")\n";
    }
    char share[32] = "-";
    if (whole > 0)
        std::snprintf(share, sizeof(share), "%.4f",
                      static_cast<double>(blocks) / static_cast<double>(whole));
    out << "total: whole " << whole << ", blocks " << blocks << " (" << share << " of whole)\n";
    return ToolStatus{};
}

// ---- signing ------------------------------------------------------------------------

ToolStatus KeygenCommand(const Options& o, std::ostream& out, std::ostream& err) {
    if (o.operands.size() != 1 || !o.haveOutput)
        return Failure(ListToolExit::Usage, "keygen needs -o DIR");
    return Keygen(o.output, out, err);
}

ToolStatus Verify(const Options& o, std::ostream& out) {
    if (o.operands.size() != 2 || o.haveOutput)
        return Failure(ListToolExit::Usage, "verify needs exactly one list and --pub FILE");
    std::string passPhrase;
    RETURN_IF_FAILED(LoadPassPhrase(o, passPhrase));
    RETURN_IF_FAILED(CheckRelease(o.operands[1], *o.signing.pub, passPhrase, UnixNow(), true, out));
    out << "verified " << o.operands[1] << "\n";
    return ToolStatus{};
}

ToolStatus Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               bool errIsTerminal) {
    Options o;
    RETURN_IF_FAILED(ParseOptions(args, o));
    o.progress = errIsTerminal;
    if (o.help) {
        out << kListToolHelp;
        return ToolStatus{};
    }
    if (o.version) {
        out << "renovix-list " << RENOVIX_VERSION_TEXT << "\n";
        return ToolStatus{};
    }
    if (o.operands.empty())
        return Failure(ListToolExit::Usage, "no command given");
    RegisterListAlgorithms();
    // Before any libsodium call, hashing included, as libsodium asks.
    if (!SodiumReady())
        return Failure(ListToolExit::Input, "libsodium cannot start");
    const std::string& command = o.operands[0];
    RETURN_IF_FAILED(CheckSigningArgs(command, o.signing));
    if (command == "keygen")
        return KeygenCommand(o, out, err);
    if (command == "verify")
        return Verify(o, out);
    if (command == "inspect") {
        if (o.operands.size() != 2 || o.haveOutput)
            return Failure(ListToolExit::Usage, "inspect needs exactly one library file");
        return InspectLibrary(o.operands[1], out);
    }
    if (command == "pack")
        return Pack(o, out, err);
    if (command == "show")
        return Show(o, out, err);
    if (command == "diff")
        return Diff(o, out, err);
    if (command == "cost")
        return Cost(o, out);
    return Failure(ListToolExit::Usage, "unknown command " + command);
}

} // namespace

int RunListTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                bool errIsTerminal) {
    const ToolStatus status = Run(args, out, err, errIsTerminal);
    if (!status.message.empty())
        err << kProgram << status.message << "\n";
    if (status.code == ListToolExit::Usage)
        err << "run renovix-list --help for usage\n";
    return static_cast<int>(status.code);
}
