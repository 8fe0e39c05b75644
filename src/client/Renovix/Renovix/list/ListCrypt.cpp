#include "list/ListCrypt.h"

#include <tomcrypt.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The key as the list derives it: the SHA-256 digest of the pass phrase, at the start of
// a 128-byte buffer, with the length the cipher's key-size adjustment leaves.
struct ListKey {
    int cipher = -1;
    int length = 0;
    unsigned char bytes[kListKeyBufferSize] = {};

    ~ListKey() { zeromem(bytes, sizeof(bytes)); }
};

bool DeriveListKey(std::string_view passPhrase, ListKey& key) {
    key.cipher = find_cipher("safer+");
    const int hash = find_hash("sha256");
    if (key.cipher == -1 || hash == -1)
        return false;
    if (cipher_descriptor[key.cipher].block_length != static_cast<int>(kListIvSize))
        return false;
    int keySize = static_cast<int>(hash_descriptor[hash].hashsize);
    if (cipher_descriptor[key.cipher].keysize(&keySize) != CRYPT_OK)
        return false;
    static const unsigned char kNothing = 0;
    const unsigned char* phrase =
        passPhrase.empty() ? &kNothing : reinterpret_cast<const unsigned char*>(passPhrase.data());
    unsigned long outLength = sizeof(key.bytes);
    if (hash_memory(hash, phrase, passPhrase.size(), key.bytes, &outLength) != CRYPT_OK)
        return false;
    key.length = keySize;
    return true;
}

class CounterMode {
  public:
    CounterMode() = default;
    CounterMode(const CounterMode&) = delete;
    CounterMode& operator=(const CounterMode&) = delete;
    ~CounterMode() {
        if (started_)
            ctr_done(&state_);
        zeromem(&state_, sizeof(state_));
    }

    bool Start(const ListKey& key, const unsigned char* iv) {
        started_ = ctr_start(key.cipher, iv, key.bytes, key.length, 0, CTR_COUNTER_LITTLE_ENDIAN,
                             &state_) == CRYPT_OK;
        return started_;
    }

    // The counter carries over from call to call.
    bool Apply(const unsigned char* in, unsigned char* out, size_t size) {
        return ctr_decrypt(in, out, static_cast<unsigned long>(size), &state_) == CRYPT_OK;
    }

  private:
    symmetric_CTR state_ = {};
    bool started_ = false;
};

// The decryption steps after the source is open. `read(dst, n)` gives up to n bytes and
// answers how many it gave; a short answer ends the ciphertext. `buffer` is already zero.
template <typename Read>
bool DecryptChunks(Read&& read, unsigned char* buffer, size_t bufferSize,
                   std::string_view passPhrase) {
    ListKey key;
    if (!DeriveListKey(passPhrase, key))
        return false;
    unsigned char iv[kListIvSize];
    if (read(iv, sizeof(iv)) != sizeof(iv))
        return false;
    CounterMode ctr;
    if (!ctr.Start(key, iv))
        return false;
    // The buffer keeps its last 16 bytes zero; a file that grew since its size was taken
    // has more ciphertext than that leaves room for, and is refused rather than cut.
    const size_t capacity = bufferSize >= kListIvSize ? bufferSize - kListIvSize : 0;
    size_t offset = 0;
    unsigned char in[kListChunkSize];
    unsigned char out[kListChunkSize];
    for (;;) {
        const size_t got = read(in, sizeof(in));
        if (got > capacity - offset)
            return false;
        std::memset(out, 0, sizeof(out));
        if (!ctr.Apply(in, out, got))
            return false;
        if (got > 0)
            std::memcpy(buffer + offset, out, got);
        offset += got;
        if (got != sizeof(in))
            return true;
    }
}

} // namespace

bool DecryptUpdateList(const char* path, uint32_t size, unsigned char* buffer,
                       std::string_view passPhrase) {
    if (size > 0)
        std::memset(buffer, 0, size);
    const FilePtr file(std::fopen(path, "rb"));
    if (!file)
        return false;
    auto read = [&file](unsigned char* dst, size_t n) { return std::fread(dst, 1, n, file.get()); };
    return DecryptChunks(read, buffer, size, passPhrase);
}

bool DecryptListMemory(const unsigned char* file, size_t fileSize, unsigned char* buffer,
                       size_t bufferSize, std::string_view passPhrase) {
    if (bufferSize > 0)
        std::memset(buffer, 0, bufferSize);
    size_t at = 0;
    auto read = [&](unsigned char* dst, size_t n) {
        const size_t got = n < fileSize - at ? n : fileSize - at;
        if (got > 0)
            std::memcpy(dst, file + at, got);
        at += got;
        return got;
    };
    return DecryptChunks(read, buffer, bufferSize, passPhrase);
}

bool CryptListBytes(const unsigned char* iv, const unsigned char* in, size_t size,
                    unsigned char* out, std::string_view passPhrase) {
    ListKey key;
    if (!DeriveListKey(passPhrase, key))
        return false;
    CounterMode ctr;
    if (!ctr.Start(key, iv))
        return false;
    return size == 0 || ctr.Apply(in, out, size);
}

bool EncryptUpdateList(const unsigned char* iv, const unsigned char* text, size_t size,
                       std::vector<unsigned char>& file, std::string_view passPhrase) {
    try {
        file.assign(iv, iv + kListIvSize);
        file.insert(file.end(), text, text + size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return CryptListBytes(iv, file.data() + kListIvSize, size, file.data() + kListIvSize,
                          passPhrase);
}

namespace {

// Counter mode encrypts blocks only; a block decryption asked for anyway fails.
int NoBlockDecryption(const unsigned char*, unsigned char*, symmetric_key*) {
    return CRYPT_ERROR;
}

// saferp_desc names every SAFER+ function; naming it would keep them all.
ltc_cipher_descriptor MakeListCipher() {
    ltc_cipher_descriptor d{};
    d.name = "safer+";
    d.ID = 4;
    d.min_key_length = 16;
    d.max_key_length = 32;
    d.block_length = 16;
    d.default_rounds = 8;
    d.setup = saferp_setup;
    d.ecb_encrypt = saferp_ecb_encrypt;
    d.ecb_decrypt = NoBlockDecryption;
    d.test = saferp_test;
    d.done = saferp_done;
    d.keysize = saferp_keysize;
    return d;
}

} // namespace

const ltc_cipher_descriptor& ListCipher() {
    static const ltc_cipher_descriptor kCipher = MakeListCipher();
    return kCipher;
}

void RegisterListAlgorithms() {
    register_hash(&md5_desc);
    register_cipher(&ListCipher());
    register_hash(&sha256_desc);
}
