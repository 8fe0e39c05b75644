// The list tool as a publisher runs it: a process, its output and its exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ListTestSupport.h"
#include "ListToolProcess.h"
#include "list/ListCrypt.h"

namespace {

using listtest::Bytes;
using listtest::Files;
using listtest::kDir;
using listtest::kDirLink;
using listtest::kFifo;
using listtest::MakeFiles;
using listtest::RunTool;
using listtest::Substitute;
using listtest::ToolRun;
namespace fs = std::filesystem;

// Digests of the one-letter contents the fixtures use.
const std::string kMd5a = "0CC175B9C0F1B6A831C399E269772661";
const std::string kMd5b = "92EB5FFEE6AE2FEC3AD71C777531578F";
const std::string kMd5c = "4A8A08F09D37B73795649038408B5F33";
const std::string kMd5x = "9DD4E461268C8034F5C8564E155C67A6";
const std::string kMd5Empty = "D41D8CD98F00B204E9800998ECF8427E";

enum class ListSetup {
    None,
    Packed,          // the release folder packed with the built-in pass phrase
    PackedTruncated, // the same, cut short by 10 bytes
    PackedOther,     // the release folder packed with the phrase file's pass phrase
    Crafted,         // `listText` encrypted with the built-in pass phrase
    Raw,             // `listText` as the file's bytes
};

struct ToolCase {
    const char* name;
    Files release;
    Files game;
    ListSetup list;
    std::string listText;
    std::string phraseFile; // content of {P}; written when not empty or for "<empty>"
    std::vector<std::string> args;
    int exit;
    const char* out;                      // exact stdout, or nullptr for any
    std::vector<std::string> errContains; // each must appear in stderr
};

const std::string kEmptyPhrase = "<empty>";

const Files kRelease = {{"a.dll", "a"}, {"B.txt", "b"}, {"sub/c.txt", "c"}, {"Renovix.dll", "x"}};
const char* const kReleaseShown = "B.txt,92EB5FFEE6AE2FEC3AD71C777531578F\n"
                                  "Renovix.dll,9DD4E461268C8034F5C8564E155C67A6\n"
                                  "a.dll,0CC175B9C0F1B6A831C399E269772661\n"
                                  "sub\\c.txt,4A8A08F09D37B73795649038408B5F33\n";

const std::string kName259 = std::string(200, 'd') + "/" + std::string(58, 'f');
const std::string kName260 = std::string(200, 'd') + "/" + std::string(59, 'f');

const ToolCase kCases[] = {
    // ---- usage
    {"NoArguments", {}, {}, ListSetup::None, "", "", {}, 1, "", {"no command"}},
    {"UnknownCommand", {}, {}, ListSetup::None, "", "", {"list"}, 1, "", {"unknown command"}},
    // The project's version, exactly, whatever else is on the line.
    {"Version",
     {},
     {},
     ListSetup::None,
     "",
     "",
     {"--version"},
     0,
     "renovix-list " RENOVIX_EXPECTED_VERSION "\n",
     {}},
    {"VersionBeforeCommand",
     {},
     {},
     ListSetup::None,
     "",
     "",
     {"--version", "show", "{L}"},
     0,
     "renovix-list " RENOVIX_EXPECTED_VERSION "\n",
     {}},
    {"VersionTakesNoValue",
     {},
     {},
     ListSetup::None,
     "",
     "",
     {"--version=1"},
     1,
     "",
     {"unknown option --version=1"}},
    {"UnknownOption",
     {},
     {},
     ListSetup::None,
     "",
     "",
     {"-x", "show", "{L}"},
     1,
     "",
     {"unknown option -x"}},
    {"PackWithoutOutput",
     kRelease,
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}"},
     1,
     "",
     {"-o KVR.S"}},
    {"OutputNeedsValue",
     kRelease,
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o"},
     1,
     "",
     {"-o needs a value"}},
    {"ShowTwoLists", {}, {}, ListSetup::None, "", "", {"show", "{L}", "{L}"}, 1, "", {}},
    {"DiffWithoutGame", {}, {}, ListSetup::None, "", "", {"diff", "{L}"}, 1, "", {}},

    // ---- pack and show
    {"PackThenShowSortedByBytes",
     kRelease,
     {},
     ListSetup::Packed,
     "",
     "",
     {"show", "{L}"},
     0,
     kReleaseShown,
     {}},
    {"PackReportsCount",
     kRelease,
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     0,
     "packed 4 file(s) into {L}\n",
     {"note: files in sub\\"}},
    {"PackEmptyFolder", {}, {}, ListSetup::Packed, "", "", {"show", "{L}"}, 0, "", {}},
    {"PackLeavesTopLevelListOut",
     {{"KVR.S", "x"}, {"kvr.s", "x"}, {"sub/KVR.S", "c"}, {"a.dll", "a"}},
     {},
     ListSetup::Packed,
     "",
     "",
     {"show", "{L}"},
     0,
     "a.dll,0CC175B9C0F1B6A831C399E269772661\nsub\\KVR.S,4A8A08F09D37B73795649038408B5F33\n",
     {}},
    {"PackLibraryInCapitals",
     {{"RENOVIX.DLL", "x"}},
     {},
     ListSetup::Packed,
     "",
     "",
     {"show", "{L}"},
     0,
     "RENOVIX.DLL,9DD4E461268C8034F5C8564E155C67A6\n",
     {}},
    {"PackLibraryNameInSubfolder",
     {{"sub/Renovix.dll.bak", "x"}},
     {},
     ListSetup::Packed,
     "",
     "",
     {"show", "{L}"},
     0,
     "sub\\Renovix.dll.bak,9DD4E461268C8034F5C8564E155C67A6\n",
     {}},
    {"PackEmptyFile",
     {{"e", ""}},
     {},
     ListSetup::Packed,
     "",
     "",
     {"show", "{L}"},
     0,
     "e,D41D8CD98F00B204E9800998ECF8427E\n",
     {}},
    {"PackName259",
     {{kName259, "a"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     0,
     "packed 1 file(s) into {L}\n",
     {}},
    {"PackMissingFolder",
     {},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{D}/nowhere", "-o", "{L}"},
     2,
     "",
     {"is not a folder"}},
    {"PackOutputFolderMissing",
     kRelease,
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{D}/nowhere/KVR.S"},
     2,
     "",
     {"cannot write"}},

    // ---- pack refusals: each names the file
    {"RefuseComma",
     {{"a,b.dll", "a"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"\"a,b.dll\"", "comma"}},
    {"RefuseName260",
     {{kName260, "a"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"is 260 bytes long"}},
    {"RefuseTraversalThroughBackslash",
     {{"..\\evil.dll", "a"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"\"..\\evil.dll\"", "outside the game folder"}},
    {"RefuseBackslashInName",
     {{"a\\b.dll", "a"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"\"a\\b.dll\"", "backslash"}},
    {"RefuseNonAscii",
     {{"caf\xC3\xA9.txt", "a"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"caf\xC3\xA9.txt", "non-ASCII"}},
    {"RefuseNonAsciiFolder",
     {{"d\xC3\xA9/a.txt", "a"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"non-ASCII"}},
    {"RefuseCarriageReturn",
     {{"a\rb", "a"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"\"a\\x0Db\"", "control character 0x0D"}},
    {"RefuseLineFeed",
     {{"a\nb", "a"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"\"a\\x0Ab\"", "control character 0x0A"}},
    {"RefuseTab",
     {{"a\tb", "a"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"control character 0x09"}},
    {"RefuseCaseTwins",
     {{"Data.bin", "a"}, {"data.bin", "b"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"\"data.bin\": differs from \"Data.bin\""}},
    {"RefuseCaseTwinFolders",
     {{"Sub/a", "a"}, {"sub/A", "b"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"only in letter case"}},
    {"RefuseLibraryPrefix",
     {{"Renovix.dll.old", "a"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"\"Renovix.dll.old\"", "new copy of itself"}},
    {"RefuseLibraryPrefixCapitals",
     {{"RENOVIX.DLLX", "a"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"\"RENOVIX.DLLX\""}},
    {"RefuseWindowsReserved",
     {{"what?.txt", "a"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"'?'", "Windows does not allow"}},
    {"RefuseColon",
     {{"ab:c", "a"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"':'"}},
    {"RefuseDriveLikeName",
     {{"c:x", "a"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"\"c:x\": would lead outside"}},
    {"RefuseUrlFragment",
     {{"a#b", "a"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"'#'", "download URL"}},
    {"RefusePercent",
     {{"100%.txt", "a"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"'%'"}},
    {"RefuseFifo",
     {{"pipe", kFifo}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"\"pipe\": not a regular file"}},
    {"RefuseLinkToFolder",
     {{"linked", kDirLink}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"\"linked\": a link to a folder"}},
    {"RefusalsAllReported",
     {{"a,b", "a"}, {"ok", "a"}, {"Renovix.dll2", "a"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"\"a,b\"", "\"Renovix.dll2\"", "2 file(s) refused"}},

    // ---- names Windows would read as another file, a device or a stream: pack refuses
    // them with the library's own check, show and diff report where the library stops
    {"RefuseDeviceName",
     {{"con.txt", "a"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"\"con.txt\"", "as a device"}},
    {"RefuseDeviceFolder",
     {{"data/Aux/x.txt", "a"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"\"data\\Aux\\x.txt\"", "as a device"}},
    {"RefuseTrailingDot",
     {{"a.", "a"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"\"a.\"", "ends in '.' or a blank"}},
    {"RefuseFolderWithTrailingBlank",
     {{"sub /a", "a"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"\"sub \\a\"", "ends in '.' or a blank"}},
    {"RefuseTempTwin",
     {{"a.dat", "a"}, {"sub/b", "b"}, {"A.DAT.tmp", "c"}, {"SUB/B.TMP", "x"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"\"A.DAT.tmp\": the download of \"a.dat\"", "\"SUB\\B.TMP\": the download of \"sub\\b\"",
      "2 file(s) refused"}},
    {"RefuseListTempName",
     {{"kvr.s.TMP", "a"}},
     {},
     ListSetup::None,
     "",
     "",
     {"pack", "{R}", "-o", "{L}"},
     3,
     "",
     {"\"kvr.s.TMP\"", "list's own download"}},
    {"PackNamesThatOnlyLookSpecial",
     {{"console.txt", "a"},
      {"com10", "b"},
      {"lpt0.txt", "c"},
      {"x.tmp", "x"},
      {"sub/KVR.S.tmp", "a"},
      {"a..b", "b"},
      {".hidden", "c"}},
     {},
     ListSetup::Packed,
     "",
     "",
     {"show", "{L}"},
     0,
     ".hidden,4A8A08F09D37B73795649038408B5F33\n"
     "a..b,92EB5FFEE6AE2FEC3AD71C777531578F\n"
     "com10,92EB5FFEE6AE2FEC3AD71C777531578F\n"
     "console.txt,0CC175B9C0F1B6A831C399E269772661\n"
     "lpt0.txt,4A8A08F09D37B73795649038408B5F33\n"
     "sub\\KVR.S.tmp,0CC175B9C0F1B6A831C399E269772661\n"
     "x.tmp,9DD4E461268C8034F5C8564E155C67A6\n",
     {}},
    {"ShowDeviceName",
     {},
     {},
     ListSetup::Crafted,
     "a,1\r\ndata\\aux.txt,2\r\nc,3\r\n\r\n",
     "",
     {"show", "{L}"},
     3,
     "a,1\n",
     {"line 2", "\"data\\aux.txt\"", "as a device"}},
    {"ShowStreamName",
     {},
     {},
     ListSetup::Crafted,
     "a.dat:evil,1\r\n\r\n",
     "",
     {"show", "{L}"},
     3,
     "",
     {"\"a.dat:evil\"", "holds ':'"}},
    // The later of the two names is where the library stops, whichever is the twin.
    {"ShowTempTwin",
     {},
     {},
     ListSetup::Crafted,
     "b.dat.tmp,1\r\nc,2\r\nB.DAT,3\r\nd,4\r\n\r\n",
     "",
     {"show", "{L}"},
     3,
     "b.dat.tmp,1\nc,2\n",
     {"line 3", "\"B.DAT\"", "plus \".tmp\""}},
    {"DiffTempTwin",
     {},
     {},
     ListSetup::Crafted,
     "a,1\r\na.tmp,2\r\n\r\n",
     "",
     {"diff", "{L}", "{G}"},
     3,
     "",
     {"\"a.tmp\"", "4100"}},

    // ---- reading lists
    {"ShowWrongPassPhrase",
     kRelease,
     {},
     ListSetup::Packed,
     "",
     "Other Phrase!!",
     {"--passphrase-file", "{P}", "show", "{L}"},
     4,
     "",
     {"no end marker", "wrong pass phrase"}},
    {"ShowTruncated",
     kRelease,
     {},
     ListSetup::PackedTruncated,
     "",
     "",
     {"show", "{L}"},
     4,
     "",
     {"no end marker"}},
    {"ShowWithoutEndMarker",
     {},
     {},
     ListSetup::Crafted,
     "a,1\r\nb,2\r\n",
     "",
     {"show", "{L}"},
     4,
     "",
     {"no end marker"}},
    {"ShowEmptyFile", {}, {}, ListSetup::Raw, "", "", {"show", "{L}"}, 4, "", {"fewer than"}},
    {"ShowShorterThanIv",
     {},
     {},
     ListSetup::Raw,
     "0123456789",
     "",
     {"show", "{L}"},
     4,
     "",
     {"has 10 bytes, fewer than its 16-byte IV"}},
    {"ShowOnlyIv",
     {},
     {},
     ListSetup::Raw,
     "0123456789abcdef",
     "",
     {"show", "{L}"},
     4,
     "",
     {"no end marker"}},
    {"ShowMissingList",
     {},
     {},
     ListSetup::None,
     "",
     "",
     {"show", "{L}"},
     2,
     "",
     {"cannot read the list"}},
    {"ShowRefusedName",
     {},
     {},
     ListSetup::Crafted,
     "a,1\r\n..\\x,2\r\nc,3\r\n\r\n",
     "",
     {"show", "{L}"},
     3,
     "a,1\n",
     {"line 2", "\"..\\x\"", "outside the game folder"}},
    {"ShowDriveName",
     {},
     {},
     ListSetup::Crafted,
     "C:\\x,2\r\n\r\n",
     "",
     {"show", "{L}"},
     3,
     "",
     {"\"C:\\x\""}},
    {"ShowDigestTooLong",
     {},
     {},
     ListSetup::Crafted,
     "a," + std::string(33, 'F') + "\r\n\r\n",
     "",
     {"show", "{L}"},
     3,
     "",
     {"digest longer than 32"}},
    {"ShowNameTooLong",
     {},
     {},
     ListSetup::Crafted,
     std::string(300, 'n') + ",1\r\n\r\n",
     "",
     {"show", "{L}"},
     3,
     "",
     {"name longer than 259"}},
    {"ShowEscapesControlBytes",
     {},
     {},
     ListSetup::Crafted,
     "a\tb,1\x01\r\n\r\n",
     "",
     {"show", "{L}"},
     0,
     "a\\x09b,1\\x01\n",
     {}},
    // Lines with an empty name are no entries, the LF end marker's line included.
    {"ShowPassesOverEmptyLfLines",
     {},
     {},
     ListSetup::Crafted,
     "a,1\n\n,2\n\r\n\r\n",
     "",
     {"show", "{L}"},
     0,
     "a,1\n",
     {}},

    // ---- pass phrase file
    {"PassPhraseFileBothWays",
     kRelease,
     {},
     ListSetup::PackedOther,
     "",
     "Amber Windmills\n",
     {"--passphrase-file", "{P}", "show", "{L}"},
     0,
     kReleaseShown,
     {}},
    {"PassPhraseFileAfterCommand",
     kRelease,
     {},
     ListSetup::PackedOther,
     "",
     "Amber Windmills",
     {"show", "{L}", "--passphrase-file={P}"},
     0,
     kReleaseShown,
     {}},
    {"PassPhraseOtherNotBuiltIn",
     kRelease,
     {},
     ListSetup::PackedOther,
     "",
     "Amber Windmills",
     {"show", "{L}"},
     4,
     "",
     {"no end marker"}},
    {"PassPhraseCrLfStripped",
     kRelease,
     {},
     ListSetup::Packed,
     "",
     "Quartz Lanterns\r\n\r\n",
     {"--passphrase-file", "{P}", "show", "{L}"},
     0,
     kReleaseShown,
     {}},
    {"PassPhraseFileEmpty",
     kRelease,
     {},
     ListSetup::None,
     "",
     "\r\n",
     {"--passphrase-file", "{P}", "pack", "{R}", "-o", "{L}"},
     2,
     "",
     {"is empty"}},
    {"PassPhraseFileZeroBytes",
     kRelease,
     {},
     ListSetup::Packed,
     "",
     kEmptyPhrase,
     {"--passphrase-file", "{P}", "show", "{L}"},
     2,
     "",
     {"is empty"}},
    {"PassPhraseFileMissing",
     kRelease,
     {},
     ListSetup::Packed,
     "",
     "",
     {"--passphrase-file", "{D}/nothing", "show", "{L}"},
     2,
     "",
     {"cannot read the pass phrase file"}},

    // ---- diff
    {"DiffUpToDate",
     kRelease,
     kRelease,
     ListSetup::Packed,
     "",
     "",
     {"diff", "{L}", "{G}"},
     0,
     "",
     {}},
    {"DiffMissing",
     kRelease,
     {{"a.dll", "a"}, {"B.txt", "b"}, {"sub/c.txt", "c"}},
     ListSetup::Packed,
     "",
     "",
     {"diff", "{L}", "{G}"},
     5,
     "Renovix.dll: missing\n",
     {"new copy of the library", "4099"}},
    {"DiffDigestDiffers",
     kRelease,
     {{"a.dll", "x"}, {"B.txt", "b"}, {"sub/c.txt", "c"}, {"Renovix.dll", "x"}},
     ListSetup::Packed,
     "",
     "",
     {"diff", "{L}", "{G}"},
     5,
     "a.dll: digest differs (local 9DD4E461268C8034F5C8564E155C67A6, listed "
     "0CC175B9C0F1B6A831C399E269772661)\n",
     {}},
    {"DiffUnreadable",
     kRelease,
     {{"a.dll", kDir}, {"B.txt", "b"}, {"sub/c.txt", "c"}, {"Renovix.dll", "x"}},
     ListSetup::Packed,
     "",
     "",
     {"diff", "{L}", "{G}"},
     5,
     "a.dll: unreadable\n",
     {}},
    {"DiffMissingFolder",
     kRelease,
     {{"a.dll", "a"}, {"B.txt", "b"}, {"Renovix.dll", "x"}},
     ListSetup::Packed,
     "",
     "",
     {"diff", "{L}", "{G}"},
     5,
     "sub\\c.txt: missing\n",
     {"the folder of \"sub\\c.txt\" is missing", "4097"}},
    {"DiffLowerCaseDigestMatches",
     {},
     {{"a.dll", "a"}},
     ListSetup::Crafted,
     "a.dll,0cc175b9c0f1b6a831c399e269772661\r\n\r\n",
     "",
     {"diff", "{L}", "{G}"},
     0,
     "",
     {}},
    {"DiffShortDigestDownloads",
     {},
     {{"a.dll", "a"}},
     ListSetup::Crafted,
     "a.dll,0CC175B9C0F1B6A8\r\n\r\n",
     "",
     {"diff", "{L}", "{G}"},
     5,
     "a.dll: digest differs (local 0CC175B9C0F1B6A831C399E269772661, listed 0CC175B9C0F1B6A8)\n",
     {}},
    {"DiffEmptyDigestDownloads",
     {},
     {{"a.dll", "a"}},
     ListSetup::Crafted,
     "a.dll\r\n\r\n",
     "",
     {"diff", "{L}", "{G}"},
     5,
     "a.dll: digest differs (local 0CC175B9C0F1B6A831C399E269772661, listed )\n",
     {}},
    {"DiffSlashNameIsASubfolder",
     {},
     {{"sub/c.txt", "c"}},
     ListSetup::Crafted,
     "sub/c.txt," + kMd5c + "\r\n\r\n",
     "",
     {"diff", "{L}", "{G}"},
     0,
     "",
     {}},
    {"DiffUnreadableList",
     kRelease,
     kRelease,
     ListSetup::Packed,
     "",
     "Other Phrase!!",
     {"--passphrase-file", "{P}", "diff", "{L}", "{G}"},
     4,
     "",
     {"no end marker", "4100"}},
    {"DiffRefusedName",
     {},
     {},
     ListSetup::Crafted,
     "a,1\r\n/x,2\r\n\r\n",
     "",
     {"diff", "{L}", "{G}"},
     3,
     "",
     {"\"/x\"", "4100"}},
    {"DiffGameFolderMissing",
     kRelease,
     {},
     ListSetup::Packed,
     "",
     "",
     {"diff", "{L}", "{D}/nowhere"},
     2,
     "",
     {"is not a folder"}},
};

class ListToolTest : public testing::TestWithParam<ToolCase> {
  protected:
    void SetUp() override { listtest::RegisterListAlgorithms(); }
};

TEST_P(ListToolTest, Runs) {
    const ToolCase& c = GetParam();
    TempDir dir(c.name);
    const fs::path release = dir.path() / "release";
    const fs::path game = dir.path() / "game";
    const fs::path list = dir.path() / "KVR.S";
    const fs::path phrase = dir.path() / "phrase.txt";
    MakeFiles(release, c.release);
    MakeFiles(game, c.game);
    if (c.phraseFile == kEmptyPhrase)
        listtest::WriteBytes(phrase, {});
    else if (!c.phraseFile.empty())
        listtest::WriteBytes(phrase, listtest::ToBytes(c.phraseFile));
    const std::vector<std::pair<std::string, std::string>> vars = {{"{R}", release.string()},
                                                                   {"{G}", game.string()},
                                                                   {"{L}", list.string()},
                                                                   {"{P}", phrase.string()},
                                                                   {"{D}", dir.path().string()}};

    switch (c.list) {
    case ListSetup::None:
        break;
    case ListSetup::Packed:
    case ListSetup::PackedTruncated:
        ASSERT_EQ(0, RunTool({"pack", release.string(), "-o", list.string()}, dir.path()).code);
        if (c.list == ListSetup::PackedTruncated)
            fs::resize_file(list, fs::file_size(list) - 10);
        break;
    case ListSetup::PackedOther:
        ASSERT_EQ(0, RunTool({"--passphrase-file", phrase.string(), "pack", release.string(), "-o",
                              list.string()},
                             dir.path())
                         .code);
        break;
    case ListSetup::Crafted: {
        const unsigned char iv[kListIvSize] = {1, 2, 3};
        Bytes file;
        ASSERT_TRUE(EncryptUpdateList(iv, reinterpret_cast<const unsigned char*>(c.listText.data()),
                                      c.listText.size(), file));
        listtest::WriteBytes(list, file);
        break;
    }
    case ListSetup::Raw:
        listtest::WriteBytes(list, listtest::ToBytes(c.listText));
        break;
    }

    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(Substitute(a, vars));
    const ToolRun r = RunTool(args, dir.path());
    EXPECT_EQ(c.exit, r.code) << "stderr: " << r.err;
    if (c.out)
        EXPECT_EQ(Substitute(c.out, vars), r.out);
    for (const std::string& part : c.errContains)
        EXPECT_NE(std::string::npos, r.err.find(Substitute(part, vars)))
            << "stderr lacks: " << part << "\nstderr: " << r.err;
}

INSTANTIATE_TEST_SUITE_P(Table, ListToolTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ToolCase>& i) { return i.param.name; });

class ListToolFiles : public testing::Test {
  protected:
    void SetUp() override { listtest::RegisterListAlgorithms(); }
};

Bytes PlainText(const Bytes& file) {
    Bytes plain(file.size());
    EXPECT_TRUE(DecryptListMemory(file.data(), file.size(), plain.data(), plain.size()));
    return plain;
}

TEST_F(ListToolFiles, TwoPacksDifferOnlyInIv) {
    TempDir dir("TwoPacks");
    MakeFiles(dir.path() / "release", kRelease);
    const fs::path first = dir.path() / "first.S";
    const fs::path second = dir.path() / "second.S";
    const std::string release = (dir.path() / "release").string();
    ASSERT_EQ(0, RunTool({"pack", release, "-o", first.string()}, dir.path()).code);
    ASSERT_EQ(0, RunTool({"pack", release, "-o", second.string()}, dir.path()).code);
    const Bytes a = listtest::ReadBytes(first);
    const Bytes b = listtest::ReadBytes(second);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_NE(Bytes(a.begin(), a.begin() + kListIvSize), Bytes(b.begin(), b.begin() + kListIvSize));
    EXPECT_EQ(PlainText(a), PlainText(b));
}

TEST_F(ListToolFiles, TextIsCrLfLinesWithClosingEmptyLine) {
    TempDir dir("Text");
    MakeFiles(dir.path() / "release", {{"a.dll", "a"}, {"sub/c.txt", "c"}});
    const fs::path list = dir.path() / "KVR.S";
    ASSERT_EQ(
        0,
        RunTool({"pack", (dir.path() / "release").string(), "-o", list.string()}, dir.path()).code);
    const std::string expected = "a.dll," + kMd5a + "\r\nsub\\c.txt," + kMd5c + "\r\n\r\n";
    const Bytes file = listtest::ReadBytes(list);
    ASSERT_EQ(kListIvSize + expected.size(), file.size());
    const Bytes plain = PlainText(file);
    EXPECT_EQ(expected, std::string(plain.begin(), plain.begin() + expected.size()));
}

TEST_F(ListToolFiles, FailedPackLeavesListAndNoTemporaryFile) {
    TempDir dir("FailedPack");
    MakeFiles(dir.path() / "release", {{"a.dll", "a"}, {"b,c", "b"}});
    const fs::path list = dir.path() / "KVR.S";
    listtest::WriteBytes(list, listtest::ToBytes("previous"));
    EXPECT_EQ(
        3,
        RunTool({"pack", (dir.path() / "release").string(), "-o", list.string()}, dir.path()).code);
    EXPECT_EQ(listtest::ToBytes("previous"), listtest::ReadBytes(list));
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(std::string::npos, e.path().filename().string().find(".tmp")) << e.path();
}

TEST_F(ListToolFiles, PackReplacesAnExistingList) {
    TempDir dir("Replace");
    MakeFiles(dir.path() / "release", {{"a.dll", "a"}});
    const fs::path list = dir.path() / "release" / "KVR.S"; // inside, and left out
    listtest::WriteBytes(list, listtest::ToBytes("previous"));
    ASSERT_EQ(
        0,
        RunTool({"pack", (dir.path() / "release").string(), "-o", list.string()}, dir.path()).code);
    const ToolRun shown = RunTool({"show", list.string()}, dir.path());
    EXPECT_EQ(0, shown.code);
    EXPECT_EQ("a.dll," + kMd5a + "\n", shown.out);
}

// Files of many sizes around the read piece, in folders, so that the workers finish out
// of order: the list is still every file's line in name order.
Files ManyFiles() {
    Files files;
    const size_t sizes[] = {0, 1, 65535, 65536, 65537, 3 * 65536 + 5, 1000, 200000};
    for (int i = 0; i < 240; ++i) {
        std::string content(sizes[i % 8] + static_cast<size_t>(i), '\0');
        for (size_t k = 0; k < content.size(); ++k)
            content[k] = static_cast<char>((k * 131 + static_cast<size_t>(i) * 7) & 0xFF);
        const std::string folder = i % 3 == 0 ? "" : (i % 3 == 1 ? "data/" : "data/deep/");
        files.emplace_back(folder + "f" + std::to_string(i) + ".bin", content);
    }
    return files;
}

TEST_F(ListToolFiles, PackHashedOnAllCoresIsTheOneByOneText) {
    TempDir dir("Many");
    const Files files = ManyFiles();
    MakeFiles(dir.path() / "release", files);
    std::map<std::string, std::string> lines; // listed name -> line, in byte order
    for (const auto& [path, content] : files) {
        std::string name = path;
        std::replace(name.begin(), name.end(), '/', '\\');
        lines[name] = name + "," + Md5Hex(content) + "\r\n";
    }
    std::string expected;
    for (const auto& [name, line] : lines)
        expected += line;
    expected += "\r\n";
    const fs::path list = dir.path() / "KVR.S";
    ASSERT_EQ(
        0,
        RunTool({"pack", (dir.path() / "release").string(), "-o", list.string()}, dir.path()).code);
    const Bytes file = listtest::ReadBytes(list);
    ASSERT_EQ(kListIvSize + expected.size(), file.size());
    const Bytes plain = PlainText(file);
    EXPECT_TRUE(expected == std::string(plain.begin(), plain.begin() + expected.size()));
}

TEST_F(ListToolFiles, ProgressLineOnlyOnATerminal) {
    TempDir dir("Progress");
    MakeFiles(dir.path() / "release", ManyFiles());
    const std::string release = (dir.path() / "release").string();
    const ToolRun piped =
        RunTool({"pack", release, "-o", (dir.path() / "piped.S").string()}, dir.path());
    const ToolRun shown =
        RunTool({"pack", release, "-o", (dir.path() / "shown.S").string()}, dir.path(), true);
    ASSERT_EQ(0, piped.code) << piped.err;
    ASSERT_EQ(0, shown.code) << shown.err;
    EXPECT_EQ(std::string::npos, piped.err.find("hashed")) << piped.err;
    EXPECT_EQ(std::string::npos, piped.err.find('\r')) << piped.err;
    // Redrawn in place: every line starts with a carriage return, the last shows the end,
    // and the line is blanked before anything else is written.
    const size_t first = shown.err.find('\r');
    const size_t last = shown.err.rfind('\r');
    ASSERT_EQ(0u, first) << shown.err;
    const std::string drawn = shown.err.substr(0, last + 1);
    EXPECT_NE(std::string::npos, drawn.find("\rhashed 240/240 files, ")) << drawn;
    EXPECT_NE(std::string::npos, drawn.find(" MiB, 0:00 left")) << drawn;
    const size_t lastText = drawn.rfind('\r', drawn.size() - 2);
    EXPECT_EQ(std::string::npos, drawn.find_first_not_of(" \r", lastText)) << "blanked";
    // Beyond the line, a terminal gets what a pipe gets.
    EXPECT_EQ(piped.err, shown.err.substr(last + 1));
    EXPECT_EQ(0u, shown.out.find("packed 240 file(s) into ")) << shown.out;
}

TEST_F(ListToolFiles, HelpNamesEveryExitCode) {
    TempDir dir("Help");
    const ToolRun r = RunTool({"-h"}, dir.path());
    EXPECT_EQ(0, r.code);
    for (const char* code : {"  0  ", "  1  ", "  2  ", "  3  ", "  4  ", "  5  "})
        EXPECT_NE(std::string::npos, r.out.find(code)) << code;
}

} // namespace
