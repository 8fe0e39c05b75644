#include "http/Download.h"

#include <winsock2.h>

#include <windows.h>

#include <tomcrypt.h>

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "ScopedHandle.h"
#include "base/Digest.h"
#include "base/TempName.h"
#include "base/Trace.h"
#include "base/Tuning.h"
#include "http/DownloadSession.h"
#include "http/Exchange.h"
#include "http/HttpSocket.h"
#include "http/HttpText.h"
#include "http/PartialStore.h"

namespace {

constexpr size_t kTempPathCapacity = 1024; // target path, ".tmp" and the terminator

// The temporary file beside the target. It is deleted on every way out unless it has
// been moved over the target, or into the partial store.
class TempFile {
  public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    ~TempFile() {
        file_.reset();
        if (created_ && !placed_)
            DeleteFileA(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& Path() const { return path_; }

    // Always a new file: whatever has the name (a killed run's leftover, or a planted
    // link to a file elsewhere) is removed, never opened and written through.
    bool Create() {
        HANDLE file = CreateNew();
        if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS &&
            DeleteFileA(path_.c_str()))
            file = CreateNew();
        file_.reset(file);
        created_ = static_cast<bool>(file_);
        return created_;
    }

    // The file the partial store put at this name, to be written on from byte `have`: a
    // plain file of one name only (never a link), cut to that length.
    bool Adopt(int64_t have) {
        created_ = true; // from here on it is this download's: removed unless placed or kept
        file_.reset(CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        if (!file_ || !GetFileInformationByHandle(file_.get(), &info) ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
            info.nNumberOfLinks != 1)
            return false;
        const int64_t size =
            static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
        return size >= have && Seek(have) && SetEndOfFile(file_.get()) && Seek(0);
    }

    // Reads on from where the file stands; *got 0 at its end.
    bool Read(char* data, size_t size, size_t* got) {
        DWORD n = 0;
        if (!ReadFile(file_.get(), data, static_cast<DWORD>(size), &n, nullptr))
            return false;
        *got = n;
        return true;
    }

    bool Seek(int64_t at) {
        LARGE_INTEGER to;
        to.QuadPart = at;
        return SetFilePointerEx(file_.get(), to, nullptr, FILE_BEGIN) != 0;
    }

    // Empty again, for a body that starts over.
    bool Truncate() { return Seek(0) && SetEndOfFile(file_.get()); }

    bool Write(const char* data, size_t size) {
        while (size > 0) {
            DWORD written = 0;
            const DWORD n = static_cast<DWORD>(size);
            if (!WriteFile(file_.get(), data, n, &written, nullptr) || written == 0)
                return false;
            data += written;
            size -= written;
        }
        return true;
    }

    // The bytes written so far on the disk; more may follow.
    bool Checkpoint() { return FlushFileBuffers(file_.get()) != 0; }
    // Its bytes on the disk, and the file closed.
    bool Flush() { return Checkpoint() && file_.reset(); }
    // Puts the flushed file in the target's place in one step.
    bool Rename(const char* target) {
        if (!MoveFileExA(path_.c_str(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return false;
        placed_ = true;
        return true;
    }
    // The flushed, closed file has gone elsewhere (the partial store): it is not removed.
    void Moved() { placed_ = true; }

  private:
    HANDLE CreateNew() const {
        return CreateFileA(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    std::string path_;
    ScopedHandle file_;
    bool created_ = false;
    bool placed_ = false;
};

// The running MD5 of the body, when the caller asked for a check, and what `expect` asks.
class BodyDigest {
  public:
    bool Start(const char* expected, const BodyExpectation* expect) {
        expect_ = expect;
        md5Bytes_ = 0;
        if (expect != nullptr && expect->sha256 != nullptr)
            sha256_.emplace();
        expected_ = IsMd5Hex(expected) ? expected : nullptr;
        if (expected_ == nullptr)
            return true;
        index_ = find_hash("md5");
        return index_ >= 0 && hash_descriptor[index_].init(&state_) == CRYPT_OK;
    }
    // Whether a body of `length` may be read at all.
    bool LengthAllowed(int64_t length) const {
        return expect_ == nullptr ||
               ((expect_->exactLength < 0 || length == expect_->exactLength) &&
                (expect_->maxLength < 0 || length <= expect_->maxLength));
    }
    // Both digests asked for: they may be taken on two threads at once, AddMd5 on one and
    // AddSha256 on the other, each in the body's order.
    bool Split() const { return sha256_.has_value() && expected_ != nullptr; }
    bool Add(const char* data, size_t size) { return AddSha256(data, size) && AddMd5(data, size); }
    bool AddSha256(const char* data, size_t size) {
        if (sha256_)
            sha256_->Update(reinterpret_cast<const unsigned char*>(data), size);
        return true;
    }
    bool AddMd5(const char* data, size_t size) {
        md5Bytes_ += size;
        if (expected_ == nullptr || size == 0)
            return true;
        return hash_descriptor[index_].process(&state_,
                                               reinterpret_cast<const unsigned char*>(data),
                                               static_cast<unsigned long>(size)) == CRYPT_OK;
    }
    bool Matches() {
        // Taken apart, both must have seen every byte: a piece one of them missed fails.
        if (sha256_ &&
            ((Split() && sha256_->Count() != md5Bytes_) || sha256_->Finish() != *expect_->sha256))
            return false;
        if (expected_ == nullptr)
            return true;
        unsigned char digest[kMd5Size];
        return hash_descriptor[index_].done(&state_, digest) == CRYPT_OK &&
               Md5Matches(digest, expected_);
    }

  private:
    const BodyExpectation* expect_ = nullptr;
    // Only for a body whose SHA-256 is asked for: a download without one calls no libsodium.
    std::optional<Sha256Stream> sha256_;
    const char* expected_ = nullptr;
    int index_ = -1;
    hash_state state_{};
    uint64_t md5Bytes_ = 0;
};

// The temporary file and the digest of its body, as the placement queue handles them.
class DownloadedFile final : public QueuedFile {
  public:
    DownloadedFile(std::string tempPath, std::string target, const char* expectedMd5,
                   const BodyExpectation* expect, bool* mismatch)
        : temp_(std::move(tempPath)), target_(std::move(target)), expectedMd5_(expectedMd5),
          expect_(expect), mismatch_(mismatch) {}
    bool Create() { return temp_.Create() && digest_.Start(expectedMd5_, expect_); }
    // A partial's `have` bytes, already at the temporary file's name: read back through the
    // digest, the next bytes to be written after them.
    bool Adopt(int64_t have) {
        if (!temp_.Adopt(have) || !digest_.Start(expectedMd5_, expect_))
            return false;
        const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kPartialReadBytes]);
        if (!buffer)
            return false;
        for (int64_t done = 0; done < have;) {
            const int64_t left = have - done;
            size_t got = 0;
            if (!temp_.Read(buffer.get(),
                            left < static_cast<int64_t>(kPartialReadBytes)
                                ? static_cast<size_t>(left)
                                : kPartialReadBytes,
                            &got) ||
                got == 0 || !digest_.Add(buffer.get(), got))
                return false;
            done += static_cast<int64_t>(got);
        }
        return true;
    }
    const std::string& TempPath() const { return temp_.Path(); }
    bool LengthAllowed(int64_t length) const { return digest_.LengthAllowed(length); }
    // With both digests, the SHA-256 is the queue's Hash: taken beside the write and its MD5,
    // on the thread that does not write (PlacementQueue).
    bool Write(const char* data, size_t size) override {
        return temp_.Write(data, size) &&
               (digest_.Split() ? digest_.AddMd5(data, size) : digest_.Add(data, size));
    }
    bool Hashes() const override { return digest_.Split(); }
    bool Hash(const char* data, size_t size) override { return digest_.AddSha256(data, size); }
    bool Restart() override { return temp_.Truncate() && digest_.Start(expectedMd5_, expect_); }
    bool Checkpoint() override { return temp_.Checkpoint(); }
    bool VerifyBody() override {
        const bool ok = digest_.Matches();
        if (!ok && mismatch_ != nullptr)
            *mismatch_ = true;
        return ok;
    }
    bool Flush() override { return temp_.Flush(); }
    bool Rename() override { return temp_.Rename(target_.c_str()); }
    // Into the partial store, when it takes it; otherwise it is removed as ever.
    bool Park(PartialStore& store, const PartialRecord& record) {
        if (!temp_.Flush() || !store.Keep(expectedMd5_, temp_.Path(), record))
            return false;
        temp_.Moved();
        return true;
    }

  private:
    TempFile temp_;
    BodyDigest digest_;
    std::string target_;
    const char* expectedMd5_;
    const BodyExpectation* expect_;
    bool* mismatch_;
};

enum class BodyEnd { Complete, Cut, WriteFailed, Cancelled };

// Receives `length` body bytes into `body`, the bar showing `base` more than came; bytes
// past `length` are left unread. `got` receives how many came.
BodyEnd ReceiveBody(CHttpSocket& http, int64_t length, int64_t base, int64_t total,
                    PlacementQueue::Body& body, Pacer& pacer, const NetworkLimits& limits,
                    int64_t& got) {
    got = 0;
    if (length > 0 && pacer.CancelRequested())
        return BodyEnd::Cancelled;
    SpeedFloor floor(limits);
    while (got < length) {
        if (pacer.QueryDue() && pacer.CancelRequested())
            return BodyEnd::Cancelled;
        const int64_t left = length - got;
        const int64_t room = static_cast<int64_t>(body.SpaceLeft());
        const int n = http.Receive(body.Space(), static_cast<int>(left < room ? left : room));
        if (n > 0) {
            const bool written = body.Advance(static_cast<size_t>(n));
            got += n;
            if (!written)
                return BodyEnd::WriteFailed;
        }
        if (n <= 0 || !floor.Holds(got)) {
            pacer.Show(base + got, total, true); // what came stays on the bar while it waits
            return BodyEnd::Cut;
        }
        if (got < length)
            pacer.Show(base + got, total, false);
    }
    pacer.Show(base + got, total, true);
    return BodyEnd::Complete;
}

// One file's download: the requests it takes, from the first to the one that completes it.
class Fetch {
  public:
    Fetch(const char* url, const char* md5, TransferProgress& progress, const NetworkLimits& limits,
          DownloadSession* session, PlacementQueue& queue, DownloadReport& report)
        : url_(url), md5_(md5), progress_(progress), pacer_(progress), limits_(limits),
          session_(session), queue_(queue), report_(report),
          store_(session != nullptr && IsMd5Hex(md5) ? session->partials : nullptr),
          ticket_(session != nullptr ? session->ticket : PlacementQueue::kNoTicket) {}

    // With `mayClaim` a partial of an earlier pass is taken up; with `begin` the bar
    // starts anew.
    DownloadResult Run(std::unique_ptr<DownloadedFile> file, bool mayClaim, bool begin);

  private:
    enum class Step { Again, Resume, Done };

    bool Claim(DownloadedFile& file);
    Step Answered(Answer& answer, bool ranged, DownloadResult& result);
    bool StartOver(int64_t length);
    bool Resumable() const;
    DownloadResult Fail(DownloadResult result);
    std::string CutWhy() const {
        return "the body stopped at " + std::to_string(have_) + " of " + std::to_string(length_) +
               " bytes";
    }
    void Note();

    std::string url_;
    const char* md5_;
    TransferProgress& progress_;
    Pacer pacer_;
    const NetworkLimits& limits_;
    DownloadSession* session_;
    PlacementQueue& queue_;
    DownloadReport& report_;
    PartialStore* store_;
    const PlacementQueue::Ticket ticket_;

    std::unique_ptr<DownloadedFile> file_; // until the body begins
    DownloadedFile* raw_ = nullptr;        // the file, wherever it is
    std::unique_ptr<PlacementQueue::Body> body_;
    std::string validator_; // of the first answer: sent back in If-Range
    int64_t length_ = -1;   // the whole file's bytes
    int64_t have_ = 0;      // bytes in the temporary file
    bool startedOver_ = false;
    int stalled_ = 0;
};

bool Fetch::Claim(DownloadedFile& file) {
    PartialRecord record;
    int64_t have = 0;
    if (store_ == nullptr || !store_->Claim(md5_, file.TempPath(), record, have))
        return false;
    if (!file.Adopt(have))
        return false;
    validator_ = record.validator;
    length_ = record.length;
    have_ = have;
    report_.fromPartial = have;
    return true;
}

// A partial is worth keeping when the rest can be asked for later.
bool Fetch::Resumable() const {
    return !validator_.empty() && length_ > 0 && have_ < length_;
}

// For a large body, a killed host leaves its bytes where the next pass finds them.
void Fetch::Note() {
    if (store_ != nullptr && !validator_.empty() && length_ >= kMinPartialBytes)
        store_->Note(md5_, raw_->TempPath(), PartialRecord{length_, validator_, ""});
}

bool Fetch::StartOver(int64_t length) {
    ++report_.restarts;
    have_ = 0;
    length_ = length;
    return body_ ? body_->Restart() : raw_->Restart();
}

// What came of a cut, a cancel or a failure: the bytes go into the partial store when the
// rest can be asked for in the next pass; otherwise they go.
DownloadResult Fetch::Fail(DownloadResult result) {
    std::unique_ptr<QueuedFile> back;
    if (body_) {
        back = body_->Release();
        body_.reset();
    } else {
        back = std::move(file_);
    }
    // Parked, the file is no longer removed when `back` goes.
    if (store_ != nullptr && back && Resumable() && have_ >= kMinPartialBytes &&
        raw_->Park(*store_, PartialRecord{length_, validator_, ""})) {
        report_.kept = true;
        return result;
    }
    if (store_ != nullptr)
        store_->Forget(md5_);
    return result;
}

Fetch::Step Fetch::Answered(Answer& answer, bool ranged, DownloadResult& result) {
    const std::string_view header = answer.http->HeaderText();
    int64_t toRead = 0;
    if (!ranged) {
        if (JudgeStatus(answer.http->GetStatus()) != StatusKind::Accepted) {
            report_.why = "HTTP status " + std::to_string(answer.http->GetStatus());
            result = Fail(DownloadResult::Failed);
            return Step::Done;
        }
        if (ParseContentLength(header, &toRead) != LengthResult::Ok) {
            report_.why = "no usable Content-Length";
            result = Fail(DownloadResult::Failed);
            return Step::Done;
        }
        length_ = toRead;
        validator_.clear();
        PickRangeValidator(header, &validator_);
    } else {
        const ByteRange rest{have_, -1};
        const RangeReply reply = JudgeRangeResponse(header, RangeRequest{&rest, 1, validator_});
        std::string now;
        PickRangeValidator(header, &now);
        switch (reply.answer) {
        case RangeAnswer::Partial:
            // The rest of the same file, to its end; anything else is another file.
            if (reply.range.first == have_ && reply.range.last == length_ - 1 &&
                (reply.range.complete < 0 || reply.range.complete == length_) &&
                (now.empty() || now == validator_)) {
                toRead = reply.bodyLength;
                break;
            }
            [[fallthrough]];
        case RangeAnswer::Unsatisfiable:
        case RangeAnswer::Invalid:
            // Once: the file is fetched whole with a plain request. The second time its
            // bytes are not worth keeping either.
            if (startedOver_ || !StartOver(-1)) {
                validator_.clear();
                result = Fail(DownloadResult::Failed);
                return Step::Done;
            }
            startedOver_ = true;
            validator_.clear();
            return Step::Again;
        case RangeAnswer::Whole:
            // The file changed, or the server ignores ranges: its whole body is here.
            if (!StartOver(reply.bodyLength)) {
                result = Fail(DownloadResult::Failed);
                return Step::Done;
            }
            toRead = reply.bodyLength;
            validator_ = now;
            break;
        case RangeAnswer::Multipart:
        case RangeAnswer::Failed:
            result = Fail(DownloadResult::Failed);
            return Step::Done;
        }
    }
    if (!raw_->LengthAllowed(length_) || length_ > limits_.maxBodyBytes) {
        result = Fail(DownloadResult::Failed);
        return Step::Done;
    }
    if (!body_) {
        body_ = queue_.Begin(std::move(file_), static_cast<uint64_t>(length_ - have_), ticket_);
        if (!body_) {
            result = DownloadResult::Failed;
            return Step::Done;
        }
    }
    Note();
    report_.length = length_;
    if (have_ > 0)
        pacer_.Show(have_, length_, true);
    int64_t got = 0;
    const BodyEnd end =
        ReceiveBody(*answer.http, toRead, have_, length_, *body_, pacer_, limits_, got);
    have_ += got;
    report_.received += got;
    switch (end) {
    case BodyEnd::Complete:
        KeepConnection(answer, session_);
        result = body_->Commit() ? DownloadResult::Ok : DownloadResult::Failed;
        if (result != DownloadResult::Ok)
            report_.why = "the file does not match its listed digest, or could not be written";
        body_.reset();
        if (store_ != nullptr)
            store_->Forget(md5_);
        return Step::Done;
    case BodyEnd::Cancelled:
        result = Fail(DownloadResult::Cancelled);
        return Step::Done;
    case BodyEnd::WriteFailed:
        report_.why = "the file could not be written";
        result = Fail(DownloadResult::Failed);
        return Step::Done;
    case BodyEnd::Cut:
        break;
    }
    stalled_ = got >= kResumeProgressBytes ? 0 : stalled_ + 1;
    if (!Resumable() || queue_.FailedBefore(ticket_)) {
        report_.why = CutWhy();
        result = Fail(DownloadResult::Failed);
        return Step::Done;
    }
    return Step::Resume;
}

DownloadResult Fetch::Run(std::unique_ptr<DownloadedFile> file, bool mayClaim, bool begin) {
    file_ = std::move(file);
    raw_ = file_.get();
    if (!(mayClaim && Claim(*raw_)) && !raw_->Create())
        return DownloadResult::Failed;
    for (;;) {
        Step step = Step::Done;
        DownloadResult result = DownloadResult::Failed;
        {
            // From the first byte a plain request, as ever; the rest of a body with a range.
            const bool ranged = have_ > 0;
            const ByteRange rest{have_, -1};
            const RangeRequest request{&rest, 1, validator_};
            Answer answer;
            const bool answered = OpenAnswer(url_, ranged ? &request : nullptr, session_, limits_,
                                             begin ? &progress_ : nullptr, answer);
            begin = false;
            if (answered) {
                step = Answered(answer, ranged, result);
            } else if (ranged) {
                // No answer to a request for the rest: asked again, as after a cut.
                ++stalled_;
                step = Step::Resume;
            } else {
                report_.why = answer.why;
                report_.unanswered = report_.received == 0 &&
                                     (!answer.http || answer.http->ResponseBytesReceived() == 0);
                return Fail(DownloadResult::Failed);
            }
        } // the connection is closed before the wait
        if (step == Step::Done)
            return result;
        if (step == Step::Resume) {
            if (stalled_ > kMaxStalledResumes || report_.resumes >= kMaxResumes) {
                report_.why = CutWhy();
                return Fail(DownloadResult::Failed);
            }
            Sleep(kResumeBackoffMs[stalled_ > 0 ? stalled_ - 1 : 0]);
            if (pacer_.CancelRequested())
                return Fail(DownloadResult::Cancelled);
            ++report_.resumes;
        }
    }
}

DownloadResult Download(const char* url, const char* targetPath, const char* expectedMd5,
                        TransferProgress& progress, const NetworkLimits& limits,
                        const BodyExpectation* expect, DownloadSession* session,
                        DownloadReport& report) {
    if (url == nullptr || targetPath == nullptr)
        return DownloadResult::Failed;
    if (std::strlen(targetPath) + kDownloadTempSuffix.size() + 1 > kTempPathCapacity)
        return DownloadResult::Failed;
    // After a file failed to be placed, nothing more is asked of the server. (No file of
    // this name or its temporary file is still on its way into place: DownloadSession.h.)
    if (session != nullptr && session->placements.FailedBefore(session->ticket))
        return DownloadResult::Failed;
    // Alone, a download places its file before it returns.
    std::optional<PlacementQueue> own;
    PlacementQueue& queue = session != nullptr ? session->placements : own.emplace(0);
    const std::string temp = std::string(targetPath) + std::string(kDownloadTempSuffix);
    bool mismatch = false;
    DownloadResult result =
        Fetch(url, expectedMd5, progress, limits, session, queue, report)
            .Run(std::make_unique<DownloadedFile>(temp, targetPath, expectedMd5, expect, &mismatch),
                 true, true);
    // A body put together from several answers that does not match is fetched whole once.
    if (result == DownloadResult::Failed && mismatch &&
        (report.fromPartial > 0 || report.resumes > 0) &&
        !queue.FailedBefore(session != nullptr ? session->ticket : PlacementQueue::kNoTicket)) {
        ++report.restarts;
        DownloadReport again;
        result = Fetch(url, expectedMd5, progress, limits, session, queue, again)
                     .Run(std::make_unique<DownloadedFile>(temp, targetPath, expectedMd5, expect,
                                                           nullptr),
                          false, false);
        report.received += again.received;
        report.resumes += again.resumes;
        report.restarts += again.restarts;
        report.kept = again.kept;
    }
    return result;
}

} // namespace

std::unique_ptr<QueuedFile> CreateDownloadTarget(const char* targetPath, const char* expectedMd5,
                                                 const BodyExpectation* expect,
                                                 DownloadSession* session) {
    if (targetPath == nullptr ||
        std::strlen(targetPath) + kDownloadTempSuffix.size() + 1 > kTempPathCapacity)
        return nullptr;
    if (session != nullptr && session->placements.FailedBefore(session->ticket))
        return nullptr;
    auto file =
        std::make_unique<DownloadedFile>(std::string(targetPath) + std::string(kDownloadTempSuffix),
                                         targetPath, expectedMd5, expect, nullptr);
    if (!file->Create())
        return nullptr;
    return file;
}

std::string DescribeDownload(const DownloadReport& r) {
    if (r.blocksLocal >= 0)
        return "blocks: local " + std::to_string(r.blocksLocal) + ", fetched " +
               std::to_string(r.received) + " bytes, index " + std::to_string(r.indexBytes) +
               " bytes, " + std::to_string(r.rangeRequests) + " range request(s)" +
               (r.singleRanges ? ", one range at a time" : "");
    std::string text;
    if (r.fromPartial > 0 || r.resumes > 0)
        text = "resumed";
    else
        text = "whole";
    text += ", " + std::to_string(r.received) + " of " +
            std::to_string(r.length < 0 ? 0 : r.length) + " bytes received";
    if (r.fromPartial > 0)
        text += ", " + std::to_string(r.fromPartial) + " kept from an earlier pass";
    if (r.resumes > 0)
        text += ", " + std::to_string(r.resumes) + " resumed";
    if (r.restarts > 0)
        text += ", started over " + std::to_string(r.restarts) + " times";
    if (r.kept)
        text += ", the bytes kept for the next pass";
    if (r.notByBlocks != nullptr)
        text += std::string(", not by blocks: ") + r.notByBlocks;
    return text;
}

DownloadResult DownloadFile(const char* url, const char* targetPath, const char* expectedMd5,
                            TransferProgress& progress, const NetworkLimits& limits,
                            const BodyExpectation* expect, DownloadSession* session,
                            DownloadReport* report) {
    DownloadReport own;
    DownloadResult result = DownloadResult::Failed;
    try {
        result = Download(url, targetPath, expectedMd5, progress, limits, expect, session,
                          report != nullptr ? *report : own);
    } catch (...) {
    }
    // Always written, received or not: a host learns from them why its pass failed.
    if (result == DownloadResult::Cancelled) {
        Trace("Cancelled: ", url ? url : "");
    } else if (result == DownloadResult::Failed) {
        const DownloadReport& r = report != nullptr ? *report : own;
        if (session != nullptr && session->aside && r.unanswered)
            return result; // the file goes to another connection, which says how it went
        if (session != nullptr && session->ticket != PlacementQueue::kNoTicket &&
            session->placements.FailedBefore(session->ticket))
            return result; // it stopped for a file before it, which says why
        const std::string line =
            std::string(url ? url : "") + (r.why.empty() ? "" : " (" + r.why + ")");
        Trace("Download failed: ", line.c_str());
    }
    return result;
}
