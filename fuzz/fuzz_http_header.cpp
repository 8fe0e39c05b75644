// Response header bytes through every decision the download makes on them, and the
// request text around arbitrary paths. Crashes, sanitizer reports and broken
// invariants (abort) are findings.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "http/HttpText.h"

namespace {

constexpr const char* kNames[] = {"Content-Length", "Location", "Transfer-Encoding", "X",
                                  "Content-Range"};
constexpr size_t kCapacities[] = {1, 32, 256, 512};
constexpr size_t kCanary = 8;

void Check(bool ok) {
    if (!ok)
        std::abort();
}

void CheckField(std::string_view header, const char* name) {
    std::string_view view;
    const FieldResult found = FindField(header, name, &view);
    if (found == FieldResult::Found) {
        // A value lies inside the header and never spans a line end or holds a control byte.
        Check(view.data() >= header.data() &&
              view.data() + view.size() <= header.data() + header.size());
        for (char c : view)
            Check(c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F));
        Check(view.empty() || (view.front() != ' ' && view.front() != '\t' && view.back() != ' ' &&
                               view.back() != '\t'));
    }
    for (size_t capacity : kCapacities) {
        std::string buffer(capacity + kCanary, '#');
        size_t length = 12345;
        const FieldResult copied = CopyField(header, name, &buffer[0], capacity, &length);
        Check(buffer.compare(capacity, kCanary, std::string(kCanary, '#')) == 0);
        if (copied == FieldResult::Found) {
            Check(found == FieldResult::Found && view.size() < capacity && length == view.size());
            Check(std::memcmp(buffer.data(), view.data(), view.size()) == 0 && buffer[length] == 0);
        } else {
            Check(length == 12345 && buffer == std::string(capacity + kCanary, '#'));
            Check(copied == found || (found == FieldResult::Found && view.size() >= capacity));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // What the client holds: at most one header buffer of bytes.
    const std::string_view held = input.substr(0, kHeaderCapacity);
    const size_t end = FindHeaderEnd(held);
    Check(end == 0 || (end >= 4 && end <= held.size() && held.substr(end - 4, 4) == "\r\n\r\n"));
    const std::string_view header = end != 0 ? held.substr(0, end) : held;

    const int code = ParseStatusCode(header);
    Check(code == -1 || (code >= 0 && code <= 999));
    const StatusKind kind = JudgeStatus(code);
    Check(kind != StatusKind::Accepted || code == 200 || code == 206);

    for (const char* name : kNames)
        CheckField(header, name);

    int64_t length = -1;
    if (ParseContentLength(header, &length) == LengthResult::Ok) {
        Check(length >= 0 && length <= kMaxContentLength);
        std::string_view text;
        Check(FindField(header, "Content-Length", &text) == FieldResult::Found);
        int64_t again = -1;
        Check(ParseLength(text, &again) && again == length);
    }

    // A ranged answer never claims bytes outside what was asked, nor a length that disagrees.
    const ByteRange asked[] = {{0, 9}, {4096, -1}};
    const RangeReply reply = JudgeRangeResponse(header, RangeRequest{asked, 2, ""});
    if (reply.answer == RangeAnswer::Partial) {
        Check(reply.range.first == 0 || reply.range.first == 4096);
        Check(reply.range.last >= reply.range.first);
        Check(reply.bodyLength == reply.range.last - reply.range.first + 1);
    }
    std::string_view rangeText;
    if (FindField(header, "Content-Range", &rangeText) == FieldResult::Found) {
        ContentRange r;
        if (ParseContentRange(rangeText, &r) == ContentRangeResult::Ok)
            Check(r.first >= 0 && r.last >= r.first && (r.complete < 0 || r.last < r.complete));
    }
    std::string validator;
    if (PickRangeValidator(header, &validator)) {
        Check(!validator.empty() && validator.size() <= kMaxValidatorLength);
        Check(validator.find_first_of("\r\n") == std::string::npos);
    }

    // A kept connection needs a status line of HTTP/1.0 or 1.1 and no transfer coding.
    if (ResponseKeepsConnection(header)) {
        Check(header.substr(0, 7) == "HTTP/1." && (header[7] == '0' || header[7] == '1'));
        Check(ParseContentLength(header, nullptr) != LengthResult::Encoded);
    }

    // The request around the input as a path: it fits, or it is refused whole.
    const std::string path(input.substr(0, input.find('\0')));
    char request[kRequestCapacity + kCanary];
    std::memset(request, '#', sizeof(request));
    size_t requestLength = 0;
    if (ComposeRequest(path.c_str(), "127.0.0.1", request, kRequestCapacity, &requestLength)) {
        Check(requestLength < kRequestCapacity && request[requestLength] == '\0');
        // The only blank line is the one that ends the request.
        Check(FindHeaderEnd(std::string_view(request, requestLength)) == requestLength);
        // The request line is method, target and version: the target holds no blank.
        const std::string_view line(request, std::string_view(request).find("\r\n"));
        Check(std::count(line.begin(), line.end(), ' ') == 2);
    } else {
        Check(request[0] == '\0' && requestLength == 0);
    }
    for (size_t i = kRequestCapacity; i < sizeof(request); ++i)
        Check(request[i] == '#');
    return 0;
}
