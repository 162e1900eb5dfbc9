// The entries of a folder of versions read by themselves on POSIX: lstat.
#include "version_store_platform.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace fs = std::filesystem;

namespace tessarel_backup::detail {

OwnEntry own_entry(const fs::path& path) {
    struct stat status {};
    // lstat reads the entry itself, so a link reports its own kind, size and time; on failure
    // errno becomes the error code of the thrown filesystem_error.
    if (::lstat(path.c_str(), &status) != 0)
        throw fs::filesystem_error("lstat", path, std::error_code(errno, std::generic_category()));
    OwnEntry entry;
    // Anything neither folder nor link, a device or pipe included, keeps the default kind file.
    if (S_ISDIR(status.st_mode)) {
        entry.kind = OwnEntry::Kind::folder;
    } else if (S_ISLNK(status.st_mode)) {
        entry.kind = OwnEntry::Kind::link;
    }
    entry.size = static_cast<std::int64_t>(status.st_size);
    // Whole seconds plus the nanosecond part, e.g. tv_sec 10 and tv_nsec 500000000 give 10.5 s
    // since the Unix epoch.
    const auto since_epoch =
        std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec);
    // from_sys turns that system-clock time into file_clock, the type OwnEntry keeps.
    entry.modified = std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch)));
    return entry;
}

}  // namespace tessarel_backup::detail
