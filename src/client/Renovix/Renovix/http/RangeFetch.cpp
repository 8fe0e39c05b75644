/*
 * Asks a server for one byte range and streams the answer into the caller's sink through a single
 * fixed buffer. The response header is judged before any body byte is read, so a whole file or an
 * unsatisfiable range returns early with the sink untouched. The outcome starts out as Failed, so
 * each bare return of it reports a failure along with whatever fields were filled by then.
 */
#include "http/RangeFetch.h"

#include <memory>
#include <new>

#include "base/Tuning.h"
#include "http/Exchange.h"

namespace {

RangeFetchOutcome Fetch(const char* url, const ByteRange& range, std::string_view ifRange,
                        RangeSink& sink, int64_t offset, TransferProgress& progress,
                        const NetworkLimits& limits, DownloadSession* session) {
    RangeFetchOutcome out;
    if (url == nullptr)
        return out;
    RangeRequest request;
    request.ranges = &range;
    request.count = 1;
    request.ifRange = ifRange;
    Answer answer;
    const bool answered = OpenAnswer(url, &request, session, limits, nullptr, answer);
    // Copied before the check, so a failed request still reports the URL it got to.
    out.url = answer.url;
    if (!answered)
        return out;
    const std::string_view header = answer.http->HeaderText();
    PickRangeValidator(header, &out.validator);
    const RangeReply reply = JudgeRangeResponse(header, request);
    switch (reply.answer) {
    case RangeAnswer::Partial:
        break;
    case RangeAnswer::Whole:
        out.result = RangeFetchResult::Whole;
        return out;
    case RangeAnswer::Unsatisfiable:
        out.result = RangeFetchResult::Unsatisfiable;
        out.served = reply.range;
        return out;
    case RangeAnswer::Multipart:
    case RangeAnswer::Invalid:
    case RangeAnswer::Failed:
        return out;
    }
    out.served = reply.range;
    if (reply.bodyLength > limits.maxBodyBytes)
        return out;
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kRangeReceiveBytes]);
    if (!buffer)
        return out;
    Pacer pacer(progress);
    SpeedFloor floor(limits);
    // The loop asks only when a query is due, so this asks once before the first read. An empty
    // body skips both and ends Ok.
    if (reply.bodyLength > 0 && pacer.CancelRequested()) {
        out.result = RangeFetchResult::Cancelled;
        return out;
    }
    while (out.received < reply.bodyLength) {
        if (pacer.QueryDue() && pacer.CancelRequested()) {
            out.result = RangeFetchResult::Cancelled;
            return out;
        }
        const int64_t left = reply.bodyLength - out.received;
        // Never asks for more than the body has left: with 10 bytes to go, at most 10 are read.
        const int want = static_cast<int>(
            left < static_cast<int64_t>(kRangeReceiveBytes) ? left : kRangeReceiveBytes);
        const int n = answer.http->Receive(buffer.get(), want);
        // Bytes count as received only after the sink took them. With offset 1000 and 300
        // received, the next piece lands at 1300. A connection that ends early gives n <= 0 and
        // leaves the result Failed.
        if (n <= 0 || !sink.Write(offset + out.received, buffer.get(), static_cast<size_t>(n)))
            return out;
        out.received += n;
        if (!floor.Holds(out.received))
            return out;
    }
    // Reached only with the body read to its end; unread bytes would otherwise be taken for the
    // next response.
    KeepConnection(answer, session);
    out.result = RangeFetchResult::Ok;
    return out;
}

} // namespace

RangeFetchOutcome FetchRange(const char* url, const ByteRange& range, std::string_view ifRange,
                             RangeSink& sink, int64_t offset, TransferProgress& progress,
                             const NetworkLimits& limits, DownloadSession* session) {
    try {
        return Fetch(url, range, ifRange, sink, offset, progress, limits, session);
    } catch (...) {
        return RangeFetchOutcome();
    }
}
