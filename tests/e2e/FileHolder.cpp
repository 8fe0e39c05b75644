// file-holder PATH: opens PATH without sharing, as a running game holds its files, says
// "held", and keeps it until its standard input closes.
#include <windows.h>

#include <cstdio>

#include "ScopedHandle.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: file-holder PATH\n");
        return 2;
    }
    const ScopedHandle file(CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        std::printf("cannot open %s: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    char c;
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n > 0) {
    }
    return 0;
}
