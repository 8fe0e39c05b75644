// A list file from the network, decrypted in memory and scanned as ReadUpdateList does.
// The first input byte picks how much the file "grew" after its size was taken.
#include <tomcrypt.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "list/ListCrypt.h"
#include "list/ListText.h"

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

constexpr size_t kMaxGrowth = 40;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    RegisterListAlgorithms();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const size_t growth = data[0] % kMaxGrowth;
    const uint8_t* file = data + 1;
    const size_t fileSize = size - 1;

    // As taken before the file grew: a buffer of exactly that size, so ASan sees any
    // write past it.
    const size_t bufferSize = fileSize > growth ? fileSize - growth : 0;
    std::vector<unsigned char> buffer(bufferSize);
    const bool ok = DecryptListMemory(file, fileSize, buffer.data(), bufferSize);
    // Fails exactly when the IV is short or the ciphertext overruns the buffer's room
    // beside its 16 zero bytes.
    const size_t room = bufferSize >= kListIvSize ? bufferSize - kListIvSize : 0;
    Check(ok == (fileSize >= kListIvSize && fileSize - kListIvSize <= room));
    if (!ok)
        return 0;
    for (size_t i = fileSize - kListIvSize; i < bufferSize; ++i)
        Check(buffer[i] == 0);

    // Encrypting the plaintext again gives the file back.
    const size_t textSize = fileSize - kListIvSize;
    std::vector<unsigned char> again(textSize);
    Check(CryptListBytes(file, buffer.data(), textSize, again.data()));
    Check(textSize == 0 || std::memcmp(again.data(), file + kListIvSize, textSize) == 0);

    UpdateEntries list;
    const bool complete = ScanListText(buffer.data(), bufferSize, list);
    if (complete)
        Check(HasListEndMarker(buffer.data(), bufferSize));
    for (const UpdateListEntry& e : list)
        Check(IsSafeListName(e.fileName));
    return 0;
}
