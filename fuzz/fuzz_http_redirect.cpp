// Redirect resolution on arbitrary Location values and request paths: what comes out is
// always a plain http URL within the length limit, and dot segments never survive.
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

bool HasDotSegment(std::string_view path) {
    for (std::string_view dot : {"/./", "/../"}) {
        if (path.find(dot) != std::string_view::npos)
            return true;
    }
    const auto endsWith = [&](std::string_view tail) {
        return path.size() >= tail.size() && path.substr(path.size() - tail.size()) == tail;
    };
    return endsWith("/.") || endsWith("/..");
}

} // namespace

// The input is "location LF base-path"; without LF the whole input is the location and
// the base path is "/dir/file".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t lf = input.find('\n');
    const std::string_view location = input.substr(0, lf);
    const std::string basePath = lf == std::string_view::npos
                                     ? std::string("/dir/file")
                                     : "/" + std::string(input.substr(lf + 1));

    std::string url = "untouched";
    const RedirectResult r = ResolveLocation(location, "127.0.0.1", 8080, basePath, &url);
    if (r == RedirectResult::Ok) {
        Check(StartsWithNoCase(url, "http://"));
        Check(url.size() <= kMaxUrlLength);
        if (!StartsWithNoCase(location, "http:") && location.substr(0, 2) != "//") {
            // A relative reference stays on the current server. Its path is normalised,
            // unless it has none: then the base path stands as it is (RFC 3986 5.2.2).
            const std::string_view prefix = "http://127.0.0.1:8080/";
            Check(std::string_view(url).substr(0, prefix.size()) == prefix);
            const std::string_view rest = std::string_view(url).substr(prefix.size() - 1);
            if (location[0] != '?' && location[0] != '#')
                Check(!HasDotSegment(rest.substr(0, rest.find_first_of("?#"))));
        }
    } else {
        Check(url == "untouched");
        if (r == RedirectResult::Empty)
            Check(location.empty());
    }

    // Dot-segment removal of an absolute path: no dot segment left, idempotent, no longer.
    const std::string path = "/" + std::string(location);
    const std::string once = RemoveDotSegments(path);
    Check(!HasDotSegment(once));
    Check(once.size() <= path.size());
    Check(RemoveDotSegments(once) == once);
    return 0;
}
