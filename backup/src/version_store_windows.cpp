// The entries of a folder of versions read by themselves on Windows: their
// own attributes, a reparse point (a link, a junction) never followed.
#include "version_store_platform.hpp"

#include <windows.h>

#include <chrono>
#include <system_error>

namespace fs = std::filesystem;

namespace tessarel_backup::detail {

OwnEntry own_entry(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        throw fs::filesystem_error("GetFileAttributesExW", path,
                                   std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    OwnEntry entry;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        entry.kind = OwnEntry::Kind::link;
    } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        entry.kind = OwnEntry::Kind::folder;
    }
    entry.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    // FILETIME: hundreds of nanoseconds since 1601-01-01 UTC.
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    constexpr std::int64_t UNIX_EPOCH_TICKS = 116444736000000000LL;
    const auto since_epoch = std::chrono::nanoseconds((static_cast<std::int64_t>(ticks) - UNIX_EPOCH_TICKS) * 100);
    entry.modified = std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(since_epoch));
    return entry;
}

}  // namespace tessarel_backup::detail
