// Signed releases' crypto: SHA-256 (base/Sha256.h, on the CPU's SHA instructions where it
// has them, else libsodium's), Ed25519 keys, signing and verifying from libsodium. No
// <windows.h>. A download that checks a digest links base/Sha256.cpp alone, none of
// ReleaseCrypto.cpp.
//
// Hex is strict everywhere (ParseLowerHex): lower-case digits, exactly twice the byte
// count.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/Digest.h" // the strict lower-case hex
#include "base/Sha256.h" // Sha256Stream: a body or a file read in pieces

inline constexpr size_t kSha256Size = crypto_hash_sha256_BYTES;             // 32
inline constexpr size_t kReleasePublicKeySize = crypto_sign_PUBLICKEYBYTES; // 32
inline constexpr size_t kReleaseSeedSize = crypto_sign_SEEDBYTES;           // 32
inline constexpr size_t kReleaseSignatureSize = crypto_sign_BYTES;          // 64
inline constexpr size_t kReleasePublicKeyHexSize = 2 * kReleasePublicKeySize;
// A key setting holds one key, or two separated by this (the old and the new while a
// publisher rotates keys).
inline constexpr char kReleaseKeySeparator = ',';
inline constexpr size_t kMaxReleaseKeys = 2;

using Sha256Digest = std::array<unsigned char, kSha256Size>;
using ReleasePublicKey = std::array<unsigned char, kReleasePublicKeySize>;
using ReleaseSignature = std::array<unsigned char, kReleaseSignatureSize>;

// sodium_init() once per process, at the first call (never from DllMain: it may take a
// lock and read the system's random source). False when libsodium cannot start.
// libsodium asks for it before any other of its functions. Keys, signing and verifying
// call it themselves; SHA-256 does not, so that a library which only hashes links none of
// sodium_init()'s implementation pickers: its callers start libsodium first.
bool SodiumReady();

inline Sha256Digest Sha256(const unsigned char* data, size_t size) {
    Sha256Stream s;
    s.Update(data, size);
    return s.Finish();
}

// The keys a release may be signed by: one, or two while rotating.
struct ReleaseKeySet {
    std::array<ReleasePublicKey, kMaxReleaseKeys> keys{};
    size_t count = 0;
};

// 64 lower-case hex digits.
bool ParseReleasePublicKey(std::string_view hex, ReleasePublicKey& key);
// "KEY" or "KEY,KEY", nothing else (no blanks, no empty part).
bool ParseReleaseKeySetting(std::string_view setting, ReleaseKeySet& keys);

// True when `signature` over `message` verifies under one of `keys`; `which` (when given)
// receives that key's index.
bool VerifyReleaseSignature(const unsigned char* message, size_t size,
                            const ReleaseSignature& signature, const ReleaseKeySet& keys,
                            size_t* which = nullptr);

// A signing key pair held in memory; wiped when it goes. Only the publisher's tool makes
// one.
class ReleaseSecretKey {
  public:
    ReleaseSecretKey() = default;
    ~ReleaseSecretKey();
    ReleaseSecretKey(const ReleaseSecretKey&) = delete;
    ReleaseSecretKey& operator=(const ReleaseSecretKey&) = delete;

    // A fresh pair from the system's random source.
    bool Generate();
    // The pair that `seed` (kReleaseSeedSize bytes) determines.
    bool FromSeed(const unsigned char* seed);

    const unsigned char* Seed() const { return secret_; } // libsodium keeps it in front
    ReleasePublicKey PublicKey() const;
    bool Sign(const unsigned char* message, size_t size, ReleaseSignature& signature) const;

  private:
    unsigned char secret_[crypto_sign_SECRETKEYBYTES] = {};
    bool valid_ = false;
};
