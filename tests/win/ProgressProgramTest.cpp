// The progress window program on its own: its resources as built, and the running window
// driven from another process the way the library drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

#include "ProgressTestSupport.h"
#include "WindowPlacement.h"

using namespace progress_test;

namespace {

// MAKELANGID packs the sublanguage above the primary language, so the lookups below name one exact
// variant and not Chinese in general.
constexpr WORD kChineseSimplified = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
// Used only as a lower bound: CloseMessage measures how long the WM_CLOSE call blocks and leaves
// 100 ms of slack below the pause. How late the exit may come is limited by WaitExit, not by this.
constexpr DWORD kCloseMinimumMs = 900; // the program pauses 1000 ms
constexpr DWORD kPaintWaitMs = 5000;
constexpr DWORD kKeyWaitMs = 5000;
// Dialog templates name predefined window classes by these ordinals. ResourceReader turns them
// into decimal text, so 0x0082 is compared as "#130" and 0x0080 as "#128".
constexpr WORD kStaticAtom = 0x0082;
constexpr WORD kButtonAtom = 0x0080;

// ---------------------------------------------------------------------------------------
// Resources of the built program.

class ResourceReader {
  public:
    // Borrows the bytes, which must outlive the reader. A read past the end yields 0, leaves the
    // position where it was and clears ok_, and nothing sets ok_ again. A caller can therefore
    // make a run of reads and check ok() once at the end.
    ResourceReader(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    bool ok() const { return ok_; }
    size_t offset() const { return pos_; }
    // Rounds the position up to a multiple of four counted from the start of the resource: 5, 6
    // and 7 become 8, and 8 stays. It may step past the end without clearing ok_; the next read
    // then fails.
    void AlignDword() { pos_ = (pos_ + 3) & ~size_t{3}; }
    uint8_t Byte() { return static_cast<uint8_t>(Take(1)); }
    uint16_t Word() { return static_cast<uint16_t>(Take(2)); }
    uint32_t Dword() { return static_cast<uint32_t>(Take(4)); }
    int16_t Short() { return static_cast<int16_t>(Word()); }
    std::string WideString() {
        std::string text;
        // Stops at the terminator or at the end of the data, so an unterminated string cannot loop
        // for ever. Characters outside ASCII become '?', which keeps the length but not the text.
        for (uint16_t c = Word(); ok_ && c != 0; c = Word())
            text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        return text;
    }
    // A string, or an ordinal written as "#n", or "" for none.
    std::string StringOrOrdinal() {
        const uint16_t first = Word();
        if (first == 0)
            return std::string();
        // 0xFFFF announces an ordinal in the word that follows, so the words FFFF 0080 come back
        // as "#128".
        if (first == 0xFFFF)
            return "#" + std::to_string(Word());
        // The word just read was the string's first character, so it is put back. A failed read
        // returns 0 and has already left above, so this never steps back over a word that was not
        // consumed.
        pos_ -= 2;
        return WideString();
    }
    void Skip(size_t n) {
        if (pos_ + n > size_)
            ok_ = false;
        else
            pos_ += n;
    }

  private:
    uint32_t Take(size_t n) {
        if (pos_ + n > size_) {
            ok_ = false;
            return 0;
        }
        // Builds the value from little-endian bytes whatever their alignment: 34 12 gives 0x1234.
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i)
            v |= static_cast<uint32_t>(data_[pos_ + i]) << (8 * i);
        pos_ += n;
        return v;
    }
    const unsigned char* data_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// What one control must look like, both in the resource and once it is live. Positions are in
// dialog units here; the live tests check pixels against another table.
struct ControlRow {
    const char* name;
    uint32_t id;
    // Compared with the lower-cased class from the template, so a class given by name must be
    // written in lower case here.
    std::string windowClass; // "#n" for a predefined class atom
    const char* text;
    uint32_t style;
    uint32_t exStyle;
    int16_t x, y, cx, cy;
    // The class name the running control reports, where the template may hold only an atom.
    const char* liveClass;
};

const std::vector<ControlRow>& TemplateControls() {
    // The row order is part of the expectation: the tests use a row's index to pick the control at
    // the same place in the template. The rows are built on the first call and live until the
    // process ends, so callers may keep references to them.
    static const std::vector<ControlRow> rows = {
        {"Product", IDC_PRODUCT, "#" + std::to_string(kStaticAtom), "Moltra Brantel",
         0x50000000 | WS_GROUP | SS_LEFT, 0, 12, 193, 84, 8, "Static"},
        {"Status", IDC_STATUS, "#" + std::to_string(kButtonAtom), "Status",
         0x50000000 | BS_GROUPBOX, 0, 10, 204, 344, 34, "Button"},
        {"Progress", IDC_PROGRESS, "msctls_progress32", "", 0x50000000 | WS_BORDER, 0, 19, 217, 322,
         9, "msctls_progress32"},
        {"Cancel", IDC_CANCEL, "#" + std::to_string(kButtonAtom), "Cancel",
         0x50000000 | WS_TABSTOP | BS_PUSHBUTTON, WS_EX_STATICEDGE, 292, 242, 60, 15, "Button"},
        {"FileName", IDC_FILENAME, "#" + std::to_string(kStaticAtom), "Harnwick.sys",
         0x50000000 | WS_GROUP | SS_LEFT, 0, 22, 228, 59, 8, "Static"},
        {"Counter", IDC_COUNTER, "#" + std::to_string(kStaticAtom), "1 / 8",
         0x50000000 | WS_GROUP | SS_LEFT, 0, 323, 228, 18, 8, "Static"},
        {"Splash", IDC_SPLASH, "#" + std::to_string(kStaticAtom), "", 0x50000000 | SS_OWNERDRAW,
         WS_EX_CLIENTEDGE, 9, 7, 335, 140, "Static"},
    };
    return rows;
}

struct ParsedControl {
    uint32_t helpId, exStyle, style;
    int16_t x, y, cx, cy;
    uint32_t id;
    std::string windowClass, text;
    // Length in bytes of the creation data that follows the control; the data itself is skipped.
    uint16_t extra;
};

// Holds the header fields and then the controls in template order. If parsing stops early,
// `controls` has fewer entries than `count` says.
struct ParsedDialog {
    uint16_t version, signature;
    uint32_t helpId, exStyle, style;
    uint16_t count;
    int16_t x, y, cx, cy;
    std::string menu, windowClass, title;
    uint16_t pointSize, weight;
    uint8_t italic, charset;
    std::string typeface;
    std::vector<ParsedControl> controls;
};

bool ParseDialog(const unsigned char* data, size_t size, ParsedDialog& d) {
    // The extended template has variable-length strings and so no fixed offsets past them; the
    // reads must stay in exactly this order.
    ResourceReader r(data, size);
    d.version = r.Word();
    d.signature = r.Word();
    d.helpId = r.Dword();
    d.exStyle = r.Dword();
    d.style = r.Dword();
    d.count = r.Word();
    d.x = r.Short();
    d.y = r.Short();
    d.cx = r.Short();
    d.cy = r.Short();
    d.menu = r.StringOrOrdinal();
    d.windowClass = r.StringOrOrdinal();
    d.title = r.WideString();
    // The format carries these font fields, down to the typeface, only when the style includes
    // DS_SETFONT. They are read without looking at the style, so this parser expects a template
    // that sets a font.
    d.pointSize = r.Word();
    d.weight = r.Word();
    d.italic = r.Byte();
    d.charset = r.Byte();
    d.typeface = r.WideString();
    // Checking ok() as well as the count ends the loop at the first control that runs out of data,
    // even if the count claims thousands more.
    for (uint16_t i = 0; i < d.count && r.ok(); ++i) {
        // Each control starts on a DWORD boundary, while the strings and extra data before it can
        // end anywhere. Without this step the fields after an odd-length name would be read two
        // bytes off.
        r.AlignDword();
        ParsedControl c;
        c.helpId = r.Dword();
        c.exStyle = r.Dword();
        c.style = r.Dword();
        c.x = r.Short();
        c.y = r.Short();
        c.cx = r.Short();
        c.cy = r.Short();
        c.id = r.Dword();
        c.windowClass = r.StringOrOrdinal();
        c.text = r.StringOrOrdinal();
        c.extra = r.Word();
        // The position has to move past the creation data, or the next control would be read from
        // the middle of it.
        r.Skip(c.extra);
        d.controls.push_back(c);
    }
    return r.ok() && r.offset() <= size;
}

BOOL CALLBACK CollectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR param) {
    // `param` carries the address of the vector that Languages() keeps on its stack; the
    // enumeration calls back before it returns, so the vector is still there. Returning TRUE asks
    // for the next language.
    reinterpret_cast<std::vector<WORD>*>(param)->push_back(language);
    return TRUE;
}

class ProgramResources : public ::testing::Test {
  protected:
    void SetUp() override {
        // Maps the program as data only: its code does not run and its imports are not resolved,
        // so the tests read the resources without starting anything.
        module_ = LoadLibraryExA(BuiltProgram().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module_, nullptr) << BuiltProgram();
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so the module may still
        // be null here.
        if (module_ != nullptr)
            FreeLibrary(module_);
    }
    // The bytes of one resource in the simplified Chinese language, or empty.
    Bytes Resource(LPCSTR type, LPCSTR name) const {
        HRSRC info = FindResourceExA(module_, type, name, kChineseSimplified);
        if (info == nullptr)
            return Bytes();
        HGLOBAL loaded = LoadResource(module_, info);
        const auto* p = static_cast<const unsigned char*>(LockResource(loaded));
        // Copies the bytes out, because the locked pointer refers to the mapped module and dies
        // with FreeLibrary. The copy may be kept after that.
        return p == nullptr ? Bytes() : Bytes(p, p + SizeofResource(module_, info));
    }
    std::vector<WORD> Languages(LPCSTR type, LPCSTR name) const {
        std::vector<WORD> languages;
        EnumResourceLanguagesA(module_, type, name, CollectLanguage,
                               reinterpret_cast<LONG_PTR>(&languages));
        return languages;
    }
    ParsedDialog Dialog() const {
        const Bytes bytes = Resource(RT_DIALOG, MAKEINTRESOURCEA(IDD_PROGRESS));
        ParsedDialog d{};
        // An ASSERT cannot be used in a function that returns a value, so a failed parse is
        // recorded and the partly filled dialog is still returned. Callers must check the number
        // of controls before indexing.
        EXPECT_TRUE(ParseDialog(bytes.data(), bytes.size(), d));
        return d;
    }
    HMODULE module_ = nullptr;
};

TEST_F(ProgramResources, DialogAndIconAreInSimplifiedChineseOnly) {
    // Comparing whole vectors catches a missing language as well as an additional one.
    EXPECT_EQ(Languages(RT_DIALOG, MAKEINTRESOURCEA(IDD_PROGRESS)),
              std::vector<WORD>{kChineseSimplified});
    EXPECT_EQ(Languages(RT_GROUP_ICON, MAKEINTRESOURCEA(IDI_APP)),
              std::vector<WORD>{kChineseSimplified});
}

TEST_F(ProgramResources, DialogHeaderIsTheExtendedTemplate) {
    const ParsedDialog d = Dialog();
    // Version 1 with signature 0xFFFF marks the extended format. ParseDialog assumes that layout
    // without testing for it, so if these two fail, the remaining values mean nothing.
    EXPECT_EQ(d.version, 1);
    EXPECT_EQ(d.signature, 0xFFFF);
    EXPECT_EQ(d.helpId, 0u);
    EXPECT_EQ(d.style, 0x800000C0u) << std::hex << d.style;
    EXPECT_EQ(d.exStyle, 0x00000088u) << std::hex << d.exStyle;
    EXPECT_EQ(d.count, 7);
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.y, 0);
    EXPECT_EQ(d.cx, 372);
    EXPECT_EQ(d.cy, 268);
    EXPECT_EQ(d.menu, "");
    EXPECT_EQ(d.windowClass, "");
    EXPECT_EQ(d.title, "");
    EXPECT_EQ(d.pointSize, 7);
    EXPECT_EQ(d.weight, 400);
    EXPECT_EQ(d.italic, 0);
    EXPECT_EQ(d.charset, 0);
    EXPECT_EQ(d.typeface, "Small Fonts");
}

// The parameter is an index into TemplateControls(), so each control is reported as a test of its
// own.
class TemplateControl : public ProgramResources, public ::testing::WithParamInterface<size_t> {};

TEST_P(TemplateControl, MatchesItsRowInTemplateOrder) {
    const ControlRow& want = TemplateControls()[GetParam()];
    const ParsedDialog d = Dialog();
    // Guards the indexing below: a shorter template, or a parse that ended early, leaves fewer
    // controls than rows.
    ASSERT_GT(d.controls.size(), GetParam());
    const ParsedControl& got = d.controls[GetParam()];
    EXPECT_EQ(got.id, want.id);
    // windres writes class names in capitals; the system compares them without case.
    EXPECT_EQ(Lower(got.windowClass), want.windowClass);
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.style, want.style) << std::hex << got.style;
    EXPECT_EQ(got.exStyle, want.exStyle) << std::hex << got.exStyle;
    EXPECT_EQ(got.helpId, 0u);
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.cx, want.cx);
    EXPECT_EQ(got.cy, want.cy);
    EXPECT_EQ(got.extra, 0);
}

std::string ControlRowName(const ::testing::TestParamInfo<size_t>& info) {
    // The row name becomes part of the test name, so it must be unique and made of letters, digits
    // or underscores, or GoogleTest refuses it.
    return TemplateControls()[info.param].name;
}

// The end of Range is exclusive: seven rows give the indices 0 to 6. A new row is picked up
// without any change here.
INSTANTIATE_TEST_SUITE_P(Controls, TemplateControl,
                         ::testing::Range<size_t>(0, TemplateControls().size()), ControlRowName);

TEST_F(ProgramResources, IconIsOne16By16ImageOf256Colours) {
    const Bytes group = Resource(RT_GROUP_ICON, MAKEINTRESOURCEA(IDI_APP));
    ResourceReader r(group.data(), group.size());
    EXPECT_EQ(r.Word(), 0);  // reserved
    EXPECT_EQ(r.Word(), 1);  // icon
    // Fatal, because what follows reads a single directory entry and takes it as the whole group.
    ASSERT_EQ(r.Word(), 1);  // one image
    EXPECT_EQ(r.Byte(), 16); // width
    EXPECT_EQ(r.Byte(), 16); // height
    EXPECT_EQ(r.Byte(), 0);  // colour count: 0 means 256
    r.Byte();                // reserved
    EXPECT_EQ(r.Word(), 1);  // planes
    EXPECT_EQ(r.Word(), 8);  // bits per pixel
    // The directory entry states the image's size and the ordinal of its separate RT_ICON
    // resource. Both are used below to find the image and to check that the two agree.
    const uint32_t bytes = r.Dword();
    const uint16_t iconId = r.Word();
    // One check covers the whole header, since a failed read stays recorded. It has to come before
    // iconId is used for a lookup.
    ASSERT_TRUE(r.ok());

    const Bytes image = Resource(RT_ICON, MAKEINTRESOURCEA(iconId));
    ASSERT_EQ(image.size(), bytes);
    ResourceReader bmp(image.data(), image.size());
    EXPECT_EQ(bmp.Dword(), 40u); // BITMAPINFOHEADER
    EXPECT_EQ(bmp.Dword(), 16u); // width
    // An icon's bitmap header counts the colour rows and the mask rows together, so 16 rows of
    // each make 32.
    EXPECT_EQ(bmp.Dword(), 32u); // height of colour and mask
    EXPECT_EQ(bmp.Word(), 1);    // planes
    EXPECT_EQ(bmp.Word(), 8);    // bits per pixel
    // Header 40, palette 256 * 4 = 1024, pixels 256 and mask 64 add up to 1384 bytes. A mask row
    // needs 16 bits, but rows are padded to four bytes, hence 16 * 4.
    EXPECT_EQ(image.size(), 40u + 256 * 4 + 16 * 16 + 16 * 4);
}

// Names of the DLLs the program's import table asks for.
std::vector<std::string> ImportedDlls(const Bytes& pe) {
    std::vector<std::string> names;
    // Both readers return 0 for an offset outside the file, so a damaged header leads to an empty
    // or shortened list and not to a read past the buffer.
    auto u32 = [&](size_t at) -> uint32_t {
        if (at + 4 > pe.size())
            return 0;
        // A byte is promoted to int before shifting, so the top byte is cast first to keep its
        // high bit from being shifted into the sign.
        return pe[at] | pe[at + 1] << 8 | pe[at + 2] << 16 |
               static_cast<uint32_t>(pe[at + 3]) << 24;
    };
    auto u16 = [&](size_t at) -> uint16_t {
        return at + 2 > pe.size() ? 0 : static_cast<uint16_t>(pe[at] | pe[at + 1] << 8);
    };
    // The DOS header keeps the file offset of the PE header at 0x3C. Anything without the "PE"
    // signature there gives an empty list, which the test below treats as a failure.
    const uint32_t nt = u32(0x3C);
    if (u32(nt) != 0x00004550)
        return names;
    const uint16_t sections = u16(nt + 6);
    const uint16_t optionalSize = u16(nt + 20);
    // The optional header follows the 4-byte signature and the 20-byte file header. The section
    // table starts after it, at a distance the file header gives as optionalSize.
    const size_t optional = nt + 24;
    // The offset 104 is right for 32-bit programs only, since the 64-bit optional header places
    // its directories further on.
    const uint32_t importRva = u32(optional + 104); // PE32: data directory 1
    const size_t sectionTable = optional + optionalSize;
    // Turns an address in the loaded image into a file offset by finding the section that holds
    // it. With a section at address 0x3000 stored at 0x1A00, the address 0x3010 gives 0x1A10. An
    // address in no section gives the file's size, which ends both loops below at once.
    auto toOffset = [&](uint32_t rva) -> size_t {
        for (uint16_t i = 0; i < sections; ++i) {
            const size_t s = sectionTable + 40 * i;
            const uint32_t va = u32(s + 12), vsize = std::max(u32(s + 8), u32(s + 16));
            if (rva >= va && rva < va + vsize)
                return rva - va + u32(s + 20);
        }
        return pe.size();
    };
    // Import descriptors are 20 bytes each with the name's address at offset 12. The table has no
    // count; an entry whose name address is zero closes it.
    for (size_t d = toOffset(importRva); d + 20 <= pe.size(); d += 20) {
        const uint32_t nameRva = u32(d + 12);
        if (nameRva == 0)
            break;
        std::string name;
        for (size_t at = toOffset(nameRva); at < pe.size() && pe[at] != 0; ++at)
            name.push_back(static_cast<char>(std::tolower(pe[at])));
        names.push_back(name);
    }
    return names;
}

// Only the system's known DLLs, which are never looked for beside the program: comctl32
// is not one of them, so the program loads it from the system folder itself.
TEST(ProgramImports, OnlyKnownSystemDlls) {
    const std::vector<std::string> known = {"kernel32.dll", "user32.dll",   "gdi32.dll",
                                            "ole32.dll",    "oleaut32.dll", "advapi32.dll",
                                            "msvcrt.dll"};
    const std::vector<std::string> imports = ImportedDlls(ReadAllBytes(BuiltProgram()));
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(imports.empty());
    for (const std::string& dll : imports)
        EXPECT_NE(std::find(known.begin(), known.end(), dll), known.end()) << dll;
    for (const char* needed : {"ole32.dll", "oleaut32.dll", "user32.dll"})
        EXPECT_NE(std::find(imports.begin(), imports.end(), needed), imports.end()) << needed;
    // The loop above already rejects comctl32, as `known` lacks it. This check keeps failing even
    // if somebody adds it to that list.
    EXPECT_EQ(std::find(imports.begin(), imports.end(), "comctl32.dll"), imports.end());
}

// ---------------------------------------------------------------------------------------
// The running window.

enum class Splash { Shipped, Missing, Garbage, Empty, Truncated };

struct SplashRow {
    const char* name;
    Splash splash;
    // The program sits in a folder so long that the picture's path no longer fits MAX_PATH.
    bool deepFolder = false;
};

// Under a short name, the program's own path still fits where its picture's does not.
constexpr char kShortProgramName[] = "U.exe";
// The length includes the closing separator: 260 - 8 = 252 characters.
constexpr size_t kDeepFolderLength = MAX_PATH - 8;
// sizeof counts the terminator, as MAX_PATH does. The program needs 252 + 6 = 258 of 260 and fits,
// while the picture needs 252 + 11 = 263 and does not. Changing either name or the length must
// keep both assertions true.
static_assert(kDeepFolderLength + sizeof kShortProgramName <= MAX_PATH);
static_assert(kDeepFolderLength + sizeof "Splash.JPG" > MAX_PATH);

// A path for the wide file calls, which take it past MAX_PATH.
std::wstring LongPath(const std::string& path) {
    // The prefix also turns off path normalisation, so the path must be absolute and use
    // backslashes. Widening character by character is correct for ASCII paths only.
    return L"\\\\?\\" + std::wstring(path.begin(), path.end());
}

// A file past MAX_PATH, deleted when this goes: the ANSI calls that clear a test's folder
// cannot reach it.
class LongFile {
  public:
    bool MoveFrom(const std::string& from, const std::string& to) {
        // Recorded before the move, so the destructor tries the deletion whether or not the move
        // worked; deleting a file that is not there simply fails.
        path_ = LongPath(to);
        return MoveFileW(LongPath(from).c_str(), path_.c_str()) != FALSE;
    }
    LongFile() = default;
    // A copy would make two objects delete the same file.
    LongFile(const LongFile&) = delete;
    LongFile& operator=(const LongFile&) = delete;
    ~LongFile() {
        if (!path_.empty())
            DeleteFileW(path_.c_str());
    }

  private:
    std::wstring path_;
};

// `folder` ends in a separator.
void PlaceSplash(const std::string& folder, Splash splash) {
    const std::string target = folder + "Splash.JPG";
    const Bytes shipped = ReadAllBytes(ShippedSplash());
    // Checked for every kind, including those that do not use the bytes, so a misplaced picture
    // cannot pass unnoticed.
    ASSERT_FALSE(shipped.empty());
    switch (splash) {
    case Splash::Shipped:
        ASSERT_TRUE(WriteAll(target, shipped));
        break;
    case Splash::Missing:
        break;
    case Splash::Garbage:
        // The explicit length keeps the embedded zero and the two bytes after it: 13 characters,
        // the zero and 2 more make 16. Without it the text would end at the zero.
        ASSERT_TRUE(WriteAll(target, TextBytes(std::string("not a picture\0\xff\xd8", 16))));
        break;
    case Splash::Empty:
        ASSERT_TRUE(WriteAll(target, Bytes()));
        break;
    case Splash::Truncated:
        // Keeps the first third, so the file starts like the real picture but ends in the middle
        // of its data.
        ASSERT_TRUE(WriteAll(target, Bytes(shipped.begin(), shipped.begin() + shipped.size() / 3)));
        break;
    }
}

class RunningProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        // The library finds the window from outside the process, so a window left by another run
        // could be mistaken for this one's. Only one may be up at a time.
        ASSERT_EQ(FindProgressWindow(), nullptr) << "a progress window is already up";
        ASSERT_TRUE(CopyFileA(BuiltProgram().c_str(), (folder_ / "RenovixUI.exe").c_str(), FALSE));
    }
    void Launch(Splash splash = Splash::Shipped) {
        // The picture must be in place before the program starts, since the tests do not signal it
        // to look again.
        PlaceSplash(folder_.str(), splash);
        LaunchIn(folder_.str(), "RenovixUI.exe");
    }
    // Starts the copy of the program named `name` in `folder` (ending in a separator).
    void LaunchIn(const std::string& folder, const std::string& name) {
        ASSERT_TRUE(run_.Start(folder + name, folder));
        window_ = WaitForProgressWindow(run_.pid());
        ASSERT_NE(window_, nullptr);
        // The title is set at the end of the dialog's initialisation; the dialog manager
        // shows the window only after that.
        const auto start = Clock::now();
        // On a timeout this falls through without a failure of its own; the tests' visibility
        // checks then report the hidden window.
        while (!IsWindowVisible(window_) && MillisecondsSince(start) < kWindowWaitMs)
            Sleep(10);
    }
    HWND Control(int id) const { return GetDlgItem(window_, id); }
    // SendMessage waits for the other process to handle the message, so the result is the window's
    // own answer.
    LRESULT QueryCancel() const { return SendMessageA(window_, WM_QUERYCANCEL, 0, 0); }
    // The WM_CLOSE call blocks for the program's pause, so this takes about a second. The exit
    // code is read only after the process has ended.
    void ExpectClosesCleanly() {
        SendMessageA(window_, WM_CLOSE, 0, 0);
        ASSERT_TRUE(run_.WaitExit());
        EXPECT_EQ(run_.ExitCode(), 0u);
    }

    // Members are destroyed in reverse order, so run_ goes before the folder its program was
    // started from. Keep folder_ first: Windows does not delete the file of a running program.
    TempDir folder_{"progress-ui"};
    ProgramRun run_;
    HWND window_ = nullptr;
};

TEST_F(RunningProgram, IsCentredOnTheDesktopAtItsFixedSize) {
    Launch();
    RECT desktop{}, window{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    GetWindowRect(window_, &window);
    // The expected position comes from the shared placement function; the next test pins the same
    // rule to literal numbers.
    const WindowPlacement want =
        CentredPlacement(desktop.left, desktop.top, desktop.right, desktop.bottom);
    EXPECT_EQ(window.left, want.x);
    EXPECT_EQ(window.top, want.y);
    EXPECT_EQ(window.right - window.left, 460);
    EXPECT_EQ(window.bottom - window.top, 368);
}

TEST_F(RunningProgram, LandsAt282By200OnA1024By768Desktop) {
    RECT desktop{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    if (desktop.right - desktop.left != 1024 || desktop.bottom - desktop.top != 768)
        GTEST_SKIP() << "the desktop is not 1024 x 768 (the bench's Xvfb screen is)";
    Launch();
    RECT window{};
    GetWindowRect(window_, &window);
    // (1024 - 460) / 2 = 282 and (768 - 368) / 2 = 200.
    EXPECT_EQ(window.left, 282);
    EXPECT_EQ(window.top, 200);
    EXPECT_EQ(window.right, 282 + 460);
    EXPECT_EQ(window.bottom, 200 + 368);
}

TEST_F(RunningProgram, IsATopmostToolWindowWithoutCaption) {
    Launch();
    char title[64] = {};
    GetWindowTextA(window_, title, sizeof title);
    EXPECT_STREQ(title, "KVR Update UI");
    const LONG style = GetWindowLongA(window_, GWL_STYLE);
    const LONG exStyle = GetWindowLongA(window_, GWL_EXSTYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_TRUE(style & WS_VISIBLE);
    // WS_CAPTION contains WS_BORDER, so that bit is masked out: a plain border is allowed, and
    // only the dialog frame bit that completes a caption fails.
    EXPECT_FALSE(style & WS_CAPTION & ~WS_BORDER) << std::hex << style;
    EXPECT_FALSE(style & WS_SYSMENU);
    EXPECT_TRUE(exStyle & WS_EX_TOPMOST) << std::hex << exStyle;
    EXPECT_TRUE(exStyle & WS_EX_TOOLWINDOW) << std::hex << exStyle;
}

TEST_F(RunningProgram, ControlsComeUpWithTheirPlaceholdersInsideTheWindow) {
    Launch();
    RECT client{};
    GetClientRect(window_, &client);
    for (const ControlRow& row : TemplateControls()) {
        SCOPED_TRACE(row.name);
        HWND control = Control(row.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(ClassOf(control), row.liveClass);
        EXPECT_EQ(WindowText(control), row.text);
        EXPECT_TRUE(IsWindowVisible(control));
        RECT r{};
        GetWindowRect(control, &r);
        // Converts both corners from screen to client coordinates in one call, treating the RECT
        // as two points.
        MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_GE(r.left, client.left);
        EXPECT_GE(r.top, client.top);
        EXPECT_LE(r.right, client.right);
        EXPECT_LE(r.bottom, client.bottom);
        // At its pixels whatever font the system has: never pushed off the window by
        // another font's dialog units.
        const auto placed = std::find_if(
            std::begin(kControlPlacements), std::end(kControlPlacements),
            [&](const ControlPlacement& p) { return static_cast<uint32_t>(p.id) == row.id; });
        // Each template control must also have an entry in the pixel table; the check is fatal
        // because `placed` is dereferenced next.
        ASSERT_NE(placed, std::end(kControlPlacements));
        EXPECT_EQ(placed->area.x, r.left);
        EXPECT_EQ(placed->area.y, r.top);
        EXPECT_EQ(placed->area.width, r.right - r.left);
        EXPECT_EQ(placed->area.height, r.bottom - r.top);
        // Only Cancel is a tab stop. A push button may turn into the default button, and
        // the progress bar trades its border for a static edge when it is created.
        const LONG live = GetWindowLongA(control, GWL_STYLE);
        // With all bits set, the remaining controls must match the template's style exactly, so a
        // bit gained at run time fails as well as a lost one.
        LONG mask = ~LONG{0};
        if (row.id == IDC_CANCEL)
            mask = ~LONG{BS_TYPEMASK};
        else if (row.id == IDC_PROGRESS)
            mask = ~LONG{WS_BORDER};
        EXPECT_EQ(live & mask, static_cast<LONG>(row.style) & mask) << std::hex << live;
    }
}

TEST_F(RunningProgram, SplashAreaIsMovedAndSized) {
    Launch();
    RECT r{};
    GetWindowRect(Control(IDC_SPLASH), &r);
    MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&r), 2);
    // Literal pixels, independent of kControlPlacements: changing only that table makes this test
    // fail.
    EXPECT_EQ(r.left, 16);
    EXPECT_EQ(r.top, 16);
    EXPECT_EQ(r.right - r.left, 425);
    EXPECT_EQ(r.bottom - r.top, 243);
}

TEST_F(RunningProgram, TabOrderIsTemplateOrderAndCancelHasTheFocus) {
    Launch();
    std::vector<int> ids;
    // Walks the siblings from the top of the Z order, which is the order the Tab key follows.
    for (HWND c = GetWindow(window_, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
        ids.push_back(GetDlgCtrlID(c));
    EXPECT_EQ(ids, (std::vector<int>{IDC_PRODUCT, IDC_STATUS, IDC_PROGRESS, IDC_CANCEL,
                                     IDC_FILENAME, IDC_COUNTER, IDC_SPLASH}));
    GUITHREADINFO gui{};
    // GetGUIThreadInfo fails unless the size is set. It is needed here because GetFocus reports
    // only the calling thread's focus, and this window belongs to another process.
    gui.cbSize = sizeof gui;
    ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(window_, nullptr), &gui));
    EXPECT_EQ(gui.hwndFocus, Control(IDC_CANCEL));
}

TEST_F(RunningProgram, ProgressBarKeepsTheControlsDefaults) {
    Launch();
    HWND bar = Control(IDC_PROGRESS);
    // TRUE asks for the low limit and FALSE for the high one. The limits come back as results
    // because a pointer to a range structure would not be valid in the other process.
    EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, TRUE, 0), 0);
    EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, FALSE, 0), 100);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 0);
}

// The cancel query, step by step.
struct Step {
    enum Kind { Query, Click, Command, Escape } kind;
    WPARAM value; // the answer expected for Query, the wParam for Command
};

struct CancelRow {
    const char* name;
    std::vector<Step> steps;
};

const std::vector<CancelRow>& CancelRows() {
    // A command's low word is the id and its high word the notification code, and both have to
    // match. IDCANCEL with code 0 cancels, while the same id with code 1 does not, nor does
    // IDC_CANCEL with BN_SETFOCUS. Repeated queries show that asking does not clear the flag.
    static const std::vector<CancelRow> rows = {
        {"NothingPressed", {{Step::Query, 0}, {Step::Query, 0}}},
        {"CancelClicked",
         {{Step::Query, 0},
          {Step::Click, 0},
          {Step::Query, 1},
          {Step::Query, 1},
          {Step::Query, 1}}},
        {"IdCancelCommand", {{Step::Command, IDCANCEL}, {Step::Query, 1}, {Step::Query, 1}}},
        {"EscapeKey", {{Step::Escape, 0}, {Step::Query, 1}}},
        {"ClickedTwice", {{Step::Click, 0}, {Step::Click, 0}, {Step::Query, 1}}},
        {"OtherCommandsIgnored",
         {{Step::Command, IDOK},
          {Step::Command, IDC_PROGRESS},
          {Step::Command, MAKEWPARAM(IDC_CANCEL, BN_SETFOCUS)},
          {Step::Command, MAKEWPARAM(IDCANCEL, 1)},
          {Step::Command, MAKEWPARAM(0, IDC_CANCEL)},
          {Step::Query, 0}}},
        {"StaysCancelledAfterOtherCommands",
         {{Step::Click, 0}, {Step::Command, IDOK}, {Step::Command, 0}, {Step::Query, 1}}},
    };
    return rows;
}

class CancelQuery : public RunningProgram, public ::testing::WithParamInterface<size_t> {};

TEST_P(CancelQuery, AnswersTheCancelFlag) {
    Launch();
    int index = 0;
    for (const Step& step : CancelRows()[GetParam()].steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        switch (step.kind) {
        case Step::Query:
            EXPECT_EQ(QueryCancel(), static_cast<LRESULT>(step.value));
            break;
        case Step::Click:
            // BM_CLICK presses and releases the button and notifies the parent before it returns,
            // so the next step already sees the result.
            SendMessageA(Control(IDC_CANCEL), BM_CLICK, 0, 0);
            break;
        case Step::Command:
            SendMessageA(window_, WM_COMMAND, step.value, 0);
            break;
        case Step::Escape: {
            // Through the dialog's own message loop, as a key press arrives.
            HWND focus = Control(IDC_CANCEL);
            // Posted, not sent: the dialog's message loop turns Escape into a cancel command, and
            // sent messages bypass that loop. The lParam says one repeat of scan code 1, and the
            // key-up adds the two top bits that mark a release.
            PostMessageA(focus, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
            PostMessageA(focus, WM_KEYUP, VK_ESCAPE, 0xC0010001);
            const auto start = Clock::now();
            // Posted keys are handled some time later, so this polls until the flag appears. A
            // timeout is not reported here; the Query step that follows fails instead.
            while (QueryCancel() == 0 && MillisecondsSince(start) < kKeyWaitMs)
                Sleep(20);
            break;
        }
        }
    }
    // Cancel never closes the window.
    EXPECT_TRUE(IsWindow(window_));
    EXPECT_TRUE(run_.Running());
    ExpectClosesCleanly();
}

INSTANTIATE_TEST_SUITE_P(Steps, CancelQuery, ::testing::Range<size_t>(0, CancelRows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(CancelRows()[info.param].name);
                         });

// The parameter is the wParam sent with WM_CLOSE. Zero and 7 must both lead to exit code 0, so the
// value does not reach the exit code.
class CloseMessage : public RunningProgram, public ::testing::WithParamInterface<WPARAM> {};

TEST_P(CloseMessage, PausesAboutASecondAndExitsWithZero) {
    Launch();
    const auto start = Clock::now();
    // The measurement works because the call returns only after the window has handled the
    // message, pause included.
    SendMessageA(window_, WM_CLOSE, GetParam(), 0);
    const long long elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, kCloseMinimumMs);
    ASSERT_TRUE(run_.WaitExit());
    EXPECT_EQ(run_.ExitCode(), 0u);
    EXPECT_FALSE(IsWindow(window_));
}

INSTANTIATE_TEST_SUITE_P(Results, CloseMessage, ::testing::Values(WPARAM{0}, WPARAM{7}),
                         [](const ::testing::TestParamInfo<WPARAM>& info) {
                             return "DialogResult" + std::to_string(info.param);
                         });

TEST_F(RunningProgram, ExitEventAloneEndsIt) {
    Launch();
    ScopedHandle event(OpenEventA(EVENT_ALL_ACCESS, FALSE, RENOVIX_UI_EXIT_EVENT));
    ASSERT_TRUE(event) << "the event exists once the title is set";
    // A wait of zero only samples the state, so this shows the event has not been set yet.
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // Up and answering until the event, and gone after it with nothing else sent.
    EXPECT_TRUE(run_.Running());
    EXPECT_EQ(QueryCancel(), 0);
    ASSERT_TRUE(SetEvent(event.get()));
    ASSERT_TRUE(run_.WaitExit());
    EXPECT_FALSE(IsWindow(window_));
    EXPECT_EQ(run_.ExitCode(), 0u);
    // Manual reset: nothing the program did turned it back.
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    // The second wait is the one that matters: an auto-reset event would satisfy the first and
    // then be clear. The test's own handle keeps the event alive after the program has gone.
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST_F(RunningProgram, CloseAndExitEventTogetherStillExitWithZero) {
    Launch();
    // Posted so that the test goes on at once and sets the event without waiting for the close to
    // be handled; SendMessage would first sit out the pause.
    PostMessageA(window_, WM_CLOSE, 0, 0);
    ASSERT_TRUE(SignalExitEvent());
    ASSERT_TRUE(run_.WaitExit());
    EXPECT_EQ(run_.ExitCode(), 0u);
}

// Whatever the picture file, the window and the whole protocol work.
class SplashFile : public RunningProgram, public ::testing::WithParamInterface<SplashRow> {};

TEST_P(SplashFile, WindowWorksInFull) {
    // A local, so the file is deleted when the test body ends, before the fixture's folder_ is
    // cleared.
    LongFile deepSplash;
    if (GetParam().deepFolder) {
        // Leaves room for at least one character; otherwise the unsigned subtraction below would
        // give zero or wrap round. A folder of 60 characters gets 252 - 60 - 1 = 191 times 'd',
        // and the separator brings it to 252.
        ASSERT_LT(folder_.str().size(), kDeepFolderLength - 1);
        const size_t rest = kDeepFolderLength - folder_.str().size() - 1;
        const std::string deep = folder_ / std::string(rest, 'd') + "\\";
        ASSERT_EQ(deep.size(), kDeepFolderLength);
        ASSERT_TRUE(CreateDirectoryA(deep.c_str(), nullptr)) << GetLastError();
        ASSERT_TRUE(CopyFileA(BuiltProgram().c_str(), (deep + kShortProgramName).c_str(), FALSE));
        // Written to the short folder first and then moved, because the ordinary file calls cannot
        // create it at the overlong path.
        PlaceSplash(folder_.str(), GetParam().splash);
        ASSERT_TRUE(deepSplash.MoveFrom(folder_ / "Splash.JPG", deep + "Splash.JPG"))
            << GetLastError();
        LaunchIn(deep, kShortProgramName);
    } else {
        Launch(GetParam().splash);
    }
    // A fatal failure inside Launch or LaunchIn leaves only that function, so the test has to stop
    // itself here before using a window that may be null.
    if (HasFatalFailure())
        return;
    char title[64] = {};
    GetWindowTextA(window_, title, sizeof title);
    EXPECT_STREQ(title, RENOVIX_UI_TITLE);
    EXPECT_EQ(ControlText(window_, IDC_FILENAME), "Harnwick.sys");
    EXPECT_EQ(ControlText(window_, IDC_COUNTER), "1 / 8");
    // The system copies WM_SETTEXT's string into the other process, so a local pointer may be
    // passed.
    SendMessageA(Control(IDC_STATUS), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("Downloading"));
    EXPECT_EQ(ControlText(window_, IDC_STATUS), "Downloading");
    SendMessageA(Control(IDC_PROGRESS), PBM_SETPOS, 40, 0);
    EXPECT_EQ(SendMessageA(Control(IDC_PROGRESS), PBM_GETPOS, 0, 0), 40);
    EXPECT_EQ(QueryCancel(), 0);
    SendMessageA(Control(IDC_CANCEL), BM_CLICK, 0, 0);
    EXPECT_EQ(QueryCancel(), 1);
    ExpectClosesCleanly();
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, SplashFile,
    ::testing::Values(SplashRow{"Shipped", Splash::Shipped}, SplashRow{"Missing", Splash::Missing},
                      SplashRow{"NotAPicture", Splash::Garbage}, SplashRow{"Empty", Splash::Empty},
                      SplashRow{"Truncated", Splash::Truncated},
                      SplashRow{"PathOverlong", Splash::Shipped, true}),
    [](const ::testing::TestParamInfo<SplashRow>& info) { return std::string(info.param.name); });

bool Warm(COLORREF c) {
    // Green is ignored, and the margin means that a grey, black or white pixel is neither warm nor
    // cool. An unpainted control therefore fails both checks: grey 200 would need red above 260.
    return GetRValue(c) > GetBValue(c) + 60;
}
bool Cool(COLORREF c) {
    return GetBValue(c) > GetRValue(c) + 30;
}

// The shipped picture is orange at the top and navy at the bottom; drawn 1:1 into the
// splash control's client area when upright.
TEST_F(RunningProgram, SplashIsDrawnUpright) {
    Launch(Splash::Shipped);
    HWND splash = Control(IDC_SPLASH);
    const auto start = Clock::now();
    COLORREF top = ClientPixel(splash, 250, 8);
    // The window can be visible before the picture is painted, so the top pixel is polled. Once it
    // is warm, the bottom one is read a single time.
    while (!Warm(top) && MillisecondsSince(start) < kPaintWaitMs) {
        Sleep(50);
        top = ClientPixel(splash, 250, 8);
    }
    const COLORREF bottom = ClientPixel(splash, 250, 230);
    EXPECT_TRUE(Warm(top)) << std::hex << top;
    EXPECT_TRUE(Cool(bottom)) << std::hex << bottom;
}

// Runs a program to its end; false when it could not be started or did not end.
bool RunToEnd(const std::string& commandLine, const std::string& folder, DWORD timeoutMs) {
    ChildOptions options;
    options.workingDirectory = folder;
    options.captureOutput = false;
    options.timeoutMs = timeoutMs;
    const ChildResult r = RunChild(commandLine, options);
    // Says only that the program ran and ended in time; its exit code is not looked at.
    return r.started && !r.timedOut;
}

// Under Wine a virtual desktop leaves its size behind for the default desktop. A fresh
// process on the default desktop sets the old size again; this one cannot, its own view of
// the display being the stale one.
class DisplayModeRestorer {
  public:
    // Must be constructed before the other desktop is started, as the size to go back to is
    // measured here.
    explicit DisplayModeRestorer(std::string folder) : folder_(std::move(folder)) {
        GetWindowRect(GetDesktopWindow(), &before_);
    }
    ~DisplayModeRestorer() {
        const std::string probe = WindowsPath(RENOVIX_DESKTOP_PROBE);
        // ASSERT cannot be used in a destructor, so a failed reset is recorded and the comparison
        // below still runs.
        EXPECT_TRUE(RunToEnd("\"" + probe + "\" --reset-display " +
                                 std::to_string(before_.right - before_.left) + " " +
                                 std::to_string(before_.bottom - before_.top),
                             folder_, kExitWaitMs));
        RECT after{};
        GetWindowRect(GetDesktopWindow(), &after);
        EXPECT_TRUE(EqualRect(&before_, &after))
            << "the default desktop changed size: " << before_.right << "x" << before_.bottom
            << " before, " << after.right << "x" << after.bottom << " after";
    }

  private:
    std::string folder_;
    RECT before_{};
};

// A Wine virtual desktop of another size: the window is centred on that one.
TEST_F(RunningProgram, IsCentredOnAnotherDesktopSize) {
    // Wine's ntdll exports this function and Windows' own does not, so the test is skipped on real
    // Windows.
    if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr)
        GTEST_SKIP() << "needs Wine's virtual desktop";
    PlaceSplash(folder_.str(), Splash::Shipped);
    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, MAX_PATH);
    const std::string explorer = std::string(windows) + "\\explorer.exe";
    const std::string result = folder_ / "placement.txt";
    std::string commandLine = "\"" + explorer + "\" /desktop=renovix1365,1365x767 \"" +
                              WindowsPath(RENOVIX_DESKTOP_PROBE) + "\" \"" +
                              (folder_ / "RenovixUI.exe") + "\" \"" + result + "\"";
    {
        // The inner block ends the restorer before the results are read, so a missing placement,
        // which ends the test, comes after the desktop has been reset.
        DisplayModeRestorer restorer(folder_.str());
        // Explorer stays as long as the probe it started.
        EXPECT_TRUE(RunToEnd(commandLine, folder_.str(), kWindowWaitMs + kExitWaitMs));
    }
    const Bytes text = ReadAllBytes(result);
    long x = 0, y = 0, width = 0, height = 0, desktopWidth = 0, desktopHeight = 0;
    // Requires all six numbers; a missing or empty file stops here and is not compared as zeros.
    ASSERT_EQ(std::sscanf(std::string(text.begin(), text.end()).c_str(), "%ld %ld %ld %ld %ld %ld",
                          &x, &y, &width, &height, &desktopWidth, &desktopHeight),
              6)
        << "the probe wrote no placement";
    EXPECT_EQ(desktopWidth, 1365);
    EXPECT_EQ(desktopHeight, 767);
    // The odd size shows the rounding: (1365 - 460) / 2 = 452.5 and (767 - 368) / 2 = 199.5 both
    // go down.
    EXPECT_EQ(x, 452);
    EXPECT_EQ(y, 199);
    EXPECT_EQ(width, 460);
    EXPECT_EQ(height, 368);
}

} // namespace
