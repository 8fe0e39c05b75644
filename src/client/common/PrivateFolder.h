// A fresh folder of our own under a shared one (the temporary folder): a name nobody can
// guess, made only if nothing has that name yet, open to the current user alone. Files put
// into it are new, verified and held so that nobody writes, renames or deletes them until
// the folder is removed again.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ScopedHandle.h"

// Random bits for names nobody can guess: the system's generator, else clocks mixed.
uint64_t RandomNameBits();

class PrivateFolder {
  public:
    using RandomSource = uint64_t (*)();
    static constexpr int kNameAttempts = 4;           // fresh names tried before giving up
    static constexpr size_t kRandomDigits = 16;       // hex digits of the random part
    static constexpr size_t kPathCapacity = MAX_PATH; // terminator included

    PrivateFolder();
    ~PrivateFolder();
    PrivateFolder(PrivateFolder&&) noexcept;
    PrivateFolder& operator=(PrivateFolder&&) noexcept;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // Makes "<parent><prefix><16 hex digits>\" (`parent` ends in a separator). False when no
    // such folder could be made within kNameAttempts names, or its path would not fit.
    bool Create(const std::string& parent, const std::string& prefix,
                RandomSource random = RandomNameBits);
    bool Created() const { return !path_.empty(); }
    const std::string& Path() const { return path_; } // ends in a backslash; empty if none

    // Writes `size` bytes into the new file `name`, reads them back and keeps the file open
    // for reading only, sharing nothing but reading: nobody can change, rename or delete it
    // while the folder holds it. False, with no file left, when it existed, came out other
    // than written, or its path would not fit.
    bool AddFile(const std::string& name, const void* bytes, size_t size);

    // Lets go of the held files, deletes whatever lies in the folder (without descending),
    // then the folder. True when the folder is gone; a file still in use keeps it.
    bool Remove();

    // Lets go of the folder and its files and leaves them in place, for someone else to
    // take over (a new copy of the library, which the host installs).
    void Keep();

  private:
    struct Security;
    std::unique_ptr<Security> security_; // stable address: the attributes point into it
    std::string path_;
    ScopedHandle folder_; // held: nobody renames or deletes the folder under us
    std::vector<ScopedHandle> files_;
};
