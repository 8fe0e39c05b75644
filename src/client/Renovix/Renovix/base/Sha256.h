// SHA-256 of bytes that arrive in pieces, on the CPU's SHA instructions where it has them
// (x86 since 2016-2017) and through libsodium's portable code elsewhere. A signed pass
// takes every download's SHA-256 beside its MD5, on the thread that does not write the
// body (PlacementQueue): in libsodium's C it runs at a third of MD5's speed on i686, on
// the instructions about twice as fast as MD5. No <windows.h>.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr size_t kSha256DigestSize = crypto_hash_sha256_BYTES; // 32
inline constexpr size_t kSha256BlockSize = 64;

// Whether this CPU has the SHA instructions (and SSE4.1 beside them); asked once.
bool Sha256InstructionsAvailable();

// `blocks` 64-byte blocks into `state` on the SHA instructions: only where
// Sha256InstructionsAvailable().
void Sha256BlocksWithInstructions(uint32_t (&state)[8], const unsigned char* data, size_t blocks);

class Sha256Stream {
  public:
    Sha256Stream();
    void Update(const unsigned char* data, size_t size);
    // The digest of everything so far; the stream starts over afterwards.
    std::array<unsigned char, kSha256DigestSize> Finish();
    uint64_t Count() const { return count_; } // bytes since the start

  private:
    void Start();

    bool instructions_;
    crypto_hash_sha256_state portable_;
    uint32_t state_[8];
    unsigned char pending_[kSha256BlockSize];
    uint64_t count_ = 0;
};
