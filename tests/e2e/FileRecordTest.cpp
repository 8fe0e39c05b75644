// Passes that keep the folder's record of hashed files, through the real file system: every
// way a file can change behind the record is caught (the file is fetched again), a record
// that is damaged or of another folder vouches for nothing, an unchanged file is not read
// at all, and a full check reads every file whatever the record says.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <map>
#include <memory>

#include "E2eSupport.h"
#include "State.h"
#include "TestFiles.h"
#include "UpdatePass.h"
#include "base/Ascii.h"
#include "list/FileRecord.h"
#include "list/ListCrypt.h"
#include "pass/FileRecordStore.h"

namespace {

constexpr char kPrefix[] = "/rel/";
const std::string kA = "the listed bytes of a.dat.";
const std::string kWrong = "other bytes, the same size";
const std::string kA2 = "a new release of the a.dat";
const std::string kB = "b.dat, untouched by every row";
// Past the record's racy window, so that the fixtures' files have settled.
constexpr DWORD kSettleMs = static_cast<DWORD>(kRacyTicks / 10'000) + 700;

static_assert(sizeof("the listed bytes of a.dat.") == sizeof("other bytes, the same size"));
static_assert(sizeof("the listed bytes of a.dat.") == sizeof("a new release of the a.dat"));

class NoWindow final : public ProgressSink {
  public:
    void SetStatus(ProgressStatus, const char*, int, int) override {}
    void BeginTransfer() override {}
    void ShowTransfer(int64_t, int64_t) override {}
    bool CancelRequested() override { return false; }
};

PassOutcome Pass(const std::string& dir, const std::string& url, FileRecordUse use) {
    NoWindow progress;
    PassContext context{dir, progress};
    context.fileRecord = use;
    return RunUpdatePass(context, url.c_str());
}

bool GetWriteTime(const std::string& path, FILETIME& t) {
    HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = GetFileTime(h, nullptr, nullptr, &t) != 0;
    CloseHandle(h);
    return ok;
}

bool SetWriteTime(const std::string& path, const FILETIME& t) {
    HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = SetFileTime(h, nullptr, nullptr, &t) != 0;
    CloseHandle(h);
    return ok;
}

// Writes `bytes` over the file in place (the same file index) and sets its write time back.
bool EditInPlace(const std::string& path, const std::string& bytes, bool truncateFirst) {
    FILETIME before;
    if (!GetWriteTime(path, before))
        return false;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = true;
    if (truncateFirst) {
        ok = SetEndOfFile(h) != 0;
        FlushFileBuffers(h);
    }
    ok = ok && WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size() && SetFileTime(h, nullptr, nullptr, &before);
    CloseHandle(h);
    return ok;
}

FolderIdentity IdentityOf(const std::string& dir) {
    FolderIdentity id;
    HANDLE h = CreateFileA(dir.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info)) {
        id.volume = info.dwVolumeSerialNumber;
        id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    return id;
}

std::string RecordPath(const std::string& dir) {
    return dir + kListFileName + std::string(kFileRecordSuffix);
}

bool ReadRecord(const std::string& dir, FileRecord& record) {
    std::string text;
    return ReadWholeFile(RecordPath(dir), text) && ParseFileRecord(text, IdentityOf(dir), record);
}

bool Recorded(const std::string& dir, const std::string& name) {
    FileRecord record;
    if (!ReadRecord(dir, record))
        return false;
    for (const RecordedFile& f : record.files) {
        if (EqualsIgnoringAsciiCase(f.name, name))
            return true;
    }
    return false;
}

// A record, whole and well-formed, that says a.dat has `bytes`' digest.
bool ForgeRecord(const std::string& dir, const std::string& bytes) {
    FileRecord record;
    if (!ReadRecord(dir, record))
        return false;
    bool found = false;
    for (RecordedFile& f : record.files) {
        if (f.name == "a.dat")
            found = ParseLowerHex(FoldAsciiCase(Md5Hex(bytes)), f.md5, kMd5Size);
    }
    return found && WriteWholeFile(RecordPath(dir), FormatFileRecord(record));
}

// One file held open without sharing: any read of it fails while it is held.
class HeldFile {
  public:
    explicit HeldFile(const std::string& path)
        : h_(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~HeldFile() {
        if (h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
    }
    bool Held() const { return h_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE h_;
};

struct ChangeRow {
    const char* name;
    // What happens to the folder between the recording pass and the next one; false when
    // the change could not be made.
    std::function<bool(const std::string& dir, const std::string& other,
                       loopback::LoopbackServer& server)>
        change;
    enum Then { Fetched, NotFetched, NewReleaseFetched, FetchedInTheOtherFolder } then = Fetched;
    FileRecordUse second = FileRecordUse::Trust;
};

const ChangeRow kRows[] = {
    {"Unchanged", [](const auto&, const auto&, auto&) { return true; }, ChangeRow::NotFetched},
    {"SameSizeEditInTheSameSecond", [](const std::string& dir, const auto&,
                                       auto&) { return WriteWholeFile(dir + "a.dat", kWrong); }},
    {"SameSizeEditWithTheWriteTimeSetBack",
     [](const std::string& dir, const auto&, auto&) {
         return EditInPlace(dir + "a.dat", kWrong, false);
     }},
    {"TruncatedAndRegrownWithTheWriteTimeSetBack",
     [](const std::string& dir, const auto&, auto&) {
         return EditInPlace(dir + "a.dat", kWrong, true);
     }},
    {"ReplacedByACopyWithTheWriteTimeSetBack",
     [](const std::string& dir, const auto&, auto&) {
         FILETIME t;
         return GetWriteTime(dir + "a.dat", t) && WriteWholeFile(dir + "wrong.src", kWrong) &&
                SetWriteTime(dir + "wrong.src", t) &&
                CopyFileA((dir + "wrong.src").c_str(), (dir + "a.dat").c_str(), FALSE) &&
                SetWriteTime(dir + "a.dat", t);
     }},
    {"ReplacedByARenameWithTheWriteTimeSetBack",
     [](const std::string& dir, const auto&, auto&) {
         FILETIME t;
         return GetWriteTime(dir + "a.dat", t) && WriteWholeFile(dir + "a.new", kWrong) &&
                SetWriteTime(dir + "a.new", t) &&
                MoveFileExA((dir + "a.new").c_str(), (dir + "a.dat").c_str(),
                            MOVEFILE_REPLACE_EXISTING);
     }},
    // The other folder holds the wrong a.dat, with a.dat's write time; the record of this
    // folder, where a.dat is current, is copied there.
    {"RecordOfAnotherFolderCopiedIn",
     [](const std::string& dir, const std::string& other, auto&) {
         FILETIME t;
         return GetWriteTime(dir + "a.dat", t) && SetWriteTime(other + "a.dat", t) &&
                CopyFileA(RecordPath(dir).c_str(), RecordPath(other).c_str(), FALSE);
     },
     ChangeRow::FetchedInTheOtherFolder},
    // A new release changes a.dat: the record holds the old digest and vouches for no other.
    {"NewReleaseOfAnUnchangedFile",
     [](const auto&, const auto&, loopback::LoopbackServer& server) {
         e2e::ServeRelease(server, kPrefix, {{"a.dat", kA2}, {"b.dat", kB}},
                           {{"a.dat"}, {"b.dat"}});
         return true;
     },
     ChangeRow::NewReleaseFetched},
    // A record that claims the new digest would spare a.dat, were it whole; damaged, it
    // counts as none.
    {"DamagedRecord",
     [](const std::string& dir, const auto&, loopback::LoopbackServer& server) {
         e2e::ServeRelease(server, kPrefix, {{"a.dat", kA2}, {"b.dat", kB}},
                           {{"a.dat"}, {"b.dat"}});
         std::string text;
         if (!ForgeRecord(dir, kA2) || !ReadWholeFile(RecordPath(dir), text))
             return false;
         text[text.find("b.dat")] = 'c';
         return WriteWholeFile(RecordPath(dir), text);
     },
     ChangeRow::NewReleaseFetched},
    {"TruncatedRecord",
     [](const std::string& dir, const auto&, loopback::LoopbackServer& server) {
         e2e::ServeRelease(server, kPrefix, {{"a.dat", kA2}, {"b.dat", kB}},
                           {{"a.dat"}, {"b.dat"}});
         std::string text;
         if (!ForgeRecord(dir, kA2) || !ReadWholeFile(RecordPath(dir), text))
             return false;
         return WriteWholeFile(RecordPath(dir), text.substr(0, text.rfind("check")));
     },
     ChangeRow::NewReleaseFetched},
    // The same record whole: a start trusts it, a full check reads every file.
    {"FullCheckReadsEveryFileWhateverTheRecordSays",
     [](const std::string& dir, const auto&, loopback::LoopbackServer& server) {
         e2e::ServeRelease(server, kPrefix, {{"a.dat", kA2}, {"b.dat", kB}},
                           {{"a.dat"}, {"b.dat"}});
         return ForgeRecord(dir, kA2);
     },
     ChangeRow::NewReleaseFetched, FileRecordUse::Renew},
};

// Each row's folder is recorded once its files have settled, then changed, and passed
// over again once the change has settled too: what catches it is the stamp, not the
// recent time of the change.
TEST(FileRecord, EveryChangeBehindTheRecordIsCaught) {
    RegisterListAlgorithms();
    struct Case {
        TempDir dir;
        TempDir other; // a second game folder of the same release, for the rows that need one
        std::unique_ptr<loopback::LoopbackServer> server;
    };
    std::map<std::string, Case> cases;
    for (const ChangeRow& row : kRows) {
        Case c{TempDir(std::string("record-") + row.name),
               TempDir(std::string("record-other-") + row.name),
               std::make_unique<loopback::LoopbackServer>()};
        ASSERT_TRUE(WriteWholeFile(c.dir / "a.dat", kA));
        ASSERT_TRUE(WriteWholeFile(c.dir / "b.dat", kB));
        ASSERT_TRUE(WriteWholeFile(c.other / "a.dat", kWrong));
        ASSERT_TRUE(WriteWholeFile(c.other / "b.dat", kB));
        e2e::ServeRelease(*c.server, kPrefix, {{"a.dat", kA}, {"b.dat", kB}},
                          {{"a.dat"}, {"b.dat"}});
        cases.emplace(row.name, std::move(c));
    }
    Sleep(kSettleMs);
    for (const ChangeRow& row : kRows) {
        SCOPED_TRACE(row.name);
        Case& c = cases.at(row.name);
        ASSERT_TRUE(Pass(c.dir.str(), c.server->Url(kPrefix), FileRecordUse::Trust).ok);
        ASSERT_TRUE(Recorded(c.dir.str(), "a.dat") && Recorded(c.dir.str(), "b.dat"));
        ASSERT_TRUE(row.change(c.dir.str(), c.other.str(), *c.server));
    }
    Sleep(kSettleMs);
    for (const ChangeRow& row : kRows) {
        SCOPED_TRACE(row.name);
        Case& c = cases.at(row.name);
        const std::string& target =
            row.then == ChangeRow::FetchedInTheOtherFolder ? c.other.str() : c.dir.str();
        const std::string& served = row.then == ChangeRow::NewReleaseFetched ? kA2 : kA;
        const std::string aPath = e2e::UrlPath(kPrefix, "a.dat");
        const size_t before = e2e::RequestsFor(*c.server, aPath);
        const PassOutcome outcome = Pass(target, c.server->Url(kPrefix), row.second);
        EXPECT_TRUE(outcome.ok) << outcome.reason;
        EXPECT_EQ(row.then == ChangeRow::NotFetched ? 0u : 1u,
                  e2e::RequestsFor(*c.server, aPath) - before);
        EXPECT_EQ(0u, e2e::RequestsFor(*c.server, e2e::UrlPath(kPrefix, "b.dat")));
        std::string bytes;
        ASSERT_TRUE(ReadWholeFile(target + "a.dat", bytes));
        EXPECT_EQ(served, bytes);
    }
}

TEST(FileRecord, AFileThatIsNotReadAgainAndOneThatIsRead) {
    RegisterListAlgorithms();
    loopback::LoopbackServer server;
    e2e::ServeRelease(server, kPrefix, {{"a.dat", kA}, {"b.dat", kB}}, {{"a.dat"}, {"b.dat"}});
    const std::string url = server.Url(kPrefix);
    const TempDir folder("record-held");
    const std::string& dir = folder.str();
    ASSERT_TRUE(WriteWholeFile(dir + "a.dat", kA));
    ASSERT_TRUE(WriteWholeFile(dir + "b.dat", kB));
    Sleep(kSettleMs);
    ASSERT_TRUE(Pass(dir, url, FileRecordUse::Trust).ok);

    // Nothing can read a.dat while it is held: a start that trusts the record never tries.
    const HeldFile held(dir + "a.dat");
    ASSERT_TRUE(held.Held());
    EXPECT_TRUE(Pass(dir, url, FileRecordUse::Trust).ok);
    // Without the record, or with a full check, the pass must read it, and cannot.
    EXPECT_EQ(ReasonFileDownloadFailed, Pass(dir, url, FileRecordUse::Off).reason);
    EXPECT_EQ(ReasonFileDownloadFailed, Pass(dir, url, FileRecordUse::Renew).reason);
}

TEST(FileRecord, AFileWrittenJustBeforeTheRecordIsNotVouchedFor) {
    RegisterListAlgorithms();
    loopback::LoopbackServer server;
    e2e::ServeRelease(server, kPrefix, {{"a.dat", kA}, {"b.dat", kB}}, {{"a.dat"}, {"b.dat"}});
    const std::string url = server.Url(kPrefix);
    const TempDir folder("record-racy");
    const std::string& dir = folder.str();
    ASSERT_TRUE(WriteWholeFile(dir + "b.dat", kB));
    Sleep(kSettleMs);
    ASSERT_TRUE(WriteWholeFile(dir + "a.dat", kA));
    ASSERT_TRUE(Pass(dir, url, FileRecordUse::Trust).ok);
    EXPECT_TRUE(Recorded(dir, "b.dat"));
    EXPECT_FALSE(Recorded(dir, "a.dat")) << "written within the racy window";
    // Nor is a file fetched by the pass: it is hashed at the next start.
    ASSERT_TRUE(WriteWholeFile(dir + "b.dat", kWrong));
    ASSERT_TRUE(Pass(dir, url, FileRecordUse::Trust).ok);
    EXPECT_FALSE(Recorded(dir, "b.dat"));
}

TEST(FileRecord, WrittenWholeOnlyWhenItChangesAndNeverWhenTheListNamesIt) {
    RegisterListAlgorithms();
    loopback::LoopbackServer server;
    e2e::ServeRelease(server, kPrefix, {{"a.dat", kA}}, {{"a.dat"}});
    const std::string url = server.Url(kPrefix);
    const TempDir folder("record-write");
    const std::string& dir = folder.str();
    ASSERT_TRUE(WriteWholeFile(dir + "a.dat", kA));
    Sleep(kSettleMs);
    ASSERT_TRUE(Pass(dir, url, FileRecordUse::Trust).ok);
    FILETIME first;
    ASSERT_TRUE(GetWriteTime(RecordPath(dir), first));
    ASSERT_TRUE(Pass(dir, url, FileRecordUse::Trust).ok);
    FILETIME second;
    ASSERT_TRUE(GetWriteTime(RecordPath(dir), second));
    EXPECT_EQ(0, CompareFileTime(&first, &second))
        << "an unchanged folder's record is not rewritten";
    EXPECT_FALSE(FileExists(RecordPath(dir) + ".tmp"));

    // A list that names the record: the download is the listed file, and no record is
    // kept beside it.
    const std::string listed = std::string(kListFileName) + std::string(kFileRecordSuffix);
    e2e::ServeRelease(server, kPrefix, {{"a.dat", kA}, {listed, kB}}, {{"a.dat"}, {listed}});
    ASSERT_TRUE(Pass(dir, url, FileRecordUse::Trust).ok);
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(RecordPath(dir), bytes));
    EXPECT_EQ(kB, bytes);
}

} // namespace
