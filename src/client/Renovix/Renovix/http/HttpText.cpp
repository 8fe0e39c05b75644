/*
 * Text handling for HTTP exchanges without any socket work: callers pass in bytes and get back
 * decisions, and the views handed out point into the caller's header text or a scanner's buffer. A
 * request is measured in full before a byte of it is written. A response goes through
 * HeaderScanner until its blank line has come, and its header is then read by the status, length,
 * connection and range functions, which share one walk over the field lines. JudgeRangeResponse
 * combines these readings into one verdict on a ranged request, and ResolveLocation turns a
 * redirect's target into an absolute URL. Only HeaderScanner keeps state between calls.
 */
#include "http/HttpText.h"

#include <algorithm>
#include <cstring>

#include "base/Ascii.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kBlankLine = "\r\n\r\n";
// The path goes after the first piece and the host after the third. The last piece opens with the
// CR LF that ends the Host line and closes with the blank line, and ComposeRequest relies on both.
constexpr std::string_view kRequestPieces[] = {
    "GET ",
    " HTTP/1.1\r\n",
    "Host:",
    "\r\n"
    "Accept:*/*\r\n"
    "User-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
    "Connection:Keep-Alive\r\n"
    "\r\n",
};
constexpr std::string_view kEncodedBlank = "%20";
constexpr std::string_view kStatusPrefix = "HTTP/1.";
constexpr size_t kStatusLineMinimum = 12; // "HTTP/1.x NNN"
constexpr int kStatusDigits = 3;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsControl(char c) {
    // Plain char may be signed. Without the cast, bytes from 0x80 up could be negative, compare
    // below 0x20 and count as control bytes.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

// Token characters of a field name (RFC 9110 section 5.6.2).
bool IsTokenChar(char c) {
    // strchr also matches the terminator of its string, so a zero byte must be ruled out first or
    // it would pass as a token character.
    return IsAlpha(c) || IsDigit(c) || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c));
}

bool IsToken(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s) {
        if (!IsTokenChar(c))
            return false;
    }
    return true;
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Field values may hold tabs but no other control byte.
bool IsCleanValue(std::string_view v) {
    for (char c : v) {
        if (c != '\t' && IsControl(c))
            return false;
    }
    return true;
}

// Calls visit(name, value) for every complete field line between the status line and the
// blank line, until visit returns false. Lines that are no field line (obsolete folding,
// a name with blanks or other non-token bytes) are passed over.
template <typename Visit> void ForEachField(std::string_view header, Visit&& visit) {
    // Starting after the first CR LF skips the status line; a header without one has no fields to
    // visit.
    size_t pos = header.find(kCrLf);
    if (pos == std::string_view::npos)
        return;
    pos += kCrLf.size();
    for (;;) {
        const size_t end = header.find(kCrLf, pos);
        if (end == std::string_view::npos)
            return;
        const std::string_view line = header.substr(pos, end - pos);
        // An empty line is the blank line, so body bytes that follow it are not read as fields.
        if (line.empty())
            return;
        // Moves on before the line is judged, so that the continue below goes to the next line
        // instead of looping on this one.
        pos = end + kCrLf.size();
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)))
            continue;
        if (!visit(line.substr(0, colon), TrimBlanks(line.substr(colon + 1))))
            return;
    }
}

// Length of a URI scheme and its colon at the start of `s` ("http:" gives 4), else 0.
size_t SchemeLength(std::string_view s) {
    if (s.empty() || !IsAlpha(s[0]))
        return 0;
    size_t i = 1;
    while (i < s.size() &&
           (IsAlpha(s[i]) || IsDigit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
        ++i;
    return (i < s.size() && s[i] == ':') ? i : 0;
}

// An authority after "//" must name a host.
bool HasHost(std::string_view afterSlashes) {
    const size_t end = afterSlashes.find_first_of("/?#");
    std::string_view authority = afterSlashes.substr(0, end);
    // User information may itself hold an '@', so the last one counts: "a@b@host" leaves "host".
    // What remains must not start with the port's colon, so "//:80" names no host.
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    return !authority.empty() && authority[0] != ':';
}

// A host name as the URL split gives it: no byte that would end or bend the authority.
bool IsPlainHost(std::string_view host) {
    if (host.empty())
        return false;
    for (char c : host) {
        if (IsControl(c) || (c != '\0' && std::strchr(" /?#@\\", c) != nullptr))
            return false;
        // A colon is allowed only in a bracketed address such as "[::1]". ResolveLocation appends
        // its own ":port", so a host of "name:80" would end up with two.
        if (c == ':' && host.front() != '[')
            return false;
    }
    return true;
}

} // namespace

namespace {

constexpr std::string_view kRangePrefix = "Range:bytes=";
constexpr std::string_view kIfRangePrefix = "If-Range:";
constexpr std::string_view kWeakPrefix = "W/";
constexpr size_t kMaxDecimalDigits = 19; // INT64_MAX

// The decimal text of a non-negative count into `out`, which holds kMaxDecimalDigits.
size_t FormatDecimal(int64_t n, char* out) {
    // Digits come out lowest first and are then reversed: 206 is stored as 6, 0, 2. No terminator
    // is written, so callers must use the returned length.
    char digits[kMaxDecimalDigits];
    size_t count = 0;
    // The test comes last so that zero still yields one digit.
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 && count < kMaxDecimalDigits);
    for (size_t i = 0; i < count; ++i)
        out[i] = digits[count - 1 - i];
    return count;
}

bool ValidValidator(std::string_view v) {
    // The test for empty must stay first, since front() and back() need at least one character.
    return !v.empty() && v.size() <= kMaxValidatorLength && IsCleanValue(v) &&
           v.substr(0, kWeakPrefix.size()) != kWeakPrefix && !IsBlank(v.front()) &&
           !IsBlank(v.back());
}

// The Range and If-Range fields, each ending in CR LF; empty when the request is refused.
std::string RangeFields(const RangeRequest& range) {
    // An empty string can stand for refusal because an accepted request yields at least a Range
    // field.
    if (range.ranges == nullptr || range.count == 0 ||
        (!range.ifRange.empty() && !ValidValidator(range.ifRange)))
        return std::string();
    std::string text(kRangePrefix);
    char number[kMaxDecimalDigits];
    for (size_t i = 0; i < range.count; ++i) {
        const ByteRange& r = range.ranges[i];
        // A last of -1 is the only negative end allowed and leaves the number after the dash out:
        // {0, 499} and {500, -1} give "Range:bytes=0-499,500-".
        if (r.first < 0 || r.last < -1 || (r.last >= 0 && r.last < r.first))
            return std::string();
        if (i > 0)
            text.push_back(',');
        text.append(number, FormatDecimal(r.first, number));
        text.push_back('-');
        if (r.last >= 0)
            text.append(number, FormatDecimal(r.last, number));
        // Checked on each round so that a huge count stops early instead of building a long text
        // first. Whether the finished fields fit is settled by ComposeRequest's total.
        if (text.size() > kRangeFieldsCapacity)
            return std::string();
    }
    text.append(kCrLf);
    if (!range.ifRange.empty()) {
        text.append(kIfRangePrefix);
        text.append(range.ifRange);
        text.append(kCrLf);
    }
    return text;
}

} // namespace

bool ComposeRequest(const char* path, const char* host, char* out, size_t capacity, size_t* length,
                    const RangeRequest* range) {
    if (out == nullptr || capacity == 0)
        return false;
    // Done before the arguments are checked, so that each refusal from here on leaves an empty
    // string and a zero length.
    out[0] = '\0';
    if (length != nullptr)
        *length = 0;
    if (path == nullptr || host == nullptr || *path == '\0')
        return false;
    const std::string_view p(path);
    const std::string_view h(host);
    for (char c : p) {
        if (IsControl(c))
            return false;
    }
    for (char c : h) {
        if (IsControl(c) || c == ' ')
            return false;
    }
    std::string rangeFields;
    if (range != nullptr) {
        rangeFields = RangeFields(*range);
        if (rangeFields.empty())
            return false;
    }
    // A blank would end the request target early: what follows it would be read as the
    // protocol ("a?b HTTP/1.0 x"). It goes as %20, every other byte as it stands.
    size_t total = h.size() + rangeFields.size();
    for (char c : p)
        total += c == ' ' ? kEncodedBlank.size() : 1;
    for (std::string_view piece : kRequestPieces)
        total += piece.size();
    // Equality is refused too, because the terminator needs a byte: a text of 100 bytes needs a
    // capacity of 101. The writes below have no bounds check of their own and depend on this total
    // matching exactly what they put out.
    if (total >= capacity)
        return false;
    size_t at = 0;
    const auto put = [&](std::string_view piece) {
        std::memcpy(out + at, piece.data(), piece.size());
        at += piece.size();
    };
    put(kRequestPieces[0]);
    for (char c : p) {
        if (c == ' ')
            put(kEncodedBlank);
        else
            out[at++] = c;
    }
    put(kRequestPieces[1]);
    put(kRequestPieces[2]);
    put(h);
    // The fixed fields end in the blank line: the range fields go just before it.
    const std::string_view tail = kRequestPieces[3];
    // The last CR LF is held back and written after the range fields. Without a range those are
    // empty, and the two writes add up to the unchanged last piece.
    put(tail.substr(0, tail.size() - kCrLf.size()));
    put(rangeFields);
    put(kCrLf);
    out[at] = '\0';
    if (length != nullptr)
        *length = at;
    return true;
}

// Zero is free to mean "not found", since a match returns at least the four bytes of the blank
// line itself.
size_t FindHeaderEnd(std::string_view data) {
    const size_t at = data.find(kBlankLine);
    return at == std::string_view::npos ? 0 : at + kBlankLine.size();
}

HeaderScanner::State HeaderScanner::Advance(size_t n) {
    if (n > SpaceLeft())
        n = SpaceLeft();
    // The blank line may straddle two chunks: look back three bytes.
    const size_t from = count_ >= kBlankLine.size() - 1 ? count_ - (kBlankLine.size() - 1) : 0;
    // The look-back start has to be taken before the count grows. With 100 bytes held, ending in
    // CR LF CR, and a chunk of one LF, the search starts at 97, matches there and sets the header
    // length to 101.
    count_ += n;
    // The blank line counts only within the header's own capacity.
    const size_t to = std::min(count_, kHeaderCapacity);
    // Once set, the end stays put, so a blank line inside the body cannot move it. The second test
    // also keeps the subtraction below from wrapping when the look-back already starts beyond the
    // header's capacity.
    if (end_ == 0 && from < to) {
        const size_t found = FindHeaderEnd(std::string_view(buffer_ + from, to - from));
        if (found != 0)
            end_ = from + found;
    }
    return Current();
}

HeaderScanner::State HeaderScanner::Feed(std::string_view chunk) {
    const size_t n = chunk.size() < SpaceLeft() ? chunk.size() : SpaceLeft();
    // The bytes must be in place before Advance runs, because it scans the buffer and moves the
    // count past them.
    if (n > 0)
        std::memcpy(Space(), chunk.data(), n);
    return Advance(n);
}

HeaderScanner::State HeaderScanner::Current() const {
    // Tested first because a complete header may share the buffer with body bytes that take the
    // count well beyond kHeaderCapacity.
    if (end_ != 0)
        return State::Complete;
    return count_ >= kHeaderCapacity ? State::Full : State::NeedMore;
}

std::string_view HeaderScanner::Header() const {
    // Before the end is known, the view stops at kHeaderCapacity even if more bytes are held.
    return std::string_view(buffer_, end_ != 0 ? end_ : std::min(count_, kHeaderCapacity));
}

std::string_view HeaderScanner::BodyPrefix() const {
    if (end_ == 0)
        return std::string_view();
    return std::string_view(buffer_ + end_, count_ - end_);
}

// The first line with the name decides: the visitor stops there, so a refused value is not
// replaced by a later duplicate. `value` is written only on Found.
FieldResult FindField(std::string_view header, std::string_view name, std::string_view* value) {
    FieldResult result = FieldResult::Absent;
    ForEachField(header, [&](std::string_view fieldName, std::string_view fieldValue) {
        if (!EqualsIgnoringAsciiCase(fieldName, name))
            return true;
        if (!IsCleanValue(fieldValue)) {
            result = FieldResult::Refused;
        } else {
            result = FieldResult::Found;
            if (value != nullptr)
                *value = fieldValue;
        }
        return false;
    });
    return result;
}

FieldResult CopyField(std::string_view header, std::string_view name, char* value, size_t capacity,
                      size_t* length) {
    std::string_view found;
    const FieldResult r = FindField(header, name, &found);
    if (r != FieldResult::Found)
        return r;
    // The value needs one byte more for its terminator: "gzip" takes a capacity of 5. A null
    // buffer counts as one that does not fit.
    if (value == nullptr || found.size() >= capacity)
        return FieldResult::Refused;
    std::memcpy(value, found.data(), found.size());
    value[found.size()] = '\0';
    if (length != nullptr)
        *length = found.size();
    return FieldResult::Found;
}

int ParseStatusCode(std::string_view header) {
    // A header of exactly the minimum is refused as well, so that the byte after the code can be
    // read further down.
    if (header.size() <= kStatusLineMinimum ||
        header.substr(0, kStatusPrefix.size()) != kStatusPrefix)
        return -1;
    if (!IsDigit(header[kStatusPrefix.size()]) || header[kStatusPrefix.size() + 1] != ' ')
        return -1;
    const size_t digitsAt = kStatusPrefix.size() + 2;
    int code = 0;
    for (int i = 0; i < kStatusDigits; ++i) {
        const char c = header[digitsAt + i];
        if (!IsDigit(c))
            return -1;
        code = code * 10 + (c - '0');
    }
    const std::string_view after = header.substr(kStatusLineMinimum);
    // The byte after the third digit must end the number, or "2000" would be read as 200.
    if (after[0] == ' ' || after.substr(0, kCrLf.size()) == kCrLf)
        return code;
    return -1;
}

// Codes that are not listed fail, among them 304, which carries no new location, and 416, which
// JudgeRangeResponse handles by itself.
StatusKind JudgeStatus(int code) {
    switch (code) {
    case 200:
    case 206:
        return StatusKind::Accepted;
    case 300:
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        return StatusKind::Redirect;
    default:
        return StatusKind::Failed;
    }
}

bool ParseLength(std::string_view text, int64_t* value) {
    if (text.empty())
        return false;
    int64_t n = 0;
    for (char c : text) {
        if (!IsDigit(c))
            return false;
        const int digit = c - '0';
        // Tests for overflow before multiplying. With 922337203685477580 read so far, a 7 gives
        // exactly INT64_MAX and passes, while an 8 lowers the bound to 922337203685477579 and is
        // refused.
        if (n > (kMaxContentLength - digit) / 10)
            return false;
        n = n * 10 + digit;
    }
    if (value != nullptr)
        *value = n;
    return true;
}

// All fields are read before anything is decided, so the result does not depend on their order: a
// transfer coding outranks an invalid number, and that outranks a conflict. `length` is written
// only on Ok.
LengthResult ParseContentLength(std::string_view header, int64_t* length) {
    bool encoded = false;
    bool seen = false;
    bool invalid = false;
    bool conflict = false;
    int64_t first = 0;
    ForEachField(header, [&](std::string_view name, std::string_view value) {
        if (EqualsIgnoringAsciiCase(name, "Transfer-Encoding")) {
            if (!EqualsIgnoringAsciiCase(value, "identity"))
                encoded = true;
        } else if (EqualsIgnoringAsciiCase(name, "Content-Length")) {
            int64_t n = 0;
            if (!ParseLength(value, &n)) {
                invalid = true;
            } else if (seen && n != first) {
                conflict = true;
            } else if (!seen) {
                seen = true;
                first = n;
            }
        }
        return true;
    });
    if (encoded)
        return LengthResult::Encoded;
    if (invalid)
        return LengthResult::Invalid;
    if (conflict)
        return LengthResult::Conflict;
    if (!seen)
        return LengthResult::Missing;
    if (length != nullptr)
        *length = first;
    return LengthResult::Ok;
}

bool ResponseKeepsConnection(std::string_view header) {
    if (header.substr(0, kStatusPrefix.size()) != kStatusPrefix ||
        header.size() <= kStatusPrefix.size())
        return false;
    const char minor = header[kStatusPrefix.size()];
    if (minor != '0' && minor != '1')
        return false;
    bool close = false;
    bool keepAlive = false;
    bool encoded = false;
    ForEachField(header, [&](std::string_view name, std::string_view value) {
        // Here even "identity" rules out reuse, unlike in ParseContentLength.
        if (EqualsIgnoringAsciiCase(name, "Transfer-Encoding"))
            encoded = true;
        if (!EqualsIgnoringAsciiCase(name, "Connection"))
            return true;
        // A list of tokens: "keep-alive, Upgrade".
        while (!value.empty()) {
            const size_t comma = value.find(',');
            const std::string_view token = TrimBlanks(value.substr(0, comma));
            // The flags gather over all Connection fields and their tokens, and "close" wins over
            // "keep-alive" wherever either stands.
            close = close || EqualsIgnoringAsciiCase(token, "close");
            keepAlive = keepAlive || EqualsIgnoringAsciiCase(token, "keep-alive");
            // After the last token the value becomes empty, which ends the loop.
            value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        }
        return true;
    });
    if (close || encoded)
        return false;
    return minor == '1' || keepAlive;
}

ContentRangeResult ParseContentRange(std::string_view value, ContentRange* range) {
    constexpr std::string_view kUnit = "bytes";
    if (value.size() <= kUnit.size() ||
        !EqualsIgnoringAsciiCase(value.substr(0, kUnit.size()), kUnit) ||
        value[kUnit.size()] != ' ')
        return ContentRangeResult::Invalid;
    // Exactly one blank is removed, and ParseLength accepts digits only, so further blanks make
    // the value invalid.
    value.remove_prefix(kUnit.size() + 1);
    const size_t slash = value.find('/');
    if (slash == std::string_view::npos)
        return ContentRangeResult::Invalid;
    const std::string_view span = value.substr(0, slash);
    const std::string_view complete = value.substr(slash + 1);
    // Parsed into a local with all positions at -1, so the caller's range stays untouched when the
    // value is invalid and an unknown length stays -1.
    ContentRange r;
    if (complete != "*" && !ParseLength(complete, &r.complete))
        return ContentRangeResult::Invalid;
    if (span == "*") {
        if (r.complete < 0)
            return ContentRangeResult::Invalid;
        if (range != nullptr)
            *range = r;
        return ContentRangeResult::Unsatisfied;
    }
    const size_t dash = span.find('-');
    // Positions are inclusive, so the last one must lie below the length: "0-99/100" passes and
    // "0-100/100" does not. A second dash lands in the text for the last position and fails as a
    // non-digit.
    if (dash == std::string_view::npos || !ParseLength(span.substr(0, dash), &r.first) ||
        !ParseLength(span.substr(dash + 1), &r.last) || r.last < r.first ||
        (r.complete >= 0 && r.last >= r.complete))
        return ContentRangeResult::Invalid;
    if (range != nullptr)
        *range = r;
    return ContentRangeResult::Ok;
}

bool PickRangeValidator(std::string_view header, std::string* validator) {
    std::string_view value;
    // An ETag that is weak or otherwise unfit does not end the search; Last-Modified gets its
    // turn.
    if (FindField(header, "ETag", &value) == FieldResult::Found && ValidValidator(value)) {
        if (validator != nullptr)
            validator->assign(value);
        return true;
    }
    if (FindField(header, "Last-Modified", &value) == FieldResult::Found && ValidValidator(value)) {
        if (validator != nullptr)
            validator->assign(value);
        return true;
    }
    return false;
}

RangeReply JudgeRangeResponse(std::string_view header, const RangeRequest& asked) {
    RangeReply reply;
    const int code = ParseStatusCode(header);
    if (code == 200) {
        int64_t length = 0;
        // A missing length is refused here as well: a whole body is accepted only when its size is
        // known.
        if (ParseContentLength(header, &length) != LengthResult::Ok) {
            reply.answer = RangeAnswer::Invalid;
            return reply;
        }
        reply.answer = RangeAnswer::Whole;
        reply.bodyLength = length;
        return reply;
    }
    if (code == 416) {
        // The answer stands without a usable Content-Range; only the resource's length then stays
        // at -1.
        reply.answer = RangeAnswer::Unsatisfiable;
        std::string_view value;
        ContentRange r;
        if (FindField(header, "Content-Range", &value) == FieldResult::Found &&
            ParseContentRange(value, &r) == ContentRangeResult::Unsatisfied)
            reply.range = r;
        return reply;
    }
    if (code != 206)
        return reply;
    // Set ahead of the checks, so that each early return below reports Invalid.
    reply.answer = RangeAnswer::Invalid;
    if (asked.ranges == nullptr || asked.count == 0)
        return reply;
    // Stays -1 when the field is missing, and the later checks take that as "not stated".
    int64_t length = -1;
    const LengthResult lengthResult = ParseContentLength(header, &length);
    if (lengthResult != LengthResult::Ok && lengthResult != LengthResult::Missing)
        return reply;
    std::string_view value;
    const FieldResult contentRange = FindField(header, "Content-Range", &value);
    // Only a truly absent field can mean multipart. One that is present but refused falls through
    // and leaves the reply Invalid.
    if (contentRange == FieldResult::Absent) {
        std::string_view type;
        constexpr std::string_view kMultipart = "multipart/byteranges";
        // Compares only the start of the value, since a boundary parameter normally follows the
        // type.
        if (FindField(header, "Content-Type", &type) == FieldResult::Found &&
            type.size() >= kMultipart.size() &&
            EqualsIgnoringAsciiCase(type.substr(0, kMultipart.size()), kMultipart)) {
            reply.answer = RangeAnswer::Multipart;
            reply.bodyLength = length;
        }
        return reply;
    }
    ContentRange r;
    if (contentRange != FieldResult::Found ||
        ParseContentRange(value, &r) != ContentRangeResult::Ok)
        return reply;
    // The part starts where an asked range starts and ends within what was asked: with
    // several ranges the server may have joined them into one part.
    bool starts = false;
    int64_t lastAsked = 0;
    for (size_t i = 0; i < asked.count; ++i) {
        const ByteRange& a = asked.ranges[i];
        // With 0-99 and 200-299 asked, a part of 0-299 is accepted as joined and 200-299 as a
        // single range. 100-199 fails because no asked range starts at 100, and 0-350 because it
        // ends after 299.
        starts = starts || r.first == a.first;
        // One open-ended range turns this to -1, and it stays there: the part may then end
        // anywhere.
        lastAsked = lastAsked < 0 || a.last < 0 ? -1 : std::max(lastAsked, a.last);
    }
    const bool answers = starts && (lastAsked < 0 || r.last <= lastAsked);
    const int64_t partLength = r.last - r.first + 1;
    if (!answers || (length >= 0 && length != partLength))
        return reply;
    reply.answer = RangeAnswer::Partial;
    reply.range = r;
    reply.bodyLength = partLength;
    return reply;
}

// Moves the path segment by segment from `in` to `out`. For "/a/b/../c", `out` grows to "/a/b",
// the ".." cuts it back to "/a", and "/c" is added to give "/a/c".
std::string RemoveDotSegments(std::string_view path) {
    std::string in(path);
    std::string out;
    auto dropLastSegment = [&out] {
        const size_t slash = out.rfind('/');
        // With nothing left to drop this leaves `out` empty, so a ".." above the root vanishes:
        // "/../x" becomes "/x".
        out.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!in.empty()) {
        if (in.compare(0, 3, "../") == 0) {
            in.erase(0, 3);
        } else if (in.compare(0, 2, "./") == 0) {
            in.erase(0, 2);
        } else if (in.compare(0, 3, "/./") == 0) {
            in.erase(0, 2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.compare(0, 4, "/../") == 0) {
            // Removes three of the four characters, because the last slash begins the next
            // segment.
            in.erase(0, 3);
            dropLastSegment();
        } else if (in == "/..") {
            in = "/";
            // The slash put back into `in` is copied on the next round, so "/a/b/.." becomes "/a/"
            // with its trailing slash.
            dropLastSegment();
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            // Searching from index 1 skips the segment's own leading slash, so each round takes at
            // least one character and the loop ends.
            const size_t next = in.find('/', 1);
            const size_t n = next == std::string::npos ? in.size() : next;
            out.append(in, 0, n);
            in.erase(0, n);
        }
    }
    return out;
}

bool NamesAnotherScheme(std::string_view url) {
    const size_t scheme = SchemeLength(url);
    return scheme != 0 && url.substr(scheme + 1, 2) == "//" &&
           !EqualsIgnoringAsciiCase(url.substr(0, scheme), "http");
}

// Handles three forms: a full URL is taken as it stands, "//host/path" gets the "http:" scheme,
// and everything else is resolved against the current host, port and path. `url` is written only
// on Ok.
RedirectResult ResolveLocation(std::string_view location, std::string_view host, uint16_t port,
                               std::string_view basePath, std::string* url) {
    if (location.empty())
        return RedirectResult::Empty;
    std::string result;
    if (const size_t scheme = SchemeLength(location); scheme != 0) {
        if (!EqualsIgnoringAsciiCase(location.substr(0, scheme), "http"))
            return RedirectResult::UnsupportedScheme;
        const std::string_view rest = location.substr(scheme + 1);
        if (rest.substr(0, 2) != "//" || !HasHost(rest.substr(2)))
            return RedirectResult::Invalid;
        result.assign(location);
    } else if (location.substr(0, 2) == "//") {
        if (!HasHost(location.substr(2)))
            return RedirectResult::Invalid;
        result = "http:";
        result.append(location);
    } else {
        if (!IsPlainHost(host))
            return RedirectResult::Invalid;
        const size_t baseEnd = basePath.find_first_of("?#");
        // The split URL's path is absolute and free of dot segments; make sure of it.
        std::string baseOnly(basePath.substr(0, baseEnd));
        if (baseOnly.empty() || baseOnly.front() != '/')
            baseOnly.insert(0, "/");
        baseOnly = RemoveDotSegments(baseOnly);
        std::string_view baseQuery;
        // The base query keeps its '?' and stops before a fragment. Without a '#' the computed
        // count is very large, and substr cuts it to the end of the text.
        if (baseEnd != std::string_view::npos && basePath[baseEnd] == '?')
            baseQuery = basePath.substr(baseEnd, basePath.find('#', baseEnd) - baseEnd);

        const size_t refEnd = location.find_first_of("?#");
        const std::string_view refPath = location.substr(0, refEnd);
        const std::string_view refRest =
            refEnd == std::string_view::npos ? std::string_view() : location.substr(refEnd);

        std::string path;
        std::string tail;
        if (refPath.empty()) {
            path = baseOnly;
            // The location is not empty, so an empty path means that it starts with '?' or '#'.
            // "#top" keeps the current query, while "?x=1" replaces it.
            if (refRest.front() == '#')
                tail.assign(baseQuery);
        } else if (refPath.front() == '/') {
            path = RemoveDotSegments(refPath);
        } else {
            // Everything after the base's last slash is replaced: "/a/b.html" with "../c" merges
            // to "/a/../c" and resolves to "/c". The slash exists because the base was made
            // absolute above.
            std::string merged(baseOnly.substr(0, baseOnly.rfind('/') + 1));
            merged.append(refPath);
            path = RemoveDotSegments(merged);
        }
        tail.append(refRest);
        if (path.empty() || path.front() != '/')
            path.insert(0, "/");

        result = "http://";
        result.append(host);
        result.push_back(':');
        result.append(std::to_string(port));
        result.append(path);
        result.append(tail);
    }
    // Measured on the finished URL, so the limit holds for all three forms.
    if (result.size() > kMaxUrlLength)
        return RedirectResult::TooLong;
    if (url != nullptr)
        *url = std::move(result);
    return RedirectResult::Ok;
}
