// A URL into what one HTTP request needs: the host to resolve, the port and the path.
#pragma once

#include <cstdint>
#include <string>

// Canonicalises `url` in browser mode and cracks it with WinINet. `host` receives the host
// name alone, `path` everything from the first "/" after the host on (query and fragment
// kept), `port` the port written in the URL or the scheme's default. False when the URL
// is null or could not be canonicalised or cracked; `port` is then not written, and
// `host` and `path` keep their earlier text where the platform wrote nothing.
bool SplitUrl(const char* url, std::string& host, std::string& path, uint16_t& port);
