// The update list's encryption: SAFER+ in little-endian counter mode under the SHA-256
// digest of the pass phrase, the 16-byte IV in front. libtomcrypt and C stdio only.
// Callers register the algorithms first (RegisterListAlgorithms).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#ifndef RENOVIX_LIST_PASS_PHRASE
#error "RENOVIX_LIST_PASS_PHRASE comes from the build (renovix_passphrase)"
#endif

inline constexpr size_t kListIvSize = 16;         // one SAFER+ block
inline constexpr size_t kListChunkSize = 512;     // ciphertext read per step
inline constexpr size_t kListKeyBufferSize = 128; // room the digest is written into

inline constexpr std::string_view kDefaultListPassPhrase = RENOVIX_LIST_PASS_PHRASE;

// Registers with libtomcrypt what the list and its digests use (MD5, SAFER+, SHA-256),
// always in this order, which fixes their indices (results ignored). Every program of the
// project calls this one: the library's attach, the list tool, the tests.
void RegisterListAlgorithms();

// The SAFER+ that RegisterListAlgorithms registers: libtomcrypt's, without the block
// decryption that counter mode never asks for (which leaves it out of the library).
struct ltc_cipher_descriptor;
const ltc_cipher_descriptor& ListCipher();

// Decrypts the list file at `path` into `buffer` of `size` bytes, `size` being the file's
// size as taken before: the plaintext (size - 16 bytes), then zeros to the end. False when
// the file cannot be opened, holds less than a whole IV, a libtomcrypt call fails, or more
// ciphertext arrives than the buffer can take beside its 16 zero bytes (the file grew).
bool DecryptUpdateList(const char* path, uint32_t size, unsigned char* buffer,
                       std::string_view passPhrase = kDefaultListPassPhrase);

// The same steps over a list file held in memory; `bufferSize` plays the part of the size
// taken before, so it may differ from `fileSize`.
bool DecryptListMemory(const unsigned char* file, size_t fileSize, unsigned char* buffer,
                       size_t bufferSize, std::string_view passPhrase = kDefaultListPassPhrase);

// The counter-mode operation from `iv` over `size` bytes; encrypting and decrypting are
// the same. `out` may equal `in`.
bool CryptListBytes(const unsigned char* iv, const unsigned char* in, size_t size,
                    unsigned char* out, std::string_view passPhrase = kDefaultListPassPhrase);

// A whole list file: `iv` (kListIvSize bytes), then the ciphertext of `text`.
bool EncryptUpdateList(const unsigned char* iv, const unsigned char* text, size_t size,
                       std::vector<unsigned char>& file,
                       std::string_view passPhrase = kDefaultListPassPhrase);
