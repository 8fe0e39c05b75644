// Files and folders for Win32 tests: fresh folders under the temporary folder, whole-file
// reads and writes, and the paths of the built deliverables.
#pragma once

#include <string>
#include <vector>

// A new empty folder (ends in a backslash) below the temporary folder; an old one of the
// same name is removed first.
std::string FreshTempDir(const std::string& name);
void RemoveTree(const std::string& dir); // links below are removed, never entered

bool WriteWholeFile(const std::string& path, const std::string& bytes);
bool ReadWholeFile(const std::string& path, std::string& bytes);
bool FileExists(const std::string& path);
std::vector<std::string> ListFiles(const std::string& dir); // names, recursively, '\\'

// The folder of the built Windows programs, ending in a backslash.
std::string BinDir();
bool CopyDeliverable(const std::string& name, const std::string& toDir);

// Upper-case hexadecimal MD5 of a byte string.
std::string Md5Hex(const std::string& bytes);
