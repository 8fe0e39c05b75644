// The bytes of one HTTP exchange turned into decisions: the request text, where the
// response header ends, its fields, its status and its length, and where a redirect
// leads. No <windows.h>: this is what the fuzzers and the native tests exercise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr size_t kRequestCapacity = 1024; // request text and its terminator
inline constexpr size_t kHeaderCapacity = 1024;  // response header, blank line included
// The header's receives take the body's first bytes along, this many bytes in all: a small
// file then comes with its header in one receive (each a round trip to the wineserver).
inline constexpr size_t kHeaderReceiveCapacity = 16 * 1024;
inline constexpr size_t kMaxUrlLength = 2083; // the platform's URL limit, terminator excluded
// Lengths and byte positions are 64-bit: a body may be larger than the address space.
inline constexpr int64_t kMaxContentLength = INT64_MAX;
// A request with a Range field may take this much more than kRequestCapacity: the field
// with several ranges and an If-Range validator.
inline constexpr size_t kRangeFieldsCapacity = 1024;
inline constexpr size_t kRangeRequestCapacity = kRequestCapacity + kRangeFieldsCapacity;
// The longest validator (ETag or Last-Modified) taken for an If-Range field.
inline constexpr size_t kMaxValidatorLength = 256;

// Bytes `first` through `last` of a resource, both included; `last` -1 runs to its end.
struct ByteRange {
    int64_t first = 0;
    int64_t last = -1;
};

// What a ranged request asks for: `count` ranges (at least one) and, when not empty, the
// validator of an If-Range field: the ranges only while the resource is still the one
// that validator names, otherwise the whole resource (200).
struct RangeRequest {
    const ByteRange* ranges = nullptr;
    size_t count = 0;
    std::string_view ifRange;
};

// Composes the GET request for `path` on `host` into `out` (`capacity` bytes, terminator
// included). Blanks in the path are sent as %20. False, with `out` empty, when the text
// would not fit or when path or host hold a byte that would break the request line (a
// control byte; a blank in the host). Without `range` the request is the plain one; with
// it, a Range field (and an If-Range field) go before the blank line. A range with a
// negative start, an end before its start, or a validator that is weak, over
// kMaxValidatorLength or holds a control byte is refused.
bool ComposeRequest(const char* path, const char* host, char* out, size_t capacity, size_t* length,
                    const RangeRequest* range = nullptr);

// Length of the header through its blank line (CR LF CR LF), or 0 when `data` holds none.
size_t FindHeaderEnd(std::string_view data);

// The response header as it arrives, chunk by chunk, in a buffer of kHeaderReceiveCapacity
// bytes: complete once its blank line has come within the first kHeaderCapacity bytes,
// full when that many came first without one. Bytes that came after the blank line in the
// same chunks are the body's first bytes. A blank line split across chunks is found.
class HeaderScanner {
  public:
    enum class State { NeedMore, Complete, Full };

    // Where the next bytes received go, and how many fit there.
    char* Space() { return buffer_ + count_; }
    size_t SpaceLeft() const { return kHeaderReceiveCapacity - count_; }
    // `n` bytes (at most SpaceLeft()) were written at Space().
    State Advance(size_t n);
    // Copies what fits of `chunk` into the buffer and scans it; the rest is dropped.
    State Feed(std::string_view chunk);

    State Current() const;
    // Through the blank line when complete; otherwise every byte held.
    std::string_view Header() const;
    std::string_view BodyPrefix() const;
    size_t Received() const { return count_; }

  private:
    char buffer_[kHeaderReceiveCapacity] = {};
    size_t count_ = 0;
    size_t end_ = 0; // header length, once its blank line has come
};

enum class FieldResult {
    Found,
    Absent,  // no complete line carries the field name
    Refused, // present, but its value holds a control byte or does not fit
};

// Finds the first header line whose field name equals `name` (letter case ignored). The
// value starts after the colon and any blanks or tabs and ends before the line's CR LF,
// trailing blanks and tabs dropped. The status line and a last line without CR LF never
// answer. `value` points into `header`.
FieldResult FindField(std::string_view header, std::string_view name, std::string_view* value);

// FindField into a caller's buffer of `capacity` bytes, terminator included. A value that
// does not fit is refused and the buffer is left untouched; so it is when nothing is found.
FieldResult CopyField(std::string_view header, std::string_view name, char* value, size_t capacity,
                      size_t* length);

// The three-digit code of a status line "HTTP/1.x NNN" followed by a blank or CR LF,
// or -1. The reason text is never looked at.
int ParseStatusCode(std::string_view header);

enum class StatusKind { Accepted, Redirect, Failed };
StatusKind JudgeStatus(int code);

// Decimal digits only, at most kMaxContentLength. False for anything else.
bool ParseLength(std::string_view text, int64_t* value);

enum class LengthResult {
    Ok,
    Missing,  // no Content-Length field
    Invalid,  // not a plain decimal number within range, or its value refused
    Conflict, // two Content-Length fields that differ
    Encoded,  // a transfer coding other than identity: the length does not delimit the body
};

// The body length an accepted response announces.
LengthResult ParseContentLength(std::string_view header, int64_t* length);

// True when the server keeps the connection open after this response's body for the next
// request: HTTP/1.1 unless a Connection field says "close", HTTP/1.0 only when one says
// "keep-alive". Never with a Transfer-Encoding, whose body the length does not delimit.
bool ResponseKeepsConnection(std::string_view header);

// ---- ranges ----

// A Content-Range value: "bytes FIRST-LAST/COMPLETE" (COMPLETE may be "*": unknown, -1),
// or "bytes */COMPLETE", as a 416 names the resource's length.
struct ContentRange {
    int64_t first = -1;
    int64_t last = -1;
    int64_t complete = -1;
};

enum class ContentRangeResult {
    Ok,          // a range: first <= last, and last < complete when complete is known
    Unsatisfied, // "bytes */COMPLETE": only `complete` is set
    Invalid,
};

ContentRangeResult ParseContentRange(std::string_view value, ContentRange* range);

// The validator an If-Range field may carry for the resource this header describes: its
// ETag when that is strong, else its Last-Modified. False when it has neither (or only a
// weak ETag), or when the value is not fit to be sent back (over kMaxValidatorLength).
bool PickRangeValidator(std::string_view header, std::string* validator);

enum class RangeAnswer {
    Partial,       // 206 with one part: `range` says which bytes the body holds
    Multipart,     // 206 multipart/byteranges: each part names its own range
    Whole,         // 200: the whole resource from its first byte (the range was ignored,
                   // or the If-Range validator no longer holds)
    Unsatisfiable, // 416: `range.complete` is the resource's length when the server said
    Invalid,       // a 206 that answers nothing asked, or whose fields disagree
    Failed,        // any other status
};

struct RangeReply {
    RangeAnswer answer = RangeAnswer::Failed;
    ContentRange range;      // Partial, and Unsatisfiable when the length was given
    int64_t bodyLength = -1; // Partial and Whole: the body's bytes
};

// What the response (status line and fields, as received) to a request for `asked` says.
// A single part must begin where one asked range begins and end within what was asked;
// its Content-Length, when given, must be the part's size; a transfer coding makes it
// Invalid. A 200 whose Content-Length is refused (see ParseContentLength) is Invalid too.
RangeReply JudgeRangeResponse(std::string_view header, const RangeRequest& asked);

enum class RedirectResult {
    Ok,
    Empty,             // no location at all
    UnsupportedScheme, // any scheme but http
    Invalid,           // "http:" without an authority, or no usable current host
    TooLong,           // the resolved URL would exceed kMaxUrlLength
};

// Resolves a Location value against the current request (plain HTTP on `host`:`port`,
// request path `basePath`, query and fragment included) the way RFC 3986 section 5 does.
// On Ok, `url` receives an absolute "http://" URL.
RedirectResult ResolveLocation(std::string_view location, std::string_view host, uint16_t port,
                               std::string_view basePath, std::string* url);

// Whether `url` names a scheme of its own ("scheme://...") other than http: such a base URL
// would otherwise be fetched as plain HTTP, which a studio that wrote "https://" did not ask
// for. A URL without "scheme://" is left to the URL split, as before.
bool NamesAnotherScheme(std::string_view url);

// RFC 3986 section 5.2.4, for paths that begin with "/" (or are empty).
std::string RemoveDotSegments(std::string_view path);
