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
inline constexpr int32_t kMaxContentLength = 2147483647;

// Composes the GET request for `path` on `host` into `out` (`capacity` bytes, terminator
// included). Blanks in the path are sent as %20. False, with `out` empty, when the text
// would not fit or when path or host hold a byte that would break the request line (a
// control byte; a blank in the host).
bool ComposeRequest(const char* path, const char* host, char* out, size_t capacity, size_t* length);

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
bool ParseLength(std::string_view text, int32_t* value);

enum class LengthResult {
    Ok,
    Missing,  // no Content-Length field
    Invalid,  // not a plain decimal number within range, or its value refused
    Conflict, // two Content-Length fields that differ
    Encoded,  // a transfer coding other than identity: the length does not delimit the body
};

// The body length an accepted response announces.
LengthResult ParseContentLength(std::string_view header, int32_t* length);

// True when the server keeps the connection open after this response's body for the next
// request: HTTP/1.1 unless a Connection field says "close", HTTP/1.0 only when one says
// "keep-alive". Never with a Transfer-Encoding, whose body the length does not delimit.
bool ResponseKeepsConnection(std::string_view header);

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

// RFC 3986 section 5.2.4, for paths that begin with "/" (or are empty).
std::string RemoveDotSegments(std::string_view path);
