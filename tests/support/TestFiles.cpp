/*
 * Wraps stream and Win32 file calls for tests, reporting failure through a false or empty result.
 * Both folder listings are built on ForEachEntry, the recursive one through ListInto, and paths
 * are joined by plain concatenation, so folder arguments must end in a backslash.
 */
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
    // A failed open leaves `bytes` untouched; ReadAll therefore returns an empty string both for
    // an unreadable file and for an empty one.
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

std::string ReadAll(const std::string& path) {
    std::string bytes;
    ReadWholeFile(path, bytes);
    return bytes;
}

bool FileExists(const std::string& path) {
    // Folders have attributes too, so they count as existing.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void ForEachEntry(const std::string& dir,
                  const std::function<void(const std::string&, const WIN32_FIND_DATAA&)>& visit) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((dir + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    // Closes the search even when `visit` throws.
    struct Closer {
        HANDLE h;
        ~Closer() { FindClose(h); }
    } closer{search};
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..")
            visit(name, found);
    } while (FindNextFileA(search, &found));
}

std::vector<std::string> FolderEntries(const std::string& dir) {
    std::vector<std::string> names;
    ForEachEntry(dir,
                 [&](const std::string& name, const WIN32_FIND_DATAA&) { names.push_back(name); });
    return names;
}

namespace {
void ListInto(const std::string& dir, const std::string& prefix, std::vector<std::string>& out) {
    ForEachEntry(dir, [&](const std::string& name, const WIN32_FIND_DATAA& found) {
        // Folders are entered but not listed, so an empty one leaves no trace. A file c.txt in
        // subfolder b comes out as b\c.txt.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ListInto(dir + name + "\\", prefix + name + "\\", out);
        else
            out.push_back(prefix + name);
    });
}
} // namespace

std::vector<std::string> ListFiles(const std::string& dir) {
    std::vector<std::string> out;
    ListInto(dir, "", out);
    return out;
}

std::string BinDir() {
    std::string dir = RENOVIX_BIN_DIR;
    // Only the slashes are converted; the closing separator has to come from the macro.
    for (char& c : dir)
        if (c == '/')
            c = '\\';
    return dir;
}

bool CopyDeliverable(const std::string& name, const std::string& toDir) {
    // FALSE lets the copy replace an existing file.
    return CopyFileA((BinDir() + name).c_str(), (toDir + name).c_str(), FALSE) != FALSE;
}
