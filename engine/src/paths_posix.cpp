// The POSIX side of the path forms: a path's text is its own bytes.
#include "paths_detail.hpp"

#include "tessarel_core.hpp"

#include <sys/stat.h>

namespace tessarel_core::detail {

std::string path_text(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path text_path(std::string_view text) { return std::filesystem::path(text); }

}  // namespace tessarel_core::detail

namespace tessarel_core {

std::optional<FileIdentity> file_identity(const fs::path& path) {
    struct stat info;
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), 0, static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace tessarel_core
