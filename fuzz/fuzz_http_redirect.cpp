// Location values resolved against arbitrary current requests. Input: two bytes of port,
// then location, host and base path separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/HttpText.h"

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

std::string_view NextPart(std::string_view& rest) {
    const size_t nul = rest.find('\0');
    const std::string_view part = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    return part;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const uint16_t port = static_cast<uint16_t>(data[0] | (data[1] << 8));
    std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::string_view location = NextPart(rest);
    const std::string_view host = NextPart(rest);
    const std::string_view basePath = NextPart(rest);

    std::string url = "untouched";
    const RedirectResult r = ResolveLocation(location, host, port, basePath, &url);
    if (r != RedirectResult::Ok) {
        Check(url == "untouched");
        Check(r != RedirectResult::Empty || location.empty());
        return 0;
    }
    Check(!location.empty() && url.size() <= kMaxUrlLength && StartsWithNoCase(url, "http://"));
    Check(url.size() > 7 && url[7] != '/');
    const bool absolute = StartsWithNoCase(location, "http:") || location.substr(0, 2) == "//";
    if (!absolute) {
        // A reference without authority stays on the current server.
        const std::string origin = "http://" + std::string(host) + ":" + std::to_string(port) + "/";
        Check(url.compare(0, origin.size(), origin) == 0);
        const std::string_view path = std::string_view(url).substr(
            origin.size() - 1, url.find_first_of("?#", origin.size()) - origin.size() + 1);
        Check(RemoveDotSegments(path) == path);
    }

    // Dot-segment removal leaves an absolute path without dot segments.
    if (!basePath.empty() && basePath[0] == '/') {
        const std::string once = RemoveDotSegments(basePath);
        Check(RemoveDotSegments(once) == once);
    }
    return 0;
}
