#include "TestFiles.h"

#include <windows.h>

#include <fstream>
#include <iterator>

#ifndef RENOVIX_BIN_DIR
#error "RENOVIX_BIN_DIR names the folder of the built programs"
#endif

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

bool FileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {
void ListInto(const std::string& dir, const std::string& prefix, std::vector<std::string>& out) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::string name = fd.cFileName;
        if (name == "." || name == "..")
            continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ListInto(dir + name + "\\", prefix + name + "\\", out);
        else
            out.push_back(prefix + name);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
}
} // namespace

std::vector<std::string> ListFiles(const std::string& dir) {
    std::vector<std::string> out;
    ListInto(dir, "", out);
    return out;
}

std::string BinDir() {
    std::string dir = RENOVIX_BIN_DIR;
    for (char& c : dir)
        if (c == '/')
            c = '\\';
    return dir;
}

bool CopyDeliverable(const std::string& name, const std::string& toDir) {
    return CopyFileA((BinDir() + name).c_str(), (toDir + name).c_str(), FALSE) != FALSE;
}
