/*
 * Turns a partial's record into text and back, and makes and recognises the names its files carry.
 * Formatting applies the same bounds that parsing checks (clean lines, validator length, total
 * size), so that what is written can be read again. Keys are spelt in lower case only, which gives
 * each digest a single name.
 */
#include "http/PartialRecord.h"

#include "http/HttpText.h"

namespace {

constexpr std::string_view kFormatLine = "renovix-partial 1";
constexpr std::string_view kLength = "length ";
constexpr std::string_view kValidator = "validator ";
constexpr std::string_view kTemp = "temp ";
constexpr size_t kKeyLength = 32;

// LF is among the refused control characters, so no value can add a line of its own to a record.
// Bytes from 0x80 up pass, as a path may hold them.
bool CleanLine(std::string_view v) {
    if (v.empty())
        return false;
    for (char c : v) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return false;
    }
    return true;
}

// The next line without its LF; false when none is left or it has no LF.
bool NextLine(std::string_view& text, std::string_view& line) {
    const size_t lf = text.find('\n');
    if (lf == std::string_view::npos)
        return false;
    line = text.substr(0, lf);
    text.remove_prefix(lf + 1);
    return true;
}

bool Field(std::string_view line, std::string_view name, std::string_view& value) {
    if (line.substr(0, name.size()) != name)
        return false;
    value = line.substr(name.size());
    return CleanLine(value);
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

// Builds the result in `r`, so `record` is untouched on failure. Each line needs its LF, so a text
// cut off inside a line is refused.
bool ParsePartialRecord(std::string_view text, PartialRecord& record) {
    if (text.size() > kMaxPartialRecordSize)
        return false;
    std::string_view line;
    std::string_view value;
    PartialRecord r;
    if (!NextLine(text, line) || line != kFormatLine)
        return false;
    // A length has one spelling: "0500" is refused for its leading zero, "0" for being below 1.
    if (!NextLine(text, line) || !Field(line, kLength, value) || !ParseLength(value, &r.length) ||
        r.length < 1 || (value.size() > 1 && value[0] == '0'))
        return false;
    if (!NextLine(text, line) || !Field(line, kValidator, value) ||
        value.size() > kMaxValidatorLength)
        return false;
    r.validator.assign(value);
    if (!text.empty()) {
        if (!NextLine(text, line) || !Field(line, kTemp, value) || !text.empty())
            return false;
        r.temp.assign(value);
    }
    record = std::move(r);
    return true;
}

std::string FormatPartialRecord(const PartialRecord& record) {
    if (record.length < 1 || !CleanLine(record.validator) ||
        record.validator.size() > kMaxValidatorLength ||
        (!record.temp.empty() && !CleanLine(record.temp)))
        return std::string();
    std::string text(kFormatLine);
    text += '\n';
    text.append(kLength).append(std::to_string(record.length)).append("\n");
    text.append(kValidator).append(record.validator).append("\n");
    if (!record.temp.empty())
        text.append(kTemp).append(record.temp).append("\n");
    // A long temp path can push the text past the bound even when each field passed.
    return text.size() <= kMaxPartialRecordSize ? text : std::string();
}

std::string PartialKey(std::string_view md5) {
    if (md5.size() != kKeyLength)
        return std::string();
    std::string key(md5);
    for (char& c : key) {
        if (!IsHex(c))
            return std::string();
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

bool IsPartialStoreFileName(std::string_view name, std::string* key) {
    for (std::string_view suffix : {kPartialDataSuffix, kPartialRecordSuffix}) {
        // 32 digits and ".part" make 37 characters, with ".rec" 36, so at most one suffix fits.
        if (name.size() != kKeyLength + suffix.size() || name.substr(kKeyLength) != suffix)
            continue;
        const std::string k = PartialKey(name.substr(0, kKeyLength));
        // PartialKey lowers the digits, so a name with upper-case ones differs from its key and is
        // not the store's.
        if (k.empty() || k != name.substr(0, kKeyLength))
            return false;
        if (key != nullptr)
            *key = k;
        return true;
    }
    return false;
}
