// libsodium as the signed releases use it: SHA-256, strict hex, key settings, Ed25519.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/ReleaseCrypto.h"

namespace {

// The pointer goes into s itself, so s must outlive its use; a temporary made from a literal lasts
// until the end of the full call expression.
const unsigned char* Bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

std::string HexOf(const Sha256Digest& d) {
    return LowerHex(d.data(), d.size());
}

TEST(ReleaseSha256, KnownDigests) {
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
              HexOf(Sha256(Bytes(""), 0)));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
              HexOf(Sha256(Bytes("abc"), 3)));
}

TEST(ReleaseSha256, PiecesGiveTheWholeDigest) {
    const std::string text = "a download body that arrives in pieces of any size, 64+ bytes long";
    const Sha256Digest whole = Sha256(Bytes(text), text.size());
    // The text is 66 bytes, just past one 64-byte SHA-256 block, so the cuts fall before, on and
    // after the block edge. The first and last cuts leave one piece empty, which must not change
    // the digest.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        Sha256Stream s;
        s.Update(Bytes(text), cut);
        s.Update(Bytes(text) + cut, text.size() - cut);
        EXPECT_EQ(text.size(), s.Count());
        EXPECT_EQ(whole, s.Finish()) << "cut at " << cut;
        // Finish also puts the count back to 0, so the comparison of Count with the text's length
        // has to come before it.
        EXPECT_EQ(0u, s.Count());
    }
}

// The SHA instructions' digests against libsodium's portable code, over every length
// around the block and padding edges and a large body in uneven pieces. Under Wine the
// Windows tree runs it on the same CPU.
TEST(ReleaseSha256, TheInstructionsAgreeWithThePortableCode) {
    if (!Sha256InstructionsAvailable())
        GTEST_SKIP() << "this CPU has no SHA instructions: the stream is libsodium's";
    // That is 196685 bytes, 13 past a multiple of 64, so the body ends in a partial block.
    std::string body(3 * 65536 + 77, '\0');
    // The fixed seed gives the same bytes on each run. It must not be 0, since the shifts and XORs
    // below would then yield only zeros.
    uint32_t x = 2463534242u;
    for (char& c : body) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    // Hashes the first size bytes of body by calling libsodium directly, so the expected value
    // does not pass through Sha256Stream. size must not exceed body.size().
    auto portable = [&](size_t size) {
        Sha256Digest d;
        crypto_hash_sha256(d.data(), Bytes(body), size);
        return d;
    };
    for (size_t size = 0; size <= 4 * kSha256BlockSize + 1; ++size)
        EXPECT_EQ(portable(size), Sha256(Bytes(body), size)) << size;
    Sha256Stream s;
    // Piece sizes run 1, 8, 57, 400, 801, 608 and so on. The + 1 keeps a piece from being 0, which
    // would stop the offset from advancing.
    for (size_t at = 0, piece = 1; at < body.size(); piece = piece * 7 % 1000 + 1) {
        const size_t n = std::min(piece, body.size() - at);
        s.Update(Bytes(body) + at, n);
        at += n;
    }
    EXPECT_EQ(portable(body.size()), s.Finish());
    // A published digest: many blocks through one call.
    const std::string million(1000000, 'a');
    EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
              HexOf(Sha256(Bytes(million), million.size())));
}

#if defined(__i386__)
// Calls fn(arg) with the stack `skew` bytes off the 16-byte alignment the compiler keeps, as
// a thread the system started or a host built with MSVC (which keep 4) may call in.
void CallWithSkewedStack(void (*fn)(void*), void* arg, unsigned skew) {
    // esi holds the old esp across the call, as the callee must preserve it, and the last movl
    // drops padding and argument together. The 12 bytes and the 4-byte push make 16, so skew 0
    // puts esp on a 16-byte boundary at the call and skew 4 puts it 4 below one. eax, ecx and edx
    // are in-out operands because the callee may change them.
    __asm__ volatile("movl %%esp, %%esi\n\t"
                     "andl $-16, %%esp\n\t"
                     "subl $12, %%esp\n\t"
                     "subl %%edx, %%esp\n\t"
                     "pushl %%ecx\n\t"
                     "call *%%eax\n\t"
                     "movl %%esi, %%esp\n\t"
                     : "+a"(fn), "+c"(arg), "+d"(skew)
                     :
                     : "esi", "memory", "cc");
}

// Input and result travel together because the skewed call passes one pointer and returns nothing.
struct SkewedDigest {
    std::string body;
    Sha256Digest digest;
};

// The stream is created and finished in here, so its whole life is spent below the shifted stack
// pointer.
void DigestOnThisStack(void* arg) {
    auto* d = static_cast<SkewedDigest*>(arg);
    Sha256Stream s;
    s.Update(Bytes(d->body), d->body.size());
    d->digest = s.Finish();
}

// The SHA instructions fault on a misaligned stack operand (under Wine: a page fault at
// FFFFFFFF): with the stack 4, 8 or 12 bytes off, the digest must still come, and right.
TEST(ReleaseSha256, AStackAlignedToFourBytesOnlyGivesTheDigest) {
    SkewedDigest aligned{std::string(1000, 'q'), {}};
    CallWithSkewedStack(DigestOnThisStack, &aligned, 0);
    // The run with skew 0 is checked against a plain call first, so a fault in the call helper
    // itself shows up apart from a fault caused by the skew.
    EXPECT_EQ(Sha256(Bytes(aligned.body), aligned.body.size()), aligned.digest);
    for (const unsigned skew : {4u, 8u, 12u}) {
        SkewedDigest d{aligned.body, {}};
        CallWithSkewedStack(DigestOnThisStack, &d, skew);
        EXPECT_EQ(aligned.digest, d.digest) << skew;
    }
}
#endif

TEST(ReleaseHex, StrictLowerCase) {
    const struct {
        const char* name;
        // A std::string with an explicit length lets the Nul row carry a zero byte in the middle;
        // a plain C string would end there.
        std::string text;
        size_t size;
        bool ok;
    } cases[] = {
        {"Lower", "00ff7a", 3, true},  {"Empty", "", 0, true},
        {"Upper", "00FF7A", 3, false}, {"Short", "00ff7", 3, false},
        {"Long", "00ff7a0", 3, false}, {"NotHex", "00fg7a", 3, false},
        {"Blank", "00 f7a", 3, false}, {"Nul", std::string("00\0f7a", 6), 3, false},
    };
    for (const auto& c : cases) {
        // The rows to be refused all start with the good pair "00", so a parser that wrote bytes
        // as it went would turn the 1 in out[0] into 0 before finding the bad part.
        unsigned char out[3] = {1, 2, 3};
        EXPECT_EQ(c.ok, ParseLowerHex(c.text, out, c.size)) << c.name;
        if (c.ok && c.size == 3) {
            EXPECT_EQ(0x00, out[0]);
            EXPECT_EQ(0xFF, out[1]);
            EXPECT_EQ(0x7A, out[2]);
        } else if (!c.ok) {
            EXPECT_EQ(1, out[0]) << c.name; // untouched
        }
    }
}

TEST(ReleaseKeySetting, OneOrTwoKeys) {
    const std::string a(64, 'a');
    // The last two digits are "bc", so byte 31 of the second key must be 0xBC; a key cut short or
    // shifted by a digit would miss it.
    const std::string b = std::string(63, 'b') + "c";
    const struct {
        const char* name;
        std::string setting;
        size_t count; // 0: refused
    } cases[] = {
        {"OneKey", a, 1},
        {"TwoKeys", a + "," + b, 2},
        {"ThreeKeys", a + "," + b + "," + a, 0},
        {"Empty", "", 0},
        {"TrailingComma", a + ",", 0},
        {"LeadingComma", "," + a, 0},
        {"BlankAfterComma", a + ", " + b, 0},
        {"Semicolon", a + ";" + b, 0},
        {"Upper", std::string(64, 'A'), 0},
        {"Short", std::string(63, 'a'), 0},
        {"Long", std::string(65, 'a'), 0},
        {"LineFeed", a + "\n", 0},
        {"Nul", std::string(a).replace(10, 1, 1, '\0'), 0},
    };
    for (const auto& c : cases) {
        ReleaseKeySet keys;
        EXPECT_EQ(c.count != 0, ParseReleaseKeySetting(c.setting, keys)) << c.name;
        // A refused setting must leave the count at 0 even when its first key was good, as in
        // TrailingComma and ThreeKeys.
        EXPECT_EQ(c.count, keys.count) << c.name;
        if (c.count == 2) {
            EXPECT_EQ(0xAA, keys.keys[0][0]);
            EXPECT_EQ(0xBC, keys.keys[1][31]);
        }
    }
}

// The first test vector of Ed25519's definition (empty message).
TEST(ReleaseEd25519, KnownVector) {
    unsigned char seed[kReleaseSeedSize];
    ASSERT_TRUE(ParseLowerHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
                              seed, sizeof(seed)));
    ReleaseSecretKey key;
    ASSERT_TRUE(key.FromSeed(seed));
    const ReleasePublicKey pub = key.PublicKey();
    EXPECT_EQ("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
              LowerHex(pub.data(), pub.size()));
    ReleaseSignature sig;
    // Ed25519 signatures are deterministic, so the same seed and message give these exact 64 bytes
    // and the signature can be compared as text.
    ASSERT_TRUE(key.Sign(Bytes(""), 0, sig));
    EXPECT_EQ("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bac"
              "c61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b",
              LowerHex(sig.data(), sig.size()));
    ReleaseKeySet keys;
    keys.keys[0] = pub;
    keys.count = 1;
    EXPECT_TRUE(VerifyReleaseSignature(Bytes(""), 0, sig, keys));
    // The signature and key are those that just passed; only the message differs, so the refusal
    // must come from the message.
    EXPECT_FALSE(VerifyReleaseSignature(Bytes("x"), 1, sig, keys));
}

TEST(ReleaseEd25519, FreshKeysDiffer) {
    ReleaseSecretKey a;
    ReleaseSecretKey b;
    ASSERT_TRUE(a.Generate());
    ASSERT_TRUE(b.Generate());
    EXPECT_NE(a.PublicKey(), b.PublicKey());
    ReleaseSecretKey unset;
    ReleaseSignature sig;
    EXPECT_FALSE(unset.Sign(Bytes("x"), 1, sig)); // no key, no signature
}

} // namespace
