/*
 * Reads a library file whole into memory, takes the strings from its version resource and prints
 * the version and the keys it requires. The size is checked before the memory is reserved, and
 * each way the resource can fail gives its own message. Nothing is printed to out until the file
 * is known to be a library that names its keys.
 */
#include "Inspect.h"

#include <fstream>
#include <map>

#include "PeVersion.h"

namespace {

constexpr std::streamoff kMaxLibraryBytes = 64 << 20; // far above any build of the library
// The version resource's value that says which keys a library requires ("none": none).
constexpr char kReleaseKeysValue[] = "ReleaseKeys";

} // namespace

ToolStatus InspectLibrary(const std::string& path, std::ostream& out) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return Failure(ListToolExit::Input, "cannot open " + path);
    // Opening at the end makes the position the size; -1 means it could not be told.
    const std::streamoff size = in.tellg();
    if (size < 0 || size > kMaxLibraryBytes)
        return Failure(ListToolExit::Input, path + " is not a Renovix library (too large)");
    std::string bytes(static_cast<size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), size))
        return Failure(ListToolExit::Input, "cannot read " + path);

    std::map<std::string, std::string> values;
    switch (ReadPeVersionStrings(bytes, values)) {
    case PeVersionResult::Ok:
        break;
    case PeVersionResult::NotPe:
        return Failure(ListToolExit::Input, path + " is not a Windows binary");
    case PeVersionResult::NoVersion:
        return Failure(ListToolExit::Input, path + " has no version resource");
    case PeVersionResult::Damaged:
        return Failure(ListToolExit::Input, path + ": its version resource is damaged");
    }
    // Looked up with find, so that a missing value differs from an empty one. The square brackets
    // below may insert entries, which leaves this iterator valid.
    const auto keys = values.find(kReleaseKeysValue);
    if (values["ProductName"] != "Renovix" || keys == values.end())
        return Failure(ListToolExit::Input,
                       path + " is not a Renovix library, or one built before libraries said "
                              "which release keys they require");
    out << path << "\n";
    out << "  version: " << values["ProductVersion"] << "\n";
    if (keys->second == "none")
        out << "  signed releases: not required (any list made with the pass phrase is taken)\n";
    else
        out << "  signed releases: required, by the key(s) " << keys->second << "\n";
    return ToolStatus{};
}
