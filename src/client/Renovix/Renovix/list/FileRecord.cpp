/*
 * Reads and writes the text record of listed files and decides which recorded MD5s still hold for
 * a pass. The reader is a state machine: Feed cuts incoming pieces into lines, Line moves from
 * header to folder to files to check, and Finish compares the stated MD5 with the one gathered on
 * the way. The writer mirrors it, sending each line through Put so that digest and output stay in
 * step. File lines reach the reader's callback before the check is known, so what a callback
 * stores is provisional until Finish returns true. RecordVouchers takes such lines and matches
 * them to the pass's entries by binary search.
 */
#include "list/FileRecord.h"

#include <tomcrypt.h>

#include <algorithm>
#include <cstring>

#include "base/Ascii.h"
#include "base/TempName.h"
#include "base/Tuning.h"
#include "list/ListText.h"

namespace {

constexpr std::string_view kHeader = "renovix-record 1\n";
constexpr std::string_view kFolderKey = "folder ";
constexpr std::string_view kFileKey = "file ";
constexpr std::string_view kCheckKey = "check ";
constexpr size_t kHex32 = 8;
constexpr size_t kHex64 = 16;

// Works from the highest nibble down, so the width is fixed and leading zeros stay: 0x2a in 8
// digits gives "0000002a". Bits beyond 4 * digits are dropped.
void AppendHex(std::string& out, uint64_t value, size_t digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (size_t i = digits; i-- > 0;)
        out += kDigits[(value >> (4 * i)) & 0xF];
}

// Upper case is refused, so each value has just one accepted spelling, the one AppendHex writes.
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
    // The length must exceed `digits`, or text[digits] would lie past the end. `text` moves only
    // on success, but `value` may be half built when a digit is bad.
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

// substr clamps to what is there, so a text shorter than the key compares unequal instead of being
// read past its end.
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

bool Md5Add(hash_state& state, std::string_view bytes) {
    return md5_process(&state, reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<unsigned long>(bytes.size())) == CRYPT_OK;
}

// Blanks are allowed inside a name, which is why the name has to be the last field of a file line.
bool PrintableName(std::string_view name) {
    if (name.empty() || name.size() > kListNameMaxChars)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F;
    });
}

// One "file" line without its LF.
bool ParseFileLine(std::string_view line, std::string_view& name, FileStamp& stamp,
                   unsigned char (&md5)[kMd5Size]) {
    // Each Take call removes its field and the delimiter behind it, so this order must match the
    // one FileRecordWriter::Add writes. On failure `stamp` may be partly filled.
    if (!TakeKey(line, kFileKey) || !TakeVolume(line, ' ', stamp.volume) ||
        !TakeHex(line, kHex64, ' ', stamp.fileIndex) || !TakeHex(line, kHex64, ' ', stamp.size) ||
        !TakeHex(line, kHex64, ' ', stamp.lastWrite) || !TakeHex(line, kHex64, ' ', stamp.change) ||
        line.size() <= kMd5HexLength || line[kMd5HexLength] != ' ' ||
        !ParseLowerHex(line.substr(0, kMd5HexLength), md5, kMd5Size))
        return false;
    line.remove_prefix(kMd5HexLength + 1);
    if (!PrintableName(line))
        return false;
    // This is a view into the caller's line, valid only as long as that line's bytes are.
    name = line;
    return true;
}

// Orders by folded bytes taken as unsigned, a prefix before the longer name. RecordVouchers sorts
// and searches with this one order; a different order in either place would make the binary search
// miss names.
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
    // A loop, because dots and blanks can alternate at the end: "x. ." comes down to "x".
    while (!listedName.empty() && (listedName.back() == '.' || listedName.back() == ' '))
        listedName.remove_suffix(1);
    const std::string record = std::string(kListFileName) + std::string(kFileRecordSuffix);
    return EqualsIgnoringAsciiCase(listedName, record) ||
           EqualsIgnoringAsciiCase(listedName, record + std::string(kDownloadTempSuffix));
}

bool StampSettled(const FileStamp& stamp, uint64_t takenAt) {
    // Without this the unsigned subtraction below would wrap to a huge limit and every stamp would
    // look settled.
    if (takenAt < kRacyTicks)
        return false;
    const uint64_t settledBefore = takenAt - kRacyTicks;
    // With takenAt 100,000,000 the limit is 80,000,000: a time of 79,999,999 is settled,
    // 80,000,000 is not. Times after takenAt fail the same test.
    return stamp.lastWrite < settledBefore && stamp.change < settledBefore;
}

// Defined here so that the header needs no libtomcrypt types.
struct FileRecordReader::Hash {
    hash_state state;
    bool ok = false;
};

FileRecordReader::FileRecordReader(FolderIdentity folder, OnFile onFile)
    : folder_(folder), onFile_(std::move(onFile)), hash_(new Hash) {
    hash_->ok = md5_init(&hash_->state) == CRYPT_OK;
    line_.reserve(kMaxFileRecordLine);
}

// Has to stand where Hash is complete, since the unique_ptr deletes it.
FileRecordReader::~FileRecordReader() = default;

// Bad is final: later Feed calls end here again, and Finish accepts no step but Checked.
bool FileRecordReader::Fail() {
    step_ = Step::Bad;
    line_.clear();
    return false;
}

bool FileRecordReader::Feed(std::string_view piece) {
    if (step_ == Step::Bad || !hash_->ok)
        return Fail();
    // Written as a subtraction so that a huge piece cannot overflow a sum; total_ never passes the
    // limit, so the right side cannot wrap.
    if (piece.size() > kMaxFileRecordSize - total_)
        return Fail();
    total_ += piece.size();
    while (!piece.empty()) {
        const size_t lf = piece.find('\n');
        const size_t take = lf == std::string_view::npos ? piece.size() : lf + 1;
        // Caps a line before it is stored, so text without any LF cannot make line_ grow beyond
        // the longest legal line.
        if (take > kMaxFileRecordLine - line_.size())
            return Fail();
        if (lf == std::string_view::npos) {
            line_.append(piece);
            return true;
        }
        bool good = false;
        // A line that lies whole in the piece is parsed in place; only one begun in an earlier
        // piece is joined in line_. In both cases the name given to the callback is a view that
        // may not outlive the call, so the callback must copy it.
        if (line_.empty()) {
            good = Line(piece.substr(0, take));
        } else {
            line_.append(piece.substr(0, take));
            good = Line(line_);
            line_.clear();
        }
        if (!good)
            return Fail();
        piece.remove_prefix(take);
    }
    return true;
}

// `line` is one whole line with its LF. An accepted line is hashed at the bottom, except the check
// line, which returns early because the digest covers only what precedes it.
bool FileRecordReader::Line(std::string_view line) {
    std::string_view rest = line;
    switch (step_) {
    case Step::Header:
        if (line != kHeader)
            return false;
        step_ = Step::Folder;
        break;
    case Step::Folder: {
        FolderIdentity id;
        // A record of another folder stops here, before any file line has been handed on.
        if (!TakeKey(rest, kFolderKey) || !TakeVolume(rest, ' ', id.volume) ||
            !TakeHex(rest, kHex64, '\n', id.index) || !rest.empty() || !(id == folder_))
            return false;
        step_ = Step::Files;
        break;
    }
    case Step::Files: {
        // The check line ends the text: "check " 32 hex digits and a LF; it is not hashed.
        unsigned char stated[kMd5Size];
        if (TakeKey(rest, kCheckKey)) {
            if (rest.size() != kMd5HexLength + 1 ||
                !ParseLowerHex(rest.substr(0, kMd5HexLength), stated, kMd5Size))
                return false;
            // Copied because `line` may point into the caller's piece, while Finish and CheckLine
            // need the text later.
            checkLine_.assign(line);
            step_ = Step::Checked;
            return true;
        }
        std::string_view name;
        FileStamp stamp;
        unsigned char md5[kMd5Size] = {};
        if (!ParseFileLine(line.substr(0, line.size() - 1), name, stamp, md5))
            return false;
        // Without a callback the text is still checked in full.
        if (onFile_)
            onFile_(name, stamp, md5);
        break;
    }
    case Step::Checked: // nothing may follow the check
    case Step::Bad:
        return false;
    }
    return Md5Add(hash_->state, line);
}

bool FileRecordReader::Finish() {
    // Text that stops before its check line fails here, and so does an unfinished line after the
    // check.
    if (step_ != Step::Checked || !line_.empty())
        return Fail();
    unsigned char stated[kMd5Size] = {};
    unsigned char actual[kMd5Size] = {};
    // Line only tested these digits and kept the text, so they are parsed again. md5_done closes
    // the digest, so Finish is meant to be called once.
    if (!ParseLowerHex(std::string_view(checkLine_).substr(kCheckKey.size(), kMd5HexLength), stated,
                       kMd5Size) ||
        md5_done(&hash_->state, actual) != CRYPT_OK ||
        !std::equal(stated, stated + kMd5Size, actual))
        return Fail();
    return true;
}

struct FileRecordWriter::Hash {
    hash_state state;
    bool ok = false;
};

FileRecordWriter::FileRecordWriter(FolderIdentity folder, Sink sink)
    : hash_(new Hash), sink_(std::move(sink)) {
    hash_->ok = md5_init(&hash_->state) == CRYPT_OK;
    if (sink_)
        buffer_.reserve(kFileRecordWriteSize);
    std::string line(kHeader);
    line += kFolderKey;
    AppendHex(line, folder.volume, kHex32);
    line += ' ';
    AppendHex(line, folder.index, kHex64);
    line += '\n';
    Put(line, true);
}

FileRecordWriter::~FileRecordWriter() = default;

// Hashing goes on after the sink has failed, so the check line still describes the whole record.
// Only the check line itself comes with `hashed` false.
void FileRecordWriter::Put(std::string_view bytes, bool hashed) {
    if (hashed)
        hash_->ok = hash_->ok && Md5Add(hash_->state, bytes);
    if (!sink_ || !ok_)
        return;
    // Flushing before the append keeps lines whole within a piece; a piece exceeds
    // kFileRecordWriteSize only if a single line does.
    if (buffer_.size() + bytes.size() > kFileRecordWriteSize)
        Flush();
    buffer_ += bytes;
}

// The buffer is emptied even on failure; ok_ then stays false and the sink is not called again.
void FileRecordWriter::Flush() {
    if (sink_ && ok_ && !buffer_.empty())
        ok_ = sink_(buffer_);
    buffer_.clear();
}

// The name is written as given. One that PrintableName refuses would make the reader reject the
// whole record, not just this line.
void FileRecordWriter::Add(std::string_view name, const FileStamp& stamp,
                           const unsigned char* md5) {
    std::string line;
    line.reserve(kMaxFileRecordLine);
    line += kFileKey;
    AppendHex(line, stamp.volume, kHex32);
    for (const uint64_t v : {stamp.fileIndex, stamp.size, stamp.lastWrite, stamp.change}) {
        line += ' ';
        AppendHex(line, v, kHex64);
    }
    line += ' ';
    line += LowerHex(md5, kMd5Size);
    line += ' ';
    line += name;
    line += '\n';
    Put(line, true);
}

bool FileRecordWriter::Finish(std::string& checkLine) {
    // If the digest fails, ok_ turns false first, so Put and Flush below write nothing more,
    // though `checkLine` is still filled.
    unsigned char check[kMd5Size] = {};
    if (!hash_->ok || md5_done(&hash_->state, check) != CRYPT_OK)
        ok_ = false;
    checkLine.assign(kCheckKey);
    checkLine += LowerHex(check, kMd5Size);
    checkLine += '\n';
    Put(checkLine, false);
    Flush();
    return ok_;
}

std::string FormatFileRecord(const FileRecord& record) {
    std::string out;
    FileRecordWriter writer(record.folder, [&out](std::string_view piece) {
        out += piece;
        return true;
    });
    for (const RecordedFile& f : record.files)
        writer.Add(f.name, f.stamp, f.md5);
    std::string check;
    writer.Finish(check);
    return out;
}

bool ParseFileRecord(std::string_view text, FolderIdentity folder, FileRecord& record) {
    // Emptied first, and filled only from `parsed` after a good Finish, so the caller never sees
    // files from a bad record.
    record = FileRecord();
    FileRecord parsed;
    parsed.folder = folder;
    FileRecordReader reader(folder, [&parsed](std::string_view name, const FileStamp& stamp,
                                              const unsigned char(&md5)[kMd5Size]) {
        RecordedFile f;
        f.name.assign(name);
        f.stamp = stamp;
        std::memcpy(f.md5, md5, kMd5Size);
        parsed.files.push_back(std::move(f));
    });
    if (!reader.Feed(text) || !reader.Finish())
        return false;
    record = std::move(parsed);
    return true;
}

// Holds references to the entries, stamps and both result vectors, so these must outlive the
// object and have a slot per entry. Only stamped entries enter order_, so a line naming any other
// entry finds nothing.
RecordVouchers::RecordVouchers(const UpdateEntries& entries, const std::vector<FileStamp>& stamps,
                               const std::vector<bool>& stamped, std::vector<bool>& known,
                               std::vector<std::array<unsigned char, kMd5Size>>& md5)
    : entries_(entries), stamps_(stamps), known_(known), md5_(md5), seen_(entries.size(), false) {
    for (size_t i = 0; i < entries.size() && i < stamped.size(); ++i) {
        if (stamped[i])
            order_.push_back(i);
    }
    std::sort(order_.begin(), order_.end(), [&](size_t a, size_t b) {
        return KeyLess(entries[a].fileName, entries[b].fileName);
    });
}

void RecordVouchers::Recorded(std::string_view name, const FileStamp& stamp,
                              const unsigned char (&md5)[kMd5Size]) {
    const auto at =
        std::lower_bound(order_.begin(), order_.end(), name, [this](size_t e, std::string_view n) {
            return KeyLess(entries_[e].fileName, n);
        });
    // lower_bound gives the first entry not before `name`, which may be a different name, hence
    // the comparison.
    if (at == order_.end() || !EqualsIgnoringAsciiCase(entries_[*at].fileName, name))
        return;
    const size_t e = *at;
    // Two lines of one name vouch for neither.
    if (seen_[e]) {
        // Takes back what the first line may have granted.
        known_[e] = false;
        return;
    }
    // Set before the stamps are compared, so a first line with a stale stamp also counts, and a
    // second line with the right stamp cannot vouch for the entry.
    seen_[e] = true;
    if (stamp != stamps_[e])
        return;
    known_[e] = true;
    std::memcpy(md5_[e].data(), md5, kMd5Size);
}
