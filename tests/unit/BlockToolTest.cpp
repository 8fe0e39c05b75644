// The list tool's block indexes as a publisher meets them: pack writes them beside the
// list (and their signed record), and cost says what an old folder receives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ListTestSupport.h"
#include "ListToolProcess.h"
#include "TestBytes.h"
#include "delta/BlockIndex.h"
#include "list/Manifest.h"

namespace {

using listtest::Bytes;
using listtest::MakeFiles;
using listtest::RunTool;
using listtest::ToolRun;
namespace fs = std::filesystem;

constexpr size_t kMiB = 1u << 20;

// A seed always yields the same content, so a test can call this again to get the bytes of a file
// written in SetUp, for example to work out its digest.
std::string Noise(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

// Index files are named by the lower-case MD5 of the content they describe, so this also gives the
// file name to look for.
std::string LowerMd5(const std::string& content) {
    return Lower(Md5Hex(content));
}

// Each test gets a fresh temporary folder with its own release, so indexes packed by one test
// cannot turn up in another.
class BlockToolTest : public testing::Test {
  protected:
    void SetUp() override {
        RegisterListAlgorithms();
        // 2097157 bytes make 512 full blocks of 4096 and a last one of 5. It must be set before
        // MakeFiles, which writes it under two names.
        big = Noise(2 * kMiB + 5, 1);
        MakeFiles(release(), {{"big.pak", big},
                              {"sub/edge.pak", Noise(kMiB, 2)},  // exactly 1 MiB: indexed
                              {"small.dll", Noise(kMiB - 1, 3)}, // one byte less: not
                              {"same.pak", big}});               // shares big.pak's index
    }
    fs::path release() const { return dir.path() / "release"; }
    // The list, its index folder and its signed record all lie inside the folder being packed, so
    // a second pack meets them and has to leave them out.
    fs::path list() const { return release() / "KVR.S"; }
    fs::path indexes() const { return release() / "KVR.S.blocks"; }
    ToolRun Run(const std::vector<std::string>& args) const { return RunTool(args, dir.path()); }

    TempDir dir{"BlockTool"};
    std::string big;
};

// With the error_code overload a folder that cannot be opened gives an empty result instead of an
// exception. The names are sorted because directory order is unspecified.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The tool counts three indexed files, but only two index files result: big.pak and same.pak have
// the same content and therefore the same digest as name.
TEST_F(BlockToolTest, PackIndexesFilesOfOneMebibyteAndMoreByDigest) {
    const ToolRun r = Run({"pack", release().string(), "-o", list().string()});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("wrote 3 block index(es)")) << r.out;
    std::vector<std::string> expected = {LowerMd5(big), LowerMd5(Noise(kMiB, 2))};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, Names(indexes()));

    const Bytes bytes = listtest::ReadBytes(indexes() / LowerMd5(big));
    BlockIndex index;
    ASSERT_EQ(BlockIndexStatus::Ok, ParseBlockIndex(bytes.data(), bytes.size(), index));
    EXPECT_EQ(big.size(), index.fileSize);
    EXPECT_EQ(BlockSizeFor(big.size()), index.blockSize);
    // The digest stored in the index is that of the indexed file and agrees with the index's own
    // name.
    EXPECT_EQ(LowerMd5(big), LowerHex(index.md5.data(), index.md5.size()));

    // Packed again with the indexes in the folder: they are not listed.
    const ToolRun again = Run({"pack", release().string(), "-o", list().string()});
    ASSERT_EQ(0, again.code) << again.err;
    const ToolRun shown = Run({"show", list().string()});
    ASSERT_EQ(0, shown.code);
    // This prefix covers the list itself as well as the index folder beside it.
    EXPECT_EQ(std::string::npos, shown.out.find("KVR.S")) << shown.out;
    EXPECT_NE(std::string::npos, again.out.find("packed 4 file(s)")) << again.out;
}

TEST_F(BlockToolTest, NoBlocksWritesNoIndex) {
    const ToolRun r = Run({"pack", release().string(), "-o", list().string(), "--no-blocks"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_FALSE(fs::exists(indexes()));
    EXPECT_EQ(std::string::npos, r.out.find("block index")) << r.out;
}

// Follows the signed record through all its links: it parses, carries the release number, matches
// the list by digest, bears a signature that the written public key accepts, and states size and
// SHA-256 of each index file.
TEST_F(BlockToolTest, SignedPackRecordsEachIndexOnce) {
    ASSERT_EQ(0, Run({"keygen", "-o", (dir.path() / "keys").string()}).code);
    const ToolRun r = Run({"pack", release().string(), "-o", list().string(), "--sign-key",
                           (dir.path() / "keys" / "release.key").string(), "--release", "5"});
    ASSERT_EQ(0, r.code) << r.err;
    const Bytes text = listtest::ReadBytes(release() / "KVR.S.blocks.sig");
    Manifest m;
    ASSERT_EQ(ManifestStatus::Ok, ParseManifest(text.data(), text.size(), m).status);
    EXPECT_EQ(5u, m.release);
    const Bytes listBytes = listtest::ReadBytes(list());
    EXPECT_EQ(ReleaseCheck::Ok, CheckListDigest(m, listBytes.data(), listBytes.size()));
    ReleaseKeySet keys;
    const std::string pub = TextOf(listtest::ReadBytes(dir.path() / "keys" / "release.pub"));
    // The last character of the key file is left out before parsing. Should the file be empty,
    // size() - 1 wraps round and substr still returns an empty string rather than throwing.
    ASSERT_TRUE(ParseReleaseKeySetting(pub.substr(0, pub.size() - 1), keys));
    EXPECT_EQ(ReleaseCheck::Ok, CheckManifestSignature(text.data(), text.size(), m, keys));
    // Two entries for three indexed files, as the shared index is recorded once.
    ASSERT_EQ(2u, m.files.size());
    for (const ManifestFile& f : m.files) {
        const Bytes index = listtest::ReadBytes(indexes() / f.name);
        EXPECT_EQ(index.size(), f.size) << f.name;
        EXPECT_EQ(Sha256(index.data(), index.size()), f.sha256) << f.name;
    }
    // The release itself checks as before: the indexes are no listed files.
    const ToolRun verified =
        Run({"verify", list().string(), "--pub", (dir.path() / "keys" / "release.pub").string()});
    EXPECT_EQ(0, verified.code) << verified.out << verified.err;
}

TEST_F(BlockToolTest, CostPerFileAndTotal) {
    ASSERT_EQ(0, Run({"pack", release().string(), "-o", list().string()}).code);
    std::string changed = big;
    // This has to happen before the insertion below, while offsets still match the original: kMiB
    // + 3 lies in block 256. After the 23 inserted characters the same position would hold an
    // original byte of block 255.
    changed[kMiB + 3] ^= 1;                         // one block differs
    changed.insert(100, "inserted near the start"); // and everything after it moved
    const fs::path old = dir.path() / "old";
    // Each file takes another path: big.pak is patched from blocks, same.pak is unchanged and must
    // not appear, small.dll differs but has no index, and sub/edge.pak is absent from the old
    // folder.
    MakeFiles(old, {{"big.pak", changed}, {"same.pak", big}, {"small.dll", "x"}});
    const ToolRun r = Run({"cost", old.string(), release().string()});
    ASSERT_EQ(0, r.code) << r.err;
    const uint64_t indexSize = listtest::ReadBytes(indexes() / LowerMd5(big)).size();
    // The index has to be downloaded too, so it counts towards the cost. The two blocks are block
    // 0, split by the insertion, and block 256 with the changed byte; they lie apart, hence two
    // ranges.
    const uint64_t blocks = indexSize + 2 * 4096;
    const std::string expected =
        "big.pak: whole 2097157, blocks " + std::to_string(blocks) + " (blocks; index " +
        std::to_string(indexSize) + ", 2 range(s), " + std::to_string(big.size() - 2 * 4096) +
        " local)\n" + "small.dll: whole 1048575, blocks 1048575 (whole: too small for blocks)\n" +
        "sub\\edge.pak: whole 1048576, blocks 1048576 (no local copy)\n" + "total: whole " +
        std::to_string(big.size() + kMiB + kMiB - 1) + ", blocks " +
        std::to_string(blocks + kMiB + kMiB - 1) + " (";
    // Only the start of the output is compared; what follows the opening bracket of the total line
    // is left open. The totals cover three files, 4194308 bytes when fetched whole.
    EXPECT_EQ(expected, r.out.substr(0, expected.size())) << r.out;

    // Exit code 1 stands for a missing argument, 2 for an old folder that does not exist.
    EXPECT_EQ(1, Run({"cost", old.string()}).code);
    EXPECT_EQ(2, Run({"cost", (dir.path() / "nowhere").string(), release().string()}).code);
}

} // namespace
