// The list tool as a publisher runs it: a process, its output and its exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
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
using listtest::ToolExit;
using listtest::ToolRun;
using namespace listtest::exits;
namespace fs = std::filesystem;

// Digests of the one-letter contents the fixtures use.
const std::string kMd5a = "0CC175B9C0F1B6A831C399E269772661";
const std::string kMd5b = "92EB5FFEE6AE2FEC3AD71C777531578F";
const std::string kMd5c = "4A8A08F09D37B73795649038408B5F33";
// The content "x" plays the changed file: in DiffJson the game's a.dll holds it, so this is the
// local digest there and kMd5a the listed one.
const std::string kMd5x = "9DD4E461268C8034F5C8564E155C67A6";
const std::string kMd5Empty = "D41D8CD98F00B204E9800998ECF8427E";

// How the list at {L} comes to be before the tested run. The packed kinds go through the tool
// itself; Crafted and Raw are written by the test, which gives lists that pack does not make, such
// as one without an end marker.
enum class ListSetup {
    None,
    Packed,          // the release folder packed with the built-in pass phrase
    PackedTruncated, // the same, cut short by 10 bytes
    PackedOther,     // the release folder packed with the phrase file's pass phrase
    Crafted,         // `listText` encrypted with the built-in pass phrase
    Raw,             // `listText` as the file's bytes
};

// An empty phraseFile means that no file is written, so a phrase file of zero bytes needs a value
// of its own. The test compares with this text and writes an empty file in its place.
const std::string kEmptyPhrase = "<empty>";

// One run of the tool. Placeholders in args, out and err: {R} the release folder, {G} the
// game folder, {L} the list, {P} the pass phrase file, {D} the case's folder.
struct ToolCase {
    // Names the test in the report and is also handed to the case's TempDir. It must be unique and
    // hold only letters, digits and underscores.
    const char* name = "";
    std::vector<std::string> args;
    Files release;
    Files game;
    ListSetup list = ListSetup::None;
    std::string listText;
    std::string phraseFile; // content of {P}; written when not empty or for kEmptyPhrase
    // A row without Exits expects success, and by the next default a row without Prints expects an
    // empty standard output. Standard error goes unchecked unless the row calls Says or Quiet.
    ToolExit exit = kToolOk;
    std::optional<std::string> out = std::string(); // exact stdout; nullopt: any
    std::vector<std::string> errContains;           // each must appear in stderr
    bool errEmpty = false;                          // nothing at all on stderr

    // This and the setters below return the object itself, so that a row can chain them on the
    // temporary that Run returns. The table copies the result before that temporary ends; a
    // reference kept to such a chain would dangle.
    ToolCase& Release(Files files) {
        release = std::move(files);
        return *this;
    }
    ToolCase& Game(Files files) {
        game = std::move(files);
        return *this;
    }
    ToolCase& List(ListSetup setup) {
        list = setup;
        return *this;
    }
    // Without a call of Release the folder packed is an empty one, which gives a list that holds
    // the end marker and no entry.
    ToolCase& Packed() { return List(ListSetup::Packed); }
    // The text is encrypted as it stands, so the row supplies its own line ends and end marker:
    // "a,1\r\n\r\n" is one complete entry.
    ToolCase& Crafted(std::string text) {
        listText = std::move(text);
        return List(ListSetup::Crafted);
    }
    // For files too short or too odd to come from encryption. With 10 bytes the tool must already
    // stop at the IV, before any decryption.
    ToolCase& Raw(std::string bytes) {
        listText = std::move(bytes);
        return List(ListSetup::Raw);
    }
    // The file is written before the list is set up, so for PackedOther the same content first
    // encrypts the list and then serves the tested run.
    ToolCase& Phrase(std::string content) {
        phraseFile = std::move(content);
        return *this;
    }
    ToolCase& Exits(ToolExit code) {
        exit = code;
        return *this;
    }
    // The whole of standard output, compared exactly once the placeholders are filled in; a
    // missing final newline is a failure.
    ToolCase& Prints(std::string text) {
        out = std::move(text);
        return *this;
    }
    // Stricter than leaving Says out, which would accept any text on standard error.
    ToolCase& Quiet() {
        errEmpty = true;
        return *this;
    }
    // Each part may stand anywhere in standard error and in any order. A second call replaces the
    // parts of the first.
    ToolCase& Says(std::vector<std::string> parts) {
        errContains = std::move(parts);
        return *this;
    }
};

// Sets only name and arguments; exit code, output and folders keep the defaults of ToolCase until
// the row changes them.
ToolCase Run(const char* name, std::vector<std::string> args) {
    ToolCase c;
    c.name = name;
    c.args = std::move(args);
    return c;
}
// The row must still say where the list comes from. ShowMissingList leaves that out on purpose and
// expects kToolInputOutput.
ToolCase Show(const char* name) {
    return Run(name, {"show", "{L}"});
}
// Success here means that there is nothing to download; a single missing or differing file already
// gives kToolWouldDownload.
ToolCase Diff(const char* name) {
    return Run(name, {"diff", "{L}", "{G}"});
}
// The list setup stays None, as the tested run is itself the one that writes {L}.
ToolCase Pack(const char* name, Files release) {
    return Run(name, {"pack", "{R}", "-o", "{L}"}).Release(std::move(release));
}
// A pack that refuses names: nothing written, each refusal reported.
ToolCase Refuse(const char* name, Files release, std::vector<std::string> says) {
    // Prints is not called, so the row also checks that no "packed" message reaches standard
    // output.
    return Pack(name, std::move(release)).Exits(kToolRefusedName).Says(std::move(says));
}

// The option stands before the command here; PassPhraseFileAfterCommand covers the other place and
// the form with an equals sign.
const std::vector<std::string> kShowWithPhrase = {"--passphrase-file", "{P}", "show", "{L}"};

// Chosen so that the order shows: by bytes the capital B comes before a, and the DLL would stand
// between the two if it were not moved to the end. The slash in the third path becomes a backslash
// in the list.
const Files kRelease = {{"a.dll", "a"}, {"B.txt", "b"}, {"sub/c.txt", "c"}, {"Renovix.dll", "x"}};
// In byte order, the library's own copy last.
const char* const kReleaseShown = "B.txt,92EB5FFEE6AE2FEC3AD71C777531578F\n"
                                  "a.dll,0CC175B9C0F1B6A831C399E269772661\n"
                                  "sub\\c.txt,4A8A08F09D37B73795649038408B5F33\n"
                                  "Renovix.dll,9DD4E461268C8034F5C8564E155C67A6\n";

// The files a signed library keeps beside the list in a game folder, and a later one.
const Files kGameFolderWithLibraryFiles = {{"a.dll", "a"},
                                           {"kvr.s.TMP", "x"},
                                           {"kvr.s.UNVERIFIED", "x"},
                                           {"KVR.S.sig.unverified", "x"},
                                           {"KVR.S.release.tmp", "x"},
                                           {"KVR.S.release", "x"},
                                           {"KVR.S.sig", "x"},
                                           {"KVR.S.later", "x"},
                                           {"KVR.S.partial/a.dll", "x"},
                                           {"sub/KVR.S.sig", "b"}};

// 200 + 1 + 58 = 259 bytes, the longest name a list holds. The folder is needed because common
// file systems end a single name at 255 bytes.
const std::string kName259 = std::string(200, 'd') + "/" + std::string(58, 'f');
// One byte more in the file part, 200 + 1 + 59 = 260, which is the first length to be refused.
const std::string kName260 = std::string(200, 'd') + "/" + std::string(59, 'f');
// The macro must expand to a string literal, since it is joined to its neighbours at compile time.
const std::string kVersionLine = "renovix-list " RENOVIX_EXPECTED_VERSION "\n";

// Every row is one run of the tool, carried out by ListToolTest. For lists with a refused name the
// rows expect the entries before it on standard output and the line and reason on standard error:
// in ShowTempTwin the third line, B.DAT, clashes with b.dat.tmp of the first, so b.dat.tmp and c
// are printed, and neither B.DAT nor d is. The tables and strings used here must be defined above,
// as they are initialised in the order of the file.
const ToolCase kCases[] = {
    // ---- usage
    Run("NoArguments", {}).Exits(kToolUsage).Says({"no command"}),
    Run("UnknownCommand", {"list"}).Exits(kToolUsage).Says({"unknown command"}),
    // The project's version, exactly, whatever else is on the line.
    Run("Version", {"--version"}).Prints(kVersionLine),
    Run("VersionBeforeCommand", {"--version", "show", "{L}"}).Prints(kVersionLine),
    Run("VersionTakesNoValue", {"--version=1"})
        .Exits(kToolUsage)
        .Says({"unknown option --version=1"}),
    Run("UnknownOption", {"-x", "show", "{L}"}).Exits(kToolUsage).Says({"unknown option -x"}),
    Run("PackWithoutOutput", {"pack", "{R}"})
        .Release(kRelease)
        .Exits(kToolUsage)
        .Says({"-o KVR.S"}),
    Run("OutputNeedsValue", {"pack", "{R}", "-o"})
        .Release(kRelease)
        .Exits(kToolUsage)
        .Says({"-o needs a value"}),
    Run("ShowTwoLists", {"show", "{L}", "{D}/second"})
        .Exits(kToolUsage)
        .Says({"show: unexpected argument \"{D}/second\""}),
    Run("PackExtraArgument", {"pack", "{R}", "extra", "-o", "{L}"})
        .Release(kRelease)
        .Exits(kToolUsage)
        .Says({"pack: unexpected argument \"extra\""}),
    Run("PackForceWithoutKey", {"pack", "{R}", "-o", "{L}", "--force"})
        .Release(kRelease)
        .Exits(kToolUsage)
        .Says({"--force belongs to pack --sign-key"}),
    Run("JsonOnPack", {"pack", "{R}", "-o", "{L}", "--json"})
        .Release(kRelease)
        .Exits(kToolUsage)
        .Says({"--json belongs to show, diff and verify"}),
    Run("HelpOfAnUnknownCommand", {"help", "list"}).Exits(kToolUsage).Says({"no command \"list\""}),
    Run("HelpTakesOneCommand", {"help", "pack", "show"})
        .Exits(kToolUsage)
        .Says({"help: unexpected argument \"show\""}),
    Run("DiffWithoutGame", {"diff", "{L}"}).Exits(kToolUsage),

    // ---- pack and show
    Show("PackThenShowSortedByBytes").Release(kRelease).Packed().Prints(kReleaseShown),
    Pack("PackReportsCount", kRelease)
        .Prints("packed 4 file(s) into {L}\n")
        .Quiet(), // no note on subfolders: the library makes them
    Show("PackEmptyFolderAllowed").Packed(),
    Pack("PackEmptyFolderRefused", {})
        .Exits(kToolInputOutput)
        .Says({"the release folder {R} holds no file to list; give --allow-empty"}),
    Run("PackReleaseIsAFile", {"pack", "{R}/a.dll", "-o", "{L}"})
        .Release(kRelease)
        .Exits(kToolInputOutput)
        .Says({"the release folder {R}/a.dll is not a folder"}),
    Show("PackLeavesTopLevelListOut")
        .Release({{"KVR.S", "x"}, {"kvr.s", "x"}, {"sub/KVR.S", "c"}, {"a.dll", "a"}})
        .Packed()
        .Prints("a.dll,0CC175B9C0F1B6A831C399E269772661\n"
                "sub\\KVR.S,4A8A08F09D37B73795649038408B5F33\n"),
    Show("PackLibraryInCapitals")
        .Release({{"RENOVIX.DLL", "x"}})
        .Packed()
        .Prints("RENOVIX.DLL,9DD4E461268C8034F5C8564E155C67A6\n"),
    Show("PackLibraryNameInSubfolder")
        .Release({{"sub/Renovix.dll.bak", "x"}})
        .Packed()
        .Prints("sub\\Renovix.dll.bak,9DD4E461268C8034F5C8564E155C67A6\n"),
    Show("PackEmptyFile")
        .Release({{"e", ""}})
        .Packed()
        .Prints("e,D41D8CD98F00B204E9800998ECF8427E\n"),
    Pack("PackName259", {{kName259, "a"}}).Prints("packed 1 file(s) into {L}\n"),
    Run("PackMissingFolder", {"pack", "{D}/nowhere", "-o", "{L}"})
        .Exits(kToolInputOutput)
        .Says({"the release folder {D}/nowhere does not exist"}),
    Run("PackOutputFolderMissing", {"pack", "{R}", "-o", "{D}/nowhere/KVR.S"})
        .Release(kRelease)
        .Exits(kToolInputOutput)
        .Says({"cannot write {D}/nowhere/KVR.S.tmp-", ": No such file or directory"}),

    // ---- pack refusals: each names the file
    Refuse("RefuseComma", {{"a,b.dll", "a"}}, {"\"a,b.dll\"", "comma"}),
    Refuse("RefuseName260", {{kName260, "a"}}, {"is 260 bytes long"}),
    Refuse("RefuseTraversalThroughBackslash", {{"..\\evil.dll", "a"}},
           {"\"..\\evil.dll\"", "outside the game folder"}),
    Refuse("RefuseBackslashInName", {{"a\\b.dll", "a"}}, {"\"a\\b.dll\"", "backslash"}),
    Refuse("RefuseNonAscii", {{"caf\xC3\xA9.txt", "a"}}, {"caf\xC3\xA9.txt", "non-ASCII"}),
    Refuse("RefuseNonAsciiFolder", {{"d\xC3\xA9/a.txt", "a"}}, {"non-ASCII"}),
    Refuse("RefuseCarriageReturn", {{"a\rb", "a"}}, {"\"a\\x0Db\"", "control character 0x0D"}),
    Refuse("RefuseLineFeed", {{"a\nb", "a"}}, {"\"a\\x0Ab\"", "control character 0x0A"}),
    Refuse("RefuseTab", {{"a\tb", "a"}}, {"control character 0x09"}),
    Refuse("RefuseCaseTwins", {{"Data.bin", "a"}, {"data.bin", "b"}},
           {"\"data.bin\": differs from \"Data.bin\""}),
    Refuse("RefuseCaseTwinFolders", {{"Sub/a", "a"}, {"sub/A", "b"}}, {"only in letter case"}),
    Refuse("RefuseLibraryPrefix", {{"Renovix.dll.old", "a"}},
           {"\"Renovix.dll.old\"", "new copy of itself"}),
    Refuse("RefuseLibraryPrefixCapitals", {{"RENOVIX.DLLX", "a"}}, {"\"RENOVIX.DLLX\""}),
    Refuse("RefuseWindowsReserved", {{"what?.txt", "a"}},
           {"\"what?.txt\"", "Windows does not allow"}),
    Refuse("RefuseEveryByteWindowsForbids",
           {{"a|b", "a"},
            {"a<b", "a"},
            {"a>b", "a"},
            {"a*b", "a"},
            {"a\"b", "a"},
            {"a\x01"
             "b",
             "a"}},
           {"\"a|b\"", "\"a<b\"", "\"a>b\"", "\"a*b\"", "\"a\"b\"",
            "\"a\\x01b\": holds the control character 0x01, which Windows does not allow",
            "6 file(s) refused"}),
    Refuse("RefuseColon", {{"ab:c", "a"}}, {"':'"}),
    Refuse("RefuseDriveLikeName", {{"c:x", "a"}}, {"\"c:x\": would lead outside"}),
    Refuse("RefuseUrlFragment", {{"a#b", "a"}}, {"'#'", "download URL"}),
    Refuse("RefusePercent", {{"100%.txt", "a"}}, {"'%'"}),
    Refuse("RefuseFifo", {{"pipe", kFifo}}, {"\"pipe\": not a regular file"}),
    Refuse("RefuseLinkToFolder", {{"linked", kDirLink}}, {"\"linked\": a link to a folder"}),
    Refuse("RefusalsAllReported", {{"a,b", "a"}, {"ok", "a"}, {"Renovix.dll2", "a"}},
           {"\"a,b\"", "\"Renovix.dll2\"", "2 file(s) refused"}),

    // ---- names Windows would read as another file, a device or a stream: pack refuses
    // them with the library's own check, show and diff report where the library stops
    Refuse("RefuseDeviceName", {{"con.txt", "a"}}, {"\"con.txt\"", "as a device"}),
    Refuse("RefuseDeviceFolder", {{"data/Aux/x.txt", "a"}},
           {"\"data\\Aux\\x.txt\"", "as a device"}),
    Refuse("RefuseTrailingDot", {{"a.", "a"}}, {"\"a.\"", "ends in '.' or a blank"}),
    Refuse("RefuseFolderWithTrailingBlank", {{"sub /a", "a"}},
           {"\"sub \\a\"", "ends in '.' or a blank"}),
    Refuse("RefuseTempTwin",
           {{"a.dat", "a"}, {"sub/b", "b"}, {"A.DAT.tmp", "c"}, {"SUB/B.TMP", "x"}},
           {"\"A.DAT.tmp\": the download of \"a.dat\"",
            "\"SUB\\B.TMP\": the download of \"sub\\b\"", "2 file(s) refused"}),
    // An installed game folder: the library's own files are left out, each named.
    Pack("PackLeavesTheLibrarysFilesOut", kGameFolderWithLibraryFiles)
        .Prints("packed 2 file(s) into {L}\n")
        .Says({"left out \"kvr.s.TMP\"", "left out \"kvr.s.UNVERIFIED\"",
               "left out \"KVR.S.sig.unverified\"", "left out \"KVR.S.release.tmp\"",
               "left out \"KVR.S.release\"", "left out \"KVR.S.sig\"", "left out \"KVR.S.later\"",
               "left out \"KVR.S.partial\\a.dll\""}),
    Show("PackedListHoldsNoneOfTheLibrarysFiles")
        .Release(kGameFolderWithLibraryFiles)
        .Packed()
        .Prints("a.dll,0CC175B9C0F1B6A831C399E269772661\n"
                "sub\\KVR.S.sig,92EB5FFEE6AE2FEC3AD71C777531578F\n"),
    // A short name may reach another file (the release store's, under Wine KVR_~0YI.REL).
    Refuse("RefuseShortNames",
           {{"GAMEDA~1.PAK", "a"},
            {"KVR_~0YI.REL", "b"},
            {"PROGRA~1/x.dat", "c"},
            {"my~long~name", "x"}},
           {"\"GAMEDA~1.PAK\": has a part shaped like a Windows short name", "\"KVR_~0YI.REL\"",
            "\"PROGRA~1\\x.dat\"", "3 file(s) refused"}),
    Show("PackNamesThatOnlyLookSpecial")
        .Release({{"console.txt", "a"},
                  {"com10", "b"},
                  {"lpt0.txt", "c"},
                  {"x.tmp", "x"},
                  {"sub/KVR.S.tmp", "a"},
                  {"a..b", "b"},
                  {".hidden", "c"}})
        .Packed()
        .Prints(".hidden,4A8A08F09D37B73795649038408B5F33\n"
                "a..b,92EB5FFEE6AE2FEC3AD71C777531578F\n"
                "com10,92EB5FFEE6AE2FEC3AD71C777531578F\n"
                "console.txt,0CC175B9C0F1B6A831C399E269772661\n"
                "lpt0.txt,4A8A08F09D37B73795649038408B5F33\n"
                "sub\\KVR.S.tmp,0CC175B9C0F1B6A831C399E269772661\n"
                "x.tmp,9DD4E461268C8034F5C8564E155C67A6\n"),
    Show("ShowDeviceName")
        .Crafted("a,1\r\ndata\\aux.txt,2\r\nc,3\r\n\r\n")
        .Exits(kToolRefusedName)
        .Prints("a,1\n")
        .Says({"line 2", "\"data\\aux.txt\"", "as a device"}),
    Show("ShowStreamName")
        .Crafted("a.dat:evil,1\r\n\r\n")
        .Exits(kToolRefusedName)
        .Says({"\"a.dat:evil\"", "holds ':'"}),
    // The later of the two names is where the library stops, whichever is the twin.
    Show("ShowTempTwin")
        .Crafted("b.dat.tmp,1\r\nc,2\r\nB.DAT,3\r\nd,4\r\n\r\n")
        .Exits(kToolRefusedName)
        .Prints("b.dat.tmp,1\nc,2\n")
        .Says({"line 3", "\"B.DAT\"", "plus \".tmp\""}),
    Diff("DiffTempTwin")
        .Crafted("a,1\r\na.tmp,2\r\n\r\n")
        .Exits(kToolRefusedName)
        .Says({"\"a.tmp\"", "4100"}),

    // ---- reading lists
    Run("ShowWrongPassPhrase", kShowWithPhrase)
        .Release(kRelease)
        .Packed()
        .Phrase("Other Phrase!!")
        .Exits(kToolUnreadableList)
        .Says({"no end marker", "wrong pass phrase"}),
    Show("ShowTruncated")
        .Release(kRelease)
        .List(ListSetup::PackedTruncated)
        .Exits(kToolUnreadableList)
        .Says({"no end marker"}),
    Show("ShowWithoutEndMarker")
        .Crafted("a,1\r\nb,2\r\n")
        .Exits(kToolUnreadableList)
        .Says({"no end marker"}),
    Show("ShowEmptyFile").Raw("").Exits(kToolUnreadableList).Says({"fewer than"}),
    Show("ShowShorterThanIv")
        .Raw("0123456789")
        .Exits(kToolUnreadableList)
        .Says({"has 10 bytes, fewer than its 16-byte IV"}),
    Show("ShowOnlyIv").Raw("0123456789abcdef").Exits(kToolUnreadableList).Says({"no end marker"}),
    Show("ShowMissingList").Exits(kToolInputOutput).Says({"cannot read the list"}),
    Show("ShowRefusedName")
        .Crafted("a,1\r\n..\\x,2\r\nc,3\r\n\r\n")
        .Exits(kToolRefusedName)
        .Prints("a,1\n")
        .Says({"line 2", "\"..\\x\"", "outside the game folder"}),
    Show("ShowDriveName").Crafted("C:\\x,2\r\n\r\n").Exits(kToolRefusedName).Says({"\"C:\\x\""}),
    Show("ShowDigestTooLong")
        .Crafted("a," + std::string(33, 'F') + "\r\n\r\n")
        .Exits(kToolRefusedName)
        .Says({"digest longer than 32"}),
    Show("ShowNameTooLong")
        .Crafted(std::string(300, 'n') + ",1\r\n\r\n")
        .Exits(kToolRefusedName)
        .Says({"name longer than 259"}),
    Show("ShowEscapesControlBytes")
        .Crafted("a\x7F\x7F"
                 "b,1\x01\r\n\r\n")
        .Prints("a\\x7F\\x7Fb,1\\x01\n"),
    Show("ShowStopsAtAByteWindowsForbids")
        .Crafted("a,1\r\nb\tc,2\r\nd,3\r\n\r\n")
        .Exits(kToolRefusedName)
        .Prints("a,1\n")
        .Says({"line 2", "\"b\\x09c\"", "Windows does not allow"}),
    // ---- --json: one object on standard output, the exit code as without it
    Run("ShowJson", {"show", "{L}", "--json"})
        .Release({{"a.dll", "a"}, {"sub/c.txt", "c"}})
        .Packed()
        .Prints("{\"list\": \"{L}\", \"entries\": [{\"name\": \"a.dll\", \"md5\": \"" + kMd5a +
                "\"}, {\"name\": \"sub\\\\c.txt\", \"md5\": \"" + kMd5c +
                "\"}], \"ok\": true, \"exit\": 0}\n"),
    Run("ShowJsonEscapes", {"show", "{L}", "--json"})
        .Crafted("a\x7f"
                 "b,1\x01\r\n\r\n")
        .Prints("{\"list\": \"{L}\", \"entries\": [{\"name\": \"a\\u007fb\", "
                "\"md5\": \"1\\u0001\"}], \"ok\": true, \"exit\": 0}\n"),
    Run("ShowJsonUnreadable", {"show", "{L}", "--json"})
        .Raw("short")
        .Exits(kToolUnreadableList)
        .Prints("{\"list\": \"{L}\", \"ok\": false, \"exit\": 4, \"error\": \"the list {L} has 5 "
                "bytes, fewer than its 16-byte IV\"}\n"),
    Run("DiffJson", {"diff", "{L}", "{G}", "--json"})
        .Release(kRelease)
        .Game({{"a.dll", "x"}, {"B.txt", "b"}, {"sub/c.txt", "c"}, {"Renovix.dll", "x"}})
        .Packed()
        .Exits(kToolWouldDownload)
        .Prints("{\"list\": \"{L}\", \"game\": \"{G}\", \"downloads\": [{\"name\": \"a.dll\", "
                "\"why\": \"digest differs (local " +
                kMd5x + ", listed " + kMd5a + ")\"}], \"ok\": false, \"exit\": 5}\n"),
    Run("DiffJsonNothingToDo", {"diff", "{L}", "{G}", "--json"})
        .Release({{"a.dll", "a"}})
        .Game({{"a.dll", "a"}})
        .Packed()
        .Prints("{\"list\": \"{L}\", \"game\": \"{G}\", \"downloads\": [], \"ok\": true, "
                "\"exit\": 0}\n"),
    // Lines with an empty name are no entries, the LF end marker's line included.
    Show("ShowPassesOverEmptyLfLines").Crafted("a,1\n\n,2\n\r\n\r\n").Prints("a,1\n"),

    // ---- pass phrase file
    Run("PassPhraseFileBothWays", kShowWithPhrase)
        .Release(kRelease)
        .List(ListSetup::PackedOther)
        .Phrase("Amber Windmills\n")
        .Prints(kReleaseShown),
    Run("PassPhraseFileAfterCommand", {"show", "{L}", "--passphrase-file={P}"})
        .Release(kRelease)
        .List(ListSetup::PackedOther)
        .Phrase("Amber Windmills")
        .Prints(kReleaseShown),
    Show("PassPhraseOtherNotBuiltIn")
        .Release(kRelease)
        .List(ListSetup::PackedOther)
        .Phrase("Amber Windmills")
        .Exits(kToolUnreadableList)
        .Says({"no end marker"}),
    Run("PassPhraseCrLfStripped", kShowWithPhrase)
        .Release(kRelease)
        .Packed()
        .Phrase("Quartz Lanterns\r\n\r\n")
        .Prints(kReleaseShown),
    Run("PassPhraseFileEmpty", {"--passphrase-file", "{P}", "pack", "{R}", "-o", "{L}"})
        .Release(kRelease)
        .Phrase("\r\n")
        .Exits(kToolInputOutput)
        .Says({"is empty"}),
    Run("PassPhraseFileZeroBytes", kShowWithPhrase)
        .Release(kRelease)
        .Packed()
        .Phrase(kEmptyPhrase)
        .Exits(kToolInputOutput)
        .Says({"is empty"}),
    Run("PassPhraseFileMissing", {"--passphrase-file", "{D}/nothing", "show", "{L}"})
        .Release(kRelease)
        .Packed()
        .Exits(kToolInputOutput)
        .Says({"cannot read the pass phrase file {D}/nothing: No such file or directory"}),
    Run("PassPhraseFileIsAFolder", {"--passphrase-file", "{D}", "show", "{L}"})
        .Release(kRelease)
        .Packed()
        .Exits(kToolInputOutput)
        .Says({"cannot read the pass phrase file {D}: Is a directory"}),

    // ---- diff
    Diff("DiffUpToDate").Release(kRelease).Game(kRelease).Packed(),
    Diff("DiffMissing")
        .Release(kRelease)
        .Game({{"a.dll", "a"}, {"B.txt", "b"}, {"sub/c.txt", "c"}})
        .Packed()
        .Exits(kToolWouldDownload)
        .Prints("Renovix.dll: missing\n")
        .Says({"new copy of the library", "4099"}),
    Diff("DiffDigestDiffers")
        .Release(kRelease)
        .Game({{"a.dll", "x"}, {"B.txt", "b"}, {"sub/c.txt", "c"}, {"Renovix.dll", "x"}})
        .Packed()
        .Exits(kToolWouldDownload)
        .Prints("a.dll: digest differs (local 9DD4E461268C8034F5C8564E155C67A6, listed "
                "0CC175B9C0F1B6A831C399E269772661)\n"),
    Diff("DiffUnreadable")
        .Release(kRelease)
        .Game({{"a.dll", kDir}, {"B.txt", "b"}, {"sub/c.txt", "c"}, {"Renovix.dll", "x"}})
        .Packed()
        .Exits(kToolWouldDownload)
        .Prints("a.dll: unreadable\n"),
    Diff("DiffMissingFolder")
        .Release(kRelease)
        .Game({{"a.dll", "a"}, {"B.txt", "b"}, {"Renovix.dll", "x"}})
        .Packed()
        .Exits(kToolWouldDownload)
        .Prints("sub\\c.txt: missing\n")
        .Quiet(),
    Diff("DiffLowerCaseDigestMatches")
        .Game({{"a.dll", "a"}})
        .Crafted("a.dll,0cc175b9c0f1b6a831c399e269772661\r\n\r\n"),
    Diff("DiffShortDigestDownloads")
        .Game({{"a.dll", "a"}})
        .Crafted("a.dll,0CC175B9C0F1B6A8\r\n\r\n")
        .Exits(kToolWouldDownload)
        .Prints("a.dll: digest differs (local 0CC175B9C0F1B6A831C399E269772661, listed "
                "0CC175B9C0F1B6A8)\n"),
    Diff("DiffEmptyDigestDownloads")
        .Game({{"a.dll", "a"}})
        .Crafted("a.dll\r\n\r\n")
        .Exits(kToolWouldDownload)
        .Prints("a.dll: digest differs (local 0CC175B9C0F1B6A831C399E269772661, listed )\n"),
    Diff("DiffSlashNameIsASubfolder")
        .Game({{"sub/c.txt", "c"}})
        .Crafted("sub/c.txt," + kMd5c + "\r\n\r\n"),
    Run("DiffUnreadableList", {"--passphrase-file", "{P}", "diff", "{L}", "{G}"})
        .Release(kRelease)
        .Game(kRelease)
        .Packed()
        .Phrase("Other Phrase!!")
        .Exits(kToolUnreadableList)
        .Says({"no end marker", "4100"}),
    Diff("DiffRefusedName")
        .Crafted("a,1\r\n/x,2\r\n\r\n")
        .Exits(kToolRefusedName)
        .Says({"\"/x\"", "4100"}),
    Run("DiffGameFolderMissing", {"diff", "{L}", "{D}/nowhere"})
        .Release(kRelease)
        .Packed()
        .Exits(kToolInputOutput)
        .Says({"the game folder {D}/nowhere does not exist"}),
};

class ListToolTest : public testing::TestWithParam<ToolCase> {
  protected:
    // Needed in this process as well as in the tool's, because Crafted lists are encrypted by the
    // test itself.
    void SetUp() override { RegisterListAlgorithms(); }
};

// Builds the case's folders, phrase file and list, runs the tool once and checks exit code, output
// and messages. The order matters: the list may be packed from the release folder with the phrase
// file, so both must exist before it.
TEST_P(ListToolTest, Runs) {
    const ToolCase& c = GetParam();
    TempDir dir(c.name);
    const fs::path release = dir.path() / "release";
    const fs::path game = dir.path() / "game";
    // Lies beside the release folder and not in it, so the list is no candidate for its own
    // content.
    const fs::path list = dir.path() / "KVR.S";
    const fs::path phrase = dir.path() / "phrase.txt";
    // Called for empty sets too: PackEmptyFolderRefused expects a folder that is there but holds
    // no file, which differs from PackMissingFolder.
    MakeFiles(release, c.release);
    MakeFiles(game, c.game);
    // The marker must be tested first, since it is itself a text that is not empty and would
    // otherwise be written as a pass phrase.
    if (c.phraseFile == kEmptyPhrase)
        listtest::WriteBytes(phrase, {});
    else if (!c.phraseFile.empty())
        listtest::WriteBytes(phrase, listtest::ToBytes(c.phraseFile));
    // Absolute values for this run's folder. They are put into the arguments and into the expected
    // texts alike, so messages that quote a path can be compared in full.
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
        // --allow-empty lets rows without release files get a list as well. ASSERT ends the case
        // when the setup fails, so that the checks below never judge a run on a broken list.
        ASSERT_EQ(kToolOk, RunTool({"pack", release.string(), "-o", list.string(), "--allow-empty"},
                                   dir.path())
                               .code);
        // The encrypted text ends with the 4 bytes of the last line end and the empty line.
        // Cutting 10 bytes takes these and the last 6 characters of the final digest, so no end
        // marker is left.
        if (c.list == ListSetup::PackedTruncated)
            fs::resize_file(list, fs::file_size(list) - 10);
        break;
    case ListSetup::PackedOther:
        // The phrase file was written above. There is no --allow-empty here, so a row with this
        // setup must give release files or fail at this point.
        ASSERT_EQ(kToolOk, RunTool({"--passphrase-file", phrase.string(), "pack", release.string(),
                                    "-o", list.string()},
                                   dir.path())
                               .code);
        break;
    case ListSetup::Crafted: {
        // A fixed IV, the bytes not named being zero, gives the same file in each run. Reading
        // works with any value, as the IV stands at the front of the file.
        const unsigned char iv[kListIvSize] = {1, 2, 3};
        Bytes file;
        // Goes past pack and its name checks, which is how names such as ..\x get into a list for
        // show and diff to refuse.
        ASSERT_TRUE(EncryptUpdateList(iv, reinterpret_cast<const unsigned char*>(c.listText.data()),
                                      c.listText.size(), file));
        listtest::WriteBytes(list, file);
        break;
    }
    case ListSetup::Raw:
        // Neither encrypted nor given an IV: the row's bytes are the whole file.
        listtest::WriteBytes(list, listtest::ToBytes(c.listText));
        break;
    }

    std::vector<std::string> args;
    // Placeholders may be only part of an argument, as in {D}/second, so each argument is searched
    // and not merely looked up.
    for (const std::string& a : c.args)
        args.push_back(Substitute(a, vars));
    const ToolRun r = RunTool(args, dir.path());
    // Standard error goes into the failure message, because a wrong code is seldom clear without
    // the tool's own words.
    EXPECT_EQ(c.exit, r.code) << "stderr: " << r.err;
    if (c.out)
        EXPECT_EQ(Substitute(*c.out, vars), r.out);
    // The parts hold placeholders as well, for messages that name the list, the folder or the
    // phrase file.
    for (const std::string& part : c.errContains)
        EXPECT_NE(std::string::npos, r.err.find(Substitute(part, vars)))
            << "stderr lacks: " << part << "\nstderr: " << r.err;
    // Compared with an empty string instead of testing for emptiness, so that a failure shows the
    // unexpected text.
    if (c.errEmpty)
        EXPECT_EQ("", r.err);
}

INSTANTIATE_TEST_SUITE_P(Table, ListToolTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ToolCase>& i) { return i.param.name; });

// For tests that look into the written file or compare several runs, which a table row of one run
// cannot express.
class ListToolFiles : public testing::Test {
  protected:
    // PlainText decrypts in this process, so the registration is needed here too.
    void SetUp() override { RegisterListAlgorithms(); }
};

// Returns the decrypted text at the front of a buffer as long as the file. The text is 16 bytes
// shorter than that, since the IV counts in the file's size, so callers compare only as many bytes
// as they expect.
Bytes PlainText(const Bytes& file) {
    Bytes plain(file.size());
    // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. After a
    // failure the buffer still goes back to the caller.
    EXPECT_TRUE(DecryptListMemory(file.data(), file.size(), plain.data(), plain.size()));
    return plain;
}

// The same folder packed twice must give the same text under a new IV, so the two files differ
// although nothing in the release did.
TEST_F(ListToolFiles, TwoPacksDifferOnlyInIv) {
    TempDir dir("TwoPacks");
    MakeFiles(dir.path() / "release", kRelease);
    const fs::path first = dir.path() / "first.S";
    const fs::path second = dir.path() / "second.S";
    const std::string release = (dir.path() / "release").string();
    ASSERT_EQ(kToolOk, RunTool({"pack", release, "-o", first.string()}, dir.path()).code);
    ASSERT_EQ(kToolOk, RunTool({"pack", release, "-o", second.string()}, dir.path()).code);
    const Bytes a = listtest::ReadBytes(first);
    const Bytes b = listtest::ReadBytes(second);
    // Equal sizes come first: encryption adds only the IV, so the same text must give the same
    // length.
    ASSERT_EQ(a.size(), b.size());
    // Compares the first 16 bytes of each file, where the IV is stored unencrypted.
    EXPECT_NE(Bytes(a.begin(), a.begin() + kListIvSize), Bytes(b.begin(), b.begin() + kListIvSize));
    EXPECT_EQ(PlainText(a), PlainText(b));
}

TEST_F(ListToolFiles, TextIsCrLfLinesWithClosingEmptyLine) {
    TempDir dir("Text");
    MakeFiles(dir.path() / "release", {{"a.dll", "a"}, {"sub/c.txt", "c"}});
    const fs::path list = dir.path() / "KVR.S";
    ASSERT_EQ(
        kToolOk,
        RunTool({"pack", (dir.path() / "release").string(), "-o", list.string()}, dir.path()).code);
    // 40 bytes for the first line, 44 for the second and 2 for the closing empty line make 86, so
    // the file must have 102 with its IV.
    const std::string expected = "a.dll," + kMd5a + "\r\nsub\\c.txt," + kMd5c + "\r\n\r\n";
    const Bytes file = listtest::ReadBytes(list);
    // Exact, so padding or a stray byte would fail. It also guards the iterator below, which must
    // not run past the decrypted buffer.
    ASSERT_EQ(kListIvSize + expected.size(), file.size());
    const Bytes plain = PlainText(file);
    EXPECT_EQ(expected, std::string(plain.begin(), plain.begin() + expected.size()));
}

TEST_F(ListToolFiles, FailedPackLeavesListAndNoTemporaryFile) {
    TempDir dir("FailedPack");
    // One good name beside a refused one: the single refusal must stop the whole pack, not just
    // leave that file out.
    MakeFiles(dir.path() / "release", {{"a.dll", "a"}, {"b,c", "b"}});
    const fs::path list = dir.path() / "KVR.S";
    listtest::WriteBytes(list, listtest::ToBytes("previous"));
    EXPECT_EQ(
        kToolRefusedName,
        RunTool({"pack", (dir.path() / "release").string(), "-o", list.string()}, dir.path()).code);
    // The list of an earlier pack must stay byte for byte, since a refused release may not replace
    // it.
    EXPECT_EQ(listtest::ToBytes("previous"), listtest::ReadBytes(list));
    // The tool's temporary file stands beside the list and has .tmp in its name, as
    // PackOutputFolderMissing shows, so looking through this one folder is enough.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(std::string::npos, e.path().filename().string().find(".tmp")) << e.path();
}

TEST_F(ListToolFiles, PackReplacesAnExistingList) {
    TempDir dir("Replace");
    MakeFiles(dir.path() / "release", {{"a.dll", "a"}});
    // The top-level KVR.S in the release folder is both the output and a file that the walk over
    // the folder meets.
    const fs::path list = dir.path() / "release" / "KVR.S"; // inside, and left out
    listtest::WriteBytes(list, listtest::ToBytes("previous"));
    ASSERT_EQ(
        kToolOk,
        RunTool({"pack", (dir.path() / "release").string(), "-o", list.string()}, dir.path()).code);
    const ToolRun shown = RunTool({"show", list.string()}, dir.path());
    EXPECT_EQ(kToolOk, shown.code);
    // One line in all: the old list was neither kept nor listed as a file of the release.
    EXPECT_EQ("a.dll," + kMd5a + "\n", shown.out);
}

// Files of many sizes around the read piece, in folders, so that the workers finish out
// of order: the list is still every file's line in name order.
Files ManyFiles() {
    Files files;
    // Chosen around 65536, with a size of several pieces and some small ones, so that files take
    // very different times to hash.
    const size_t sizes[] = {0, 1, 65535, 65536, 65537, 3 * 65536 + 5, 1000, 200000};
    for (int i = 0; i < 240; ++i) {
        // The index is added to the size: file 3 gets 65536 + 3 = 65539 bytes, and only file 0 is
        // empty.
        std::string content(sizes[i % 8] + static_cast<size_t>(i), '\0');
        // A fixed pattern that needs no stored data and shifts with the index, so that a digest
        // given to the wrong file is noticed. For i = 1 and k = 2 it is 262 + 7 = 269, which the
        // mask turns into 13.
        for (size_t k = 0; k < content.size(); ++k)
            content[k] = static_cast<char>((k * 131 + static_cast<size_t>(i) * 7) & 0xFF);
        // Spreads the files evenly over three depths: f0 at the top, f1 in data, f2 in data/deep,
        // then again from the top.
        const std::string folder = i % 3 == 0 ? "" : (i % 3 == 1 ? "data/" : "data/deep/");
        files.emplace_back(folder + "f" + std::to_string(i) + ".bin", content);
    }
    return files;
}

TEST_F(ListToolFiles, PackHashedOnAllCoresIsTheOneByOneText) {
    TempDir dir("Many");
    const Files files = ManyFiles();
    MakeFiles(dir.path() / "release", files);
    // The map does the sorting, by bytes and not by number: f12.bin comes before f3.bin.
    std::map<std::string, std::string> lines; // listed name -> line, in byte order
    for (const auto& [path, content] : files) {
        std::string name = path;
        // Done before the name becomes a key, because the list is ordered by the name as it is
        // written, with backslashes.
        std::replace(name.begin(), name.end(), '/', '\\');
        // The digest is computed here, one file after another, and so does not depend on the order
        // in which the tool's workers finish.
        lines[name] = name + "," + Md5Hex(content) + "\r\n";
    }
    std::string expected;
    for (const auto& [name, line] : lines)
        expected += line;
    expected += "\r\n";
    const fs::path list = dir.path() / "KVR.S";
    ASSERT_EQ(
        kToolOk,
        RunTool({"pack", (dir.path() / "release").string(), "-o", list.string()}, dir.path()).code);
    const Bytes file = listtest::ReadBytes(list);
    // A lost or doubled line shows here first, as a difference in length.
    ASSERT_EQ(kListIvSize + expected.size(), file.size());
    const Bytes plain = PlainText(file);
    // EXPECT_TRUE with == instead of EXPECT_EQ, so that a mismatch does not print two texts of 240
    // lines.
    EXPECT_TRUE(expected == std::string(plain.begin(), plain.begin() + expected.size()));
}

TEST_F(ListToolFiles, ProgressLineOnlyOnATerminal) {
    TempDir dir("Progress");
    MakeFiles(dir.path() / "release", ManyFiles());
    const std::string release = (dir.path() / "release").string();
    const ToolRun piped =
        RunTool({"pack", release, "-o", (dir.path() / "piped.S").string()}, dir.path());
    // The last argument gives the tool a terminal for its standard error; apart from the output
    // file this run equals the piped one.
    const ToolRun shown =
        RunTool({"pack", release, "-o", (dir.path() / "shown.S").string()}, dir.path(), true);
    ASSERT_EQ(kToolOk, piped.code) << piped.err;
    ASSERT_EQ(kToolOk, shown.code) << shown.err;
    // Neither the text nor a carriage return may reach a pipe, where a redrawn line would only
    // litter a log.
    EXPECT_EQ(std::string::npos, piped.err.find("hashed")) << piped.err;
    EXPECT_EQ(std::string::npos, piped.err.find('\r')) << piped.err;
    // Redrawn in place: every line starts with a carriage return, the last shows the end,
    // and the line is blanked before anything else is written.
    const size_t first = shown.err.find('\r');
    const size_t last = shown.err.rfind('\r');
    // The very first byte is a carriage return, so nothing was printed ahead of the progress line.
    ASSERT_EQ(0u, first) << shown.err;
    // Everything up to and including the last carriage return belongs to the progress line; what
    // follows are ordinary messages.
    const std::string drawn = shown.err.substr(0, last + 1);
    EXPECT_NE(std::string::npos, drawn.find("\rhashed 240/240 files, ")) << drawn;
    EXPECT_NE(std::string::npos, drawn.find(" MiB, 0:00 left")) << drawn;
    // The drawn part ends in a carriage return, so the search starts one byte before it and finds
    // the one that opens the final redraw.
    const size_t lastText = drawn.rfind('\r', drawn.size() - 2);
    // From there on only blanks and carriage returns may follow; any other character would be left
    // standing under the next message.
    EXPECT_EQ(std::string::npos, drawn.find_first_not_of(" \r", lastText)) << "blanked";
    // Beyond the line, a terminal gets what a pipe gets.
    EXPECT_EQ(piped.err, shown.err.substr(last + 1));
    // Only the beginning is compared, as the rest names the output file, which differs between the
    // two runs.
    EXPECT_EQ(0u, shown.out.find("packed 240 file(s) into ")) << shown.out;
}

TEST_F(ListToolFiles, HelpNamesEveryExitCode) {
    TempDir dir("Help");
    const ToolRun r = RunTool({"-h"}, dir.path());
    EXPECT_EQ(kToolOk, r.code);
    // The blanks on both sides tie the digit to its column in the table of codes, so that a digit
    // elsewhere in the text does not count.
    for (const char* code : {"  0  ", "  1  ", "  2  ", "  3  ", "  4  ", "  5  "})
        EXPECT_NE(std::string::npos, r.out.find(code)) << code;
}

// `help CMD` and `CMD --help` print that command's page; the global page lists them all.
TEST_F(ListToolFiles, HelpOfEachCommandBothWays) {
    TempDir dir("CommandHelp");
    // Kept as the text to compare with: a command's page must differ from it, and it must itself
    // name every command.
    const ToolRun global = RunTool({"--help"}, dir.path());
    for (const char* command : {"pack", "show", "diff", "keygen", "verify"}) {
        const ToolRun asked = RunTool({"help", command}, dir.path());
        const ToolRun flag = RunTool({command, "--help"}, dir.path());
        EXPECT_EQ(kToolOk, asked.code) << command;
        // Both ways must give the same page to the byte, and the check after it makes sure that it
        // is the page of this command.
        EXPECT_EQ(asked.out, flag.out) << command;
        EXPECT_EQ(0u, asked.out.find(std::string("usage: renovix-list ") + command)) << asked.out;
        EXPECT_NE(global.out, asked.out);
        // Two blanks before the name and one after it look for an entry in the list of commands,
        // not a mention inside a longer word.
        EXPECT_NE(std::string::npos, global.out.find(std::string("  ") + command + " ")) << command;
    }
    // The page of pack must name this option, which the refusal of an empty release folder tells
    // the user to give.
    EXPECT_NE(std::string::npos, RunTool({"help", "pack"}, dir.path()).out.find("--allow-empty"));
    EXPECT_NE(std::string::npos,
              RunTool({"help", "pack"}, dir.path()).out.find("a link is followed"));
}

TEST_F(ListToolFiles, QuietDropsTheNotesOnly) {
    TempDir dir("Quiet");
    MakeFiles(dir.path() / "release", kRelease);
    // Adds to the folder made just above. A file with this name is left out of the list with a
    // note, which gives the first run something to say.
    MakeFiles(dir.path() / "release", {{"KVR.S.tmp", "left by a download"}});
    const std::string release = (dir.path() / "release").string();
    const fs::path list = dir.path() / "KVR.S";
    const ToolRun noisy = RunTool({"pack", release, "-o", list.string()}, dir.path());
    // Writes to the same list as the run before, so that both print the same path and their
    // outputs can be compared whole.
    const ToolRun quiet = RunTool({"-q", "pack", release, "-o", list.string()}, dir.path());
    EXPECT_NE(std::string::npos, noisy.err.find("note: left out \"KVR.S.tmp\"")) << noisy.err;
    EXPECT_EQ(kToolOk, quiet.code);
    EXPECT_EQ("", quiet.err);
    // Only standard error falls silent; the count of packed files still appears on standard
    // output.
    EXPECT_EQ(noisy.out, quiet.out);
    // Errors still show.
    const ToolRun failed =
        RunTool({"-q", "pack", release + "/none", "-o", list.string()}, dir.path());
    // The folder asked for does not exist, and -q must not hide the reason why the pack failed.
    EXPECT_NE(std::string::npos, failed.err.find("does not exist")) << failed.err;
}

} // namespace
