/*
 * Takes a multipart/byteranges body apart while it streams in. ParseByteRangesBoundary gets the
 * delimiter text from the Content-Type. Feed then works in two modes: outside a part it gathers
 * bytes into a line and gives each whole line to Line, which moves phase_ on; inside a part it
 * passes bytes straight to the sink and counts left_ down. state_ keeps the first Done or Bad for
 * good, so a reader serves one body.
 */
#include "http/MultipartRanges.h"

#include <algorithm>

#include "base/Ascii.h"
#include "http/HttpText.h"

namespace {

constexpr size_t kMaxBoundary = 70; // RFC 2046

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

} // namespace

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
        // The first boundary parameter decides: when its value is unusable the whole type is
        // refused, and `boundary` stays as it was.
        std::string_view b = param.substr(9);
        if (b.size() >= 2 && b.front() == '"' && b.back() == '"')
            b = b.substr(1, b.size() - 2);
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

MultipartRangeReader::State MultipartRangeReader::Line(std::string_view line, PartSink& sink) {
    const std::string delimiter = "--" + boundary_;
    switch (phase_) {
    case Phase::Preamble:
    case Phase::AfterData:
        // partLines_ serves as a flag here: Feed zeroes it when a part's bytes end, so one empty
        // line passes and a second is Bad.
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
        // The closing delimiter counts only after a part, so a body without parts cannot reach
        // Done: in the preamble this line is just more text.
        if (phase_ == Phase::AfterData && line == delimiter + "--") {
            phase_ = Phase::Epilogue;
            return State::Done;
        }
        // The 2 stands for the line end, so empty lines use up the bound too: 2048 of them make
        // 4096, and the next is Bad.
        if (phase_ == Phase::Preamble && line.size() + 2 + preamble_ <= kMaxPreamble) {
            preamble_ += line.size() + 2;
            return State::NeedMore;
        }
        return State::Bad;
    case Phase::PartHeader: {
        if (line.empty()) {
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
            ContentRange range;
            if (haveRange_ ||
                ParseContentRange(Trim(line.substr(colon + 1)), &range) != ContentRangeResult::Ok)
                return State::Bad;
            first_ = static_cast<uint64_t>(range.first);
            last_ = static_cast<uint64_t>(range.last);
            total_ = range.complete < 0 ? kUnknownTotal : static_cast<uint64_t>(range.complete);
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
                                                       PartSink& sink, size_t* used) {
    size_t at = 0;
    while (at < size && state_ == State::NeedMore) {
        if (phase_ == Phase::Data) {
            // One piece may hold the end of a part and the lines after it: with 300 left and 1000
            // fed, 300 go to the sink and the loop reads the rest as text.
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
            // line_ outlives the call, so a line may be cut anywhere between two pieces. A CR
            // counts towards the bound until its LF arrives.
            if (c == '\0' || line_.size() >= kMaxLine) {
                state_ = State::Bad;
                break;
            }
            line_ += c;
            continue;
        }
        if (!line_.empty() && line_.back() == '\r')
            line_.pop_back();
        const std::string line = std::move(line_);
        line_.clear();
        state_ = Line(line, sink);
    }
    // After Done or Bad the rest of `data` is not read, and a later call takes 0 bytes and gives
    // the same state.
    if (used != nullptr)
        *used = at;
    return state_;
}
