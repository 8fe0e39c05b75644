/*
 * Splits a URL into host, path and port with WinINet, canonicalizing it first. The caller's
 * strings serve directly as the output buffers, and scope guards cut them to their text on the way
 * out. Host and path mean something only when the result is true.
 */
#include "http/UrlSplit.h"

#include <windows.h>
#include <wininet.h>

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr DWORD kCanonicalCapacity = INTERNET_MAX_URL_LENGTH;
constexpr DWORD kComponentCapacity = INTERNET_MAX_URL_LENGTH;
// One more than the capacity given to WinINet, which leaves room for a terminator.
constexpr size_t kComponentBuffer = kComponentCapacity + 1;
// Holds only with 4-byte pointers, so a 64-bit build stops here.
static_assert(sizeof(URL_COMPONENTSA) == 60, "the record's size member is 60");

// Cuts a string at the first NUL that the platform left in its buffer.
class CutAtNul {
  public:
    explicit CutAtNul(std::string& s) : s_(s) {}
    // A buffer holding "abc" and then a NUL shrinks to size 3.
    ~CutAtNul() { s_.resize(std::strlen(s_.c_str())); }
    CutAtNul(const CutAtNul&) = delete;
    CutAtNul& operator=(const CutAtNul&) = delete;

  private:
    std::string& s_;
};

} // namespace

bool SplitUrl(const char* url, std::string& host, std::string& path, uint16_t& port) {
    if (url == nullptr)
        return false;
    host.resize(kComponentBuffer);
    path.resize(kComponentBuffer);
    // Both guards stand before the first call that can fail, so the later returns cut the strings
    // too.
    const CutAtNul cutHost(host);
    const CutAtNul cutPath(path);

    char canonical[kCanonicalCapacity];
    DWORD length = kCanonicalCapacity;
    const char* text = canonical;
    std::unique_ptr<char[]> heap;
    if (!InternetCanonicalizeUrlA(url, canonical, &length, ICU_BROWSER_MODE)) {
        // Only a buffer that was too small is worth a second try; length then holds the size
        // needed.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return false;
        // The size needed may or may not count the terminator: give room for it.
        DWORD needed = length + 1;
        heap.reset(new (std::nothrow) char[needed]);
        if (!heap)
            return false;
        if (!InternetCanonicalizeUrlA(url, heap.get(), &needed, ICU_BROWSER_MODE))
            return false;
        text = heap.get();
    }

    URL_COMPONENTSA parts;
    // Components left with a null pointer and zero length are not returned.
    std::memset(&parts, 0, sizeof(parts));
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = &host[0];
    parts.dwHostNameLength = kComponentCapacity;
    parts.lpszUrlPath = &path[0];
    parts.dwUrlPathLength = kComponentCapacity;
    const BOOL cracked = InternetCrackUrlA(text, 0, 0, &parts);
    // Text may point into this block, so it is freed only after the split.
    heap.reset();
    if (!cracked)
        return false;
    port = parts.nPort;
    return true;
}
