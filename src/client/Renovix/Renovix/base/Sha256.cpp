#include "base/Sha256.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define RENOVIX_SHA_X86 1
#else
#define RENOVIX_SHA_X86 0
#endif

namespace {

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

#if RENOVIX_SHA_X86
constexpr unsigned kCpuidFeatures = 1;
constexpr unsigned kCpuidExtended = 7;
constexpr unsigned kSse41Bit = 1u << 19; // leaf 1, ECX
constexpr unsigned kSsse3Bit = 1u << 9;  // leaf 1, ECX
constexpr unsigned kShaBit = 1u << 29;   // leaf 7, EBX

alignas(16) constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

bool AskCpu() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(kCpuidFeatures, &a, &b, &c, &d) || (c & kSse41Bit) == 0 ||
        (c & kSsse3Bit) == 0)
        return false;
    // False when the CPU has no leaf 7.
    return __get_cpuid_count(kCpuidExtended, 0, &a, &b, &c, &d) && (b & kShaBit) != 0;
}
#endif

void StoreBigEndian64(uint64_t v, unsigned char* out) {
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
}

} // namespace

bool Sha256InstructionsAvailable() {
#if RENOVIX_SHA_X86
    static const bool available = AskCpu();
    return available;
#else
    return false;
#endif
}

#if RENOVIX_SHA_X86
// The state is kept as the instructions want it, ABEF and CDGH, only within this call. The
// SHA instructions fault on a memory operand not aligned to 16 bytes, and the compiler
// puts their spilled operands on the stack as if it were so aligned: a caller whose stack
// is aligned to 4 only (a thread the system started, a host built with MSVC) faulted here
// on a signed body's digest. The function aligns its own frame.
__attribute__((target("sha,sse4.1"), force_align_arg_pointer)) void
Sha256BlocksWithInstructions(uint32_t (&state)[8], const unsigned char* data, size_t blocks) {
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    tmp = _mm_shuffle_epi32(tmp, 0xB1);               // CDAB
    state1 = _mm_shuffle_epi32(state1, 0x1B);         // EFGH
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8); // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);      // CDGH

    for (; blocks > 0; --blocks, data += kSha256BlockSize) {
        const __m128i abefBefore = state0;
        const __m128i cdghBefore = state1;
        // Unrolled, the schedule's words stay in registers: measured under Wine on i686 at
        // -Os, 1.1 GB/s against 0.7 GB/s rolled (MD5 runs at 0.57 GB/s there).
        __m128i w[4];
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
            // Four rounds per group; the schedule makes the words of group g + 4 meanwhile.
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            __m128i msg = _mm_add_epi32(
                w[g & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * g])));
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
            if (g < 12) {
                __m128i next = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
                next = _mm_add_epi32(next, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
                w[g & 3] = _mm_sha256msg2_epu32(next, w[(g + 3) & 3]);
            }
        }
        state0 = _mm_add_epi32(state0, abefBefore);
        state1 = _mm_add_epi32(state1, cdghBefore);
    }

    tmp = _mm_shuffle_epi32(state0, 0x1B);       // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);    // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0); // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);    // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}
#else
void Sha256BlocksWithInstructions(uint32_t (&)[8], const unsigned char*, size_t) {}
#endif

Sha256Stream::Sha256Stream() : instructions_(Sha256InstructionsAvailable()) {
    Start();
}

void Sha256Stream::Start() {
    count_ = 0;
    if (instructions_)
        std::memcpy(state_, kInitial, sizeof(state_));
    else
        crypto_hash_sha256_init(&portable_);
}

void Sha256Stream::Update(const unsigned char* data, size_t size) {
    if (!instructions_) {
        crypto_hash_sha256_update(&portable_, data, size);
        count_ += size;
        return;
    }
    size_t have = static_cast<size_t>(count_ % kSha256BlockSize);
    count_ += size;
    if (have > 0) {
        const size_t take = size < kSha256BlockSize - have ? size : kSha256BlockSize - have;
        std::memcpy(pending_ + have, data, take);
        data += take;
        size -= take;
        have += take;
        if (have < kSha256BlockSize)
            return;
        Sha256BlocksWithInstructions(state_, pending_, 1);
    }
    const size_t whole = size / kSha256BlockSize;
    if (whole > 0)
        Sha256BlocksWithInstructions(state_, data, whole);
    const size_t rest = size - whole * kSha256BlockSize;
    if (rest > 0)
        std::memcpy(pending_, data + whole * kSha256BlockSize, rest);
}

std::array<unsigned char, kSha256DigestSize> Sha256Stream::Finish() {
    std::array<unsigned char, kSha256DigestSize> digest{};
    if (!instructions_) {
        crypto_hash_sha256_final(&portable_, digest.data());
        Start();
        return digest;
    }
    const uint64_t bits = count_ * 8;
    size_t have = static_cast<size_t>(count_ % kSha256BlockSize);
    pending_[have++] = 0x80;
    if (have > kSha256BlockSize - 8) {
        std::memset(pending_ + have, 0, kSha256BlockSize - have);
        Sha256BlocksWithInstructions(state_, pending_, 1);
        have = 0;
    }
    std::memset(pending_ + have, 0, kSha256BlockSize - 8 - have);
    StoreBigEndian64(bits, pending_ + kSha256BlockSize - 8);
    Sha256BlocksWithInstructions(state_, pending_, 1);
    for (size_t i = 0; i < 8; ++i) {
        digest[4 * i] = static_cast<unsigned char>(state_[i] >> 24);
        digest[4 * i + 1] = static_cast<unsigned char>(state_[i] >> 16);
        digest[4 * i + 2] = static_cast<unsigned char>(state_[i] >> 8);
        digest[4 * i + 3] = static_cast<unsigned char>(state_[i]);
    }
    Start();
    return digest;
}
