// Publishing without traps: a pack that cannot lose files or leave a list beside another
// release's manifest, where its output may go, the release number's guards and the key
// files' refusals. Walk faults step into the tool's own walk (in-process); the rest run the
// tool as a process, as a publisher does.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ListTestSupport.h"
#include "ListTool.h"
#include "ListToolProcess.h"
#include "ToolFiles.h"
#include "list/ListCrypt.h"
#include "list/Manifest.h"

namespace {

using listtest::Bytes;
using listtest::Files;
using listtest::MakeFiles;
using listtest::ReadBytes;
using listtest::RunTool;
using listtest::ToBytes;
using listtest::ToolRun;
using listtest::WriteBytes;
namespace fs = std::filesystem;

// The number customarily given to the unprivileged user and group on Linux; AsNobody uses it for
// both.
constexpr uid_t kNobody = 65534;
// Plain text instead of a real list, which is enough because the tests only compare it to see
// whether the file was replaced.
const Bytes kOldList = ToBytes("the old list");
// Does not parse as a manifest, which is what the Before::Unreadable cases need.
const Bytes kOldManifest = ToBytes("the old manifest");

// Every name in `dir` (not below it).
std::vector<std::string> NamesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order. Sorting by byte value puts upper case before lower
    // case, so the KVR.S names come before a.dll in the expected lists.
    std::sort(names.begin(), names.end());
    return names;
}

// In the child: the tool runs as an ordinary user, for whom permissions hold.
void AsNobody() {
    // Root passes permission checks regardless of the mode bits; a run that is already an ordinary
    // user has nothing to give up.
    if (geteuid() != 0)
        return;
    // The user is changed last, because after setuid the process may no longer change its groups.
    // A failure leaves with 125, which none of the tests expects from the tool, and _exit skips
    // the exit handlers copied from the parent.
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
        _exit(125);
}

// A parse failure is recorded without stopping the caller, which then goes on with whatever the
// manifest holds.
Manifest ParseFile(const fs::path& p) {
    const Bytes b = ReadBytes(p);
    Manifest m;
    EXPECT_EQ(ManifestStatus::Ok, ParseManifest(b.data(), b.size(), m).status) << p;
    return m;
}

// ---- the walk ------------------------------------------------------------------------

// Each fault is made at a fixed point of the walk, through its listing seam: every
// run sees it the same way.
struct WalkFault {
    const char* name;
    // Created under the release folder before arrange runs, so arrange can put links beside these
    // files.
    Files release;
    std::function<void(const fs::path& root)> arrange; // before the pack
    // After the real listing of a folder (relative to the root; "" is the root).
    std::function<std::error_code(const fs::path& root, const std::string& folder)> onList;
    // Runs through the tool's own hook, once the file to be removed has been found but before it
    // is read. Like the other two callbacks it may be null, which leaves that step undisturbed.
    std::function<void(const fs::path& root)> beforeHashing;
    std::vector<std::string> errContains; // {R} is the release folder
};

// Two files at the root and two folders, so that a file can vanish after its folder was listed,
// and one folder can vanish while the other is being listed.
const Files kTree = {{"a.txt", "a"}, {"b.txt", "b"}, {"m/x.bin", "x"}, {"z/y.bin", "y"}};

const WalkFault kWalkFaults[] = {
    {"FolderDeletedWhileAnotherIsWalked",
     kTree,
     nullptr,
     [](const fs::path& root, const std::string& folder) {
         // The walk reached m through the root's listing, which has also named z by then, so the
         // walk is left with a name that no longer exists.
         if (folder == "m")
             fs::remove_all(root / "z");
         return std::error_code();
     },
     nullptr,
     {"cannot look at {R}/z: No such file or directory"}},
    {"FileDeletedAfterItsFolderWasListed",
     kTree,
     nullptr,
     [](const fs::path& root, const std::string& folder) {
         // The empty name is the root. The real listing has already collected b.txt, so removing
         // it here leaves a stale entry for the walk to meet.
         if (folder.empty())
             fs::remove(root / "b.txt");
         return std::error_code();
     },
     nullptr,
     {"cannot look at {R}/b.txt: No such file or directory"}},
    {"FileDeletedBeforeItIsHashed",
     kTree,
     nullptr,
     nullptr,
     [](const fs::path& root) { fs::remove(root / "z" / "y.bin"); },
     {"cannot read {R}/z/y.bin: No such file or directory"}},
    {"ListingFailsPartWay",
     kTree,
     nullptr,
     [](const fs::path&, const std::string& folder) {
         // The real listing of m has already filled the entries when this error is returned, so
         // the walk must give up instead of going on with the names it was handed.
         return folder == "m" ? std::make_error_code(std::errc::io_error) : std::error_code();
     },
     nullptr,
     {"cannot list the folder {R}/m: Input/output error"}},
    {"LinkToItself",
     kTree,
     [](const fs::path& root) { fs::create_symlink("loop", root / "loop"); },
     nullptr,
     nullptr,
     {"cannot follow the link {R}/loop: Too many levels of symbolic links"}},
    {"TwoLinksInACircle",
     kTree,
     [](const fs::path& root) {
         // The two links point at each other, so following either one never reaches a file and the
         // system gives up with its too-many-links error.
         fs::create_symlink("q", root / "m" / "p");
         fs::create_symlink("p", root / "m" / "q");
     },
     nullptr,
     nullptr,
     {"cannot follow the link {R}/m/p: Too many levels of symbolic links"}},
    {"LinkToNothing",
     kTree,
     [](const fs::path& root) { fs::create_symlink("gone.bin", root / "z" / "dangling"); },
     nullptr,
     nullptr,
     {"cannot follow the link {R}/z/dangling: No such file or directory"}},
};

class WalkFaultTest : public testing::TestWithParam<WalkFault> {
  protected:
    void SetUp() override { RegisterListAlgorithms(); }
};

TEST_P(WalkFaultTest, FailsThePackAndWritesNothing) {
    const WalkFault& c = GetParam();
    TempDir dir(c.name);
    const fs::path root = dir.path() / "release";
    MakeFiles(root, c.release);
    const fs::path list = root / "KVR.S";
    // The earlier list lies inside the folder being walked, as it does when a release is packed
    // again in place.
    WriteBytes(list, kOldList);
    if (c.arrange)
        c.arrange(root);
    ListToolHooks hooks;
    // Wraps the tool's ListFolder: the real listing runs first and the case's fault comes after
    // it, so the walk works on true entries up to that point.
    hooks.lister = [&](const fs::path& folder, std::vector<fs::path>& entries) {
        const std::error_code listed = ListFolder(folder, entries);
        // A genuine listing error is passed on unchanged, so it cannot be hidden by the staged
        // fault.
        if (listed || !c.onList)
            return listed;
        // The root's path relative to itself is ".", which is turned into the empty string the
        // cases compare with; release/m arrives as "m".
        return c.onList(root, folder.lexically_relative(root).lexically_normal() == "."
                                  ? std::string()
                                  : folder.lexically_relative(root).string());
    };
    if (c.beforeHashing)
        hooks.beforeHashing = [&] { c.beforeHashing(root); };
    const std::vector<std::string> namesBefore = NamesIn(root);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(2, RunListTool({"pack", root.string(), "-o", list.string()}, out, err, false, hooks));
    for (const std::string& part : c.errContains) {
        const std::string expected = listtest::Substitute(part, {{"{R}", root.string()}});
        EXPECT_NE(std::string::npos, err.str().find(expected))
            << "stderr lacks: " << expected << "\nstderr: " << err.str();
    }
    EXPECT_EQ("", out.str());
    EXPECT_EQ(kOldList, ReadBytes(list));
    // Some faults remove files from this folder themselves, so the check looks for staged names
    // instead of expecting the same contents.
    for (const std::string& n : NamesIn(root))
        EXPECT_EQ(std::string::npos, n.find(".tmp")) << n;
}

INSTANTIATE_TEST_SUITE_P(Table, WalkFaultTest, testing::ValuesIn(kWalkFaults),
                         [](const testing::TestParamInfo<WalkFault>& i) { return i.param.name; });

// Permissions hold only for an ordinary user: the tool runs as one.
TEST(WalkAsUser, UnreadableFolderFailsThePack) {
    TempDir dir("Unreadable");
    const fs::path root = dir.path() / "release";
    MakeFiles(root, kTree);
    // The folders and the old list are opened to everyone because the tool runs as another user
    // when the tests run as root. Without this it would fail on the way to the folder, not at m.
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(root, fs::perms::all);
    const fs::path list = root / "KVR.S";
    WriteBytes(list, kOldList);
    // With the old list writable, finding it unchanged below shows that the pack stopped, not that
    // it lacked the right to write.
    fs::permissions(list, fs::perms::all);
    fs::permissions(root / "m", fs::perms::none);
    const ToolRun r =
        RunTool({"pack", root.string(), "-o", list.string()}, dir.path(), false, AsNobody);
    // Access is given back before the checks, so the tree can be listed and removed afterwards
    // even by an ordinary user.
    fs::permissions(root / "m", fs::perms::owner_all);
    EXPECT_EQ(2, r.code) << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("cannot list the folder " + (root / "m").string() + ": Permission denied"))
        << r.err;
    EXPECT_EQ(kOldList, ReadBytes(list));
    EXPECT_EQ("", r.out);
}

// ---- the list and its manifest --------------------------------------------------------

// A release folder with a key pair, packed and signed once.
class Publisher {
  public:
    // Makes only the release files and the key pair; a test that needs an existing list or
    // manifest has to pack first. EXPECT is used because gtest's ASSERT macros cannot be used in a
    // constructor.
    explicit Publisher(const std::string& tag) : dir_(tag) {
        MakeFiles(release(), {{"a.dll", "a"}, {"sub/c.txt", "ccc"}});
        EXPECT_EQ(0, Run({"keygen", "-o", keys().string()}).code);
    }
    // The callback runs in the child, so a changed user or resource limit there leaves the test
    // process as it was.
    ToolRun Run(const std::vector<std::string>& args,
                const std::function<void()>& inChild = {}) const {
        return RunTool(args, dir_.path(), false, inChild);
    }
    ToolRun Pack(std::vector<std::string> extra = {},
                 const std::function<void()>& inChild = {}) const {
        // The list goes into the folder being packed, so a second pack meets its own earlier
        // output there.
        std::vector<std::string> args = {"pack", release().string(), "-o", list().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args, inChild);
    }
    ToolRun SignedPack(std::vector<std::string> extra = {},
                       const std::function<void()>& inChild = {}) const {
        // The key option is put in front of the extra arguments, which lets a test add a
        // conflicting one such as --unsigned.
        extra.insert(extra.begin(), {"--sign-key", secret().string()});
        return Pack(extra, inChild);
    }
    fs::path dir() const { return dir_.path(); }
    fs::path release() const { return dir_.path() / "release"; }
    fs::path list() const { return release() / "KVR.S"; }
    fs::path sig() const { return release() / "KVR.S.sig"; }
    fs::path keys() const { return dir_.path() / "keys"; }
    fs::path secret() const { return keys() / "release.key"; }

  private:
    TempDir dir_;
};

// A file size limit between the list's size and the manifest's: the disk "fills" while
// the manifest is written, after the list was.
TEST(SignedPair, ManifestThatCannotBeWrittenLeavesTheOldPair) {
    Publisher p("FullDisk");
    Files more; // a list longer than the tool's message, which goes to a file too
    for (int i = 0; i < 30; ++i)
        more.emplace_back("data/f" + std::to_string(i) + ".bin", std::to_string(i));
    MakeFiles(p.release(), more);
    // This first pack makes the set of files that the failing pack must leave as it is.
    ASSERT_EQ(0, p.SignedPack().code);
    const Bytes list = ReadBytes(p.list());
    const Bytes sig = ReadBytes(p.sig());
    const Bytes blocks = ReadBytes(p.release() / "KVR.S.blocks.sig");
    // Makes sure the limit falls between the two sizes: it is the list's size plus 8, so the list
    // fits with 8 bytes to spare and a manifest of this size is more than 8 bytes too long. A list
    // of 3000 bytes, for example, gives a limit of 3008 and needs a manifest above 3016.
    ASSERT_LT(list.size() + 16, sig.size());
    const rlim_t limit = list.size() + 8;
    const ToolRun r = p.SignedPack({}, [limit] {
        // Going over the file size limit raises this signal, which would end the process by
        // default. Ignored, it lets the write fail with EFBIG, whose text is the "File too large"
        // looked for below.
        signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are the same, so the tool runs with one fixed ceiling.
        const rlimit l{limit, limit};
        setrlimit(RLIMIT_FSIZE, &l);
    });
    EXPECT_EQ(2, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("cannot write " + p.sig().string() + ".tmp-")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("File too large")) << r.err;
    EXPECT_EQ(list, ReadBytes(p.list()));
    EXPECT_EQ(sig, ReadBytes(p.sig()));
    EXPECT_EQ(blocks, ReadBytes(p.release() / "KVR.S.blocks.sig"));
    // The exact names also show that no staged file was left behind.
    EXPECT_EQ((std::vector<std::string>{"KVR.S", "KVR.S.blocks.sig", "KVR.S.sig", "a.dll", "data",
                                        "sub"}),
              NamesIn(p.release()));
}

TEST(SignedPair, BothAreWrittenBeforeEitherIsReplaced) {
    // RunListTool works inside this process here, so the registration has to be made here and not
    // in a child.
    RegisterListAlgorithms();
    Publisher p("Staged");
    WriteBytes(p.list(), kOldList);
    std::vector<std::string> seen;
    Bytes listThen;
    ListToolHooks hooks;
    // Called when the new files are staged but none has been renamed, so it records the folder for
    // the checks after the run.
    hooks.beforePlacing = [&] {
        seen = NamesIn(p.release());
        listThen = ReadBytes(p.list());
    };
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(0, RunListTool({"pack", p.release().string(), "-o", p.list().string(), "--sign-key",
                              p.secret().string()},
                             out, err, false, hooks))
        << err.str();
    // Three staged files (the record of block indexes, the manifest, the list) beside the
    // old list, and no manifest yet.
    ASSERT_EQ(6u, seen.size());
    // The six sorted names are the old list, the three staged files, a.dll and sub. The staged
    // ones are matched by prefix because the end of their names differs from run to run.
    EXPECT_EQ("KVR.S", seen[0]);
    EXPECT_EQ(0u, seen[1].find("KVR.S.blocks.sig.tmp-")) << seen[1];
    EXPECT_EQ(0u, seen[2].find("KVR.S.sig.tmp-")) << seen[2];
    EXPECT_EQ(0u, seen[3].find("KVR.S.tmp-")) << seen[3];
    EXPECT_EQ(kOldList, listThen);
    // Afterwards, the pair that belongs together.
    const Bytes list = ReadBytes(p.list());
    // The manifest carries the list's SHA-256, so equality here proves that the two files come
    // from the same pack.
    EXPECT_EQ(Sha256(list.data(), list.size()), ParseFile(p.sig()).listSha256);
    EXPECT_EQ((std::vector<std::string>{"KVR.S", "KVR.S.blocks.sig", "KVR.S.sig", "a.dll", "sub"}),
              NamesIn(p.release()));
}

// The manifest's rename fails after the record and the list were renamed (its target
// turned into a folder in between): both are put back.
TEST(SignedPair, FailedLastRenamePutsTheOthersBack) {
    RegisterListAlgorithms();
    Publisher p("LastRename");
    ASSERT_EQ(0, p.SignedPack().code);
    const Bytes list = ReadBytes(p.list());
    const Bytes blocks = ReadBytes(p.release() / "KVR.S.blocks.sig");
    ListToolHooks hooks;
    hooks.beforePlacing = [&] {
        // Done in the hook so that the manifest is still an ordinary file during the tool's
        // earlier checks. A file cannot be renamed over a folder, so the failure comes at the last
        // step.
        fs::remove(p.sig());
        fs::create_directories(p.sig() / "in the way");
    };
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(2, RunListTool({"pack", p.release().string(), "-o", p.list().string(), "--sign-key",
                              p.secret().string()},
                             out, err, false, hooks));
    EXPECT_NE(std::string::npos, err.str().find("cannot replace " + p.sig().string() + ": "))
        << err.str();
    // Packing the same files again gives different list bytes, as UnsignedPackOverASignedFolder
    // shows, so equal bytes mean that the old list itself came back.
    EXPECT_EQ(list, ReadBytes(p.list()));
    EXPECT_EQ(blocks, ReadBytes(p.release() / "KVR.S.blocks.sig"));
    // KVR.S.sig is now the folder put in the way; what matters is that no staged or set-aside file
    // remains beside it.
    EXPECT_EQ((std::vector<std::string>{"KVR.S", "KVR.S.blocks.sig", "KVR.S.sig", "a.dll", "sub"}),
              NamesIn(p.release()));
}

TEST(SignedPair, UnsignedPackOverASignedFolder) {
    Publisher p("Unsigned");
    ASSERT_EQ(0, p.SignedPack().code);
    const Bytes list = ReadBytes(p.list());
    const Bytes sig = ReadBytes(p.sig());
    // A forgotten key: refused, and the pair stays.
    const ToolRun forgot = p.Pack();
    EXPECT_EQ(1, forgot.code);
    EXPECT_NE(std::string::npos, forgot.err.find(p.sig().string() + " holds the manifest"))
        << forgot.err;
    EXPECT_NE(std::string::npos, forgot.err.find("--unsigned")) << forgot.err;
    EXPECT_EQ(list, ReadBytes(p.list()));
    EXPECT_EQ(sig, ReadBytes(p.sig()));
    // Told to drop it: a new list and no manifest.
    const ToolRun dropped = p.Pack({"--unsigned"});
    EXPECT_EQ(0, dropped.code) << dropped.err;
    // The release files have not changed, so the difference comes from the encryption, which does
    // not repeat its output from one pack to the next.
    EXPECT_NE(list, ReadBytes(p.list()));
    EXPECT_FALSE(fs::exists(p.sig()));
    EXPECT_NE(std::string::npos, dropped.err.find("removed the manifest")) << dropped.err;
    // Asking for a signature and for none at once is refused.
    EXPECT_EQ(1, p.SignedPack({"--unsigned"}).code);
}

// What the tool and the library leave behind while they work is never listed.
TEST(SignedPair, WorkingFilesAreLeftOut) {
    Publisher p("Leftovers");
    // The staged names end in 12 hex digits after ".tmp-". The file a.tmp-0123 has only four and
    // stays listed, while kvr.s.TMP shows that the match ignores case.
    MakeFiles(p.release(), {{"KVR.S.tmp-0123456789ab", "t"},
                            {"KVR.S.sig.tmp-ba9876543210", "t"},
                            {"sub/c.txt.tmp-00112233aabb", "t"},
                            {"kvr.s.TMP", "t"},
                            {"KVR.S.unverified", "t"},
                            {"KVR.S.sig.unverified", "t"},
                            {"KVR.S.release.tmp", "t"},
                            {"a.tmp-0123", "kept: not the tool's name"}});
    const ToolRun r = p.SignedPack();
    ASSERT_EQ(0, r.code) << r.err;
    std::vector<std::string> names;
    for (const ManifestFile& f : ParseFile(p.sig()).files)
        names.push_back(f.name);
    // Names are stored with backslashes, as in the list text, and are compared in the order the
    // manifest holds them.
    EXPECT_EQ((std::vector<std::string>{"a.dll", "a.tmp-0123", "sub\\c.txt"}), names);
    EXPECT_NE(std::string::npos, r.err.find("left out \"KVR.S.unverified\"")) << r.err;
    // The quiet option drops the notes about files left out; they are left out all the same.
    EXPECT_EQ(std::string::npos, p.SignedPack({"-q"}).err.find("left out"));
}

// ---- the release number ---------------------------------------------------------------

enum class Before { Nothing, Signed, Unreadable };

struct ReleaseCase {
    const char* name;
    Before before;
    uint64_t previous; // the release of the manifest replaced, with Before::Signed
    std::vector<std::string> args;
    int exit;
    // "now" accepts the clock's value during the run, "previous+1" the step above the replaced
    // manifest, and other text is compared as a decimal number. It stays empty when the pack is
    // refused, as the test then returns early.
    const char* release; // the new manifest's: "now", "previous+1", a number, or "" (none)
    std::vector<std::string> errContains;
};

// 2 * 366 * 86400 is 63244800 seconds, well past the one-year limit on numbers ahead of the clock.
// It must stay above kReleaseCases, which copies the string during initialisation.
const std::string kNowPlus2Years = std::to_string(std::time(nullptr) + 2 * 366 * 86400);

// A new release must be above the one it replaces and at most a year ahead of the clock, unless
// --force is given. The default is the seconds since 1970. 18446744073709551615 is the largest
// 64-bit number, so the next one is out of range, and a manifest that already has it leaves no
// higher number to go to.
const ReleaseCase kReleaseCases[] = {
    {"FirstRelease", Before::Nothing, 0, {}, 0, "now", {}},
    {"DefaultAboveOlder", Before::Signed, 1000, {}, 0, "now", {}},
    // Two packs within a second: the default goes one above the one it replaces.
    {"DefaultBumpedOverSameSecond", Before::Signed, 0, {}, 0, "previous+1", {}},
    {"GivenAbove", Before::Signed, 1000, {"--release", "1001"}, 0, "1001", {}},
    {"GivenEqual",
     Before::Signed,
     1000,
     {"--release", "1000"},
     1,
     "",
     {"--release 1000 is not above release 1000 of the manifest being replaced", "--force"}},
    {"GivenBelow",
     Before::Signed,
     1000,
     {"--release", "999"},
     1,
     "",
     {"is not above release 1000", "a library that accepted 1000 refuses it"}},
    {"GivenBelowForced",
     Before::Signed,
     1000,
     {"--release", "999", "--force"},
     0,
     "999",
     {"--force"}},
    {"FarFuture",
     Before::Nothing,
     0,
     {"--release", "18446744073709551615"},
     1,
     "",
     {"more than a year of seconds ahead of now"}},
    {"FarFutureForced",
     Before::Nothing,
     0,
     {"--release", "18446744073709551615", "--force"},
     0,
     "18446744073709551615",
     {}},
    {"TwoYearsAhead", Before::Nothing, 0, {"--release", kNowPlus2Years}, 1, "", {"ahead of now"}},
    // Once a far number was published, the clock's default is below it: said so.
    {"DefaultBelowAFarOne",
     Before::Signed,
     18446744073709551615ull,
     {},
     1,
     "",
     {"(seconds since 1970, the default) is not above release 18446744073709551615"}},
    {"ReplacedUnreadable",
     Before::Unreadable,
     0,
     {},
     1,
     "",
     {"cannot be read, so the release number cannot be checked"}},
    {"ReplacedUnreadableForced", Before::Unreadable, 0, {"--force"}, 0, "now", {}},
    // What is wrong with the number, in words.
    {"Negative", Before::Nothing, 0, {"--release", "-1"}, 1, "", {"--release -1 is out of range"}},
    {"TooLarge",
     Before::Nothing,
     0,
     {"--release", "18446744073709551616"},
     1,
     "",
     {"is out of range: release numbers go from 0 to 18446744073709551615"}},
    {"LeadingZero",
     Before::Nothing,
     0,
     {"--release", "01"},
     1,
     "",
     {"--release 01 has leading zeros"}},
    {"NotANumber", Before::Nothing, 0, {"--release", "1e3"}, 1, "", {"is not a decimal number"}},
    {"Empty", Before::Nothing, 0, {"--release", ""}, 1, "", {"is not a decimal number"}},
    {"Plus", Before::Nothing, 0, {"--release", "+1"}, 1, "", {"is not a decimal number"}},
};

class ReleaseNumberTest : public testing::TestWithParam<ReleaseCase> {
  protected:
    void SetUp() override { RegisterListAlgorithms(); }
};

TEST_P(ReleaseNumberTest, Signs) {
    const ReleaseCase& c = GetParam();
    Publisher p(c.name);
    // A copy, because a case with Signed and 0 learns the real number only from the manifest that
    // the first pack writes.
    uint64_t previous = c.previous;
    if (c.before == Before::Signed) {
        std::vector<std::string> first;
        // The force option lets the setup publish a number far in the future, as
        // DefaultBelowAFarOne needs. Zero means that the first pack takes its default from the
        // clock.
        if (previous != 0)
            first = {"--release", std::to_string(previous), "--force"};
        ASSERT_EQ(0, p.SignedPack(first).code);
        previous = ParseFile(p.sig()).release;
    } else if (c.before == Before::Unreadable) {
        WriteBytes(p.sig(), kOldManifest);
    }
    // Empty bytes stand for a missing manifest, so the comparison after a refusal also notices one
    // that was newly created.
    const Bytes sigBefore = fs::exists(p.sig()) ? ReadBytes(p.sig()) : Bytes();
    // The clock is read on both sides of the run, because the child takes its own time somewhere
    // in between; a default release must lie within the two readings.
    const uint64_t before = static_cast<uint64_t>(std::time(nullptr));
    const ToolRun r = p.SignedPack(c.args);
    const uint64_t after = static_cast<uint64_t>(std::time(nullptr));
    EXPECT_EQ(c.exit, r.code) << r.err;
    for (const std::string& part : c.errContains)
        EXPECT_NE(std::string::npos, r.err.find(part)) << "stderr lacks: " << part << "\n" << r.err;
    if (c.exit != 0) {
        EXPECT_EQ(sigBefore, fs::exists(p.sig()) ? ReadBytes(p.sig()) : Bytes());
        return;
    }
    const uint64_t release = ParseFile(p.sig()).release;
    if (std::string(c.release) == "now") {
        EXPECT_GE(release, before);
        EXPECT_LE(release, after);
    } else if (std::string(c.release) == "previous+1") {
        // The second pack may start in the same second or a later one. With previous 1000 and
        // before 1000 the release must be 1001; with before 1003, a release of 1003 is right,
        // since the clock has already passed 1001.
        EXPECT_EQ(std::max(previous + 1, before), std::max(release, before));
        EXPECT_GT(release, previous);
    } else {
        EXPECT_EQ(c.release, std::to_string(release));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ReleaseNumberTest, testing::ValuesIn(kReleaseCases),
                         [](const testing::TestParamInfo<ReleaseCase>& i) { return i.param.name; });

// ---- key files ------------------------------------------------------------------------

struct KeyCase {
    const char* name;
    std::string secret; // {S} is the seed's 64 hex digits, {H} the header
    int exit;
    // Read only when the exit code is not zero, so the accepted cases leave it empty.
    const char* errContains;
};

// {P} is the public key, {s} the seed without its first digit and {x} the seed with one digit made
// invalid. LF and CRLF line ends are accepted, as is a single blank line at the end, but not two.
// NulInside gives its length of 10, because a string built from the bare literal would stop at the
// zero byte.
const KeyCase kKeyCases[] = {
    {"AsWritten", "{H}\n{S}\n", 0, ""},
    {"TrailingNewline", "{H}\n{S}\n\n", 0, ""},
    {"CrLf", "{H}\r\n{S}\r\n", 0, ""},
    {"CrLfAndTrailingCrLf", "{H}\r\n{S}\r\n\r\n", 0, ""},
    {"NoFinalNewline", "{H}\n{S}", 0, ""},
    {"Empty", "", 2, "it is empty"},
    {"PublicKeyInstead", "{P}\n", 2,
     "it holds a public key (as in release.pub), not the secret key"},
    {"TwoPublicKeys", "{P},{P}\n", 2, "it holds a public key"},
    {"OtherVersion", "renovix-release-secret-key 2\n{S}\n", 2, "a version this tool does not read"},
    {"NoHeader", "{S}x\n{S}\n", 2, "its first line is not \"renovix-release-secret-key 1\""},
    {"HeaderOnly", "{H}\n", 2, "the key line after the header is missing"},
    {"ShortKey", "{H}\n{s}\n", 2, "the key line has 63 characters, not 64 hex digits"},
    {"NotHex", "{H}\n{x}\n", 2, "the key line has 64 characters, not 64 hex digits"},
    {"ExtraLine", "{H}\n{S}\nmore\n", 2, "it has 3 lines"},
    {"NulInside", std::string("{H}\n{S}\n\0\n", 10), 2, "it has 3 lines"},
    {"TwoBlankLines", "{H}\n{S}\n\n\n", 2, "it has 3 lines"},
};

class KeyFileTest : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyFileTest, SecretKey) {
    const KeyCase& c = GetParam();
    Publisher p(c.name);
    const std::string written = TextOf(ReadBytes(p.secret()));
    const std::string header = written.substr(0, written.find('\n'));
    // Skips the header and its newline; the next 64 characters are the seed in hex.
    const std::string seed = written.substr(header.size() + 1, 64);
    const std::string pub = TextOf(ReadBytes(p.keys() / "release.pub")).substr(0, 64);
    std::string notHex = seed;
    // The first letter beyond the hex digits. The length stays 64, so the line is refused for its
    // contents, unlike the 63-character one.
    notHex[10] = 'g';
    const fs::path key = p.dir() / "given.key";
    WriteBytes(key, ToBytes(listtest::Substitute(c.secret, {{"{H}", header},
                                                            {"{S}", seed},
                                                            {"{s}", seed.substr(1)},
                                                            {"{x}", notHex},
                                                            {"{P}", pub}})));
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
    // Calls Pack instead of SignedPack, which would add the generated key file as well.
    const ToolRun r = p.Pack({"--sign-key", key.string()});
    EXPECT_EQ(c.exit, r.code) << r.err;
    if (c.exit == 0) {
        // Verifying with the public key from the same pair proves that the right seed was read,
        // not just that the file was accepted.
        EXPECT_EQ(0,
                  p.Run({"verify", p.list().string(), "--pub", (p.keys() / "release.pub").string()})
                      .code);
        return;
    }
    EXPECT_NE(std::string::npos, r.err.find(key.string() + " is not a release secret key file"))
        << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.errContains)) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find(seed)) << "the key is never shown";
    // No list existed before, so this shows that a refused key stops the pack before any output is
    // placed.
    EXPECT_FALSE(fs::exists(p.list()));
}

INSTANTIATE_TEST_SUITE_P(Table, KeyFileTest, testing::ValuesIn(kKeyCases),
                         [](const testing::TestParamInfo<KeyCase>& i) { return i.param.name; });

TEST(KeyFiles, PublicKeyFileLineEndsAndSecretKeyInstead) {
    Publisher p("PublicKey");
    ASSERT_EQ(0, p.SignedPack().code);
    const std::string pub = TextOf(ReadBytes(p.keys() / "release.pub")).substr(0, 64);
    const fs::path given = p.dir() / "given.pub";
    // The bare key, one CRLF and two LFs must all be read as the same public key.
    for (const std::string& text : {pub, pub + "\r\n", pub + "\n\n"}) {
        WriteBytes(given, ToBytes(text));
        EXPECT_EQ(0, p.Run({"verify", p.list().string(), "--pub", given.string()}).code);
    }
    // The two key files are easily swapped, so the message has to name the mistake and not just
    // report a bad format.
    const ToolRun secret = p.Run({"verify", p.list().string(), "--pub", p.secret().string()});
    EXPECT_EQ(2, secret.code);
    EXPECT_NE(std::string::npos, secret.err.find("it is a secret key file (release.key)"))
        << secret.err;
    const ToolRun missing =
        p.Run({"verify", p.list().string(), "--pub", (p.dir() / "none.pub").string()});
    EXPECT_EQ(2, missing.code);
    EXPECT_NE(std::string::npos, missing.err.find("none.pub: No such file or directory"))
        << missing.err;
}

// ---- where the list goes ----------------------------------------------------------------

struct OutputCase {
    const char* name;
    // Works in the publisher's folder, outside the release folder, so what it creates is not
    // itself packed.
    std::function<std::string(const fs::path& dir)> arrange; // returns the -o value
    int exit;
    const char* errContains;
};

// A target that exists but is not a regular file exits with 1; one that cannot be reached, through
// a dangling link or a missing folder, exits with 2. FolderMissing expects the staged name in the
// message, because creating that file beside the target is the step that fails.
const OutputCase kOutputCases[] = {
    {"Folder",
     [](const fs::path& dir) {
         fs::create_directories(dir / "out");
         return (dir / "out").string();
     },
     1, "is a folder; -o writes only regular files"},
    {"Device", [](const fs::path&) { return std::string("/dev/null"); }, 1,
     "/dev/null is a device"},
    {"FullDevice", [](const fs::path&) { return std::string("/dev/full"); }, 1, "is a device"},
    {"Pipe",
     [](const fs::path& dir) {
         // Opening a pipe for writing waits until a reader comes, so the tool has to recognise it
         // by its type without opening it, or this test would hang.
         mkfifo((dir / "pipe").c_str(), 0644);
         return (dir / "pipe").string();
     },
     1, "is a pipe"},
    {"LinkToNothing",
     [](const fs::path& dir) {
         fs::create_symlink(dir / "gone", dir / "dangling");
         return (dir / "dangling").string();
     },
     2, "is a link to nothing"},
    {"LinkToAFolder",
     [](const fs::path& dir) {
         fs::create_directories(dir / "out");
         fs::create_directory_symlink(dir / "out", dir / "link");
         return (dir / "link").string();
     },
     1, "is a folder"},
    {"FolderMissing", [](const fs::path& dir) { return (dir / "nowhere" / "KVR.S").string(); }, 2,
     "nowhere/KVR.S.tmp-"},
};

class OutputTest : public testing::TestWithParam<OutputCase> {};

TEST_P(OutputTest, Refused) {
    const OutputCase& c = GetParam();
    Publisher p(c.name);
    const std::string output = c.arrange(p.dir());
    // Zeroed because the target of FolderMissing does not exist: both lstat calls then fail, and
    // the two empty records compare equal.
    struct stat before {};
    // Looks at a link itself and not at its target, so a link replaced by a file would be noticed.
    lstat(output.c_str(), &before);
    const ToolRun r = p.Run({"pack", p.release().string(), "-o", output});
    EXPECT_EQ(c.exit, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.errContains)) << r.err;
    struct stat after {};
    lstat(output.c_str(), &after);
    EXPECT_EQ(before.st_mode, after.st_mode) << "left as it was";
    // A file renamed over the target would have another inode, even with the same mode.
    EXPECT_EQ(before.st_ino, after.st_ino);
}

INSTANTIATE_TEST_SUITE_P(Table, OutputTest, testing::ValuesIn(kOutputCases),
                         [](const testing::TestParamInfo<OutputCase>& i) { return i.param.name; });

TEST(Output, LinkIsFollowedNeverReplaced) {
    Publisher p("Link");
    // The real list lives in a folder of its own, so anything staged beside it and left behind
    // would show up in the last check.
    fs::create_directories(p.dir() / "store");
    const fs::path real = p.dir() / "store" / "list.v1";
    WriteBytes(real, kOldList);
    const fs::path link = p.dir() / "KVR.S";
    fs::create_symlink(real, link);
    const ToolRun r = p.Run({"pack", p.release().string(), "-o", link.string()});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_TRUE(fs::is_symlink(link));
    // The link still points to the same path while the bytes behind it have changed, so the
    // replacement took place at the target.
    EXPECT_EQ(real, fs::read_symlink(link));
    EXPECT_NE(kOldList, ReadBytes(real));
    EXPECT_EQ(0, p.Run({"show", link.string()}).code);
    EXPECT_EQ((std::vector<std::string>{"list.v1"}), NamesIn(p.dir() / "store"));
}

TEST(Output, DashWritesTheListToStandardOutput) {
    RegisterListAlgorithms();
    Publisher p("Stdout");
    const ToolRun r = p.Run({"pack", p.release().string(), "-o", "-"});
    ASSERT_EQ(0, r.code) << r.err;
    // The dash must not be taken as a file name in the folder the tool was given.
    EXPECT_FALSE(fs::exists(p.dir() / "-"));
    // Standard output has to hold the list's bytes and nothing else, since one stray message would
    // spoil the decryption; the summary is therefore looked for on standard error.
    const Bytes list = ToBytes(r.out);
    Bytes plain(list.size());
    ASSERT_TRUE(DecryptListMemory(list.data(), list.size(), plain.data(), plain.size()));
    const std::string expected =
        "a.dll," + Md5Hex("a") + "\r\nsub\\c.txt," + Md5Hex("ccc") + "\r\n\r\n";
    // The decrypted buffer ends in zeros in place of the IV, so only the length of the expected
    // text is compared.
    EXPECT_EQ(expected, std::string(plain.begin(), plain.begin() + expected.size()));
    EXPECT_NE(std::string::npos, r.err.find("packed 2 file(s) into standard output")) << r.err;
    // A manifest is a second file beside the list, and standard output offers no place for it, so
    // the combination is refused.
    const ToolRun signedToStdout =
        p.Run({"pack", p.release().string(), "-o", "-", "--sign-key", p.secret().string()});
    EXPECT_EQ(1, signedToStdout.code);
    EXPECT_NE(std::string::npos, signedToStdout.err.find("-o - writes the list alone"));
}

// A release folder with nothing to list is a mistake unless said otherwise.
TEST(Output, EmptyFolderNeedsAllowEmpty) {
    // Built by hand, because a Publisher would put files into the release folder.
    TempDir dir("Empty");
    fs::create_directories(dir.path() / "release");
    const fs::path list = dir.path() / "release" / "KVR.S";
    const ToolRun refused =
        RunTool({"pack", (dir.path() / "release").string(), "-o", list.string()}, dir.path());
    EXPECT_EQ(2, refused.code);
    EXPECT_NE(std::string::npos, refused.err.find("holds no file to list; give --allow-empty"))
        << refused.err;
    EXPECT_FALSE(fs::exists(list));
    // The same command with the option added; the refused run left no list, so the folder is still
    // empty when this one starts.
    EXPECT_EQ(0, RunTool({"pack", (dir.path() / "release").string(), "-o", list.string(),
                          "--allow-empty"},
                         dir.path())
                     .code);
    EXPECT_TRUE(fs::exists(list));
}

} // namespace
