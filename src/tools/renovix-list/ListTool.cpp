#include "ListTool.h"

#include <tomcrypt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string_view>

#include "ListCrypt.h"
#include "ListText.h"
#include "ReleaseNames.h"
#include "Signing.h"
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
  keygen -o DIR              make a release signing key pair: DIR/release.key (the secret,
                             mode 0600) and DIR/release.pub (64 hex digits); never replaces
                             either file
  verify KVR.S --pub FILE    check a signed release: the manifest KVR.S.sig beside the
                             list, its signature, the list's digest and entries, the expiry,
                             and every file's size and SHA-256 beside the list

options:
  --passphrase-file FILE     use the pass phrase in FILE (trailing CR and LF removed)
                             instead of the one built in
  -o FILE                    pack: where to write the list; keygen: the key folder
  --sign-key FILE            pack: also write the signed manifest KVR.S.sig beside the
                             list, signed with this secret key (from keygen)
  --release N                pack --sign-key: the release number (default: seconds since
                             1970); a library that accepted a release refuses lower ones
  --valid-days D             pack --sign-key: the manifest expires D days from now (1 to
                             36500); without it, it never expires
  --pub FILE                 verify, show, diff: the release public key (a file of one key,
                             or two separated by a comma); show and diff check the manifest
  -h, --help                 show this text

pack lists names relative to RELEASE_DIR with backslashes, in byte order, and leaves a
top-level KVR.S (any case) out. It refuses, naming each file, what the library could not
read back as the same file: a comma, a control character, a non-ASCII character, a
backslash inside a name, a character Windows does not allow or that changes the download
URL (# %), more than 259 bytes, two names that differ only in letter case, any file other
than the top-level Renovix.dll whose name begins with "renovix.dll" (the library would
take it for a new copy of itself), links to folders and special files. Nothing is written
when anything is refused. Files in subfolders reach players only where the folder exists.
A top-level KVR.S.sig is left out too: it is the manifest.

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
constexpr size_t kMd5Size = 16;
constexpr size_t kDigestTextSize = 2 * kMd5Size;
constexpr size_t kTempSuffixBytes = 6;
constexpr size_t kQuotedNameMax = 60; // of an over-long name, in messages

// Ends the command with an exit code and a message for stderr.
struct ToolError {
    int code;
    std::string message;
};

struct Options {
    std::vector<std::string> operands;
    std::string output;
    bool haveOutput = false;
    std::string passPhraseFile;
    bool havePassPhraseFile = false;
    bool help = false;
    SigningArgs signing;
};

[[noreturn]] void Fail(int code, std::string message) {
    throw ToolError{code, std::move(message)};
}

void Check(SignOutcome r) {
    if (r.code != kExitOk)
        Fail(r.code, std::move(r.message));
}

std::string Quote(std::string_view name) {
    if (name.size() > kQuotedNameMax)
        return "\"" + Printable(name.substr(0, kQuotedNameMax)) + "...\"";
    return "\"" + Printable(name) + "\"";
}

Options ParseOptions(const std::vector<std::string>& args) {
    Options o;
    bool onlyOperands = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](const char* option) -> std::string {
            if (i + 1 >= args.size())
                Fail(kExitUsage, std::string(option) + " needs a value");
            return args[++i];
        };
        if (onlyOperands || a.empty() || a[0] != '-' || a == "-") {
            o.operands.push_back(a);
        } else if (a == "--") {
            onlyOperands = true;
        } else if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "--passphrase-file") {
            o.passPhraseFile = value("--passphrase-file");
            o.havePassPhraseFile = true;
        } else if (a.rfind("--passphrase-file=", 0) == 0) {
            o.passPhraseFile = a.substr(std::string_view("--passphrase-file=").size());
            o.havePassPhraseFile = true;
        } else if (a == "-o") {
            o.output = value("-o");
            o.haveOutput = true;
        } else if (a == "--sign-key") {
            o.signing.signKey = value("--sign-key");
        } else if (a == "--release") {
            o.signing.release = value("--release");
        } else if (a == "--valid-days") {
            o.signing.validDays = value("--valid-days");
        } else if (a == "--pub") {
            o.signing.pub = value("--pub");
        } else {
            Fail(kExitUsage, "unknown option " + a);
        }
    }
    return o;
}

void RegisterAlgorithms() {
    register_hash(&md5_desc);
    register_cipher(&saferp_desc);
    register_hash(&sha256_desc);
}

std::string LoadPassPhrase(const Options& o) {
    if (!o.havePassPhraseFile)
        return std::string(kDefaultListPassPhrase);
    std::ifstream in(fs::path(o.passPhraseFile), std::ios::binary);
    if (!in)
        Fail(kExitInput, "cannot read the pass phrase file " + o.passPhraseFile);
    std::string phrase((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        Fail(kExitInput, "cannot read the pass phrase file " + o.passPhraseFile);
    while (!phrase.empty() && (phrase.back() == '\r' || phrase.back() == '\n'))
        phrase.pop_back();
    if (phrase.empty())
        Fail(kExitInput, "the pass phrase file " + o.passPhraseFile + " is empty");
    return phrase;
}

std::string DigestText(const unsigned char* digest) {
    std::string text;
    char hex[3];
    for (size_t i = 0; i < kMd5Size; ++i) {
        std::snprintf(hex, sizeof(hex), "%02X", digest[i]);
        text += hex;
    }
    return text;
}

// The MD5 digest text of a file, or false when it cannot be read. `sha` (when given) sees
// the same bytes.
bool HashFile(const fs::path& path, std::string& digestText, Sha256Stream* sha = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    hash_state md;
    md5_init(&md);
    std::vector<char> chunk(kHashChunkSize);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const std::streamsize got = in.gcount();
        if (got > 0)
            md5_process(&md, reinterpret_cast<const unsigned char*>(chunk.data()),
                        static_cast<unsigned long>(got));
        if (got > 0 && sha)
            sha->Update(reinterpret_cast<const unsigned char*>(chunk.data()),
                        static_cast<size_t>(got));
    }
    if (in.bad())
        return false;
    unsigned char digest[kMd5Size];
    md5_done(&md, digest);
    digestText = DigestText(digest);
    return true;
}

// The update pass's comparison: letter case ignored, at most 32 characters, stopping at
// the first difference or where both end.
bool SameDigest(const std::string& local, const char* listed) {
    for (size_t i = 0; i < kDigestTextSize; ++i) {
        const char a = LowerAscii(local.c_str()[i]);
        const char b = LowerAscii(listed[i]);
        if (a != b)
            return false;
        if (a == '\0')
            return true;
    }
    return true;
}

// ---- pack -------------------------------------------------------------------------

struct ReleaseFile {
    std::string name; // as listed
    fs::path path;
};

std::vector<ReleaseFile> CollectReleaseFiles(const fs::path& root, std::ostream& err) {
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        Fail(kExitInput, "the release folder " + root.u8string() + " is not a folder");
    std::vector<ReleaseFile> files;
    std::vector<std::string> refusals;
    fs::recursive_directory_iterator it(root, ec);
    if (ec)
        Fail(kExitInput, "cannot read the release folder " + root.u8string() + ": " + ec.message());
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            Fail(kExitInput, "cannot read below " + root.u8string() + ": " + ec.message());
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
        if (components.size() == 1 &&
            (EqualsIgnoringAsciiCase(name, kListFileName) || IsManifestName(name)))
            continue; // the list itself, or its manifest
        const std::string reason = RefusalReason(components);
        if (!reason.empty()) {
            refusals.push_back("refused " + Quote(name) + ": " + reason);
            continue;
        }
        files.push_back({name, entry.path()});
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
        Fail(kExitRefused, std::to_string(refusals.size()) + " file(s) refused; no list written");
    }
    return files;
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
void WriteAtomically(const fs::path& target, const std::vector<unsigned char>& bytes) {
    unsigned char suffix[kTempSuffixBytes];
    if (!SystemRandomBytes(suffix, sizeof(suffix)))
        Fail(kExitInput, "the system's random source failed");
    fs::path temp = target;
    temp += ".tmp-" + HexBytes(suffix, sizeof(suffix));
    std::error_code ec;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            Fail(kExitInput, "cannot write " + temp.u8string());
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            fs::remove(temp, ec);
            Fail(kExitInput, "cannot write " + temp.u8string());
        }
    }
    fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        Fail(kExitInput, "cannot replace " + target.u8string() + ": " + ec.message());
    }
}

int Pack(const Options& o, std::ostream& out, std::ostream& err) {
    if (o.operands.size() != 2 || !o.haveOutput)
        Fail(kExitUsage, "pack needs RELEASE_DIR and -o KVR.S");
    const std::string passPhrase = LoadPassPhrase(o);
    PackSigning signing;
    const bool sign = o.signing.signKey.has_value();
    if (sign)
        Check(PreparePackSigning(o.signing, UnixNow(), signing, err));
    const std::vector<ReleaseFile> files = CollectReleaseFiles(fs::path(o.operands[1]), err);

    std::string text;
    std::set<std::string> folders;
    std::vector<ManifestFile> signedFiles;
    for (const ReleaseFile& f : files) {
        std::string digest;
        Sha256Stream sha;
        if (!HashFile(f.path, digest, sign ? &sha : nullptr))
            Fail(kExitInput, "cannot read " + f.path.u8string());
        if (sign)
            Check(AddManifestFile(f.name, sha, signedFiles));
        text += f.name + "," + digest + "\r\n";
        if (const size_t slash = f.name.rfind('\\'); slash != std::string::npos)
            folders.insert(f.name.substr(0, slash + 1));
    }
    // The end marker: the last line end and an empty line, or all four bytes alone.
    text += files.empty() ? "\r\n\r\n" : "\r\n";

    unsigned char iv[kListIvSize];
    if (!SystemRandomBytes(iv, sizeof(iv)))
        Fail(kExitInput, "the system's random source failed");
    std::vector<unsigned char> list;
    if (!EncryptUpdateList(iv, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                           list, passPhrase))
        Fail(kExitInput, "encryption failed");
    std::vector<unsigned char> manifest;
    if (sign)
        Check(BuildSignedManifest(signing, list, std::move(signedFiles), manifest));
    WriteAtomically(fs::path(o.output), list);
    if (sign)
        WriteAtomically(fs::path(ManifestPathOf(o.output)), manifest);
    for (const std::string& folder : folders)
        err << kProgram << "note: files in " << folder
            << " reach a player only where that folder exists; the library creates none\n";
    out << "packed " << files.size() << " file(s) into " << o.output << "\n";
    if (sign)
        out << "signed release " << signing.release << " into " << ManifestPathOf(o.output) << "\n";
    return kExitOk;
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

LoadedList LoadList(const std::string& path, const std::string& passPhrase) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(fs::path(path), ec);
    if (ec)
        Fail(kExitInput, "cannot read the list " + path + ": " + ec.message());
    if (size > UINT32_MAX)
        Fail(kExitInput, "the list " + path + " is too large");
    if (size < kListIvSize)
        Fail(kExitUnreadable, "the list " + path + " has " + std::to_string(size) +
                                  " bytes, fewer than its 16-byte IV");
    std::vector<unsigned char> buffer(static_cast<size_t>(size));
    if (!DecryptUpdateList(path.c_str(), static_cast<uint32_t>(size), buffer.data(), passPhrase))
        Fail(kExitInput, "cannot decrypt the list " + path + " (did it change while read?)");
    if (!HasListEndMarker(buffer.data(), buffer.size()))
        Fail(kExitUnreadable,
             "the list " + path + " has no end marker: wrong pass phrase, or a truncated list");
    LoadedList l;
    l.scan = ScanListTextDetailed(buffer.data(), buffer.size(), l.entries);
    if (l.scan.status != ListScanStatus::Complete)
        l.failure = "line " + std::to_string(l.scan.line) + ", name " +
                    Quote(NameOnLine(buffer, l.scan.line)) + ": " +
                    ListScanStatusText(l.scan.status);
    return l;
}

int ScanFailureExit(const LoadedList& l) {
    return l.scan.status == ListScanStatus::OutOfMemory ? kExitInput : kExitRefused;
}

int Show(const Options& o, std::ostream& out, std::ostream& err) {
    if (o.operands.size() != 2 || o.haveOutput)
        Fail(kExitUsage, "show needs exactly one list");
    const std::string passPhrase = LoadPassPhrase(o);
    if (o.signing.pub)
        Check(CheckRelease(o.operands[1], *o.signing.pub, passPhrase, UnixNow(), false, err));
    const LoadedList l = LoadList(o.operands[1], passPhrase);
    for (const UpdateListEntry& e : l.entries)
        out << Printable(e.fileName) << "," << Printable(e.md5) << "\n";
    if (!l.failure.empty())
        Fail(ScanFailureExit(l), "the library refuses this list after " +
                                     std::to_string(l.entries.size()) + " entries: " + l.failure);
    return kExitOk;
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

int Diff(const Options& o, std::ostream& out, std::ostream& err) {
    if (o.operands.size() != 3 || o.haveOutput)
        Fail(kExitUsage, "diff needs a list and a game folder");
    const std::string passPhrase = LoadPassPhrase(o);
    const fs::path game(o.operands[2]);
    std::error_code ec;
    if (!fs::is_directory(game, ec))
        Fail(kExitInput, "the game folder " + o.operands[2] + " is not a folder");
    if (o.signing.pub)
        Check(CheckRelease(o.operands[1], *o.signing.pub, passPhrase, UnixNow(), false, err));
    LoadedList l;
    try {
        l = LoadList(o.operands[1], passPhrase);
    } catch (ToolError& e) {
        if (e.code == kExitUnreadable)
            e.message += "; an update pass would fail with 4100 and download nothing";
        throw;
    }
    if (!l.failure.empty())
        Fail(ScanFailureExit(l), "the library refuses this list: " + l.failure +
                                     "; an update pass would fail with 4100 and download nothing");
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
        } else if (!SameDigest(digest, e.md5)) {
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
    return any ? kExitDownload : kExitOk;
}

// ---- signing ------------------------------------------------------------------------

int KeygenCommand(const Options& o, std::ostream& out) {
    if (o.operands.size() != 1 || !o.haveOutput)
        Fail(kExitUsage, "keygen needs -o DIR");
    Check(Keygen(o.output, out));
    return kExitOk;
}

int Verify(const Options& o, std::ostream& out) {
    if (o.operands.size() != 2 || o.haveOutput)
        Fail(kExitUsage, "verify needs exactly one list and --pub FILE");
    Check(CheckRelease(o.operands[1], *o.signing.pub, LoadPassPhrase(o), UnixNow(), true, out));
    out << "verified " << o.operands[1] << "\n";
    return kExitOk;
}

} // namespace

int RunListTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        const Options o = ParseOptions(args);
        if (o.help) {
            out << kListToolHelp;
            return kExitOk;
        }
        if (o.operands.empty())
            Fail(kExitUsage, "no command given");
        RegisterAlgorithms();
        const std::string& command = o.operands[0];
        Check(CheckSigningArgs(command, o.signing));
        if (command == "keygen")
            return KeygenCommand(o, out);
        if (command == "verify")
            return Verify(o, out);
        if (command == "pack")
            return Pack(o, out, err);
        if (command == "show")
            return Show(o, out, err);
        if (command == "diff")
            return Diff(o, out, err);
        Fail(kExitUsage, "unknown command " + command);
    } catch (const ToolError& e) {
        err << kProgram << e.message << "\n";
        if (e.code == kExitUsage)
            err << "run renovix-list --help for usage\n";
        return e.code;
    }
}
