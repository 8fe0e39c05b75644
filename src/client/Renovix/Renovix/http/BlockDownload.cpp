/*
 * Builds a new file from the blocks an old copy at the target path already holds and fetches the
 * rest as byte ranges. ByBlocks gets the index, scans the old copy, makes the plan, then lets
 * FetchSome request the missing runs while Assembly writes everything in file order, copying local
 * runs before each part. The position in Assembly is the shared state: it decides what is
 * requested next and whether a request got anywhere. Whatever does not work out ends as Whole with
 * a reason in the report, and a cancel ends as Cancelled.
 */
#include "http/BlockDownload.h"

#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "ScopedHandle.h"
#include "base/Tuning.h"
#include "delta/BlockScan.h"
#include "http/DownloadSession.h"
#include "http/Exchange.h"
#include "http/MultipartRanges.h"
#include "http/PartialStore.h"
#include "http/PlacementQueue.h"

namespace {

constexpr size_t kReceivePiece = 64 * 1024;
// A refusal's body is read and dropped up to this, so that the connection stays.
constexpr int64_t kMaxDrainedBody = 64 * 1024;
constexpr size_t kTypeCapacity = 256;

// The old copy, read at offsets; asks the cancel question between pieces.
class LocalFile final : public LocalBytes {
  public:
    // Borrows the handle and the pacer; both must outlive this object.
    LocalFile(HANDLE file, Pacer& pacer) : file_(file), pacer_(pacer) {}
    int64_t ReadAt(uint64_t offset, unsigned char* buffer, size_t size) override {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        // Each read sets the file position itself, so the scan and the later assembly can read in
        // any order through the one handle.
        if (!SetFilePointerEx(file_, at, nullptr, FILE_BEGIN))
            return -1;
        size_t done = 0;
        // ReadFile may give less than asked, so the loop goes on until the count is full or a read
        // gives 0, the end of the file. A short count therefore means the end, as LocalBytes
        // promises.
        while (done < size) {
            DWORD got = 0;
            const DWORD want = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 20));
            if (!ReadFile(file_, buffer + done, want, &got, nullptr))
                return -1;
            if (got == 0)
                break;
            done += got;
        }
        return static_cast<int64_t>(done);
    }
    // Once a cancel is seen it stays: later calls return true without asking the pacer again.
    // Cancelled() reads the flag without asking, which lets callers tell a cancel from a failed
    // read after either has returned false.
    bool Stopped() override {
        if (!cancelled_ && pacer_.QueryDue() && pacer_.CancelRequested())
            cancelled_ = true;
        return cancelled_;
    }
    bool Cancelled() const { return cancelled_; }

  private:
    HANDLE file_;
    Pacer& pacer_;
    bool cancelled_ = false;
};

// Reads `length` bytes of a body into `out` (which must hold them).
bool ReceiveAll(CHttpSocket& http, char* out, int64_t length, const NetworkLimits& limits) {
    SpeedFloor floor(limits);
    int64_t total = 0;
    while (total < length) {
        const int64_t left = length - total;
        const int n = http.Receive(out + total, static_cast<int>(std::min<int64_t>(left, 1 << 20)));
        // The end of the stream counts as a failure too, since `length` bytes were still owed.
        if (n <= 0)
            return false;
        total += n;
        if (!floor.Holds(total))
            return false;
    }
    return true;
}

// Reads and drops a short body so that the connection may serve the next request.
void DrainAndKeep(Answer& answer, DownloadSession* session, const NetworkLimits& limits) {
    int64_t length = 0;
    // With no usable length, or too long a body, nothing is read and the connection is simply not
    // kept: unread bytes would be taken for the start of the next answer.
    if (ParseContentLength(answer.http->HeaderText(), &length) != LengthResult::Ok ||
        length > kMaxDrainedBody)
        return;
    std::vector<char> sink(static_cast<size_t>(length));
    if (ReceiveAll(*answer.http, sink.data(), length, limits))
        KeepConnection(answer, session);
}

// The index of the file, within its expectation.
// The index of the file, within its expectation; null, or why not.
const char* FetchIndex(const char* indexUrl, const BodyExpectation* expect,
                       DownloadSession* session, const NetworkLimits& limits,
                       std::vector<unsigned char>& bytes) {
    Answer answer;
    if (!OpenAnswer(indexUrl, nullptr, session, limits, nullptr, answer))
        return "no answer for the index";
    if (JudgeStatus(answer.http->GetStatus()) != StatusKind::Accepted) {
        DrainAndKeep(answer, session, limits); // a release without indexes: 404
        return "no index";
    }
    int64_t length = 0;
    // The length comes from the server, so it is held against the limit and the record before it
    // sets the size of the buffer.
    if (ParseContentLength(answer.http->HeaderText(), &length) != LengthResult::Ok || length <= 0 ||
        length > static_cast<int64_t>(kMaxBlockIndexSize) ||
        (expect != nullptr && expect->exactLength >= 0 && length != expect->exactLength))
        return "an index of another size than its record gives";
    bytes.resize(static_cast<size_t>(length));
    if (!ReceiveAll(*answer.http, reinterpret_cast<char*>(bytes.data()), length, limits))
        return "the index was cut short";
    // Kept before the digest is checked: the body has been read to its end, so the connection can
    // be used again even if the content is wrong.
    KeepConnection(answer, session);
    if (expect != nullptr && expect->sha256 != nullptr &&
        Sha256(bytes.data(), bytes.size()) != *expect->sha256)
        return "an index other than its record gives";
    return nullptr;
}

// The new file as it is put together, in order: local runs from the old copy, fetched
// parts from the server, into the body on its way to the disk.
class Assembly final : public PartSink {
  public:
    // Holds references to the plan, the old copy, the body and the pacer, so all of them must
    // outlive it.
    Assembly(const DeltaPlan& plan, uint64_t size, LocalFile& local, PlacementQueue::Body& body,
             Pacer& pacer)
        : plan_(plan), size_(size), local_(local), body_(body), pacer_(pacer) {}

    uint64_t Position() const { return pos_; }
    uint64_t Fetched() const { return fetched_; }

    // The bytes up to `end`, which the plan must have locally.
    bool FillTo(uint64_t end) {
        // Does nothing when `end` is already reached. False on a cancel, a failed or short read,
        // or when the next byte belongs to a run that has to be fetched.
        while (pos_ < end) {
            if (local_.Stopped())
                return false;
            // run_ only moves forward, as pos_ does. Runs are skipped by their end, so a fetched
            // part that reached into a local run leaves that run current, and copying goes on from
            // its middle.
            while (run_ < plan_.runs.size() &&
                   plan_.runs[run_].offset + plan_.runs[run_].length <= pos_)
                ++run_;
            if (run_ >= plan_.runs.size() || !plan_.runs[run_].local)
                return false;
            const PlanRun& r = plan_.runs[run_];
            const uint64_t stop = std::min(end, r.offset + r.length);
            while (pos_ < stop) {
                const size_t n =
                    static_cast<size_t>(std::min<uint64_t>(stop - pos_, body_.SpaceLeft()));
                // The distance into the run is the same in both files: for a run at 4096 found
                // locally at 10000, position 5000 is read from 10904.
                const int64_t got =
                    local_.ReadAt(r.localOffset + (pos_ - r.offset),
                                  reinterpret_cast<unsigned char*>(body_.Space()), n);
                // A short read means the old copy ended before the place the scan found, so the
                // bytes the plan counts on are gone.
                if (got != static_cast<int64_t>(n) || !body_.Advance(n))
                    return false;
                pos_ += n;
                pacer_.Show(static_cast<int64_t>(pos_), static_cast<int64_t>(size_), false);
            }
        }
        return true;
    }

    // Output goes strictly forward, so a part that starts before the position, ends past the file
    // or gives another total is refused. The local bytes in front of it are written first; if a
    // run still to be fetched lies in between, FillTo fails and the part is refused with it.
    bool PartBegins(uint64_t first, uint64_t last, uint64_t total) override {
        if ((total != kUnknownTotal && total != size_) || first < pos_ || last >= size_)
            return false;
        partEnd_ = last + 1;
        return FillTo(first);
    }

    bool PartBytes(const char* data, size_t size) override {
        // Once PartBegins has succeeded, pos_ stands at the part's first byte, so the difference
        // is what the part may still bring. More than that would overwrite the place of the next
        // run.
        if (size > partEnd_ - pos_)
            return false;
        // The body's space can be smaller than the piece, so the piece is copied in as many steps
        // as that takes.
        while (size > 0) {
            const size_t n = std::min(size, body_.SpaceLeft());
            std::memcpy(body_.Space(), data, n);
            if (!body_.Advance(n))
                return false;
            data += n;
            size -= n;
            pos_ += n;
            fetched_ += n;
        }
        pacer_.Show(static_cast<int64_t>(pos_), static_cast<int64_t>(size_), false);
        return true;
    }

  private:
    const DeltaPlan& plan_;
    const uint64_t size_;
    LocalFile& local_;
    PlacementQueue::Body& body_;
    Pacer& pacer_;
    uint64_t pos_ = 0;
    uint64_t partEnd_ = 0;
    uint64_t fetched_ = 0;
    size_t run_ = 0;
};

// Done: the answer was taken in, though perhaps not every byte asked for. Refused: several ranges
// at once were turned down, so ask for one at a time. Ignored: the server answered with the whole
// file. Whole: give up on blocks. Cancelled: the user's stop was seen while receiving.
enum class Step { Done, Refused, Ignored, Whole, Cancelled };

// Step::Whole, and why.
Step Fail(const char*& why, const char* text) {
    why = text;
    return Step::Whole;
}

// The body of one range response into `assembly`: one part, or a multipart body.
Step ReceiveParts(Answer& answer, const RangeReply& reply, Assembly& assembly, Pacer& pacer,
                  const NetworkLimits& limits, DownloadSession* session, const char*& why) {
    // The nothrow form lets a failed allocation be reported with its own reason instead of leaving
    // as an exception.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReceivePiece]);
    if (!buffer)
        return Fail(why, "out of memory");
    CHttpSocket& http = *answer.http;
    // Set for a multipart body alone; without it the loop below hands the bytes straight to the
    // assembly as one part.
    std::optional<MultipartRangeReader> reader;
    int64_t length = -1;
    if (reply.answer == RangeAnswer::Multipart) {
        char type[kTypeCapacity];
        std::string boundary;
        if (http.GetField("Content-Type", type, sizeof(type)) != FieldResult::Found ||
            !ParseByteRangesBoundary(type, boundary))
            return Fail(why, "a multipart answer without its boundary");
        reader.emplace(std::move(boundary));
        if (ParseContentLength(http.HeaderText(), &length) != LengthResult::Ok)
            length = -1; // then to the closing delimiter, and the connection is not kept
    } else {
        length = reply.bodyLength;
        // A single part has its range in the response headers, so the part is opened here, before
        // any body byte; in a multipart body the reader does this at each part's header.
        if (!assembly.PartBegins(
                static_cast<uint64_t>(reply.range.first), static_cast<uint64_t>(reply.range.last),
                reply.range.complete < 0 ? kUnknownTotal
                                         : static_cast<uint64_t>(reply.range.complete)))
            return Fail(why, "a part that does not fit the file");
    }
    SpeedFloor floor(limits);
    int64_t total = 0;
    // With a known length the loop runs until that many bytes are read, even after the closing
    // delimiter: Feed then takes nothing more, and the remaining bytes are dropped so that the
    // connection can be kept.
    while (length < 0 || total < length) {
        if (pacer.QueryDue() && pacer.CancelRequested())
            return Step::Cancelled;
        const int64_t left = length < 0 ? static_cast<int64_t>(kReceivePiece) : length - total;
        const int n =
            http.Receive(buffer.get(), static_cast<int>(std::min<int64_t>(left, kReceivePiece)));
        if (n <= 0)
            return Fail(why, "a cut or failed answer");
        total += n;
        if (!floor.Holds(total))
            return Fail(why, "an answer too slow");
        if (!reader) {
            if (!assembly.PartBytes(buffer.get(), static_cast<size_t>(n)))
                return Fail(why, "a part that does not fit the file");
            continue;
        }
        size_t used = 0;
        const MultipartRangeReader::State s =
            reader->Feed(buffer.get(), static_cast<size_t>(n), assembly, &used);
        if (s == MultipartRangeReader::State::Bad)
            return Fail(why, "a multipart body that does not parse");
        if (s == MultipartRangeReader::State::Done && length < 0)
            return Step::Done; // no length: the connection cannot be kept
    }
    // The full length has arrived, but without the closing delimiter the last part may be
    // incomplete.
    if (reader && reader->Current() != MultipartRangeReader::State::Done)
        return Fail(why, "a multipart body cut short");
    KeepConnection(answer, session);
    return Step::Done;
}

// One request for the fetched runs from `next` on (as many as one request takes).
Step FetchSome(const std::string& url, const DeltaPlan& plan, const std::vector<size_t>& fetches,
               size_t next, bool single, Assembly& assembly, Pacer& pacer,
               const NetworkLimits& limits, DownloadSession* session, const char*& why) {
    ByteRange ranges[kMaxRangesPerRequest];
    size_t count = 0;
    for (size_t i = next; i < fetches.size() && count < (single ? 1 : kMaxRangesPerRequest); ++i) {
        const PlanRun& r = plan.runs[fetches[i]];
        // An earlier answer may have ended inside a run, and then just its rest is asked for: a
        // run at 1000 of 500 bytes with the position at 1200 becomes 1200-1499. The run at `next`
        // must end after the position, or the range would be reversed; ByBlocks sees to that by
        // moving `next` on.
        const uint64_t first = std::max(r.offset, assembly.Position());
        ranges[count].first = static_cast<int64_t>(first);
        ranges[count].last = static_cast<int64_t>(r.offset + r.length - 1);
        ++count;
    }
    RangeRequest request;
    request.ranges = ranges;
    request.count = count;
    Answer answer;
    if (!OpenAnswer(url, &request, session, limits, nullptr, answer))
        return Fail(why, "no answer to a range request");
    const RangeReply reply = JudgeRangeResponse(answer.http->HeaderText(), request);
    switch (reply.answer) {
    case RangeAnswer::Partial:
    case RangeAnswer::Multipart:
        return ReceiveParts(answer, reply, assembly, pacer, limits, session, why);
    case RangeAnswer::Unsatisfiable:
        // A single range that is refused cannot be split further, so that case gives up. This also
        // limits Refused to one time per file, since the caller asks for single ranges from then
        // on.
        if (count > 1) {
            DrainAndKeep(answer, session, limits);
            return Step::Refused; // an edge that takes one range at a time
        }
        return Fail(why, "a refused single range");
    case RangeAnswer::Whole: // the server ignores ranges: the file comes whole
        return Step::Ignored;
    case RangeAnswer::Invalid:
    case RangeAnswer::Failed:
        break;
    }
    return Fail(why, "an answer to a range request that does not fit");
}

BlockDownloadResult ByBlocks(const char* url, const char* targetPath, const char* expectedMd5,
                             const char* indexUrl, const BodyExpectation* indexExpect,
                             TransferProgress& progress, const NetworkLimits& limits,
                             const BodyExpectation* expect, DownloadSession* session,
                             DownloadReport& report) {
    const auto whole = [&](const char* why) {
        report.notByBlocks = why;
        return BlockDownloadResult::Whole;
    };
    // The digest ties the index to the file and names the target to be created, so nothing is
    // started without a well-formed one.
    if (url == nullptr || targetPath == nullptr || indexUrl == nullptr || !IsMd5Hex(expectedMd5))
        return whole("no digest");
    // Bytes an earlier pass kept of this very file are resumed instead.
    std::string partialPath;
    int64_t partialBytes = 0;
    PartialRecord partialRecord;
    if (session != nullptr && session->partials != nullptr &&
        session->partials->Peek(expectedMd5, partialPath, partialBytes, partialRecord))
        return whole("a partial of it to resume");
    // Before the old copy is read: an earlier file of that name may still be on its way.
    std::unique_ptr<QueuedFile> file =
        CreateDownloadTarget(targetPath, expectedMd5, expect, session);
    if (!file)
        return whole("no temporary file");
    // Sharing for delete lets others rename or delete the file while it is open; write sharing is
    // left out, so its content cannot be rewritten through a new handle between the scan and the
    // copying.
    ScopedHandle old(CreateFileA(targetPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER oldSize{};
    if (!old || !GetFileSizeEx(old.get(), &oldSize) ||
        !BlocksWorthTrying(static_cast<uint64_t>(oldSize.QuadPart), kMinIndexedFileSize))
        return whole("no old copy to build from");

    std::vector<unsigned char> bytes;
    BlockIndex index;
    if (const char* why = FetchIndex(indexUrl, indexExpect, session, limits, bytes))
        return whole(why);
    report.indexBytes = static_cast<int64_t>(bytes.size());
    // The index must carry the expected MD5 and a size within the expectation and the limits; an
    // index of another release would give a plan for another file.
    if (ParseBlockIndex(bytes.data(), bytes.size(), index) != BlockIndexStatus::Ok ||
        !Md5Matches(*reinterpret_cast<const unsigned char(*)[kMd5Size]>(index.md5.data()),
                    expectedMd5) ||
        (expect != nullptr && expect->exactLength >= 0 &&
         static_cast<int64_t>(index.fileSize) != expect->exactLength) ||
        (expect != nullptr && expect->maxLength >= 0 &&
         static_cast<int64_t>(index.fileSize) > expect->maxLength) ||
        static_cast<int64_t>(index.fileSize) > limits.maxBodyBytes)
        return whole("an index that does not fit the file");
    // Assigning an empty vector gives the memory back, which clear() need not do, before the scan
    // takes its own buffers.
    bytes = std::vector<unsigned char>();

    Pacer pacer(progress);
    progress.BeginTransfer();
    LocalFile local(old.get(), pacer);
    std::vector<uint64_t> sources;
    {
        // The block ends the matcher's life, and with it its tables, before the transfer begins;
        // just `sources` is needed from here on.
        BlockMatcher matcher(index);
        if (!matcher.Scan(local, static_cast<uint64_t>(oldSize.QuadPart), sources))
            return local.Cancelled() ? BlockDownloadResult::Cancelled
                                     : whole("the old copy could not be read");
    }
    const DeltaPlan plan = PlanDelta(index, sources);
    // Small local runs between fetched ones are fetched as well, so a plan can need the whole file
    // even where some blocks were found. A plain download is then simpler.
    if (plan.fetchBytes >= index.fileSize)
        return whole("nothing in common with the old copy");

    // Without a session the queue lives here. It is declared before `body` so that it is destroyed
    // after it.
    std::optional<PlacementQueue> own;
    PlacementQueue& queue = session != nullptr ? session->placements : own.emplace(0);
    const std::unique_ptr<PlacementQueue::Body> body =
        queue.Begin(std::move(file), index.fileSize,
                    session != nullptr ? session->ticket : PlacementQueue::kNoTicket);
    if (!body)
        return whole("out of memory");
    Assembly assembly(plan, index.fileSize, local, *body, pacer);
    // Places in plan.runs of the runs to fetch, in file order; `next` is the first one not yet
    // complete.
    std::vector<size_t> fetches;
    for (size_t i = 0; i < plan.runs.size(); ++i) {
        if (!plan.runs[i].local)
            fetches.push_back(i);
    }
    size_t next = 0;
    bool single = false;
    while (next < fetches.size()) {
        ++report.rangeRequests;
        const uint64_t before = assembly.Position();
        const char* why = "the server did not send the ranges";
        const Step step =
            FetchSome(url, plan, fetches, next, single, assembly, pacer, limits, session, why);
        // A cancel seen while local bytes were being copied comes back from FetchSome as a part
        // that does not fit, so the old copy's own flag is asked as well, before the step is
        // judged.
        if (step == Step::Cancelled || local.Cancelled())
            return BlockDownloadResult::Cancelled;
        if (step == Step::Ignored)
            return whole("the server sent the whole file for a range");
        if (step == Step::Whole)
            return whole(why);
        // Stays in force for the remaining requests. `continue` passes over the test for new bytes
        // below, which a refused request could not meet.
        if (step == Step::Refused) {
            single = true;
            report.singleRanges = true;
            continue;
        }
        // Moves past the runs that are complete. With runs ending at 500 and 900 and the position
        // at 700, the first is passed and the second stays, to be asked for from 700 on.
        while (next < fetches.size() &&
               plan.runs[fetches[next]].offset + plan.runs[fetches[next]].length <=
                   assembly.Position())
            ++next;
        // Each round must move the position or end the download; without this test an answer with
        // no usable bytes would be requested again forever.
        if (assembly.Position() == before)
            return whole("the server sent no new bytes");
    }
    // Writes the local run after the last fetched one, or the entire file when the plan has
    // nothing to fetch and the loop above did not run.
    if (!assembly.FillTo(index.fileSize))
        return local.Cancelled() ? BlockDownloadResult::Cancelled
                                 : whole("the old copy could not be read");
    pacer.Show(static_cast<int64_t>(index.fileSize), static_cast<int64_t>(index.fileSize), true);
    old.reset(); // closed before the new file is renamed over it
    if (!body->Commit())
        return whole("the file built from blocks did not match");
    report.length = static_cast<int64_t>(index.fileSize);
    report.received = static_cast<int64_t>(assembly.Fetched());
    // What was not fetched came from the old copy: 1000 bytes with 300 fetched count as 700 local.
    report.blocksLocal = static_cast<int64_t>(index.fileSize - assembly.Fetched());
    return BlockDownloadResult::Ok;
}

} // namespace

BlockDownloadResult DownloadByBlocks(const char* url, const char* targetPath,
                                     const char* expectedMd5, const char* indexUrl,
                                     const BodyExpectation* indexExpect, TransferProgress& progress,
                                     const NetworkLimits& limits, const BodyExpectation* expect,
                                     DownloadSession* session, DownloadReport& report) {
    // Strings and vectors used on the way can throw when memory runs out. Catching everything here
    // turns that into the same Whole result as other failures, so the caller has one case to
    // handle.
    try {
        return ByBlocks(url, targetPath, expectedMd5, indexUrl, indexExpect, progress, limits,
                        expect, session, report);
    } catch (...) {
        report.notByBlocks = "an exception";
        return BlockDownloadResult::Whole;
    }
}
