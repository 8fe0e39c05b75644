// The pass's hashing ahead: a file hashed ahead answers exactly what libtomcrypt's
// hash_file answers for it. (Which names may be hashed ahead: NameCheckTest.)
#include <gtest/gtest.h>

#include <tomcrypt.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "ahead/HashAhead.h"

namespace {

namespace fs = std::filesystem;

// Deletes `path` unless this process still holds it open. On Windows an open file cannot
// be deleted; elsewhere it can, so the process's own descriptors are looked through first.
bool DeleteUnlessHeldOpen(const std::string& path) {
#ifndef _WIN32
    struct stat file {};
    if (stat(path.c_str(), &file) != 0)
        return false;
    std::error_code ec;
    for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd", ec)) {
        struct stat open {};
        if (stat(fd.path().c_str(), &open) == 0 && open.st_dev == file.st_dev &&
            open.st_ino == file.st_ino)
            return false;
    }
    if (ec)
        return false;
#endif
    return std::remove(path.c_str()) == 0;
}

UpdateEntries Entries(const std::vector<std::string>& names) {
    UpdateEntries entries;
    for (const std::string& name : names)
        entries.Add(name, "");
    return entries;
}

class HashAheadFiles : public testing::Test {
  protected:
    void SetUp() override {
        register_hash(&md5_desc);
        md5_ = find_hash("md5");
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        // Unique per run: other trees on the machine run the same cases at the same time.
        dir_ = fs::temp_directory_path() / (std::string("hash-ahead-") + info->name() + "-" +
                                            std::to_string(std::random_device{}()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        prefix_ = (dir_ / "").string();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Write(const std::string& name, size_t size) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 31 + i / 977) & 0xFF);
        std::ofstream(dir_ / name, std::ios::binary).write(bytes.data(), bytes.size());
        return prefix_ + name;
    }
    FileHash Reference(const std::string& path) {
        FileHash h;
        unsigned long length = sizeof(h.digest);
        h.error = hash_file(md5_, path.c_str(), h.digest, &length);
        std::error_code ec;
        h.missing = !fs::exists(path, ec) && !ec;
        return h;
    }
    static void ExpectSame(const FileHash& want, const FileHash& got, const std::string& what) {
        EXPECT_EQ(want.error, got.error) << what;
        EXPECT_EQ(want.missing, got.missing) << what;
        if (want.error == CRYPT_OK) {
            EXPECT_EQ(0, std::memcmp(want.digest, got.digest, sizeof(want.digest))) << what;
        }
    }

    void TakeAllInOrder(int count);

    int md5_ = -1;
    fs::path dir_;
    std::string prefix_;
};

TEST_F(HashAheadFiles, AnswersWhatHashFileAnswers) {
    std::vector<unsigned char> buffer(kHashReadSize);
    const std::atomic<bool> running{false};
    std::vector<std::string> paths;
    for (size_t size : {size_t{0}, size_t{1}, kHashReadSize - 1, kHashReadSize, kHashReadSize + 1,
                        3 * kHashReadSize + 7})
        paths.push_back(Write("f" + std::to_string(size), size));
    paths.push_back(prefix_ + "missing.dat");
    paths.push_back(prefix_ + "no-folder/missing.dat");
    paths.push_back(prefix_); // the folder itself: there, though it cannot be hashed
    for (const std::string& p : paths)
        ExpectSame(Reference(p), HashFileInterruptible(md5_, p.c_str(), buffer.data(), running), p);
    // Without a registered hash, the same refusal.
    unsigned char digest[kMd5Size];
    unsigned long length = sizeof(digest);
    EXPECT_EQ(hash_file(-1, paths[0].c_str(), digest, &length),
              HashFileInterruptible(-1, paths[0].c_str(), buffer.data(), running).error);
}

TEST_F(HashAheadFiles, AStoppedHashIsNeverADigest) {
    const std::string path = Write("big", 4 * kHashReadSize);
    std::vector<unsigned char> buffer(kHashReadSize);
    const std::atomic<bool> stopped{true};
    EXPECT_NE(CRYPT_OK, HashFileInterruptible(md5_, path.c_str(), buffer.data(), stopped).error);
    EXPECT_NE(CRYPT_OK, HashFileInterruptible(md5_, path.c_str(), nullptr, stopped).error);
}

// Long lists, many times the hashing window and the files open at once, with entries
// that are not hashed ahead strewn among the others: every entry is answered, none hangs.
TEST_F(HashAheadFiles, TakenInOrderEveryEntryHashedAheadOrLeftToTheCaller) {
    for (int count : {3, 600}) // fewer entries than threads that open them, and many more
        TakeAllInOrder(count);
}

void HashAheadFiles::TakeAllInOrder(int count) {
    std::vector<std::string> names;
    std::vector<bool> repeated;
    for (int i = 0; i < count; ++i) {
        const bool repeat = i % 10 == 9 || (i % 97 == 0 && i > 0); // names listed more than once
        names.push_back(repeat ? "dup" + std::to_string(i % 7) + ".dat"
                               : "f" + std::to_string(i) + ".dat");
        repeated.push_back(repeat);
        // Most fit one read piece; some end at, just before or past a piece's end.
        const size_t pieceEdges[] = {kHashReadSize - 1, kHashReadSize, kHashReadSize + 1,
                                     2 * kHashReadSize + 5};
        const size_t size =
            i % 25 == 1 ? pieceEdges[(i / 25) % 4] : static_cast<size_t>(i % 50) * 97;
        if (i % 7 != 3) // every seventh is missing
            Write(names.back(), size);
    }
    const UpdateEntries entries = Entries(names);
    for (size_t workers : {size_t{0}, size_t{1}, size_t{2}, size_t{6}}) {
        std::vector<std::string> afterHash(entries.size());
        HashAhead ahead(prefix_, entries, md5_, workers,
                        [&](size_t index, const FileHash&) { afterHash[index] = "seen"; });
        for (size_t i = 0; i < entries.size(); ++i) {
            FileHash got;
            const bool taken = ahead.Take(i, got);
            EXPECT_EQ(workers > 0 && !repeated[i], taken)
                << names[i] << ", " << workers << " workers";
            EXPECT_EQ(taken, ahead.HashedAhead(i)) << names[i];
            if (taken) {
                ExpectSame(Reference(prefix_ + names[i]), got, names[i]);
                EXPECT_EQ("seen", afterHash[i]) << "the callback runs before the result is taken";
            }
        }
    }
}

// The walk replaces an outdated file right after taking its hash and releasing it: by then
// nothing of the hashing may hold it open (on Windows an open file can be neither replaced
// nor deleted). Files further down the list stay where they are.
TEST_F(HashAheadFiles, EveryFileIsLetGoOnceReleased) {
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) {
        names.push_back("c" + std::to_string(i) + ".dat");
        Write(names.back(), static_cast<size_t>(i % 13) * 1000);
    }
    const UpdateEntries entries = Entries(names);
    std::vector<FileHash> want;
    for (const std::string& name : names)
        want.push_back(Reference(prefix_ + name));
    for (size_t workers : {size_t{1}, size_t{6}}) {
        HashAhead ahead(prefix_, entries, md5_, workers);
        for (size_t i = 0; i < entries.size(); ++i) {
            FileHash got;
            ASSERT_TRUE(ahead.Take(i, got)) << names[i];
            ASSERT_TRUE(ahead.Release(i)) << names[i];
            const std::string path = prefix_ + names[i];
            EXPECT_TRUE(DeleteUnlessHeldOpen(path)) << names[i] << " is still held open";
            ExpectSame(want[i], got, names[i]);
            Write(names[i], static_cast<size_t>(i % 13) * 1000); // back for the next round
        }
    }
}

// Ending early, with files opened ahead and workers waiting for theirs, leaves nothing
// open and nothing running.
TEST_F(HashAheadFiles, EndingBeforeTheLastEntryClosesWhatWasOpenedAhead) {
    std::vector<std::string> names;
    for (int i = 0; i < 150; ++i) { // more than are ever open at once
        names.push_back("e" + std::to_string(i) + ".dat");
        Write(names.back(), 2 * kHashReadSize + 1);
    }
    const UpdateEntries entries = Entries(names);
    for (size_t stopAt : {size_t{0}, size_t{1}, size_t{100}}) {
        {
            HashAhead ahead(prefix_, entries, md5_, 6);
            FileHash got;
            for (size_t i = 0; i < stopAt; ++i)
                ASSERT_TRUE(ahead.Take(i, got)) << names[i];
        }
        for (const std::string& name : names) {
            const std::string path = prefix_ + name;
            ASSERT_TRUE(DeleteUnlessHeldOpen(path)) << name << " is still held open";
            Write(name, 2 * kHashReadSize + 1);
        }
    }
}

// Entries the caller has the digests of (a start with the record) are neither opened nor
// hashed: with none left nothing is hashed ahead at all, with a few only those are, each
// answered as hash_file answers it, wherever it lies among the others.
TEST_F(HashAheadFiles, SkippedEntriesAreNotHashed) {
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        names.push_back("s" + std::to_string(i) + ".dat");
        Write(names.back(), static_cast<size_t>(i % 9) * 700);
    }
    const UpdateEntries entries = Entries(names);
    const struct {
        const char* name;
        std::vector<size_t> left; // the entries not skipped
    } rows[] = {
        {"AllSkipped", {}},
        {"FirstLeft", {0}},
        {"LastLeft", {299}},
        {"AFewLeft", {5, 6, 150, 298}},
    };
    for (const auto& r : rows) {
        std::vector<bool> skip(entries.size(), true);
        for (const size_t i : r.left)
            skip[i] = false;
        std::vector<char> seen(entries.size(), 0); // a byte each: workers write side by side
        HashAhead ahead(
            prefix_, entries, md5_, 4, [&](size_t index, const FileHash&) { seen[index] = true; },
            skip);
        for (size_t i = 0; i < entries.size(); ++i) {
            FileHash got;
            const bool taken = ahead.Take(i, got);
            EXPECT_EQ(!skip[i], taken) << r.name << ", " << names[i];
            EXPECT_EQ(!skip[i], ahead.HashedAhead(i)) << r.name << ", " << names[i];
            EXPECT_EQ(!skip[i], seen[i] != 0) << r.name << ", " << names[i];
            if (taken)
                ExpectSame(Reference(prefix_ + names[i]), got, names[i]);
        }
    }
}

} // namespace
