#include "list/PlayerNames.h"

#include <windows.h>

#include <new>

#include "ModulePath.h"
#include "base/WideText.h"

namespace {

// A name that the code page cannot convert still gets a key of the same form: its bytes
// as characters, ASCII letters upper-cased. Two such keys may meet where the file system
// would not; that only refuses more.
WideText BytesAsCharacters(std::string_view name) {
    WideText wide(name.size(), L'\0');
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        wide[i] = static_cast<wchar_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return wide;
}

WideText UpperCased(std::string_view name) {
    if (name.empty())
        return WideText();
    const int size = static_cast<int>(name.size());
    // Never more characters than bytes.
    WideText wide(name.size(), L'\0');
    const int n = MultiByteToWideChar(CP_ACP, 0, name.data(), size, &wide[0], size);
    if (n <= 0)
        return BytesAsCharacters(name);
    wide.resize(static_cast<size_t>(n));
    // Without LCMAP_LINGUISTIC_CASING the mapping is the file system's, the same in every
    // locale; simple case mapping keeps the length.
    WideText upper(wide.size(), L'\0');
    const int m = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide.data(), n, &upper[0], n);
    if (m != n)
        return BytesAsCharacters(name);
    return upper;
}

} // namespace

std::string PlayerListNameKey(std::string_view name) {
    WideText upper = UpperCased(name);
    std::string key;
    key.reserve(upper.size() * 2);
    for (wchar_t c : upper) {
        if (c == L'/')
            c = L'\\';
        key += static_cast<char>(c & 0xFF);
        key += static_cast<char>((c >> 8) & 0xFF);
    }
    return key;
}

const ListNameSystem& PlayerNameSystem() {
    static constexpr ListNameSystem kSystem{IsAnsiLeadByte, PlayerListNameKey};
    return kSystem;
}
