#include "ListTool.h"

#include <tomcrypt.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "AheadPipeline.h"
#include "Digest.h"
#include "ListCrypt.h"
#include "ListText.h"
#include "ReleaseNames.h"
#include "SystemRandom.h"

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

options:
  --passphrase-file FILE     use the pass phrase in FILE (trailing CR and LF removed)
                             instead of the one built in
  -o FILE                    pack: where to write the list
  -h, --help                 show this text

pack lists names relative to RELEASE_DIR with backslashes, in byte order, and leaves a
top-level KVR.S (any case) out. It refuses, naming each file, what the library could not
read back as the same file: a comma, a control character, a non-ASCII character, a
backslash inside a name, a character Windows does not allow or that changes the download
URL (# %), more than 259 bytes, two names that differ only in letter case, any file other
than the top-level Renovix.dll whose name begins with "renovix.dll" (the library would
take it for a new copy of itself), links to folders and special files. Nothing is written
when anything is refused. Files in subfolders reach players only where the folder exists.

exit codes:
  0  success; diff: nothing would be downloaded
  1  usage error
  2  input or output error: a folder or file that cannot be read, a list that cannot
     be written, an empty pass phrase file
  3  refused name: pack found a file it cannot list; show or diff found a name the
     library refuses (leads outside the folder, or a field too long)
  4  unreadable list: shorter than its 16-byte IV, or no end marker (wrong pass
     phrase, or a truncated list)
  5  diff: at least one file would be downloaded
)";

namespace {

constexpr std::string_view kProgram = "renovix-list: ";
constexpr size_t kHashChunkSize = 64 * 1024;
constexpr size_t kTempSuffixBytes = 6;
constexpr size_t kQuotedNameMax = 60; // of an over-long name, in messages
constexpr long kProgressIntervalMs = 100;
constexpr size_t kProgressLineSize = 128;

// How a step of a command ended: success, or the exit code and the message for stderr.
struct [[nodiscard]] ToolStatus {
    ListToolExit code = ListToolExit::Ok;
    std::string message;
    bool ok() const { return code == ListToolExit::Ok; }
};

ToolStatus Failure(ListToolExit code, std::string message) {
    return ToolStatus{code, std::move(message)};
}

// Returns from the calling function when a step failed.
#define RETURN_IF_FAILED(expr)                                                                     \
    do {                                                                                           \
        ToolStatus status_ = (expr);                                                               \
        if (!status_.ok())                                                                         \
            return status_;                                                                        \
    } while (false)

struct Options {
    std::vector<std::string> operands;
    std::string output;
    bool haveOutput = false;
    std::string passPhraseFile;
    bool havePassPhraseFile = false;
    bool help = false;
    bool progress = false; // pack: a progress line on standard error
};

std::string Quote(std::string_view name) {
    if (name.size() > kQuotedNameMax)
        return "\"" + Printable(name.substr(0, kQuotedNameMax)) + "...\"";
    return "\"" + Printable(name) + "\"";
}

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
        } else if (a == "--passphrase-file") {
            RETURN_IF_FAILED(value("--passphrase-file", o.passPhraseFile));
            o.havePassPhraseFile = true;
        } else if (a.rfind("--passphrase-file=", 0) == 0) {
            o.passPhraseFile = a.substr(std::string_view("--passphrase-file=").size());
            o.havePassPhraseFile = true;
        } else if (a == "-o") {
            RETURN_IF_FAILED(value("-o", o.output));
            o.haveOutput = true;
        } else {
            return Failure(ListToolExit::Usage, "unknown option " + a);
        }
    }
    return ToolStatus{};
}

void RegisterAlgorithms() {
    register_hash(&md5_desc);
    register_cipher(&saferp_desc);
    register_hash(&sha256_desc);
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
bool HashFile(const fs::path& path, std::string& digestText,
              const std::atomic<bool>* stop = nullptr) {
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
    }
    if (in.bad())
        return false;
    unsigned char digest[kMd5Size];
    md5_done(&md, digest);
    digestText = Md5ToHex(digest);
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
        if (entry.is_directory(ec)) {
            if (link)
                refusals.push_back("refused " + Quote(name) +
                                   ": a link to a folder, which pack does not follow");
            continue;
        }
        if (!entry.is_regular_file(ec)) {
            refusals.push_back("refused " + Quote(name) + ": not a regular file");
            continue;
        }
        if (components.size() == 1 && EqualsIgnoringAsciiCase(name, kListFileName))
            continue; // the list itself
        const std::string reason = RefusalReason(components);
        if (!reason.empty()) {
            refusals.push_back("refused " + Quote(name) + ": " + reason);
            continue;
        }
        const uintmax_t size = entry.file_size(ec);
        files.push_back({name, entry.path(), ec ? 0 : size});
    }
    std::sort(files.begin(), files.end(),
              [](const ReleaseFile& a, const ReleaseFile& b) { return a.name < b.name; });
    std::map<std::string, std::string> byFolded;
    for (const ReleaseFile& f : files) {
        const auto [at, fresh] = byFolded.emplace(FoldAsciiCase(f.name), f.name);
        if (!fresh)
            refusals.push_back("refused " + Quote(f.name) + ": differs from " + Quote(at->second) +
                               " only in letter case");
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

std::string HexBytes(const unsigned char* p, size_t n) {
    std::string s;
    char hex[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(hex, sizeof(hex), "%02x", p[i]);
        s += hex;
    }
    return s;
}

// Writes beside the target and renames over it, so a failure never leaves half a list.
ToolStatus WriteAtomically(const fs::path& target, const std::vector<unsigned char>& bytes) {
    unsigned char suffix[kTempSuffixBytes];
    if (!SystemRandomBytes(suffix, sizeof(suffix)))
        return Failure(ListToolExit::Input, "the system's random source failed");
    fs::path temp = target;
    temp += ".tmp-" + HexBytes(suffix, sizeof(suffix));
    std::error_code ec;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return Failure(ListToolExit::Input, "cannot write " + temp.u8string());
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            fs::remove(temp, ec);
            return Failure(ListToolExit::Input, "cannot write " + temp.u8string());
        }
    }
    fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return Failure(ListToolExit::Input,
                       "cannot replace " + target.u8string() + ": " + ec.message());
    }
    return ToolStatus{};
}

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

// The list text: every file hashed on all cores, the lines in the files' order.
ToolStatus ListTextOf(const std::vector<ReleaseFile>& files, std::ostream* progressTo,
                      std::string& text) {
    struct Hashed {
        bool ok = false;
        std::string digest;
    };
    const size_t workers = AheadWorkersForThisMachine();
    std::vector<Hashed> slots(workers * kAheadWindowPerWorker);
    AheadPipeline pipeline(files.size(), workers, slots.size(),
                           [&](size_t index, size_t slot, size_t, const std::atomic<bool>& stop) {
                               Hashed& h = slots[slot];
                               h.ok = HashFile(files[index].path, h.digest, &stop);
                           });
    std::unique_ptr<ProgressLine> progress;
    if (progressTo != nullptr)
        progress = std::make_unique<ProgressLine>(*progressTo, files);
    for (size_t i = 0; i < files.size(); ++i) {
        const ReleaseFile& f = files[i];
        std::string digest;
        if (pipeline.Take(i)) {
            Hashed& h = slots[i % pipeline.Window()];
            if (!h.ok)
                return Failure(ListToolExit::Input, "cannot read " + f.path.u8string());
            digest = std::move(h.digest);
        } else if (!HashFile(f.path, digest)) { // its worker failed: once more, here
            return Failure(ListToolExit::Input, "cannot read " + f.path.u8string());
        }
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
    std::vector<ReleaseFile> files;
    RETURN_IF_FAILED(CollectReleaseFiles(fs::path(o.operands[1]), err, files));

    std::string text;
    RETURN_IF_FAILED(ListTextOf(files, o.progress ? &err : nullptr, text));
    std::set<std::string> folders;
    for (const ReleaseFile& f : files) {
        if (const size_t slash = f.name.rfind('\\'); slash != std::string::npos)
            folders.insert(f.name.substr(0, slash + 1));
    }
    // The end marker: the last line end and an empty line, or all four bytes alone.
    text += files.empty() ? "\r\n\r\n" : "\r\n";

    unsigned char iv[kListIvSize];
    if (!SystemRandomBytes(iv, sizeof(iv)))
        return Failure(ListToolExit::Input, "the system's random source failed");
    std::vector<unsigned char> list;
    if (!EncryptUpdateList(iv, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                           list, passPhrase))
        return Failure(ListToolExit::Input, "encryption failed");
    RETURN_IF_FAILED(WriteAtomically(fs::path(o.output), list));
    for (const std::string& folder : folders)
        err << kProgram << "note: files in " << folder
            << " reach a player only where that folder exists; the library creates none\n";
    out << "packed " << files.size() << " file(s) into " << o.output << "\n";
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
        l.failure = "line " + std::to_string(l.scan.line) + ", name " +
                    Quote(NameOnLine(buffer, l.scan.line)) + ": " +
                    ListScanStatusText(l.scan.status);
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

fs::path LocalPath(const fs::path& game, const std::string& name) {
#ifdef _WIN32
    return game / fs::path(name);
#else
    std::string native = name;
    std::replace(native.begin(), native.end(), '\\', '/');
    return game / fs::path(native);
#endif
}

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
        const fs::path local = LocalPath(game, e.fileName);
        std::string why;
        std::string digest;
        if (!fs::exists(local, ec)) {
            why = "missing";
            if (!fs::is_directory(local.parent_path(), ec))
                err << kProgram << "note: the folder of " << Quote(e.fileName)
                    << " is missing; its download will fail (4097)\n";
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
            err << kProgram << "note: " << Quote(e.fileName)
                << " is a new copy of the library: the pass downloads it to a temporary file "
                   "and stops (4099); later entries wait for the next pass\n";
    }
    return any ? Failure(ListToolExit::Download, "") : ToolStatus{};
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
    if (o.operands.empty())
        return Failure(ListToolExit::Usage, "no command given");
    RegisterAlgorithms();
    const std::string& command = o.operands[0];
    if (command == "pack")
        return Pack(o, out, err);
    if (command == "show")
        return Show(o, out, err);
    if (command == "diff")
        return Diff(o, out, err);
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
