/*
 * Writes byte ranges as the value of a Range request and reads the answers: Content-Range values,
 * the multipart boundary, and a multipart/byteranges body that arrives in pieces of any size. Feed
 * splits the body by phase: a part's bytes go straight to the sink, and the rest is gathered into
 * lines for Line, which moves the phase on. The reader keeps its state between calls, so one
 * reader serves one body from its first byte. The parse functions leave their outputs alone when
 * they refuse a text.
 */
#include "delta/ByteRanges.h"

#include <algorithm>

#include "base/Ascii.h"

namespace {

constexpr size_t kMaxBoundary = 70; // RFC 2046
constexpr size_t kMaxDecimal = 20;

// Digits alone pass, without sign, space or leading zero: "0" is read, "007" and "+5" are refused.
bool Decimal(std::string_view text, uint64_t& value) {
    if (text.empty() || text.size() > kMaxDecimal || (text.size() > 1 && text[0] == '0'))
        return false;
    uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        const unsigned d = static_cast<unsigned>(c - '0');
        // Tests before multiplying, so v never wraps: at v = 1844674407370955161 a next digit 5
        // gives UINT64_MAX exactly, and a 6 is refused.
        if (v > (UINT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    value = v;
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

} // namespace

// Returns how many ranges from the front were written, so that the caller can ask for the rest
// later. {0, 100} and {200, 50} give "bytes=0-99,200-249" and 2; when none fits, `value` is empty
// and the result is 0.
size_t FormatRangeSet(const ByteRange* ranges, size_t count, size_t maxCount, size_t capacity,
                      std::string& value) {
    std::string text = "bytes=";
    size_t taken = 0;
    for (; taken < count && taken < maxCount; ++taken) {
        const ByteRange& r = ranges[taken];
        // An empty range has no last byte to name, and a sum past UINT64_MAX would wrap; either
        // one ends the set here.
        if (r.length == 0 || r.first > UINT64_MAX - r.length)
            break;
        const std::string one = (taken > 0 ? "," : "") + std::to_string(r.first) + "-" +
                                std::to_string(r.first + r.length - 1);
        if (text.size() + one.size() > capacity)
            break;
        text += one;
    }
    value = taken > 0 ? text : std::string();
    return taken;
}

ContentRangeResult ParseContentRange(std::string_view value, uint64_t& first, uint64_t& last,
                                     uint64_t& total) {
    value = Trim(value);
    if (!StartsWithIgnoringAsciiCase(value, "bytes "))
        return ContentRangeResult::Invalid;
    value.remove_prefix(6);
    const size_t slash = value.find('/');
    if (slash == std::string_view::npos)
        return ContentRangeResult::Invalid;
    const std::string_view span = value.substr(0, slash);
    const std::string_view size = value.substr(slash + 1);
    uint64_t t = kUnknownTotal;
    // "*" leaves t at kUnknownTotal; a number equal to that marker is refused, as it would read as
    // an unknown size.
    if (size != "*" && (!Decimal(size, t) || t == kUnknownTotal))
        return ContentRangeResult::Invalid;
    if (span == "*") {
        if (t == kUnknownTotal)
            return ContentRangeResult::Invalid;
        total = t;
        return ContentRangeResult::Unsatisfied;
    }
    const size_t dash = span.find('-');
    uint64_t a = 0;
    uint64_t b = 0;
    // The last byte is inclusive, so it must lie below the total: "0-99/100" passes, "0-100/100"
    // does not.
    if (dash == std::string_view::npos || !Decimal(span.substr(0, dash), a) ||
        !Decimal(span.substr(dash + 1), b) || a > b || (t != kUnknownTotal && b >= t))
        return ContentRangeResult::Invalid;
    first = a;
    last = b;
    total = t;
    return ContentRangeResult::Ok;
}

bool ParseByteRangesBoundary(std::string_view contentType, std::string& boundary) {
    const size_t semi = contentType.find(';');
    if (semi == std::string_view::npos ||
        !EqualsIgnoringAsciiCase(Trim(contentType.substr(0, semi)), "multipart/byteranges"))
        return false;
    std::string_view rest = contentType.substr(semi + 1);
    while (!rest.empty()) {
        const size_t next = rest.find(';');
        const std::string_view param = Trim(rest.substr(0, next));
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        if (!StartsWithIgnoringAsciiCase(param, "boundary="))
            continue;
        std::string_view b = param.substr(9);
        if (b.size() >= 2 && b.front() == '"' && b.back() == '"')
            b = b.substr(1, b.size() - 2);
        // Checked after the quotes are taken off; a lone or unpaired quote is still in the text
        // and is refused here.
        if (b.empty() || b.size() > kMaxBoundary || std::any_of(b.begin(), b.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x20 ||
                       static_cast<unsigned char>(c) > 0x7E || c == '"';
            }))
            return false;
        boundary.assign(b.data(), b.size());
        return true;
    }
    return false;
}

// Takes one line without its line end and changes the phase. Data never comes here, since Feed
// passes those bytes on uncut, and after the closing delimiter no line is accepted.
MultipartRangeReader::State MultipartRangeReader::Line(std::string_view line, RangeSink& sink) {
    const std::string delimiter = "--" + boundary_;
    switch (phase_) {
    case Phase::Preamble:
    case Phase::AfterData:
        // In this phase partLines_ is a flag: one empty line is taken, and a second one is Bad.
        if (phase_ == Phase::AfterData && line.empty() && partLines_ == 0) {
            partLines_ = 1; // the line end that closes the part's bytes
            return State::NeedMore;
        }
        if (line == delimiter) {
            phase_ = Phase::PartHeader;
            partLines_ = 0;
            haveRange_ = false;
            return State::NeedMore;
        }
        if (phase_ == Phase::AfterData && line == delimiter + "--") {
            phase_ = Phase::Epilogue;
            return State::Done;
        }
        // The 2 stands for the line end that was cut off, so that empty lines use up the allowance
        // too.
        if (phase_ == Phase::Preamble && line.size() + 2 + preamble_ <= kMaxPreamble) {
            preamble_ += line.size() + 2;
            return State::NeedMore;
        }
        return State::Bad;
    case Phase::PartHeader: {
        if (line.empty()) {
            // A part without a Content-Range has no known place or length, so it cannot be read.
            if (!haveRange_ || !sink.PartBegins(first_, last_, total_))
                return State::Bad;
            left_ = last_ - first_ + 1;
            phase_ = Phase::Data;
            return State::NeedMore;
        }
        if (++partLines_ > kMaxPartLines)
            return State::Bad;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return State::Bad;
        if (EqualsIgnoringAsciiCase(line.substr(0, colon), "Content-Range")) {
            if (haveRange_ || ParseContentRange(line.substr(colon + 1), first_, last_, total_) !=
                                  ContentRangeResult::Ok)
                return State::Bad;
            haveRange_ = true;
        }
        return State::NeedMore;
    }
    case Phase::Data:
    case Phase::Epilogue:
        break;
    }
    return State::Bad;
}

MultipartRangeReader::State MultipartRangeReader::Feed(const char* data, size_t size,
                                                       RangeSink& sink, size_t* used) {
    size_t at = 0;
    while (at < size && state_ == State::NeedMore) {
        if (phase_ == Phase::Data) {
            // Stops at the part's end even when the piece holds more; what follows is read as
            // lines in the next round.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, size - at));
            if (!sink.PartBytes(data + at, n)) {
                state_ = State::Bad;
                break;
            }
            at += n;
            left_ -= n;
            if (left_ == 0) {
                phase_ = Phase::AfterData;
                partLines_ = 0;
            }
            continue;
        }
        const char c = data[at++];
        if (c != '\n') {
            // The limit keeps a body without line ends from growing line_ without bound.
            if (c == '\0' || line_.size() >= kMaxLine) {
                state_ = State::Bad;
                break;
            }
            line_ += c;
            continue;
        }
        if (!line_.empty() && line_.back() == '\r')
            line_.pop_back();
        // line_ outlives the call, so a delimiter split over two pieces is whole by the time its
        // '\n' arrives.
        const std::string line = std::move(line_);
        line_.clear();
        state_ = Line(line, sink);
    }
    if (used != nullptr)
        *used = at;
    return state_;
}
