/*
 * Recomputes the list's keystream from single SAFER+ ECB blocks and compares it with what the list
 * code produces, then sends encrypted data through both the memory and the file decryption. A list
 * file is a 16-byte IV followed by the ciphertext; the decrypted buffer is as long as the file,
 * with the text first and zeros behind it. Tables drive the parameterised tests, and a fixed
 * ciphertext pins the format. LibTomCrypt keeps its algorithms in process-wide tables, so they
 * must be registered before a hash lookup or a decryption, and the test that removes one puts it
 * back before checking its results.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ListTestSupport.h"
#include "list/ListCrypt.h"
#include "list/ListText.h"

namespace {

using listtest::Bytes;
namespace fs = std::filesystem;

// Passed explicitly by the helpers below, so most results here do not depend on the phrase the
// library was built with.
constexpr const char* kPhrase = "Quartz Lanterns";
constexpr size_t kBlock = 16;
constexpr size_t kGuardSize = 64;
// Not zero, because decryption zero-fills the end of its output: a zero fill running past the
// buffer would go unnoticed against zero guards.
constexpr unsigned char kGuardByte = 0xA5;

class ListCryptTest : public testing::Test {
  protected:
    void SetUp() override { RegisterListAlgorithms(); }
};

// Byte 0 is the lowest byte of the counter, so Iv(0xFF, 0) is one step away from a carry into byte
// 1.
Bytes Iv(unsigned char first, unsigned char rest) {
    Bytes iv(kBlock, rest);
    iv[0] = first;
    return iv;
}

// The keystream computed apart from the list code: SAFER+ ECB with 16 rounds over the
// counter blocks IV, IV+1, ... as 128-bit little-endian numbers.
void Increment(unsigned char* counter) {
    // The carry moves on only while a byte wraps to zero: FF FF FF 07 becomes 00 00 00 08 after
    // four steps. Sixteen FF bytes run through the whole loop and end as zero, with the last carry
    // dropped.
    for (size_t i = 0; i < kBlock; ++i) {
        if (++counter[i] != 0)
            break;
    }
}

// The cipher key is the full 32-byte SHA-256 digest of the phrase. The key schedule is rebuilt on
// each call, so blocks can be computed in any order without shared state.
Bytes EcbEncrypt(const Bytes& block, const std::string& phrase) {
    unsigned char key[32];
    unsigned long keyLength = sizeof(key);
    EXPECT_EQ(CRYPT_OK, hash_memory(find_hash("sha256"),
                                    reinterpret_cast<const unsigned char*>(phrase.data()),
                                    phrase.size(), key, &keyLength));
    EXPECT_EQ(32u, keyLength);
    symmetric_key k;
    EXPECT_EQ(CRYPT_OK, saferp_setup(key, 32, 16, &k));
    Bytes out(kBlock);
    EXPECT_EQ(CRYPT_OK, saferp_ecb_encrypt(block.data(), out.data(), &k));
    return out;
}

Bytes ExpectedKeystream(const Bytes& iv, size_t length, const std::string& phrase) {
    Bytes stream;
    Bytes counter = iv;
    // Whole blocks are appended until there are enough, and the surplus is cut afterwards: a
    // length of 17 makes two blocks, 32 bytes, of which 17 stay.
    while (stream.size() < length) {
        const Bytes block = EcbEncrypt(counter, phrase);
        stream.insert(stream.end(), block.begin(), block.end());
        Increment(counter.data());
    }
    stream.resize(length);
    return stream;
}

// Decrypts the file at `path` as if its size had been taken as `size`, into a buffer
// followed by guard bytes that must stay untouched.
bool DecryptWithGuard(const fs::path& path, uint32_t size, Bytes& plain,
                      std::string_view phrase = kPhrase) {
    // The size is the caller's claim and may differ from the file's real size; the buffer is laid
    // out by the claim, which is the limit the decryption has to respect.
    Bytes buffer(size + kGuardSize, kGuardByte);
    const bool ok = DecryptUpdateList(path.string().c_str(), size, buffer.data(), phrase);
    // EXPECT is used because gtest's fatal ASSERT macros work only in functions returning void.
    for (size_t i = size; i < buffer.size(); ++i)
        EXPECT_EQ(kGuardByte, buffer[i]) << "written past the buffer at " << i;
    // Filled after a failure too, so the returned flag has to be looked at before the bytes mean
    // anything.
    plain.assign(buffer.begin(), buffer.begin() + size);
    return ok;
}

Bytes Encrypt(const Bytes& iv, const Bytes& text, std::string_view phrase = kPhrase) {
    Bytes file;
    EXPECT_TRUE(EncryptUpdateList(iv.data(), text.data(), text.size(), file, phrase));
    return file;
}

struct KeystreamCase {
    const char* name;
    Bytes iv;
    size_t length;
    Bytes secondCounter; // when set: keystream block 1 is the encryption of this block
};

// The lengths sit on both sides of a 16-byte block and of 512 bytes. TwoChunks1024 starts at FE FF
// ... FF, so its third block is encrypted from a counter that has wrapped to zero; 1030 bytes end
// 6 bytes into the 65th block.
const KeystreamCase kKeystreamCases[] = {
    {"ZeroIvOneByte", Iv(0, 0), 1, {}},
    {"ZeroIv15", Iv(0, 0), 15, {}},
    {"ZeroIv16", Iv(0, 0), 16, {}},
    {"ZeroIv17", Iv(0, 0), 17, {}},
    {"ZeroIvSecondBlock", Iv(0, 0), 32, Iv(1, 0)},
    {"FirstByteFFCarries", Iv(0xFF, 0), 32, Bytes{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"AllFFWrapsToZero", Iv(0xFF, 0xFF), 48, Iv(0, 0)},
    {"CarryThroughThreeBytes", Bytes{0xFF, 0xFF, 0xFF, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}, 40,
     Bytes{0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}},
    {"Chunk511", Iv(3, 1), 511, {}},
    {"Chunk512", Iv(3, 1), 512, {}},
    {"Chunk513", Iv(3, 1), 513, {}},
    {"TwoChunks1024", Iv(0xFE, 0xFF), 1024, {}},
    {"NotBlockMultiple1030", Iv(0x80, 0x7F), 1030, {}},
};

class KeystreamTest : public testing::TestWithParam<KeystreamCase> {
  protected:
    void SetUp() override { RegisterListAlgorithms(); }
};

// With an all-zero plaintext the ciphertext is the keystream itself.
TEST_P(KeystreamTest, MatchesCounterBlocks) {
    const KeystreamCase& c = GetParam();
    const Bytes expected = ExpectedKeystream(c.iv, c.length, kPhrase);
    // These counters are written out by hand, so a mistake made alike by Increment and the list
    // code would still show. The slice covers bytes 16 to 31, so a case that sets a counter needs
    // a length of at least 32.
    if (!c.secondCounter.empty()) {
        const Bytes second = EcbEncrypt(c.secondCounter, kPhrase);
        ASSERT_EQ(second, Bytes(expected.begin() + kBlock, expected.begin() + 2 * kBlock));
    }

    const Bytes zeros(c.length, 0);
    Bytes direct(c.length, 0);
    ASSERT_TRUE(CryptListBytes(c.iv.data(), zeros.data(), zeros.size(), direct.data(), kPhrase));
    EXPECT_EQ(expected, direct);

    // Through the list file and its chunked decryption: the keystream XOR itself is zero.
    Bytes file = c.iv;
    file.insert(file.end(), expected.begin(), expected.end());
    // Starts out nonzero, so the zeros expected below must have been written, including the 16
    // behind the text that make up for the IV.
    Bytes plain(file.size(), 0xEE);
    ASSERT_TRUE(DecryptListMemory(file.data(), file.size(), plain.data(), plain.size(), kPhrase));
    EXPECT_EQ(Bytes(file.size(), 0), plain);

    TempDir dir(c.name);
    const fs::path path = dir.path() / "KVR.S";
    listtest::WriteBytes(path, file);
    ASSERT_TRUE(DecryptWithGuard(path, static_cast<uint32_t>(file.size()), plain));
    EXPECT_EQ(Bytes(file.size(), 0), plain);
}

INSTANTIATE_TEST_SUITE_P(Table, KeystreamTest, testing::ValuesIn(kKeystreamCases),
                         [](const testing::TestParamInfo<KeystreamCase>& i) {
                             // The case name becomes part of the test's name, so it must be unique
                             // in its table and made of characters gtest accepts, such as letters
                             // and digits.
                             return i.param.name;
                         });

// The alphabet repeats every 26 bytes, which divides neither 16 nor 512, so a block or chunk put
// in the wrong place changes the text.
Bytes Text(size_t n) {
    Bytes t(n);
    for (size_t i = 0; i < n; ++i)
        t[i] = static_cast<unsigned char>('a' + i % 26);
    return t;
}

enum class Content { None, Raw, Encrypted };

struct FileCase {
    const char* name;
    Content content;
    Bytes raw;         // Raw: the file's bytes
    size_t textLength; // Encrypted: the file holds kIv and the ciphertext of Text(textLength)
    // Negative when the file is larger than claimed: GrewByOneByte has 16 + 100 = 116 bytes and
    // hands over 115.
    long sizeDelta;    // the size handed over, relative to the file's size
    bool ok;
};

// Must stay above kFileCases, which copies it while the globals of this source are initialised in
// order.
const Bytes kIv = Iv(0x11, 0x22);

// A file larger than the claimed size fails, while a smaller one succeeds with zeros behind its
// text. GrewPastAnExactChunk claims 528 of 529 bytes, so the claim ends exactly 512 bytes after
// the IV; GrewFromBelowIvSize claims 9 of 19, less than an IV.
const FileCase kFileCases[] = {
    {"Missing", Content::None, {}, 0, 0, false},
    {"Empty", Content::Raw, {}, 0, 0, false},
    {"OneByte", Content::Raw, Bytes(1, 7), 0, 0, false},
    {"FifteenBytes", Content::Raw, Bytes(15, 7), 0, 0, false},
    {"ExactlyIv", Content::Raw, kIv, 0, 0, true},
    {"Text5", Content::Encrypted, {}, 5, 0, true},
    {"Text1000", Content::Encrypted, {}, 1000, 0, true},
    {"Text512EndsWithEmptyRead", Content::Encrypted, {}, 512, 0, true},
    {"Text1024EndsWithEmptyRead", Content::Encrypted, {}, 1024, 0, true},
    // The size was taken before the file changed.
    {"GrewByOneByte", Content::Encrypted, {}, 100, -1, false},
    {"GrewByOneChunk", Content::Encrypted, {}, 1100, -600, false},
    {"GrewPastAnExactChunk", Content::Encrypted, {}, 513, -1, false},
    {"GrewFromBelowIvSize", Content::Encrypted, {}, 3, -10, false},
    {"Shrank", Content::Encrypted, {}, 40, 300, true},
};

class DecryptFileTest : public testing::TestWithParam<FileCase> {
  protected:
    void SetUp() override { RegisterListAlgorithms(); }
};

TEST_P(DecryptFileTest, Decrypts) {
    const FileCase& c = GetParam();
    const Bytes text = c.content == Content::Encrypted ? Text(c.textLength) : Bytes();
    const Bytes file = c.content == Content::Encrypted ? Encrypt(kIv, text) : c.raw;
    TempDir dir(c.name);
    const fs::path path = dir.path() / "KVR.S";
    if (c.content != Content::None)
        listtest::WriteBytes(path, file);
    // Added as signed numbers because the delta may be negative; a case must keep the sum at zero
    // or above, or the cast would turn it into a huge size.
    const uint32_t size = static_cast<uint32_t>(static_cast<long>(file.size()) + c.sizeDelta);
    Bytes plain;
    ASSERT_EQ(c.ok, DecryptWithGuard(path, size, plain));

    // The memory variant takes the same steps.
    Bytes memory(size + kGuardSize, kGuardByte);
    if (c.content != Content::None) {
        EXPECT_EQ(c.ok, DecryptListMemory(file.data(), file.size(), memory.data(), size, kPhrase));
    }
    for (size_t i = size; i < memory.size(); ++i)
        ASSERT_EQ(kGuardByte, memory[i]) << "written past the buffer at " << i;
    if (!c.ok)
        return;
    Bytes expected = text;
    // Text5 has a size of 21, so five letters are followed by 16 zeros. Shrank claims 356 bytes
    // for a 56-byte file, so 40 letters are followed by 316 zeros.
    expected.resize(size, 0);
    EXPECT_EQ(expected, plain);
    memory.resize(size);
    EXPECT_EQ(expected, memory);
}

INSTANTIATE_TEST_SUITE_P(Table, DecryptFileTest, testing::ValuesIn(kFileCases),
                         [](const testing::TestParamInfo<FileCase>& i) { return i.param.name; });

// A fixed list made once with the default pass phrase: a change of the key derivation,
// the counter order or the mode shows here.
const char* const kKnownText =
    "a.dll,0123456789ABCDEF0123456789ABCDEF\r\nsub\\b.txt,D41D8CD98F00B204E9800998ECF8427E\r\n\r\n";
// The first 16 bytes are the IV, 00 to 0f, as KnownAnswerEncrypts builds it; the 86 bytes of text
// bring the file to 102 bytes, or 204 hex digits.
const char* const kKnownFile =
    "000102030405060708090a0b0c0d0e0f6372fa00f84c768b55c6f385ac44496f12cc14df1f77b1524aaa6794"
    "aecf962d1aacc58a20d36d1db23e3121f9b6e34f5003a61f0f714144a46556148e5887b1de1fd0cc247b7002"
    "9561d00e23884e86b657e6bcce5c";

Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

TEST_F(ListCryptTest, KnownAnswerEncrypts) {
    Bytes iv(kBlock);
    for (size_t i = 0; i < kBlock; ++i)
        iv[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(FromHex(kKnownFile), Encrypt(iv, listtest::ToBytes(kKnownText), "Quartz Lanterns"));
}

TEST_F(ListCryptTest, KnownAnswerReadsBack) {
    const Bytes file = FromHex(kKnownFile);
    Bytes plain(file.size());
    ASSERT_TRUE(
        DecryptListMemory(file.data(), file.size(), plain.data(), plain.size(), "Quartz Lanterns"));
    UpdateEntries list;
    // The buffer still has its 16 zero bytes behind the blank line, so this also shows that the
    // scan accepts padding after the end marker.
    ASSERT_TRUE(ScanListText(plain.data(), plain.size(), list));
    ASSERT_EQ(2u, list.size());
    EXPECT_STREQ("sub\\b.txt", list[1].fileName);
    EXPECT_STREQ("D41D8CD98F00B204E9800998ECF8427E", list[1].md5);
}

TEST_F(ListCryptTest, BuiltInPassPhraseIsTheBuildSetting) {
    EXPECT_EQ(std::string_view(RENOVIX_LIST_PASS_PHRASE), kDefaultListPassPhrase);
    // The fixed file was made with this one phrase, so under another build setting the default
    // could not decrypt it.
    if (kDefaultListPassPhrase != "Quartz Lanterns")
        GTEST_SKIP() << "built with another ListPassPhrase";
    const Bytes file = FromHex(kKnownFile);
    Bytes plain(file.size());
    ASSERT_TRUE(DecryptListMemory(file.data(), file.size(), plain.data(), plain.size()));
    EXPECT_EQ(0, std::memcmp(plain.data(), kKnownText, std::strlen(kKnownText)));
}

TEST_F(ListCryptTest, WrongPassPhraseFailsTheScan) {
    const Bytes file = FromHex(kKnownFile);
    Bytes plain(file.size());
    // Decryption reports success even though the phrase is wrong, since nothing in it checks the
    // result. The scan and the end marker are what tell such output from a list.
    ASSERT_TRUE(
        DecryptListMemory(file.data(), file.size(), plain.data(), plain.size(), "Quartz Lantern5"));
    EXPECT_NE(0, std::memcmp(plain.data(), kKnownText, std::strlen(kKnownText)));
    UpdateEntries list;
    EXPECT_FALSE(ScanListText(plain.data(), plain.size(), list));
    EXPECT_FALSE(HasListEndMarker(plain.data(), plain.size()));
}

TEST_F(ListCryptTest, EmptyPassPhraseIsAKeyToo) {
    const Bytes text = listtest::ToBytes("x,1\r\n\r\n");
    const Bytes file = Encrypt(kIv, text, "");
    Bytes plain(file.size());
    ASSERT_TRUE(DecryptListMemory(file.data(), file.size(), plain.data(), plain.size(), ""));
    EXPECT_EQ(0, std::memcmp(plain.data(), text.data(), text.size()));
}

struct UnregisteredCase {
    const char* name;
    bool cipher; // else the hash
};

class UnregisteredTest : public testing::TestWithParam<UnregisteredCase> {};

TEST_P(UnregisteredTest, Fails) {
    RegisterListAlgorithms();
    const Bytes file = FromHex(kKnownFile);
    if (GetParam().cipher)
        ASSERT_EQ(CRYPT_OK, unregister_cipher(&ListCipher()));
    else
        ASSERT_EQ(CRYPT_OK, unregister_hash(&sha256_desc));
    TempDir dir(GetParam().name);
    const fs::path path = dir.path() / "KVR.S";
    listtest::WriteBytes(path, file);
    Bytes plain;
    const bool fromFile = DecryptWithGuard(path, static_cast<uint32_t>(file.size()), plain);
    Bytes memory(file.size());
    const bool fromMemory =
        DecryptListMemory(file.data(), file.size(), memory.data(), memory.size(), kPhrase);
    // Registered again before the results are checked, so later tests in this process find both
    // algorithms.
    RegisterListAlgorithms();
    EXPECT_FALSE(fromFile);
    EXPECT_FALSE(fromMemory);
}

INSTANTIATE_TEST_SUITE_P(Table, UnregisteredTest,
                         testing::Values(UnregisteredCase{"CipherMissing", true},
                                         UnregisteredCase{"HashMissing", false}),
                         [](const testing::TestParamInfo<UnregisteredCase>& i) {
                             return i.param.name;
                         });

} // namespace
