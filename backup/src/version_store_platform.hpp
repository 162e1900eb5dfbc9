// What an entry of a folder of versions is by itself, a link never followed:
// the one platform-dependent step of reading the versions kept.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tessarel_backup::detail {

struct OwnEntry {
    enum class Kind { file, folder, link };
    Kind kind = Kind::file;
    // The entry's own size and modification time: a link's, not its target's.
    std::int64_t size = 0;
    std::filesystem::file_time_type modified{};
};

// Reads `path` itself (lstat on POSIX; the entry's own attributes on
// Windows, a reparse point counted as a link). Throws filesystem_error.
OwnEntry own_entry(const std::filesystem::path& path);

}  // namespace tessarel_backup::detail
