// The response header logic on arbitrary bytes: where the header ends, the status, field
// lookups into bounded buffers, the body length, and the request text built from a path.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "http/HttpText.h"

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

constexpr size_t kCanary = 16;
constexpr char kCanaryByte = '\x5A';
constexpr std::string_view kNames[] = {"Content-Length", "Location", "Transfer-Encoding",
                                       "content-length", "X"};

bool IsControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7F;
}

void CheckField(std::string_view header, std::string_view name, size_t capacity) {
    std::string_view value;
    const FieldResult found = FindField(header, name, &value);
    if (found == FieldResult::Found) {
        // A view into the header itself, trimmed, without control bytes.
        Check(value.data() >= header.data() &&
              value.data() + value.size() <= header.data() + header.size());
        for (char c : value)
            Check(!IsControl(c));
        Check(value.empty() || (value.front() != ' ' && value.back() != ' '));
    }
    std::string buffer(capacity + kCanary, kCanaryByte);
    size_t length = 12345;
    const FieldResult copied = CopyField(header, name, &buffer[0], capacity, &length);
    for (size_t i = capacity; i < buffer.size(); ++i)
        Check(buffer[i] == kCanaryByte);
    if (copied == FieldResult::Found) {
        Check(found == FieldResult::Found && length == value.size() && length < capacity);
        Check(std::string_view(buffer.data(), length) == value && buffer[length] == '\0');
    } else {
        // Absent, refused or too long: the buffer is not touched.
        Check(buffer == std::string(capacity + kCanary, kCanaryByte));
        Check(copied == found || (found == FieldResult::Found && value.size() >= capacity));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view header(reinterpret_cast<const char*>(data), size);

    const size_t end = FindHeaderEnd(header);
    Check(end <= size);
    if (end != 0)
        Check(end >= 4 && header.substr(end - 4, 4) == "\r\n\r\n" &&
              header.substr(0, end - 2).find("\r\n\r\n") == std::string_view::npos);

    const int code = ParseStatusCode(header);
    Check(code == -1 || (code >= 0 && code <= 999));
    if (code != -1)
        Check(header.substr(0, 7) == "HTTP/1.");
    const StatusKind kind = JudgeStatus(code);
    if (kind == StatusKind::Accepted)
        Check(code == 200 || code == 206);

    const size_t capacity = 1 + (size % 48);
    for (std::string_view name : kNames)
        CheckField(header, name, capacity);

    int32_t length = -1;
    if (ParseContentLength(header, &length) == LengthResult::Ok)
        Check(length >= 0 && length <= kMaxContentLength);

    // The bytes as a request path: either a well-formed request within the buffer, or an
    // empty buffer.
    const std::string path(header.substr(0, std::min<size_t>(size, 1100)));
    std::string out(kRequestCapacity + kCanary, kCanaryByte);
    size_t requestLength = 99999;
    const bool composed =
        ComposeRequest(path.c_str(), "127.0.0.1", &out[0], kRequestCapacity, &requestLength);
    for (size_t i = kRequestCapacity; i < out.size(); ++i)
        Check(out[i] == kCanaryByte);
    if (composed) {
        const std::string_view request(out.data(), requestLength);
        Check(requestLength < kRequestCapacity && out[requestLength] == '\0');
        Check(request.substr(0, 4) == "GET " && request.size() >= 4 &&
              request.substr(request.size() - 4) == "\r\n\r\n");
        const size_t lineEnd = request.find("\r\n");
        Check(lineEnd == 4 + std::strlen(path.c_str()) + 9); // "GET " path " HTTP/1.1"
    } else {
        Check(out[0] == '\0' && requestLength == 0);
    }
    return 0;
}
