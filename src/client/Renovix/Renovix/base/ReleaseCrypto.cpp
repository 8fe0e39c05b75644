/*
 * Reads hex public keys into a small set, checks detached Ed25519 signatures against that set, and
 * holds a secret key that can sign. Parsing needs no libsodium start; verifying, key making and
 * signing go through SodiumReady first. A secret key signs only after Generate or FromSeed has
 * succeeded, which valid_ records.
 */
#include "base/ReleaseCrypto.h"

bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool ParseReleasePublicKey(std::string_view hex, ReleasePublicKey& key) {
    return ParseLowerHex(hex, key.data(), key.size());
}

bool ParseReleaseKeySetting(std::string_view setting, ReleaseKeySet& keys) {
    ReleaseKeySet parsed;
    for (;;) {
        // Checked before each part, so "A,B,C" fails at its third key rather than writing past the
        // array. After a trailing separator the empty rest fails as a key, not having 64 digits.
        if (parsed.count == kMaxReleaseKeys)
            return false;
        const size_t separator = setting.find(kReleaseKeySeparator);
        if (!ParseReleasePublicKey(setting.substr(0, separator), parsed.keys[parsed.count]))
            return false;
        ++parsed.count;
        if (separator == std::string_view::npos)
            break;
        setting.remove_prefix(separator + 1);
    }
    // Assigned only once every part has parsed, so a failed call leaves the caller's set as it
    // was.
    keys = parsed;
    return true;
}

bool VerifyReleaseSignature(const unsigned char* message, size_t size,
                            const ReleaseSignature& signature, const ReleaseKeySet& keys,
                            size_t* which) {
    if (!SodiumReady())
        return false;
    // The second bound keeps the index inside the array whatever count says.
    for (size_t i = 0; i < keys.count && i < kMaxReleaseKeys; ++i) {
        if (crypto_sign_verify_detached(signature.data(), message, size, keys.keys[i].data()) ==
            0) {
            if (which)
                *which = i;
            return true;
        }
    }
    return false;
}

ReleaseSecretKey::~ReleaseSecretKey() {
    sodium_memzero(secret_, sizeof(secret_));
}

bool ReleaseSecretKey::Generate() {
    unsigned char seed[kReleaseSeedSize];
    if (!SodiumReady())
        return false;
    randombytes_buf(seed, sizeof(seed));
    const bool ok = FromSeed(seed);
    // The seed determines the whole pair, so this stack copy is wiped whether or not FromSeed
    // succeeded.
    sodium_memzero(seed, sizeof(seed));
    return ok;
}

bool ReleaseSecretKey::FromSeed(const unsigned char* seed) {
    unsigned char publicKey[kReleasePublicKeySize];
    valid_ = SodiumReady() && crypto_sign_seed_keypair(publicKey, secret_, seed) == 0;
    return valid_;
}

ReleasePublicKey ReleaseSecretKey::PublicKey() const {
    ReleasePublicKey key{};
    if (valid_)
        crypto_sign_ed25519_sk_to_pk(key.data(), secret_);
    return key;
}

bool ReleaseSecretKey::Sign(const unsigned char* message, size_t size,
                            ReleaseSignature& signature) const {
    return valid_ && SodiumReady() &&
           crypto_sign_detached(signature.data(), nullptr, message, size, secret_) == 0;
}
