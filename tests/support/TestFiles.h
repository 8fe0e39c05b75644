// Files and folders for Win32 tests: whole-file reads and writes, listings, and the paths
// of the built deliverables. Folders come from TempDir, digests from Md5Hex.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "Md5Hex.h"
#include "TempDir.h"

bool WriteWholeFile(const std::string& path, const std::string& bytes);
bool ReadWholeFile(const std::string& path, std::string& bytes);
// The whole file, or nothing when it cannot be read.
std::string ReadAll(const std::string& path);
bool FileExists(const std::string& path);
std::vector<std::string> ListFiles(const std::string& dir); // names, recursively, '\\'
// Calls `visit` with the name and data of each entry of `dir` (ending in a backslash),
// "." and ".." left out.
void ForEachEntry(const std::string& dir,
                  const std::function<void(const std::string&, const WIN32_FIND_DATAA&)>& visit);
// The names in a folder (ending in a backslash), without "." and "..".
std::vector<std::string> FolderEntries(const std::string& dir);

// The folder of the built Windows programs, ending in a backslash.
std::string BinDir();
bool CopyDeliverable(const std::string& name, const std::string& toDir);
