#include "http/Download.h"

#include <winsock2.h>

#include <windows.h>

#include <tomcrypt.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "ScopedHandle.h"
#include "base/Digest.h"
#include "base/TempName.h"
#include "base/Tuning.h"
#include "http/DownloadSession.h"
#include "http/Exchange.h"
#include "http/HttpSocket.h"
#include "http/HttpText.h"

namespace {

constexpr size_t kTempPathCapacity = 1024; // target path, ".tmp" and the terminator

// The temporary file beside the target. It is deleted on every way out unless it has
// been moved over the target.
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
    bool Add(const char* data, size_t size) {
        if (sha256_)
            sha256_->Update(reinterpret_cast<const unsigned char*>(data), size);
        if (expected_ == nullptr || size == 0)
            return true;
        return hash_descriptor[index_].process(&state_,
                                               reinterpret_cast<const unsigned char*>(data),
                                               static_cast<unsigned long>(size)) == CRYPT_OK;
    }
    bool Matches() {
        if (sha256_ && sha256_->Finish() != *expect_->sha256)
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
};

// The temporary file and the digest of its body, as the placement queue handles them.
class DownloadedFile final : public QueuedFile {
  public:
    DownloadedFile(std::string tempPath, std::string target)
        : temp_(std::move(tempPath)), target_(std::move(target)) {}
    bool Create(const char* expectedMd5, const BodyExpectation* expect) {
        return temp_.Create() && digest_.Start(expectedMd5, expect);
    }
    bool LengthAllowed(int64_t length) const { return digest_.LengthAllowed(length); }
    bool Write(const char* data, size_t size) override {
        return temp_.Write(data, size) && digest_.Add(data, size);
    }
    bool Checkpoint() override { return temp_.Checkpoint(); }
    bool VerifyBody() override { return digest_.Matches(); }
    bool Flush() override { return temp_.Flush(); }
    bool Rename() override { return temp_.Rename(target_.c_str()); }

  private:
    TempFile temp_;
    BodyDigest digest_;
    std::string target_;
};

// Receives `length` body bytes into `body`; bytes past `length` are left unread.
DownloadResult ReceiveBody(CHttpSocket& http, int64_t length, PlacementQueue::Body& body,
                           Pacer& pacer, const NetworkLimits& limits) {
    if (length > 0 && pacer.CancelRequested())
        return DownloadResult::Cancelled;
    int64_t total = 0;
    SpeedFloor floor(limits);
    while (total < length) {
        if (pacer.QueryDue() && pacer.CancelRequested())
            return DownloadResult::Cancelled;
        const int64_t left = length - total;
        const int64_t room = static_cast<int64_t>(body.SpaceLeft());
        const int n = http.Receive(body.Space(), static_cast<int>(left < room ? left : room));
        if (n <= 0 || !body.Advance(static_cast<size_t>(n)))
            return DownloadResult::Failed;
        total += n;
        if (!floor.Holds(total))
            return DownloadResult::Failed;
        if (total < length)
            pacer.Show(total, length, false);
    }
    pacer.Show(total, length, true);
    return DownloadResult::Ok;
}

// The whole body of `url`: from `file` into `queue`.
DownloadResult FetchWhole(const std::string& url, std::unique_ptr<DownloadedFile>& file,
                          PlacementQueue& queue, DownloadSession* session,
                          TransferProgress& progress, Pacer& pacer, const NetworkLimits& limits) {
    Answer answer;
    if (!OpenAnswer(url, nullptr, session, limits, &progress, answer) ||
        JudgeStatus(answer.http->GetStatus()) != StatusKind::Accepted)
        return DownloadResult::Failed;
    int64_t length = 0;
    if (ParseContentLength(answer.http->HeaderText(), &length) != LengthResult::Ok ||
        !file->LengthAllowed(length) || length > limits.maxBodyBytes)
        return DownloadResult::Failed;
    const std::unique_ptr<PlacementQueue::Body> body =
        queue.Begin(std::move(file), static_cast<uint64_t>(length));
    if (!body)
        return DownloadResult::Failed;
    DownloadResult result = ReceiveBody(*answer.http, length, *body, pacer, limits);
    if (result == DownloadResult::Ok)
        KeepConnection(answer, session);
    if (result == DownloadResult::Ok && !body->Commit())
        result = DownloadResult::Failed;
    return result;
}

DownloadResult Download(const char* url, const char* targetPath, const char* expectedMd5,
                        TransferProgress& progress, const NetworkLimits& limits,
                        const BodyExpectation* expect, DownloadSession* session) {
    if (url == nullptr || targetPath == nullptr)
        return DownloadResult::Failed;
    if (std::strlen(targetPath) + kDownloadTempSuffix.size() + 1 > kTempPathCapacity)
        return DownloadResult::Failed;
    // After a file failed to be placed, nothing more is asked of the server.
    if (session != nullptr && (session->placements.Failed() || !session->AwaitTarget(targetPath)))
        return DownloadResult::Failed;
    auto file = std::make_unique<DownloadedFile>(
        std::string(targetPath) + std::string(kDownloadTempSuffix), targetPath);
    if (!file->Create(expectedMd5, expect))
        return DownloadResult::Failed;
    Pacer pacer(progress);
    // Alone, a download places its file before it returns.
    std::optional<PlacementQueue> own;
    PlacementQueue& queue = session != nullptr ? session->placements : own.emplace(0);

    return FetchWhole(url, file, queue, session, progress, pacer, limits);
}

} // namespace

DownloadResult DownloadFile(const char* url, const char* targetPath, const char* expectedMd5,
                            TransferProgress& progress, const NetworkLimits& limits,
                            const BodyExpectation* expect, DownloadSession* session) {
    try {
        return Download(url, targetPath, expectedMd5, progress, limits, expect, session);
    } catch (...) {
        return DownloadResult::Failed;
    }
}
