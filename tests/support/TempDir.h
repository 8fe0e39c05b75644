// A fresh, empty folder of one test below the system's temporary folder, removed with all
// it holds when the object goes. Portable: the native tests use it too. Names are unique
// per object, so cases that ctest runs side by side never share a folder.
#pragma once

#include <atomic>
#include <cctype>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

// Removes `path` with everything below it, read-only entries included; quiet when absent.
// Under Wine every file call goes through the one wineserver: the Windows walk makes one
// call per entry and touches an attribute only where one is set.
inline void RemoveTree(const std::filesystem::path& path) {
#ifdef _WIN32
    std::string dir = path.string();
    if (dir.empty())
        return;
    if (dir.back() != '\\')
        dir += '\\';
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((dir + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name == "." || name == "..")
                continue;
            const std::string entry = dir + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                // A link is removed itself, never entered.
                if (!RemoveDirectoryA(entry.c_str()))
                    DeleteFileA(entry.c_str());
                continue;
            }
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(entry);
                continue;
            }
            // Windows refuses to delete a read-only file; the tests make some.
            if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                SetFileAttributesA(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(entry.c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(dir.c_str());
#else
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
#endif
}

class TempDir {
  public:
    // `tag` names the folder for whoever looks into the temporary folder (a test's name).
    explicit TempDir(const std::string& tag) {
        namespace fs = std::filesystem;
        static std::atomic<unsigned> counter{0};
        std::random_device random;
        std::string name;
        for (const char c : tag)
            name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ? c : '_';
        name += "-" + std::to_string(random()) + "-" + std::to_string(++counter);
        path_ = fs::temp_directory_path() / "renovix-tests" / name;
        std::error_code ec;
        fs::create_directories(path_, ec);
        str_ = path_.string() + static_cast<char>(fs::path::preferred_separator);
    }
    TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)), str_(std::move(other.str_)) {
        other.path_.clear();
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    TempDir& operator=(TempDir&&) = delete;
    ~TempDir() {
        if (!path_.empty())
            RemoveTree(path_);
    }

    const std::filesystem::path& path() const { return path_; }
    // The folder as text, ending in the separator, so that names can be appended.
    const std::string& str() const { return str_; }
    std::string operator/(const std::string& name) const { return str_ + name; }

  private:
    std::filesystem::path path_;
    std::string str_;
};

// A folder of a fixed name below the same root, emptied first and left in place for a caller
// that removes it itself: a case whose tree is too large to leave behind twice.
inline std::string FreshTempDir(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path path = fs::temp_directory_path() / "renovix-tests" / name;
    RemoveTree(path);
    std::error_code ec;
    fs::create_directories(path, ec);
    return path.string() + static_cast<char>(fs::path::preferred_separator);
}
