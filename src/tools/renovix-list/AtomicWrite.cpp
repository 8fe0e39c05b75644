#include "AtomicWrite.h"

#include <fstream>

#include "SystemRandom.h"
#include "base/Digest.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kTempSuffixBytes = 6;

} // namespace

ToolStatus WriteAtomically(const fs::path& target, const std::vector<unsigned char>& bytes) {
    unsigned char suffix[kTempSuffixBytes];
    if (!SystemRandomBytes(suffix, sizeof(suffix)))
        return Failure(ListToolExit::Input, "the system's random source failed");
    fs::path temp = target;
    temp += ".tmp-" + LowerHex(suffix, sizeof(suffix));
    std::error_code ec;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return Failure(ListToolExit::Input, "cannot write " + temp.u8string());
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            fs::remove(temp, ec);
            return Failure(ListToolExit::Input, "cannot write " + temp.u8string());
        }
    }
    fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return Failure(ListToolExit::Input,
                       "cannot replace " + target.u8string() + ": " + ec.message());
    }
    return ToolStatus{};
}
