// A folder of our own below the temporary folder: a random name, an access list that lets
// in only the user the process runs as, and created fresh (never one that already
// exists), so that no other user can plant or rewrite what we put into it.
#pragma once

#include <string>
#include <vector>

class PrivateFolder {
  public:
    PrivateFolder() = default;
    // Removes the folder, unless kept, together with the files named by Track.
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // Creates `prefix` followed by random hexadecimal digits in the temporary folder.
    // False when no temporary folder is known or no folder could be made.
    bool Create(const char* prefix);
    // The folder's path, ending in a backslash; empty before Create succeeded.
    const std::string& Path() const { return path_; }
    // A file inside that goes with the folder when it is removed.
    void Track(std::string fileName) { files_.push_back(std::move(fileName)); }
    // The folder and its files stay for the host.
    void Keep() { keep_ = true; }

  private:
    std::string path_;
    std::vector<std::string> files_;
    bool keep_ = false;
};
