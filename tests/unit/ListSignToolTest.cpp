// The publisher's signing commands as a publisher runs them: keygen, pack --sign-key,
// verify, and show and diff with --pub, each against a real signed release folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ListTestSupport.h"
#include "ListToolProcess.h"
#include "Signing.h"
#include "TestBytes.h"
#include "list/ListCrypt.h"
#include "list/Manifest.h"

namespace {

using listtest::Bytes;
using listtest::Files;
using listtest::MakeFiles;
using listtest::ReadBytes;
using listtest::RunTool;
using listtest::ToBytes;
using listtest::ToolExit;
using listtest::ToolRun;
using namespace listtest::exits;
using listtest::WriteBytes;
namespace fs = std::filesystem;

// The tests below count on these names and lengths. Byte order puts them as B.txt, a.dll,
// sub\c.txt, because 'B' (0x42) comes before 'a' (0x61) and '/' turns into '\' in a list. So "3
// checked", "the manifest's 2 bytes" for B.txt and "entry 3" for sub\c.txt in the cases all follow
// from this line, and a change here has to be carried into them.
const Files kRelease = {{"a.dll", "a"}, {"B.txt", "bb"}, {"sub/c.txt", "ccc"}};

// Reads a manifest from disk and parses it without checking its signature. It returns a value, so
// it can't use ASSERT_; a parse failure is recorded through EXPECT_EQ and the caller still gets
// whatever ParseManifest left in the result.
Manifest ParseFile(const fs::path& p) {
    const Bytes b = ReadBytes(p);
    Manifest m;
    EXPECT_EQ(ManifestStatus::Ok, ParseManifest(b.data(), b.size(), m).status) << p;
    return m;
}

// Changes a signed manifest and signs it again with the same key, so that only the change
// can make it fail.
void Resign(const fs::path& sig, const fs::path& keyFile,
            const std::function<void(Manifest&)>& change) {
    // The new text replaces the file only after signing succeeds. The ASSERT_ checks return from
    // this helper alone, so on a failure the old manifest stays in place and the calling test runs
    // on, already marked as failed.
    Manifest m = ParseFile(sig);
    // Fields that the callback leaves alone keep their parsed values, the list's SHA-256 among
    // them. A re-signed manifest therefore still names the list beside it and gets past the
    // signature and list hash to the check that a case is after.
    change(m);
    ReleaseSecretKey key;
    std::ostringstream ignored;
    ASSERT_TRUE(LoadSecretKey(keyFile.string(), key, ignored).ok());
    std::string text;
    ASSERT_TRUE(SignManifest(m, key, text));
    WriteBytes(sig, ToBytes(text));
}

// A folder with two key pairs and a release signed by the first.
class SignedRelease {
  public:
    // The order matters: the files must exist before pack reads them, and both key pairs before
    // pack signs and before both.pub is joined. A constructor can't use ASSERT_, so a failed step
    // is recorded and the rest still runs.
    explicit SignedRelease(const std::string& tag) : dir_(tag) {
        MakeFiles(release(), kRelease);
        EXPECT_EQ(kToolOk, Run({"keygen", "-o", keys().string()}).code);
        EXPECT_EQ(kToolOk, Run({"keygen", "-o", otherKeys().string()}).code);
        EXPECT_EQ(kToolOk, Run({"pack", release().string(), "-o", list().string(), "--sign-key",
                                secret().string()})
                               .code);
        const Bytes first = ReadBytes(keys() / "release.pub");
        const Bytes second = ReadBytes(otherKeys() / "release.pub");
        // Joins the two public keys on one line, the second pair's first. substr(0, 64) takes the
        // hex digits and drops the newline that would split the line; the first pair's text keeps
        // its own as the end. Hence the release signed by the first pair reports "key 2 of 2" and
        // the rotated one "key 1 of 2".
        WriteBytes(bothPub(), ToBytes(TextOf(second).substr(0, 64) + "," + TextOf(first)));
    }
    ToolRun Run(const std::vector<std::string>& args) const { return RunTool(args, dir_.path()); }

    fs::path release() const { return dir_.path() / "release"; }
    // The list lies inside the folder it describes, with the manifest beside it, so each later
    // pack of this folder meets both files and has to leave them out of the new list.
    fs::path list() const { return release() / "KVR.S"; }
    fs::path sig() const { return release() / "KVR.S.sig"; }
    fs::path keys() const { return dir_.path() / "keys"; }
    fs::path otherKeys() const { return dir_.path() / "other-keys"; }
    fs::path secret() const { return keys() / "release.key"; }
    fs::path bothPub() const { return dir_.path() / "both.pub"; }
    fs::path scratch() const { return dir_.path(); }

    // Puts this release's paths in place of the tokens, in arguments and in expected output alike,
    // since the folder isn't known when the table is written. The closing brace keeps tokens
    // apart: "{P}" does not occur inside "{PP}" or "{P2}". The call needs its namespace because
    // this member hides the function of the same name.
    std::string Substitute(const std::string& s) const {
        return listtest::Substitute(s, {{"{L}", list().string()},
                                        {"{R}", release().string()},
                                        {"{P}", (keys() / "release.pub").string()},
                                        {"{P2}", (otherKeys() / "release.pub").string()},
                                        {"{PP}", bothPub().string()},
                                        {"{K}", secret().string()},
                                        {"{D}", dir_.path().string()}});
    }

  private:
    TempDir dir_;
};

// What is done to a finished, signed release before the command runs. Expired, EntryMissing and
// EntryExtra go through Resign, so their signature still holds and a later check has to catch
// them; the bit flip and the trailing line in the manifest leave the signature as it was.
enum class Tamper {
    None,
    ListBit,           // one bit of KVR.S
    ManifestBit,       // one bit of the release number, still a number
    ManifestTrailing,  // a line after the signature
    ManifestMissing,   // no KVR.S.sig
    ManifestOversized, // one byte over the cap, never read whole
    FileBytes,         // same size, other bytes
    FileLonger,        // one byte more
    FileMissing,
    Expired,      // signed with an expiry in the past
    EntryMissing, // the manifest lacks the list's last entry
    EntryExtra,   // the manifest has an entry the list lacks
    OtherRelease, // the manifest of another release beside this list
    Rotated,      // signed by the second key instead
};

// Damages the release on disk in one way. An ASSERT_ in here leaves only this function, so if a
// nested pack fails the test still goes on to run its command against a release that was not
// changed as planned.
void Apply(Tamper t, const SignedRelease& r) {
    switch (t) {
    case Tamper::None:
        break;
    case Tamper::ListBit: {
        Bytes list = ReadBytes(r.list());
        // Flips one bit at index kListIvSize + 3, beyond the first kListIvSize bytes. The file's
        // length stays the same, so the difference shows in the content and its hash, not in the
        // size.
        list[kListIvSize + 3] ^= 0x10;
        WriteBytes(r.list(), list);
        break;
    }
    case Tamper::ManifestBit: {
        std::string text = TextOf(ReadBytes(r.sig()));
        // Finds the end of the line that starts at "release " and steps back one, to the last
        // digit of the number. For a line "release 1700000000" the final 0 becomes 1. The manifest
        // still parses, which is why the case expects a bad signature and not a malformed
        // manifest.
        const size_t digit = text.find('\n', text.find("release ")) - 1;
        text[digit] ^= 0x01; // 0<->1, 2<->3, ...: still a digit
        WriteBytes(r.sig(), ToBytes(text));
        break;
    }
    case Tamper::ManifestTrailing:
        // The added line has the shape of a file entry, with a size, 64 hex digits and a name, so
        // its place after the signature is what the parser has to object to.
        WriteBytes(r.sig(),
                   ToBytes(TextOf(ReadBytes(r.sig())) + "file 1 " + std::string(64, 'a') + " x\n"));
        break;
    case Tamper::ManifestMissing:
        fs::remove(r.sig());
        break;
    case Tamper::ManifestOversized:
        // Growing the file fills it with zero bytes and spares the test from writing the whole
        // size out. One byte over kMaxManifestSize is the smallest size that must be refused.
        fs::resize_file(r.sig(), kMaxManifestSize + 1);
        break;
    case Tamper::FileBytes:
        // "xx" is two bytes like the "bb" it replaces, so a size check can't see the change and
        // the SHA-256 has to.
        WriteBytes(r.release() / "B.txt", ToBytes("xx"));
        break;
    case Tamper::FileLonger:
        // Three bytes where the manifest says two; the expected message names the length, not the
        // hash.
        WriteBytes(r.release() / "B.txt", ToBytes("bbb"));
        break;
    case Tamper::FileMissing:
        fs::remove(r.release() / "sub" / "c.txt");
        break;
    case Tamper::Expired:
        // 1000000000 seconds after the Unix epoch is 2001-09-09 01:46:40 UTC, the text the case
        // looks for in the message.
        Resign(r.sig(), r.secret(), [](Manifest& m) { m.expires = 1000000000; });
        break;
    case Tamper::EntryMissing:
        // The last entry is sub\c.txt, the third in list order, so the list now holds one entry
        // more than the manifest and the message names entry 3.
        Resign(r.sig(), r.secret(), [](Manifest& m) { m.files.pop_back(); });
        break;
    case Tamper::EntryExtra:
        // Appended after the three real entries, so it is entry 4. The file d.txt doesn't exist,
        // yet the expected exit is the one for a list that doesn't match its manifest: the entries
        // are compared before the files are looked at.
        Resign(r.sig(), r.secret(), [](Manifest& m) { m.files.push_back({1, {}, "d.txt"}); });
        break;
    case Tamper::OtherRelease: {
        const fs::path other = r.scratch() / "other";
        // This second release is signed with the same key, so its manifest passes the signature
        // check when it is copied over. What gives it away is that it describes a different list.
        MakeFiles(other, {{"a.dll", "A"}});
        ASSERT_EQ(kToolOk, r.Run({"pack", other.string(), "-o", (other / "KVR.S").string(),
                                  "--sign-key", r.secret().string()})
                               .code);
        // The release already has a manifest, and copy_file reports an error for an existing
        // target unless overwriting is asked for.
        fs::copy_file(other / "KVR.S.sig", r.sig(), fs::copy_options::overwrite_existing);
        break;
    }
    case Tamper::Rotated:
        // Packs the same folder over the same list, this time with the second secret key. Both the
        // list and its manifest are written anew, so everything matches except the key that
        // signed.
        ASSERT_EQ(kToolOk, r.Run({"pack", r.release().string(), "-o", r.list().string(),
                                  "--sign-key", (r.otherKeys() / "release.key").string()})
                               .code);
        break;
    }
}

// One command line and what must come of it. The name is used twice, as the tag of the release's
// folder and as the test's name. Arguments and expected parts go through Substitute. The parts are
// substrings looked for in stdout and stderr; an empty list means that stream is not checked.
struct SignCase {
    const char* name;
    Tamper tamper;
    std::vector<std::string> args;
    ToolExit exit;
    std::vector<std::string> outContains;
    std::vector<std::string> errContains;
};

// Where a release could fail several checks, the expected exit code also fixes which one speaks
// first. Findings about single files are looked for on stdout and the closing error on stderr.
// With show, the signature report is expected on stderr, apart from the listing on stdout. In the
// JSON case the name appears as sub\\c.txt, since JSON doubles the backslash.
const SignCase kCases[] = {
    // ---- verify: the published release as it is
    {"VerifyUntouched",
     Tamper::None,
     {"verify", "{L}", "--pub", "{P}"},
     kToolOk,
     {"signature: ok, key 1 of 1", "list-sha256: ok", "expires: never", "entries: ok",
      "files: ok, 3 checked", "verified {L}"},
     {}},
    {"VerifyJson",
     Tamper::None,
     {"verify", "{L}", "--pub", "{P}", "--json"},
     kToolOk,
     {"{\"list\": \"{L}\", \"checks\": [{\"check\": \"manifest\", \"detail\": \"{L}.sig, release ",
      "{\"check\": \"signature\", \"detail\": \"ok, key 1 of 1\"}",
      "{\"check\": \"files\", \"detail\": \"ok, 3 checked for size and SHA-256\"}], \"files\": [], "
      "\"ok\": true, \"exit\": 0}\n"},
     {}},
    {"VerifyJsonFileMissing",
     Tamper::FileMissing,
     {"verify", "{L}", "--pub", "{P}", "--json"},
     kToolFilesDiffer,
     {"\"files\": [{\"name\": \"sub\\\\c.txt\", \"why\": \"missing\"}], \"ok\": false, \"exit\": "
      "9, "
      "\"error\": \"1 of 3 file(s) differ from the manifest\"}\n"},
     {}},
    {"VerifyRotatedKeyWithBothKeys",
     Tamper::Rotated,
     {"verify", "{L}", "--pub", "{PP}"},
     kToolOk,
     {"signature: ok, key 1 of 2"},
     {}},
    {"VerifyOldKeyWithBothKeys",
     Tamper::None,
     {"verify", "{L}", "--pub", "{PP}"},
     kToolOk,
     {"signature: ok, key 2 of 2"},
     {}},

    // ---- verify: each attack
    {"VerifyListBit",
     Tamper::ListBit,
     {"verify", "{L}", "--pub", "{P}"},
     kToolListNotManifest,
     {},
     {"list-sha256"}},
    {"VerifyManifestBit",
     Tamper::ManifestBit,
     {"verify", "{L}", "--pub", "{P}"},
     kToolBadSignature,
     {},
     {"not signed by the key(s)"}},
    {"VerifyManifestTrailing",
     Tamper::ManifestTrailing,
     {"verify", "{L}", "--pub", "{P}"},
     kToolNoManifest,
     {},
     {"malformed", "after the signature"}},
    {"VerifyWrongKey",
     Tamper::None,
     {"verify", "{L}", "--pub", "{P2}"},
     kToolBadSignature,
     {},
     {"signed by another key"}},
    {"VerifyRotatedKeyWithOldKeyOnly",
     Tamper::Rotated,
     {"verify", "{L}", "--pub", "{P}"},
     kToolBadSignature,
     {},
     {}},
    {"VerifyMissingSig",
     Tamper::ManifestMissing,
     {"verify", "{L}", "--pub", "{P}"},
     kToolNoManifest,
     {},
     {"no manifest", "unsigned"}},
    {"VerifyOversizedSig",
     Tamper::ManifestOversized,
     {"verify", "{L}", "--pub", "{P}"},
     kToolNoManifest,
     {},
     {"larger than 64 MiB"}},
    {"VerifyFileBytesChanged",
     Tamper::FileBytes,
     {"verify", "{L}", "--pub", "{P}"},
     kToolFilesDiffer,
     {"file \"B.txt\": SHA-256 differs"},
     {"1 of 3 file(s) differ"}},
    {"VerifyFileLonger",
     Tamper::FileLonger,
     {"verify", "{L}", "--pub", "{P}"},
     kToolFilesDiffer,
     {"file \"B.txt\": longer than the manifest's 2 bytes"},
     {}},
    {"VerifyFileMissing",
     Tamper::FileMissing,
     {"verify", "{L}", "--pub", "{P}"},
     kToolFilesDiffer,
     {"file \"sub\\c.txt\": missing"},
     {}},
    {"VerifyExpired",
     Tamper::Expired,
     {"verify", "{L}", "--pub", "{P}"},
     kToolExpired,
     {},
     {"expired at 1000000000 (2001-09-09 01:46:40 UTC)"}},
    {"VerifyEntryMissingFromManifest",
     Tamper::EntryMissing,
     {"verify", "{L}", "--pub", "{P}"},
     kToolListNotManifest,
     {},
     {"the list has an entry the manifest lacks: list entry \"sub\\c.txt\" (entry 3)"}},
    {"VerifyEntryMissingFromList",
     Tamper::EntryExtra,
     {"verify", "{L}", "--pub", "{P}"},
     kToolListNotManifest,
     {},
     {"the manifest has an entry the list lacks: manifest entry \"d.txt\" (entry 4)"}},
    {"VerifyOtherReleasesManifest",
     Tamper::OtherRelease,
     {"verify", "{L}", "--pub", "{P}"},
     kToolListNotManifest,
     {},
     {"another release's"}},
    {"VerifyPubNotAKey",
     Tamper::None,
     {"verify", "{L}", "--pub", "{L}"},
     kToolInputOutput,
     {},
     {"does not hold a public key"}},
    {"VerifyPubMissing",
     Tamper::None,
     {"verify", "{L}", "--pub", "{D}/none.pub"},
     kToolInputOutput,
     {},
     {"cannot read the public key file"}},

    // ---- show and diff with --pub
    {"ShowChecksManifest",
     Tamper::None,
     {"show", "{L}", "--pub", "{P}"},
     kToolOk,
     {"B.txt,"},
     {"signature: ok"}},
    {"ShowListBit",
     Tamper::ListBit,
     {"show", "{L}", "--pub", "{P}"},
     kToolListNotManifest,
     {},
     {"list-sha256"}},
    {"ShowWithoutPubIgnoresManifest",
     Tamper::ManifestMissing,
     {"show", "{L}"},
     kToolOk,
     {"a.dll,"},
     {}},
    {"DiffChecksManifest", Tamper::None, {"diff", "{L}", "{R}", "--pub", "{P}"}, kToolOk, {}, {}},
    {"DiffMissingSig",
     Tamper::ManifestMissing,
     {"diff", "{L}", "{R}", "--pub", "{P}"},
     kToolNoManifest,
     {},
     {"no manifest"}},
    {"DiffEntryMissing",
     Tamper::EntryMissing,
     {"diff", "{L}", "{R}", "--pub", "{P}"},
     kToolListNotManifest,
     {},
     {}},

    // ---- usage
    {"VerifyWithoutPub", Tamper::None, {"verify", "{L}"}, kToolUsage, {}, {"--pub"}},
    {"VerifyTwoLists", Tamper::None, {"verify", "{L}", "{L}", "--pub", "{P}"}, kToolUsage, {}, {}},
    {"PubNeedsValue",
     Tamper::None,
     {"verify", "{L}", "--pub"},
     kToolUsage,
     {},
     {"--pub needs a value"}},
    {"PubWithPack", Tamper::None, {"pack", "{R}", "-o", "{L}", "--pub", "{P}"}, kToolUsage, {}, {}},
    {"SignKeyWithShow", Tamper::None, {"show", "{L}", "--sign-key", "{K}"}, kToolUsage, {}, {}},
    {"ReleaseWithoutSignKey",
     Tamper::None,
     {"pack", "{R}", "-o", "{L}", "--release", "5"},
     kToolUsage,
     {},
     {"need --sign-key"}},
    {"ValidDaysWithoutSignKey",
     Tamper::None,
     {"pack", "{R}", "-o", "{L}", "--valid-days", "5"},
     kToolUsage,
     {},
     {"need --sign-key"}},
    {"KeygenWithoutOutput", Tamper::None, {"keygen"}, kToolUsage, {}, {"keygen needs -o DIR"}},
    {"KeygenWithOperand", Tamper::None, {"keygen", "{D}", "-o", "{D}/k"}, kToolUsage, {}, {}},

    // ---- pack --sign-key problems; the list stays as it was
    {"SignKeyMissing",
     Tamper::None,
     {"pack", "{R}", "-o", "{L}", "--sign-key", "{D}/none.key"},
     kToolInputOutput,
     {},
     {"cannot read the secret key file"}},
    {"SignKeyIsPublicKey",
     Tamper::None,
     {"pack", "{R}", "-o", "{L}", "--sign-key", "{P}"},
     kToolInputOutput,
     {},
     {"is not a release secret key file"}},
};

// Values --release and --valid-days refuse; each a usage error.
const std::pair<const char*, const char*> kBadReleases[] = {
    {"", "is not a decimal number"},
    {"abc", "is not a decimal number"},
    {"-1", "is out of range"},
    {"+1", "is not a decimal number"},
    {"01", "has leading zeros"},
    {"1.5", "is not a decimal number"},
    {"1e3", "is not a decimal number"},
    {" 1", "is not a decimal number"},
    {"18446744073709551616", "is out of range"}};
// 0 and 36501 lie just outside the accepted days at either end, "07" has a leading zero, and the
// last value is 2^64, one more than an unsigned 64-bit number can hold. Unlike the release
// numbers, these all share one message.
const char* const kBadValidDays[] = {"", "0", "-1", "07", "x", "36501", "18446744073709551616"};

class ListSignToolTest : public testing::TestWithParam<SignCase> {
  protected:
    // GoogleTest calls SetUp before each test, so a process that runs several tests makes this
    // call several times. The tests also hash and sign in their own process, in Resign for
    // instance, and not just through the tool.
    void SetUp() override { RegisterListAlgorithms(); }
};

// Builds a fresh signed release for the case, damages it, runs the command and compares exit code
// and output. The checks are EXPECT_, so a wrong exit code still lets the missing output be
// reported in the same run.
TEST_P(ListSignToolTest, Runs) {
    const SignCase& c = GetParam();
    SignedRelease r(c.name);
    Apply(c.tamper, r);
    // Taken after Apply, because some tampering rewrites the list itself: ListBit flips a bit in
    // it and Rotated packs it again. An earlier copy would differ through no fault of the command.
    const Bytes listBefore = ReadBytes(r.list());
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(r.Substitute(a));
    const ToolRun run = r.Run(args);
    EXPECT_EQ(c.exit, run.code) << "stdout: " << run.out << "\nstderr: " << run.err;
    for (const std::string& part : c.outContains)
        EXPECT_NE(std::string::npos, run.out.find(r.Substitute(part)))
            << "stdout lacks: " << part << "\nstdout: " << run.out;
    for (const std::string& part : c.errContains)
        EXPECT_NE(std::string::npos, run.err.find(r.Substitute(part)))
            << "stderr lacks: " << part << "\nstderr: " << run.err;
    // This matters most for the refused pack commands, whose -o names the existing list: bad usage
    // or an unusable key must be noticed before the list is replaced.
    if (c.exit != kToolOk) {
        EXPECT_EQ(listBefore, ReadBytes(r.list())); // a failed command writes nothing
    }
}

// GoogleTest accepts only letters, digits and underscores in such names and wants each to be
// unique, so a new case needs a name that fits.
INSTANTIATE_TEST_SUITE_P(Table, ListSignToolTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SignCase>& i) { return i.param.name; });

class ListSignToolFiles : public testing::Test {
  protected:
    void SetUp() override { RegisterListAlgorithms(); }
};

TEST_F(ListSignToolFiles, BadReleaseAndValidDaysAreUsageErrors) {
    SignedRelease r("BadValues");
    // The manifest is compared once, after both loops. A refused pack that signed anyway at any
    // point would have replaced it.
    const Bytes sigBefore = ReadBytes(r.sig());
    for (const auto& [v, says] : kBadReleases) {
        const ToolRun run = r.Run({"pack", r.release().string(), "-o", r.list().string(),
                                   "--sign-key", r.secret().string(), "--release", v});
        EXPECT_EQ(kToolUsage, run.code) << "--release \"" << v << "\": " << run.err;
        // The reason is checked along with the exit code, because the refusals differ: "-1" is out
        // of range while "+1" is not a decimal number. The value 18446744073709551616 is 2^64, one
        // past the largest release number.
        EXPECT_NE(std::string::npos, run.err.find(says)) << v << ": " << run.err;
    }
    for (const char* v : kBadValidDays) {
        const ToolRun run = r.Run({"pack", r.release().string(), "-o", r.list().string(),
                                   "--sign-key", r.secret().string(), "--valid-days", v});
        EXPECT_EQ(kToolUsage, run.code) << "--valid-days \"" << v << "\": " << run.err;
        EXPECT_NE(std::string::npos, run.err.find("--valid-days takes")) << v;
    }
    EXPECT_EQ(sigBefore, ReadBytes(r.sig()));
}

TEST_F(ListSignToolFiles, KeygenWritesAPairAndNeverReplacesIt) {
    TempDir dir("Keygen");
    // Neither "new" nor "keys" exists yet, so keygen has to create both levels.
    const fs::path keys = dir.path() / "new" / "keys";
    const ToolRun first = RunTool({"keygen", "-o", keys.string()}, dir.path());
    ASSERT_EQ(kToolOk, first.code) << first.err;
    const Bytes secret = ReadBytes(keys / "release.key");
    const Bytes pub = ReadBytes(keys / "release.pub");

    struct stat st;
    ASSERT_EQ(0, stat((keys / "release.key").c_str(), &st));
    // The mask drops the file type bits from st_mode and leaves the permissions. 0600 lets the
    // owner alone read and write the secret key; the public key below may be read by everyone.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, stat((keys / "release.pub").c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);

    // The files' formats, and the public key is the one the secret one derives.
    const std::string secretText = TextOf(secret);
    ASSERT_EQ(std::string(kSecretKeyHeader) + "\n",
              secretText.substr(0, kSecretKeyHeader.size() + 1));
    // The header and its newline, 64 hex digits and a final newline, with nothing after them. This
    // exact length also makes sure that the 64 characters taken as seedHex further down are the
    // whole seed.
    ASSERT_EQ(kSecretKeyHeader.size() + 1 + 64 + 1, secretText.size());
    ASSERT_EQ(65u, pub.size());
    EXPECT_EQ('\n', pub.back());
    ReleaseSecretKey key;
    std::ostringstream ignored;
    ASSERT_TRUE(LoadSecretKey((keys / "release.key").string(), key, ignored).ok());
    const ReleasePublicKey derived = key.PublicKey();
    // The public key is derived from the secret key as LoadSecretKey reads it back, so this
    // compares the two files with each other and not with what keygen printed.
    EXPECT_EQ(LowerHex(derived.data(), derived.size()) + "\n", TextOf(pub));
    // The public key is printed, the secret never.
    const std::string seedHex = secretText.substr(kSecretKeyHeader.size() + 1, 64);
    EXPECT_NE(std::string::npos, first.out.find(TextOf(pub)));
    EXPECT_EQ(std::string::npos, first.out.find(seedHex));
    EXPECT_EQ(std::string::npos, first.err.find(seedHex));

    // The second run aims at a folder that already holds a pair. Both files are compared with the
    // bytes read earlier, since replacing either one would leave a pair that no longer belongs
    // together.
    const ToolRun again = RunTool({"keygen", "-o", keys.string()}, dir.path());
    EXPECT_EQ(kToolInputOutput, again.code);
    EXPECT_NE(std::string::npos, again.err.find("never replaces"));
    EXPECT_EQ(secret, ReadBytes(keys / "release.key"));
    EXPECT_EQ(pub, ReadBytes(keys / "release.pub"));

    // A lone public key left from before is not replaced either, and no secret key appears.
    const fs::path half = dir.path() / "half";
    fs::create_directories(half);
    WriteBytes(half / "release.pub", ToBytes("old\n"));
    // Only the public key is in the way here. The refusal has to come before the secret key is
    // written, or the folder would end up with two halves that don't match.
    EXPECT_EQ(kToolInputOutput, RunTool({"keygen", "-o", half.string()}, dir.path()).code);
    EXPECT_EQ(ToBytes("old\n"), ReadBytes(half / "release.pub"));
    EXPECT_FALSE(fs::exists(half / "release.key"));
}

TEST_F(ListSignToolFiles, SignedPackWritesTheManifestOfTheListWritten) {
    SignedRelease r("Manifest");
    // The release number of the pack made by the constructor. It is needed for the upper bound
    // below, because this test's own pack may run within the same second.
    const uint64_t previous = ParseFile(r.sig()).release;
    const uint64_t before = static_cast<uint64_t>(std::time(nullptr));
    const ToolRun run = r.Run({"pack", r.release().string(), "-o", r.list().string(), "--sign-key",
                               r.secret().string(), "--valid-days", "3"});
    // The two clock readings enclose the pack, so the time it used lies between them without the
    // test knowing it exactly.
    const uint64_t after = static_cast<uint64_t>(std::time(nullptr));
    ASSERT_EQ(kToolOk, run.code) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("signed release "));

    const Manifest m = ParseFile(r.sig());
    EXPECT_GE(m.release, before);
    // If both packs run in second 1000, the first gets 1000 and the second must go higher, to
    // 1001, although the clock still reads 1000. Hence the bound is the larger of the clock and
    // the previous number plus one.
    EXPECT_LE(m.release, std::max(after, previous + 1)); // above the one it replaced
    ASSERT_TRUE(m.expires.has_value());
    // Three days are 3 * 86400 = 259200 seconds, counted from a moment between the two clock
    // readings.
    EXPECT_GE(*m.expires, before + 3 * 86400); // from the time of the pack
    EXPECT_LE(*m.expires, after + 3 * 86400);
    const Bytes list = ReadBytes(r.list());
    // The hash is taken over the list file as it lies on disk, the same bytes that verify reads
    // later.
    EXPECT_EQ(Sha256(list.data(), list.size()), m.listSha256);

    // The files in list order (byte order; the manifest beside the list left out), each
    // with its size and SHA-256.
    const struct {
        const char* name;
        std::string content;
    } expected[] = {{"B.txt", "bb"}, {"a.dll", "a"}, {"sub\\c.txt", "ccc"}};
    // This must stop the test on a mismatch: the loop runs over m.files and would read past the
    // end of expected if the manifest held more than three entries.
    ASSERT_EQ(std::size(expected), m.files.size());
    for (size_t i = 0; i < m.files.size(); ++i) {
        EXPECT_EQ(expected[i].name, m.files[i].name);
        EXPECT_EQ(expected[i].content.size(), m.files[i].size);
        EXPECT_EQ(Sha256(reinterpret_cast<const unsigned char*>(expected[i].content.data()),
                         expected[i].content.size()),
                  m.files[i].sha256);
    }
    // Looks at the top level of the release folder, where the list and its manifest are written. A
    // name with ".tmp" would be a leftover of an unfinished write.
    for (const auto& e : fs::directory_iterator(r.release()))
        EXPECT_EQ(std::string::npos, e.path().filename().string().find(".tmp")) << e.path();
}

// A release folder made from an installed game holds what a library keeps there: the
// release store and the record of hashed files (and the record's temporary file).
TEST_F(ListSignToolFiles, PackLeavesOutTheManifestAndTheReleaseStore) {
    SignedRelease r("LeavesOut");
    // The spellings differ in case on purpose, since the names beside the list are matched without
    // regard to it. sub/KVR.S.release has such a name too, but in a subfolder it is an ordinary
    // file and must be listed.
    MakeFiles(r.release(), {{"kvr.s.RELEASE", "100\n"},
                            {"sub/KVR.S.release", "listed"},
                            {"KVR.S.record", "renovix-record 1\n"},
                            {"KVR.S.Record.tmp", "torn"}});
    ASSERT_EQ(kToolOk, r.Run({"pack", r.release().string(), "-o", r.list().string(), "--sign-key",
                              r.secret().string()})
                           .code);
    std::vector<std::string> names;
    for (const ManifestFile& f : ParseFile(r.sig()).files)
        names.push_back(f.name);
    // In byte order 'K' (0x4B) comes before 'c' (0x63), which puts sub\KVR.S.release ahead of
    // sub\c.txt.
    EXPECT_EQ((std::vector<std::string>{"B.txt", "a.dll", "sub\\KVR.S.release", "sub\\c.txt"}),
              names);
}

// A file past 2 GiB (sparse, so it costs no disk) is listed and signed with its 64-bit size;
// the partial store a game folder keeps is left out like the release store.
TEST_F(ListSignToolFiles, PackTakesAFilePastTwoGiBAndLeavesOutThePartials) {
    SignedRelease r("PastTwoGiB");
    // 2147483648 + 4097 = 2147487745 bytes, more than a signed 32-bit integer can hold, so a size
    // cut down to 32 bits anywhere on the way would show.
    constexpr uint64_t kBig = (uint64_t{1} << 31) + 4097;
    { std::ofstream(r.release() / "big.pak", std::ios::binary) << "head"; }
    // The stream above is a temporary that ends with its own statement, so "head" is already in
    // the file here. The resize then extends it, and everything after those four bytes reads as
    // zeros.
    fs::resize_file(r.release() / "big.pak", kBig);
    MakeFiles(r.release(), {{"KVR.S.partial/0123456789abcdef0123456789abcdef.part", "kept"},
                            {"kvr.s.PARTIAL/0123456789abcdef0123456789abcdef.rec", "record"}});
    const ToolRun run = r.Run(
        {"pack", r.release().string(), "-o", r.list().string(), "--sign-key", r.secret().string()});
    ASSERT_EQ(kToolOk, run.code) << run.err;
    const Manifest m = ParseFile(r.sig());
    std::vector<std::string> names;
    for (const ManifestFile& f : m.files)
        names.push_back(f.name);
    EXPECT_EQ((std::vector<std::string>{"B.txt", "a.dll", "big.pak", "sub\\c.txt"}), names);
    // Guards the index below: entry 2 is big.pak by the order just checked, and it may be read
    // only if all four entries are there.
    ASSERT_EQ(4u, m.files.size());
    EXPECT_EQ(kBig, m.files[2].size);
    // Works out the expected hash without a 2 GiB buffer: first "head", then the zeros in pieces
    // of 1 MiB. After the first 4 bytes 2147487741 remain, which makes 2048 full pieces and a last
    // one of 4093 bytes.
    Sha256Stream sha;
    sha.Update(reinterpret_cast<const unsigned char*>("head"), 4);
    const std::vector<unsigned char> zeros(1 << 20, 0);
    for (uint64_t done = 4; done < kBig;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kBig - done, zeros.size()));
        sha.Update(zeros.data(), n);
        done += n;
    }
    EXPECT_EQ(sha.Finish(), m.files[2].sha256);

    // Unsigned, the list names it too.
    const ToolRun plain =
        r.Run({"pack", r.release().string(), "-o", r.list().string(), "--unsigned"});
    ASSERT_EQ(kToolOk, plain.code) << plain.err;
    const ToolRun shown = r.Run({"show", r.list().string()});
    EXPECT_NE(std::string::npos, shown.out.find("big.pak,")) << shown.out;
    // The output is lowered first, so that one search covers both spellings of the partial store's
    // folder.
    EXPECT_EQ(std::string::npos, Lower(shown.out).find("kvr.s.partial")) << shown.out;
}

TEST_F(ListSignToolFiles, ReleaseNumberAsGiven) {
    SignedRelease r("ReleaseNumber");
    // Each above the one before, up to the largest (which needs --force: it is far ahead).
    for (const char* v : {"1797861893000", "1797861893001", "18446744073709551615"}) {
        // The values must rise, as each pack finds the manifest of the one before it. The last is
        // 2^64 - 1, the largest number that an unsigned 64-bit release can hold.
        ASSERT_EQ(kToolOk, r.Run({"pack", r.release().string(), "-o", r.list().string(),
                                  "--sign-key", r.secret().string(), "--release", v, "--force"})
                               .code);
        const Manifest m = ParseFile(r.sig());
        // Compared as text, so the number has to come through pack, manifest and parser digit for
        // digit. Without --valid-days the manifest carries no expiry, which the next line checks.
        EXPECT_EQ(v, std::to_string(m.release));
        EXPECT_FALSE(m.expires.has_value());
    }
}

// Calls RunTool directly because SignedRelease would sign the folder while setting it up. There is
// no manifest here beforehand, so one found afterwards could come only from this pack, which was
// given no key.
TEST_F(ListSignToolFiles, UnsignedPackWritesNoManifest) {
    TempDir dir("Unsigned");
    MakeFiles(dir.path() / "release", kRelease);
    const fs::path list = dir.path() / "release" / "KVR.S";
    ASSERT_EQ(
        kToolOk,
        RunTool({"pack", (dir.path() / "release").string(), "-o", list.string()}, dir.path()).code);
    EXPECT_FALSE(fs::exists(dir.path() / "release" / "KVR.S.sig"));
}

TEST_F(ListSignToolFiles, HelpNamesTheSigningExitCodes) {
    TempDir dir("Help");
    const ToolRun r = RunTool({"--help"}, dir.path());
    EXPECT_EQ(kToolOk, r.code);
    // The spaces are part of the search: each string is five characters wide, like a column of the
    // help's table, so a digit somewhere in the running text doesn't count as the exit code.
    for (const char* code : {"  6  ", "  7  ", "  8  ", "  9  ", " 10  "})
        EXPECT_NE(std::string::npos, r.out.find(code)) << code;
    for (const char* command : {"keygen -o DIR", "verify KVR.S --pub FILE"})
        EXPECT_NE(std::string::npos, r.out.find(command)) << command;
    // The pack options are looked for in the command's own help, while the exit codes and the
    // command forms above come from the general one.
    const ToolRun pack = RunTool({"help", "pack"}, dir.path());
    EXPECT_EQ(kToolOk, pack.code);
    for (const char* option : {"--sign-key FILE", "--release N", "--force", "--unsigned"})
        EXPECT_NE(std::string::npos, pack.out.find(option)) << option;
}

} // namespace
