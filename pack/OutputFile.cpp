#include "OutputFile.h"

#include "Paths.h"
#include "SysUtils.h"

#include <chrono>

namespace {

// A name beside the target that no one else is likely to pick; the
// exclusive create settles the rest.
std::string TemporaryName(const std::string& path, std::uint64_t attempt) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::uint64_t mix =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        reinterpret_cast<std::uintptr_t>(&attempt) ^ (attempt * 0x9E3779B97F4A7C15u);
    std::string tag;
    for (int i = 0; i < 12; ++i, mix >>= 4) {
        tag.push_back(Digits[mix & 0xF]);
    }
    return std::string(vcl::FolderOf(path)) + "." + std::string(vcl::FileNameOf(path)) + "." + tag +
           ".tmp";
}

} // namespace

Problem WriteOutputFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::string temporary;
    int handle = -1;
    for (std::uint64_t attempt = 0; attempt < 16 && handle < 0; ++attempt) {
        temporary = TemporaryName(path, attempt);
        handle = vcl::FileCreateNew(temporary);
    }
    if (handle < 0) {
        return {path + " - File Create Error (2)"};
    }
    // The database it replaces keeps its permissions (a base edited in place
    // stays as private or as shared as it was).
    const bool written = vcl::FileTakeMode(handle, path) &&
                         vcl::FileWrite(handle, bytes) == static_cast<std::int32_t>(bytes.size()) &&
                         vcl::FileSync(handle);
    vcl::FileClose(handle);
    if (!written || !vcl::FileRename(temporary, path)) {
        (void)vcl::FileRemove(temporary);
        return {path + " - File Write Error (2)"};
    }
    // Best effort: the new database is in place whether or not its folder
    // reaches the disk now.
    (void)vcl::FolderSync(path);
    return {};
}
