// A file past 4 GiB from a real nginx, in an unsigned and a signed build, kept cheap with
// sparse files: the game folder holds
// an old copy that differs past 4 GiB and a partial an earlier pass left of the new one, so
// the pass fetches only the rest, checks the whole file's digest and places it; the next
// pass finds it current and fetches nothing.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <windows.h>

#include <tomcrypt.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "Md5Hex.h"
#include "ScopedHandle.h"
#include "SignedSupport.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "UpdatePass.h"
#include "base/ReleaseCrypto.h"
#include "http/RangeFetch.h"
#include "list/ListText.h"
#include "list/Manifest.h"
#include "pass/PassContext.h"
#include "pass/SignedRelease.h"

namespace {

constexpr int64_t kTwoGiB = int64_t{1} << 31;
constexpr int64_t kFourGiB = int64_t{1} << 32;
constexpr int64_t kSize = kFourGiB + 3 * 1024 * 1024 + 5;
constexpr int64_t kRest = 1024 * 1024 + 77; // what the earlier pass did not get

std::string FixturePath(const std::string& rest) {
    return e2e::NginxFixturePath(RENOVIX_E2E_NGINX_DIR, rest);
}

// A sparse file of `size` bytes, zero but for a few marks: just past 2 GiB, just past
// 4 GiB (`changed` alters that one) and at its end.
bool WriteSparse(const std::string& path, int64_t size, bool changed) {
    const ScopedHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    const auto put = [&](int64_t at, const std::string& bytes) {
        if (at + static_cast<int64_t>(bytes.size()) > size)
            return true;
        LARGE_INTEGER to;
        to.QuadPart = at;
        DWORD written = 0;
        return SetFilePointerEx(file.get(), to, nullptr, FILE_BEGIN) &&
               WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                         nullptr) &&
               written == bytes.size();
    };
    LARGE_INTEGER end;
    end.QuadPart = size;
    return put(kTwoGiB + 11, "past two") && put(kFourGiB + 13, changed ? "CHANGED" : "changed") &&
           put(kSize - 8, "the end.") && SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) &&
           SetEndOfFile(file.get());
}

// Feeds the new file's bytes to `add` from its marks, without reading 4 GiB of zeros.
template <typename Add> void FeedSparse(Add&& add) {
    const std::string zeros(1 << 20, '\0');
    const struct {
        int64_t at;
        std::string bytes;
    } marks[] = {{kTwoGiB + 11, "past two"}, {kFourGiB + 13, "changed"}, {kSize - 8, "the end."}};
    int64_t done = 0;
    auto zeroTo = [&](int64_t to) {
        while (done < to) {
            const int64_t n = std::min<int64_t>(to - done, static_cast<int64_t>(zeros.size()));
            add(zeros.data(), static_cast<size_t>(n));
            done += n;
        }
    };
    for (const auto& m : marks) {
        zeroTo(m.at);
        add(m.bytes.data(), m.bytes.size());
        done += static_cast<int64_t>(m.bytes.size());
    }
    zeroTo(kSize);
}

std::string SparseMd5() {
    hash_state state;
    md5_init(&state);
    FeedSparse([&](const char* data, size_t n) {
        md5_process(&state, reinterpret_cast<const unsigned char*>(data),
                    static_cast<unsigned long>(n));
    });
    unsigned char digest[kMd5Size];
    md5_done(&state, digest);
    return Md5ToHex(digest);
}

Sha256Digest SparseSha256() {
    Sha256Stream sha;
    FeedSparse([&](const char* data, size_t n) {
        sha.Update(reinterpret_cast<const unsigned char*>(data), n);
    });
    return sha.Finish();
}

// Body bytes nginx sent for `uri`, request by request, from its access log.
std::vector<std::string> Served(const std::string& uri) {
    std::vector<std::string> out;
    std::istringstream log(ReadAll(FixturePath("\\logs\\access.log")));
    std::string line;
    while (std::getline(log, line)) {
        const size_t at = line.find("\"GET " + uri + " ");
        if (at == std::string::npos)
            continue;
        const size_t status = line.find("\" ", at + 1) + 2;
        out.push_back(line.substr(status, line.find(' ', line.find(' ', status) + 1) - status));
    }
    return out;
}

// The bytes at `at` of a file past 4 GiB.
std::string ReadAt(const std::string& path, int64_t at, size_t n) {
    const ScopedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    std::string bytes(n, '\0');
    LARGE_INTEGER to;
    to.QuadPart = at;
    DWORD got = 0;
    if (!file || !SetFilePointerEx(file.get(), to, nullptr, FILE_BEGIN) ||
        !ReadFile(file.get(), bytes.data(), static_cast<DWORD>(n), &got, nullptr))
        return std::string();
    bytes.resize(got);
    return bytes;
}

int64_t SizeOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d))
        return -1;
    return (static_cast<int64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

class AnyProgress final : public ProgressSink {
  public:
    void SetStatus(ProgressStatus, const char*, int, int) override {}
    void BeginTransfer() override {}
    void ShowTransfer(int64_t, int64_t) override {}
    bool CancelRequested() override { return false; }
};

class NoSink final : public RangeSink {
  public:
    bool Write(int64_t, const char*, size_t) override { return true; }
};

struct LargeRow {
    const char* name;
    bool signedBuild; // the manifest names the file's 64-bit size and SHA-256
};

const LargeRow kLargeRows[] = {{"Unsigned", false}, {"Signed", true}};

class LargeFileTest : public testing::TestWithParam<LargeRow> {};

TEST_P(LargeFileTest, ChangePastFourGiBTakesOnlyTheRestThenIsCurrent) {
    const bool signedBuild = GetParam().signedBuild;
    const std::string folder = std::string("large-") + GetParam().name;
    const std::string uri = "/" + folder + "/big.pak";
    const std::string www = FixturePath("\\www\\" + folder + "\\");
    RemoveTree(www);
    CreateDirectoryA(www.c_str(), nullptr);
    ASSERT_TRUE(WriteSparse(www + "big.pak", kSize, false));
    const std::string md5 = SparseMd5();
    const std::string list = e2e::EncryptList(e2e::ListText({{"big.pak", md5}}));
    ASSERT_TRUE(WriteWholeFile(www + "KVR.S", list));
    ReleaseKeySet keys;
    if (signedBuild) {
        ASSERT_TRUE(SodiumReady());
        Manifest m;
        m.release = 100;
        Sha256Stream listSha;
        listSha.Update(reinterpret_cast<const unsigned char*>(list.data()), list.size());
        m.listSha256 = listSha.Finish();
        m.files.push_back(ManifestFile{static_cast<uint64_t>(kSize), SparseSha256(), "big.pak"});
        std::string text;
        ASSERT_TRUE(SignManifest(m, signedtest::TestFlavourKey(), text));
        ASSERT_TRUE(WriteWholeFile(www + "KVR.S.sig", text));
        keys.keys[0] = signedtest::TestFlavourKey().PublicKey();
        keys.count = 1;
    }
    WSADATA wsa;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &wsa));
    const std::string base = e2e::NginxFixtureUrl(RENOVIX_E2E_NGINX_DIR, "/" + folder + "/");
    // The validator nginx gives the file, as an earlier pass's first answer carried it.
    AnyProgress progress;
    NoSink sink;
    const RangeFetchOutcome probe = FetchRange((base + "big.pak").c_str(), {kSize - 1, -1}, "",
                                               sink, 0, progress, NetworkLimits(), nullptr);
    ASSERT_EQ(RangeFetchResult::Ok, probe.result);
    ASSERT_EQ(kSize, probe.served.complete) << "Content-Range past 4 GiB";
    const size_t before = Served(uri).size();

    const TempDir game = e2e::MakeGameFolder(folder, {});
    const std::string& dir = game.str();
    ASSERT_TRUE(WriteSparse(dir + "big.pak", kSize, true)); // differs past 4 GiB
    const std::string store = dir + std::string(kPartialStoreName) + "\\";
    ASSERT_TRUE(CreateDirectoryA(store.c_str(), nullptr));
    ASSERT_TRUE(WriteSparse(store + Lower(md5) + ".part", kSize - kRest, false));
    ASSERT_TRUE(WriteWholeFile(store + Lower(md5) + ".rec",
                               "renovix-partial 1\nlength " + std::to_string(kSize) +
                                   "\nvalidator " + probe.validator + "\n"));

    // One pass as a fresh host runs it, signed or not.
    const auto pass = [&] {
        AnyProgress sink;
        PassContext context{dir, sink};
        if (signedBuild)
            RequireSignedReleases(context, keys);
        return RunUpdatePass(context, base.c_str());
    };
    const PassOutcome first = pass();
    EXPECT_TRUE(first.ok) << first.reason;
    std::vector<std::string> served = Served(uri);
    ASSERT_EQ(before + 1, served.size());
    EXPECT_EQ("206 " + std::to_string(kRest), served.back()) << "only the rest";
    EXPECT_EQ(kSize, SizeOf(dir + "big.pak"));
    EXPECT_EQ("changed", ReadAt(dir + "big.pak", kFourGiB + 13, 7));
    EXPECT_EQ("past two", ReadAt(dir + "big.pak", kTwoGiB + 11, 8));
    EXPECT_EQ("the end.", ReadAt(dir + "big.pak", kSize - 8, 8));
    EXPECT_FALSE(FileExists(store)) << "a good pass leaves no partial";

    // Current now: hashed past 4 GiB, not fetched.
    const PassOutcome second = pass();
    EXPECT_TRUE(second.ok) << second.reason;
    EXPECT_EQ(before + 1, Served(uri).size());
    for (const std::string& f : ListFiles(dir))
        EXPECT_EQ(std::string::npos, f.find(".tmp")) << f;
    RemoveTree(www);
    WSACleanup();
}

INSTANTIATE_TEST_SUITE_P(Builds, LargeFileTest, testing::ValuesIn(kLargeRows),
                         [](const testing::TestParamInfo<LargeRow>& i) { return i.param.name; });

} // namespace
