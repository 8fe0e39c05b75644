/*
 * Turns an encrypted list, given as a path or as bytes, into entries: the text is decrypted into a
 * temporary page buffer of the input's size and scanned there. A step that fails before the scan
 * returns with `ok` still false.
 */
#include "list/UpdateList.h"

#include <windows.h>

#include "ScopedHandle.h"
#include "list/ListCrypt.h"
#include "list/PlayerNames.h"

namespace {

// Owns zero-filled pages; get() is null after a failed allocation, so callers test it first.
class VirtualBuffer {
  public:
    explicit VirtualBuffer(DWORD size)
        : p_(size == 0 ? nullptr : VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE)) {}
    // A copy would release the same pages twice.
    VirtualBuffer(const VirtualBuffer&) = delete;
    VirtualBuffer& operator=(const VirtualBuffer&) = delete;
    ~VirtualBuffer() {
        if (p_ != nullptr)
            VirtualFree(p_, 0, MEM_RELEASE);
    }
    unsigned char* get() const { return static_cast<unsigned char*>(p_); }

  private:
    void* p_;
};

} // namespace

ListRead ReadUpdateList(const char* path) {
    ListRead read;
    DWORD size = 0;
    {
        // Closed at the end of this block, before DecryptUpdateList gets the same path.
        const ScopedHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!static_cast<bool>(file))
            return read;
        size = GetFileSize(file.get(), nullptr);
    }
    // An empty file gets no buffer and so fails here.
    const VirtualBuffer buffer(size);
    if (buffer.get() == nullptr || !DecryptUpdateList(path, size, buffer.get()))
        return read;
    read.ok = ScanListText(buffer.get(), size, read.entries, PlayerNameSystem());
    return read;
}

ListRead ReadUpdateListBytes(const unsigned char* file, size_t size) {
    ListRead read;
    // Checked before the cast to DWORD: 67108864 bytes pass, one more is refused.
    if (size == 0 || size > static_cast<size_t>(kMaxListBytes))
        return read;
    const VirtualBuffer buffer(static_cast<DWORD>(size));
    if (buffer.get() == nullptr || !DecryptListMemory(file, size, buffer.get(), size))
        return read;
    read.ok = ScanListText(buffer.get(), size, read.entries);
    return read;
}
