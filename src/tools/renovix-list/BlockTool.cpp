/*
 * Makes and measures the block indexes that let a player fetch only the changed parts of a large
 * file. While packing, WriteBlockIndex turns a builder that has seen the whole file into an index
 * file named by the file's digest, and BuildBlockManifest signs the record of those written.
 * CostOfFile goes the other way: it reads an index back, scans the old copy for blocks to reuse
 * and adds up the bytes left to fetch, fetching nothing itself.
 */
#include "BlockTool.h"

#include <tomcrypt.h>

#include <algorithm>
#include <fstream>

#include "base/Ascii.h"
#include "delta/BlockScan.h"
#include "list/ListText.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kReadPiece = 1u << 20;

std::string IndexFolderName() {
    return std::string(kListFileName) + kBlockIndexFolderSuffix;
}
std::string BlockManifestName() {
    return std::string(kListFileName) + kBlockManifestSuffix;
}

// A file read at offsets, as the scan reads a player's copy.
class FileBytes : public LocalBytes {
  public:
    explicit FileBytes(const fs::path& path) : in_(path, std::ios::binary) {}
    bool Open() const { return static_cast<bool>(in_); }
    int64_t ReadAt(uint64_t offset, unsigned char* buffer, size_t size) override {
        // A read that met the end leaves the stream failed, and the next seek would fail with it.
        // A short read is no error: it returns the bytes there were, 0 at the end, and -1 is kept
        // for real failures.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        if (!in_)
            return -1;
        in_.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
        if (in_.bad())
            return -1;
        return static_cast<int64_t>(in_.gcount());
    }

  private:
    std::ifstream in_;
};

bool ReadAll(const fs::path& path, size_t max, std::vector<unsigned char>& bytes) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec || size > max)
        return false;
    std::ifstream in(path, std::ios::binary);
    bytes.resize(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Exactly the measured size has to arrive, so a file that shrank in between counts as
    // unreadable.
    return in && static_cast<size_t>(in.gcount()) == bytes.size();
}

// The MD5 of a file as the list writes it, or empty when it cannot be read.
std::string Md5TextOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::string();
    hash_state md;
    md5_init(&md);
    std::vector<char> piece(kReadPiece);
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        // The last piece is usually short and sets the stream's fail state, yet its bytes still
        // count; gcount decides, not the stream.
        if (in.gcount() > 0)
            md5_process(&md, reinterpret_cast<const unsigned char*>(piece.data()),
                        static_cast<unsigned long>(in.gcount()));
    }
    if (in.bad())
        return std::string();
    unsigned char digest[kMd5Size];
    md5_done(&md, digest);
    return Md5ToHex(digest);
}

} // namespace

fs::path BlockIndexFolderOf(const fs::path& listPath) {
    return listPath.parent_path() / IndexFolderName();
}

fs::path BlockManifestPathOf(const fs::path& listPath) {
    return listPath.parent_path() / BlockManifestName();
}

bool IsBlockIndexEntry(const std::vector<std::string>& components) {
    return !components.empty() && (EqualsIgnoringAsciiCase(components[0], IndexFolderName()) ||
                                   (components.size() == 1 &&
                                    EqualsIgnoringAsciiCase(components[0], BlockManifestName())));
}

ToolStatus WriteBlockIndex(const fs::path& folder, BlockIndexBuilder& builder,
                           const unsigned char (&md5)[kMd5Size], WrittenIndex& written) {
    BlockIndex index;
    std::vector<unsigned char> bytes;
    // The builder must have been given every byte of the file that md5 belongs to.
    if (!builder.Finish(md5, index) || !SerializeBlockIndex(index, bytes))
        return Failure(ListToolExit::Input, "cannot make a block index (did a file change?)");
    written.name = BlockIndexName(Md5ToHex(md5).c_str());
    written.size = bytes.size();
    Sha256Stream sha;
    sha.Update(bytes.data(), bytes.size());
    written.sha256 = sha.Finish();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return Failure(ListToolExit::Input,
                       "cannot make " + folder.u8string() + ": " + ec.message());
    // Two files with one digest may be packed at the same moment and write the same name; each
    // goes under a staged name of its own first, so the index stays whole.
    return WriteAtomically(folder / written.name, bytes);
}

ToolStatus BuildBlockManifest(const PackSigning& signing, const std::vector<unsigned char>& list,
                              std::vector<WrittenIndex> indexes,
                              std::vector<unsigned char>& manifest) {
    // Sorting puts equal names side by side, so comparing with the last one added is enough to
    // drop repeats.
    std::sort(indexes.begin(), indexes.end(),
              [](const WrittenIndex& a, const WrittenIndex& b) { return a.name < b.name; });
    std::vector<ManifestFile> files;
    for (const WrittenIndex& w : indexes) {
        if (!files.empty() && files.back().name == w.name)
            continue; // two files with one digest share an index
        files.push_back(ManifestFile{static_cast<uint32_t>(w.size), w.sha256, w.name});
    }
    return BuildSignedManifest(signing, list, std::move(files), manifest);
}

ToolStatus CostOfFile(const fs::path& oldPath, const fs::path& newPath, const char* listedMd5,
                      const fs::path& indexFolder, FileCost& cost) {
    std::error_code ec;
    const uintmax_t newSize = fs::file_size(newPath, ec);
    if (ec)
        return Failure(ListToolExit::Input, "cannot read " + newPath.u8string());
    // Starts from a whole download, so the early returns below only have to say why.
    cost = FileCost{};
    cost.whole = newSize;
    cost.blocks = newSize;
    if (!fs::is_regular_file(oldPath, ec)) {
        cost.how = "no local copy";
        return ToolStatus{};
    }
    const std::string oldMd5 = Md5TextOf(oldPath);
    // An unreadable old copy gives an empty text, which must not pass for current.
    if (!oldMd5.empty() && ListedDigestMatches(oldMd5.c_str(), listedMd5)) {
        cost = FileCost{0, 0, 0, 0, 0, "current"};
        return ToolStatus{};
    }
    const uintmax_t oldSize = fs::file_size(oldPath, ec);
    const std::string name = BlockIndexName(listedMd5);
    std::vector<unsigned char> bytes;
    BlockIndex index;
    if (ec || !BlocksWorthTrying(oldSize, newSize)) {
        cost.how = "whole: too small for blocks";
        return ToolStatus{};
    }
    if (name.empty() || !ReadAll(indexFolder / name, kMaxBlockIndexSize, bytes)) {
        cost.how = "whole: no index";
        return ToolStatus{};
    }
    // An index that does not fit its file means a broken release, so this stops the command
    // instead of counting a whole download.
    if (ParseBlockIndex(bytes.data(), bytes.size(), index) != BlockIndexStatus::Ok ||
        index.fileSize != newSize)
        return Failure(ListToolExit::Input, "the index of " + newPath.u8string() +
                                                " does not fit the file (pack again)");
    FileBytes old(oldPath);
    BlockMatcher matcher(index);
    std::vector<uint64_t> sources;
    if (!old.Open() || !matcher.Scan(old, oldSize, sources))
        return Failure(ListToolExit::Input, "cannot read " + oldPath.u8string());
    const DeltaPlan plan = PlanDelta(index, sources);
    cost.index = bytes.size();
    // The index has been fetched by then and is paid for on top: a file of 2000000 bytes with an
    // index of 5000 and nothing to reuse costs 2005000, more than whole.
    if (plan.fetchBytes >= newSize) {
        cost.blocks = cost.index + newSize;
        cost.how = "whole after the index: nothing in common";
        return ToolStatus{};
    }
    // With the same file and 300000 bytes left to fetch, blocks is 305000.
    cost.blocks = cost.index + plan.fetchBytes;
    cost.local = plan.localBytes;
    cost.ranges = plan.fetchRuns;
    cost.how = "blocks";
    return ToolStatus{};
}
