// Folders that earlier runs left in the temporary folder for a new copy of the library:
// a host that never installed its copy, or a run that was killed, leaves one each time;
// and the window program's folders that killed hosts left (the program ends with its host
// but cannot remove the folder it runs from).
#pragma once

#include <string>

// True for exactly "<prefix><16 lower-case hex digits>", the name PrivateFolder gives.
bool IsNewModuleFolderName(const std::string& name, const std::string& prefix);

// Remembers a folder this process hands to its host, so that a later pass of the same
// process leaves it alone.
void RememberPendingCopy(const std::string& folder);

// Removes from `temp` (ending in a separator) the folders named `prefix` and 16 hex digits
// that hold nothing but `fileName` and its download's temporary file, belong to the
// current user, are no link, are not held open (a pass still writing holds its folder) and
// are not pending in this process. Anything else under such a name is left as it is.
void RemoveEarlierCopies(const std::string& temp, const std::string& prefix,
                         const std::string& fileName);

// Removes from `temp` the window program's folders ("RenovixUI-" and 16 hex digits) that
// hold nothing but the program and the splash picture, belong to the current user, are no
// link, are not held (a running host holds its window's folder and files from their making
// to their removal) and are a minute old (a host between making its folder and holding it).
void RemoveEarlierWindowFolders(const std::string& temp);
