// A private folder under a shared one: made only under a fresh name, never over anything
// already there, open to the current user alone; files in it are new, held and verified;
// removal takes everything in it along.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "PrivateFolder.h"
#include "ProgressFileChecks.h"
#include "ProgressTestSupport.h"

using namespace progress_test;

namespace {

// The random source hands out these values in turn.
std::vector<uint64_t> g_sequence;
// Position in g_sequence, shared by the tests in this program, so a test that relies on the values
// calls UseSequence first.
size_t g_next = 0;

uint64_t FromSequence() {
    // Once the list is used up the same value comes back on every call, so further tries would
    // repeat one name.
    return g_next < g_sequence.size() ? g_sequence[g_next++] : 0x5eed;
}

void UseSequence(std::vector<uint64_t> values) {
    g_sequence = std::move(values);
    g_next = 0;
}

// Rebuilds the name that PrivateFolder makes from a random value: the prefix and 16 lower-case hex
// digits with leading zeros. For example, 100 gives "t-0000000000000064".
std::string NameFor(const std::string& prefix, uint64_t bits) {
    char hex[17] = {};
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
    return prefix + hex;
}

const Bytes kPayload = TextBytes("payload\0with a NUL" + std::string(70000, 'z'));

// The parent's path already ends in its separator, since names are appended to it directly. Create
// relies on the same form.
class PrivateFolderTest : public ::testing::Test {
  protected:
    std::vector<std::string> Entries() const { return FolderEntries(parent_.str()); }
    TempDir parent_{"private"};
};

TEST_F(PrivateFolderTest, IsAFreshFolderOfTheUserAlone) {
    PrivateFolder folder;
    ASSERT_TRUE(folder.Create(parent_.str(), "t-"));
    const std::string& path = folder.Path();
    // The prefix "t-" counts 2 and the closing backslash 1.
    ASSERT_EQ(path.size(), parent_.str().size() + 2 + PrivateFolder::kRandomDigits + 1);
    EXPECT_EQ(path.compare(0, parent_.str().size() + 2, parent_.str() + "t-"), 0);
    EXPECT_EQ(path.back(), '\\');
    EXPECT_TRUE(FileExists(path));
    EXPECT_TRUE(OwnerOnly(path));
    PrivateFolder other;
    ASSERT_TRUE(other.Create(parent_.str(), "t-"));
    EXPECT_NE(other.Path(), path);
}

enum class Taken { Folder, File };

struct TakenRow {
    const char* name;
    Taken taken;
};

// Takes parent_ and Entries from the fixture and adds the row parameter.
class NameTaken : public PrivateFolderTest, public ::testing::WithParamInterface<TakenRow> {};

TEST_P(NameTaken, TheNextNameIsTakenAndTheFirstLeftAlone) {
    const std::string first = parent_ / NameFor("t-", 1);
    if (GetParam().taken == Taken::Folder) {
        ASSERT_TRUE(CreateDirectoryA(first.c_str(), nullptr));
        ASSERT_TRUE(WriteAll(first + "\\theirs.txt", TextBytes("theirs")));
    } else {
        ASSERT_TRUE(WriteAll(first, TextBytes("theirs")));
    }
    // The value 1 leads to the name that is already taken, so Create has to ask again and gets 2.
    UseSequence({1, 2});
    {
        // The inner scope destroys the folder, which removes it. The listing below can then hold
        // nothing but the entry that was there before.
        PrivateFolder folder;
        ASSERT_TRUE(folder.Create(parent_.str(), "t-", FromSequence));
        EXPECT_EQ(folder.Path(), parent_ / NameFor("t-", 2) + "\\");
    }
    if (GetParam().taken == Taken::Folder)
        EXPECT_TRUE(ReadAllBytes(first + "\\theirs.txt") == TextBytes("theirs"));
    else
        EXPECT_TRUE(ReadAllBytes(first) == TextBytes("theirs"));
    EXPECT_EQ(Entries(), std::vector<std::string>{NameFor("t-", 1)});
}

INSTANTIATE_TEST_SUITE_P(Rows, NameTaken,
                         ::testing::Values(TakenRow{"ByAFolder", Taken::Folder},
                                           TakenRow{"ByAFile", Taken::File}),
                         [](const ::testing::TestParamInfo<TakenRow>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PrivateFolderTest, GivesUpWhenEveryNameTriedIsTaken) {
    std::vector<uint64_t> names;
    for (int i = 0; i < PrivateFolder::kNameAttempts; ++i) {
        names.push_back(100 + i);
        ASSERT_TRUE(CreateDirectoryA((parent_ / NameFor("t-", 100 + i)).c_str(), nullptr));
    }
    // This name is free, so one attempt too many would succeed and show up in the checks below.
    names.push_back(999); // never reached
    UseSequence(names);
    PrivateFolder folder;
    EXPECT_FALSE(folder.Create(parent_.str(), "t-", FromSequence));
    EXPECT_FALSE(folder.Created());
    EXPECT_EQ(Entries().size(), size_t{PrivateFolder::kNameAttempts});
    EXPECT_FALSE(FileExists(parent_ / NameFor("t-", 999)));
}

TEST_F(PrivateFolderTest, RefusesAParentTooLongForAnyFileInIt) {
    // With the name and its backslash, one character short of room for a file name.
    const size_t room = PrivateFolder::kPathCapacity - 2 - 2 - PrivateFolder::kRandomDigits;
    std::string parent = parent_.str();
    // With its backslash the parent is exactly room characters long. Prefix, digits and backslash
    // bring the folder's path to kPathCapacity - 1, where a one-letter file name and its NUL no
    // longer fit.
    parent += std::string(room - parent.size() - 1, 'p');
    ASSERT_TRUE(CreateDirectoryA(parent.c_str(), nullptr));
    parent += "\\";
    PrivateFolder folder;
    EXPECT_FALSE(folder.Create(parent, "t-"));
    EXPECT_TRUE(FolderEntries(parent).empty());
    PrivateFolder shorter;
    // The prefix is one character shorter, which leaves just enough room for a one-letter file
    // name and its NUL.
    EXPECT_TRUE(shorter.Create(parent, "t"));
}

TEST_F(PrivateFolderTest, AddedFilesAreWholeHeldAndTheUsersAlone) {
    PrivateFolder folder;
    EXPECT_FALSE(folder.AddFile("early.bin", kPayload.data(), kPayload.size())) << "no folder yet";
    ASSERT_TRUE(folder.Create(parent_.str(), "t-"));
    ASSERT_TRUE(folder.AddFile("a.bin", kPayload.data(), kPayload.size()));
    // A null pointer is accepted with size 0 and still creates the file.
    ASSERT_TRUE(folder.AddFile("empty.bin", nullptr, 0));
    const std::string a = folder.Path() + "a.bin";
    EXPECT_TRUE(ReadAllBytes(a) == kPayload);
    EXPECT_TRUE(ReadAllBytes(folder.Path() + "empty.bin").empty());
    EXPECT_TRUE(FileExists(folder.Path() + "empty.bin"));
    EXPECT_TRUE(OwnerOnly(a));

    // Never over an existing file.
    EXPECT_FALSE(folder.AddFile("a.bin", "other", 5));
    EXPECT_TRUE(ReadAllBytes(a) == kPayload);

    // This open offers every share mode, so its refusal must come from the handle the folder keeps
    // on the file. Deleting and renaming fail for the same reason, as both need delete access.
    ScopedHandle writer(CreateFileA(a.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(writer);
    EXPECT_FALSE(DeleteFileA(a.c_str()));
    EXPECT_FALSE(MoveFileA(a.c_str(), (folder.Path() + "b.bin").c_str()));
    // Sharing only reads, this open would clash with a handle that had write or delete access. Its
    // success shows that the folder holds the file for reading alone.
    ScopedHandle reader(
        CreateFileA(a.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(reader);
}

TEST_F(PrivateFolderTest, AFileNameBeyondThePathCapacityIsRefused) {
    PrivateFolder folder;
    ASSERT_TRUE(folder.Create(parent_.str(), "t-"));
    // The folder's path, this name and the closing NUL add up to exactly kPathCapacity, so one
    // more character is too many.
    const std::string longest(PrivateFolder::kPathCapacity - 1 - folder.Path().size(), 'n');
    EXPECT_FALSE(folder.AddFile(longest + "n", "x", 1));
    EXPECT_TRUE(FolderEntries(folder.Path()).empty());
    EXPECT_TRUE(folder.AddFile(longest, "x", 1));
}

TEST_F(PrivateFolderTest, RemoveTakesEverythingInItAlong) {
    PrivateFolder folder;
    ASSERT_TRUE(folder.Create(parent_.str(), "t-"));
    ASSERT_TRUE(folder.AddFile("held.bin", kPayload.data(), kPayload.size()));
    // Written past AddFile, like the subfolder below, so Remove has to look at what is in the
    // folder and cannot go by the files it added itself. For held.bin it must first let go of its
    // own handle.
    ASSERT_TRUE(WriteAll(folder.Path() + "planted.dll", TextBytes("MZ")));
    ASSERT_TRUE(CreateDirectoryA((folder.Path() + "empty").c_str(), nullptr));
    // Copied before Remove, because the checks after it need the old path whatever the object does
    // with its own.
    const std::string path = folder.Path();
    EXPECT_TRUE(folder.Remove());
    EXPECT_FALSE(folder.Created());
    EXPECT_FALSE(FileExists(path));
    EXPECT_TRUE(Entries().empty());
    EXPECT_TRUE(folder.Remove()) << "again: nothing to do";
}

TEST_F(PrivateFolderTest, AFileInUseKeepsTheFolder) {
    std::string path;
    {
        PrivateFolder folder;
        ASSERT_TRUE(folder.Create(parent_.str(), "t-"));
        path = folder.Path();
        ASSERT_TRUE(WriteAll(path + "busy.bin", TextBytes("busy")));
        // Shares reading only, so the file cannot be deleted while this handle is open. The handle
        // is declared after the folder and therefore closes first. The file is free again when the
        // folder is destroyed, yet it is still there afterwards: a failed Remove is not tried
        // again by the destructor.
        ScopedHandle busy(CreateFileA((path + "busy.bin").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(busy);
        EXPECT_FALSE(folder.Remove());
    }
    EXPECT_TRUE(FileExists(path + "busy.bin"));
}

TEST_F(PrivateFolderTest, AMovedFolderIsRemovedOnceByItsNewOwner) {
    std::string path;
    // Declared outside the inner scope so that it outlives the folder it takes over from.
    PrivateFolder target;
    {
        PrivateFolder folder;
        ASSERT_TRUE(folder.Create(parent_.str(), "t-"));
        ASSERT_TRUE(folder.AddFile("a.bin", "a", 1));
        path = folder.Path();
        // The source must give up its claim here, or its destructor would delete the folder that
        // target now owns.
        target = std::move(folder);
        EXPECT_FALSE(folder.Created());
    }
    EXPECT_TRUE(FileExists(path + "a.bin")) << "the moved-from folder removed nothing";
    PrivateFolder other;
    ASSERT_TRUE(other.Create(parent_.str(), "t-"));
    const std::string otherPath = other.Path();
    // Assigning over an object that still owns a folder removes that folder first, or nobody would
    // be left to do it. The second folder only changes owner and stays on disk.
    target = std::move(other); // lets go of the first
    EXPECT_FALSE(FileExists(path));
    EXPECT_TRUE(FileExists(otherPath));
    EXPECT_TRUE(target.Remove());
    EXPECT_TRUE(Entries().empty());
}

} // namespace
