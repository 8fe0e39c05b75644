#include "list/FileRecord.h"

#include <tomcrypt.h>

#include <algorithm>

#include "base/Ascii.h"
#include "base/TempName.h"
#include "list/ListText.h"

namespace {

constexpr std::string_view kHeader = "renovix-record 1\n";
constexpr std::string_view kFolderKey = "folder ";
constexpr std::string_view kFileKey = "file ";
constexpr std::string_view kCheckKey = "check ";
constexpr size_t kHex32 = 8;
constexpr size_t kHex64 = 16;

void AppendHex(std::string& out, uint64_t value, size_t digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (size_t i = digits; i-- > 0;)
        out += kDigits[(value >> (4 * i)) & 0xF];
}

bool HexValue(char c, unsigned& v) {
    if (c >= '0' && c <= '9')
        v = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
        v = static_cast<unsigned>(c - 'a' + 10);
    else
        return false;
    return true;
}

// Exactly `digits` lower-case hex digits and then `end`, taken off the front of `text`.
bool TakeHex(std::string_view& text, size_t digits, char end, uint64_t& value) {
    if (text.size() <= digits || text[digits] != end)
        return false;
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        unsigned v = 0;
        if (!HexValue(text[i], v))
            return false;
        value = (value << 4) | v;
    }
    text.remove_prefix(digits + 1);
    return true;
}

bool TakeKey(std::string_view& text, std::string_view key) {
    if (text.substr(0, key.size()) != key)
        return false;
    text.remove_prefix(key.size());
    return true;
}

bool TakeVolume(std::string_view& text, char end, uint32_t& volume) {
    uint64_t v = 0;
    if (!TakeHex(text, kHex32, end, v))
        return false;
    volume = static_cast<uint32_t>(v);
    return true;
}

bool Md5Of(std::string_view bytes, unsigned char (&digest)[kMd5Size]) {
    hash_state state;
    return md5_init(&state) == CRYPT_OK &&
           md5_process(&state, reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<unsigned long>(bytes.size())) == CRYPT_OK &&
           md5_done(&state, digest) == CRYPT_OK;
}

bool PrintableName(std::string_view name) {
    if (name.empty() || name.size() > kListNameMaxChars)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F;
    });
}

// One "file" line without its LF.
bool ParseFileLine(std::string_view line, RecordedFile& file) {
    if (!TakeKey(line, kFileKey) || !TakeVolume(line, ' ', file.stamp.volume) ||
        !TakeHex(line, kHex64, ' ', file.stamp.fileIndex) ||
        !TakeHex(line, kHex64, ' ', file.stamp.size) ||
        !TakeHex(line, kHex64, ' ', file.stamp.lastWrite) ||
        !TakeHex(line, kHex64, ' ', file.stamp.change) || line.size() <= kMd5HexLength ||
        line[kMd5HexLength] != ' ' ||
        !ParseLowerHex(line.substr(0, kMd5HexLength), file.md5, kMd5Size))
        return false;
    line.remove_prefix(kMd5HexLength + 1);
    if (!PrintableName(line))
        return false;
    file.name.assign(line);
    return true;
}

bool KeyLess(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char x = LowerAscii(a[i]);
        const char y = LowerAscii(b[i]);
        if (x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    return a.size() < b.size();
}

} // namespace

bool IsFileRecordName(std::string_view listedName) {
    while (!listedName.empty() && (listedName.back() == '.' || listedName.back() == ' '))
        listedName.remove_suffix(1);
    const std::string record = std::string(kListFileName) + std::string(kFileRecordSuffix);
    return EqualsIgnoringAsciiCase(listedName, record) ||
           EqualsIgnoringAsciiCase(listedName, record + std::string(kDownloadTempSuffix));
}

bool StampSettled(const FileStamp& stamp, uint64_t takenAt) {
    if (takenAt < kRacyTicks)
        return false;
    const uint64_t settledBefore = takenAt - kRacyTicks;
    return stamp.lastWrite < settledBefore && stamp.change < settledBefore;
}

std::string FormatFileRecord(const FileRecord& record) {
    std::string out(kHeader);
    out.reserve(kHeader.size() + 64 + record.files.size() * 160);
    out += kFolderKey;
    AppendHex(out, record.folder.volume, kHex32);
    out += ' ';
    AppendHex(out, record.folder.index, kHex64);
    out += '\n';
    for (const RecordedFile& f : record.files) {
        out += kFileKey;
        AppendHex(out, f.stamp.volume, kHex32);
        for (const uint64_t v :
             {f.stamp.fileIndex, f.stamp.size, f.stamp.lastWrite, f.stamp.change}) {
            out += ' ';
            AppendHex(out, v, kHex64);
        }
        out += ' ';
        out += LowerHex(f.md5, kMd5Size);
        out += ' ';
        out += f.name;
        out += '\n';
    }
    unsigned char check[kMd5Size] = {};
    Md5Of(out, check);
    out += kCheckKey;
    out += LowerHex(check, kMd5Size);
    out += '\n';
    return out;
}

bool ParseFileRecord(std::string_view text, FolderIdentity folder, FileRecord& record) {
    record = FileRecord();
    // The check line ends the text: "check " 32 hex digits and a LF.
    const size_t checkSize = kCheckKey.size() + kMd5HexLength + 1;
    if (text.size() < kHeader.size() + checkSize || text.size() > kMaxFileRecordSize ||
        text.back() != '\n')
        return false;
    const std::string_view body = text.substr(0, text.size() - checkSize);
    std::string_view checkLine = text.substr(body.size());
    unsigned char stated[kMd5Size] = {};
    unsigned char actual[kMd5Size] = {};
    if (!body.empty() && body.back() != '\n')
        return false;
    if (!TakeKey(checkLine, kCheckKey) ||
        !ParseLowerHex(checkLine.substr(0, kMd5HexLength), stated, kMd5Size) ||
        !Md5Of(body, actual) || !std::equal(stated, stated + kMd5Size, actual))
        return false;

    std::string_view rest = body;
    FileRecord parsed;
    if (!TakeKey(rest, kHeader) || !TakeKey(rest, kFolderKey) ||
        !TakeVolume(rest, ' ', parsed.folder.volume) ||
        !TakeHex(rest, kHex64, '\n', parsed.folder.index))
        return false;
    if (!(parsed.folder == folder))
        return false;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos)
            return false;
        RecordedFile file;
        if (!ParseFileLine(rest.substr(0, end), file))
            return false;
        parsed.files.push_back(std::move(file));
        rest.remove_prefix(end + 1);
    }
    record = std::move(parsed);
    return true;
}

RecordIndex::RecordIndex(std::vector<RecordedFile> files) : files_(std::move(files)) {
    std::sort(files_.begin(), files_.end(),
              [](const RecordedFile& a, const RecordedFile& b) { return KeyLess(a.name, b.name); });
    // Two entries of one name vouch for neither.
    std::vector<RecordedFile> unique;
    unique.reserve(files_.size());
    for (size_t i = 0; i < files_.size(); ++i) {
        const bool dupBefore = i > 0 && !KeyLess(files_[i - 1].name, files_[i].name);
        const bool dupAfter = i + 1 < files_.size() && !KeyLess(files_[i].name, files_[i + 1].name);
        if (!dupBefore && !dupAfter)
            unique.push_back(std::move(files_[i]));
    }
    files_ = std::move(unique);
}

const RecordedFile* RecordIndex::Find(std::string_view listedName) const {
    const auto at = std::lower_bound(
        files_.begin(), files_.end(), listedName,
        [](const RecordedFile& f, std::string_view name) { return KeyLess(f.name, name); });
    if (at == files_.end() || !EqualsIgnoringAsciiCase(at->name, listedName))
        return nullptr;
    return &*at;
}
