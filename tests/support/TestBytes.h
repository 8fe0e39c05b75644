// Byte strings the tests build and compare: bodies whose bytes tell their position, ASCII
// lower case, text from bytes. No <windows.h>.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// `size` bytes, each telling its position (and `seed`), so that a lost, doubled or moved
// piece shows; two seeds give two different bodies of one size.
inline std::string Pattern(size_t size, unsigned seed = 0) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251 + seed) & 0xFF);
    return s;
}

// ASCII letters in lower case, the other bytes as they are (paths and DLL names compared
// the way Windows compares them).
inline std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

inline std::string TextOf(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}
