// The one rule for listed names, for the library and the list tool alike: which names are
// refused because Windows would not hold them as named, when two names are one file, how a
// name is sent in its URL, which names the library keeps for its own files, and which may
// be hashed ahead. No <windows.h>: what depends on the player's system (its code page's
// lead bytes, its file system's letter case) comes in as a ListNameSystem.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PathSplit.h"
#include "base/TempName.h"

// Why a listed name is refused: every spelling that Windows would take for another file
// than the one named, or for no file at all.
enum class ListNameProblem {
    None,
    LeadsOutside,  // begins with a separator, has a drive, or has a ".." component
    Stream,        // ':' elsewhere: an alternate data stream of another file
    ForbiddenByte, // a control byte (below 0x20) or one of * < > | " ?
    EmptyPart,     // two separators in a row, or one at the end: Windows drops the part
    DotOrBlankEnd, // a component ending in '.' or ' ' ("." included): Windows drops them
    DeviceName,    // a component that opens a device (CON, NUL, COM1 ...), any extension
    ListTempName,  // the list download's own temporary file
    TempTwin,      // another listed name plus ".tmp": that file's download would use it
};

// The bytes besides the control bytes that Windows does not allow in a file name (':'
// and the separators have problems of their own).
inline constexpr std::string_view kForbiddenNameBytes = "*<>|\"?";

// The file system's key of a whole name: two names with one key are one file.
using ListNameKeyFunction = std::string (*)(std::string_view name);

// ASCII letters folded and '/' taken for '\\': the file system's rule for ASCII names,
// and the one used where nothing better is known (natively, in the list tool).
std::string AsciiListNameKey(std::string_view name);

// How the player's system reads a name's bytes. A byte after a lead byte belongs to one
// character with it: never a separator, a dot or a forbidden byte.
struct ListNameSystem {
    LeadBytePredicate isLeadByte;
    ListNameKeyFunction key;
};
inline constexpr ListNameSystem kAsciiNameSystem{NoLeadBytes, AsciiListNameKey};

// The problem of one zero-terminated name on its own (never TempTwin). Components are
// split at '\\' and '/'. Device names are CON, PRN, AUX, NUL, CONIN$, CONOUT$, CLOCK$,
// COM1-COM9 and LPT1-LPT9, also with the digits 1, 2 and 3 written as the superscript
// bytes of the Western code page, in any ASCII letter case, before any extension or
// blanks. The empty name has no problem (it is no entry).
ListNameProblem CheckListName(const char* name, const ListNameSystem& system = kAsciiNameSystem);
// Whether one component of a name opens one of those devices.
bool IsDeviceComponent(std::string_view component);
bool IsSafeListName(const char* name, const ListNameSystem& system = kAsciiNameSystem);

// What is wrong with a name, as words that follow it ("a:b" holds ':', ...).
const char* ListNameProblemText(ListNameProblem problem);

// The list file's name, on the server and beside the library, and the name its download
// writes first.
inline constexpr char kListFileName[] = "KVR.S";
inline constexpr std::string_view kListTempFileName = "KVR.S.tmp";
static_assert(kListTempFileName.substr(sizeof(kListFileName) - 1) == kDownloadTempSuffix &&
              kListTempFileName.substr(0, sizeof(kListFileName) - 1) == kListFileName);

// Every file and folder the library keeps beside the list is named with this prefix
// ("KVR.S.tmp", the signed build's staged files, manifest and release store, their
// temporary files, the partial store, and whatever is added later): one rule tells them all.
inline constexpr std::string_view kWorkingFilePrefix = "KVR.S.";
// The folder beside the list where downloads that did not finish keep their bytes for the
// next pass. No listed file may live below it.
inline constexpr std::string_view kPartialStoreName = "KVR.S.partial";
static_assert(kPartialStoreName.substr(0, kWorkingFilePrefix.size()) == kWorkingFilePrefix);
// A name whose first part is the list itself or one of those files or folders (ASCII
// case ignored): the list, a working file, or a file below a working folder.
bool IsListOrWorkingFileName(std::string_view listedName);

// Pairs (i, j) of names where names[j] is names[i] plus ".tmp" under `key`: the download
// of names[i] writes names[j] first. Ordered by j, then i. May throw std::bad_alloc.
std::vector<std::pair<size_t, size_t>> FindTempTwins(const std::vector<std::string_view>& names,
                                                     ListNameKeyFunction key = AsciiListNameKey);

// The listed name as the URL path below the list's folder, so that a server is asked for
// exactly that name: the separators as '/', the bytes a URL path carries as they stand
// (ASCII letters and digits, - . _ ~ ! $ & ' ( ) * + , ; = : @) unchanged, and every other
// byte (blanks, % # ? and the like, controls, every byte from 0x80) as %XX. May throw
// std::bad_alloc.
std::string ListNameUrlPath(std::string_view name, LeadBytePredicate isLeadByte = NoLeadBytes);

// True when a component has the shape of a Windows short name ("GAMEDA~1.PAK": up to 8
// bytes with a '~' before the last, then at most one '.' and up to 3 bytes, no blank): such
// a name may reach a file whose long name is another.
bool HasShortNamePart(std::string_view name);

// The library takes any listed name that begins with its own file name (ASCII letters in
// any case) for a new copy of itself; the list tool refuses other files named so. No other
// spelling of the top-level library file gets past CheckListName (".\\", trailing dots
// and blanks, streams are refused), so no normalising is needed here; the fetch also
// compares the target with the library's own file, which catches what names cannot
// (short names, case folding beyond ASCII, links).
inline constexpr std::string_view kLibraryFileName = "renovix.dll";
bool IsLibraryCopyName(std::string_view listedName);

// A name whose file no differently spelled name can reach, so that two such names of
// different keys never reach the same file: one CheckListName takes, of printable ASCII
// without '~' (short names), and no component starting with a blank.
bool IsPlainListName(std::string_view name);

// Which of a list's names (in list order) may be hashed ahead: those whose file no fetch
// of the pass can change before the pass reaches them. A fetch writes the listed name and
// that name with ".tmp"; so a name qualifies when it is plain, no other name or temporary
// name has its key, and no name before it is not plain. May throw std::bad_alloc.
std::vector<bool> HashableAhead(const std::vector<std::string_view>& names);
