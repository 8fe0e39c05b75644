// The list text scan with its name check: never reads or writes out of bounds, and what it
// appends is what the library may use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ListText.h"

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

bool Terminated(const char* field, size_t size) {
    return std::memchr(field, 0, size) != nullptr;
}

// The name rule written out plainly, as an oracle.
bool ReferenceSafe(const std::string& name) {
    if (!name.empty() && (name[0] == '\\' || name[0] == '/'))
        return false;
    if (name.size() >= 2 && name[1] == ':')
        return false;
    std::string component;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '\\' || name[i] == '/') {
            if (component == "..")
                return false;
            component.clear();
        } else {
            component += name[i];
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<UpdateListEntry> list;
    const ListScanResult r = ScanListTextDetailed(data, size, list);
    Check(r.offset <= size);
    if (r.status == ListScanStatus::Complete)
        Check(HasListEndMarker(data, size));
    size_t lineEnds = 0;
    for (size_t i = 0; i < size; ++i)
        lineEnds += data[i] == '\n';
    Check(list.size() <= lineEnds + 1);
    for (const UpdateListEntry& e : list) {
        Check(Terminated(e.fileName, sizeof(e.fileName)));
        Check(Terminated(e.md5, sizeof(e.md5)));
        Check(IsSafeListName(e.fileName));
        Check(std::strpbrk(e.fileName, ",\r\n") == nullptr);
        Check(std::strpbrk(e.md5, ",\r\n") == nullptr);
    }

    std::vector<UpdateListEntry> again;
    Check(ScanListText(data, size, again) == (r.status == ListScanStatus::Complete));
    Check(again.size() == list.size());

    const std::string name(reinterpret_cast<const char*>(data),
                           strnlen(reinterpret_cast<const char*>(data), size));
    Check(IsSafeListName(name.c_str()) == ReferenceSafe(name));
    return 0;
}
