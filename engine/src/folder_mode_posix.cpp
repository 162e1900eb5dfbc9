// The permission bits of a backed-up folder, given once its content is in
// place.
#include "tessarel_core.hpp"

#include "beneath.hpp"
#include "copy_steps.hpp"
#include "sys_error.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace tessarel_core {

namespace {

detail::FileStat owners_of(const struct stat& st) {
    detail::FileStat result;
    result.owner = static_cast<std::uint32_t>(st.st_uid);
    result.group = static_cast<std::uint32_t>(st.st_gid);
    return result;
}

}  // namespace

void copy_folder_mode(const fs::path& source, const fs::path& dst_root, const fs::path& destination) {
    // A source folder gone since the analysis, or a destination folder that
    // could not be made or is reached only through a link, has nothing to
    // give or take: its files' copies said why.
    struct stat from {};
    if (::stat(source.c_str(), &from) != 0) return;
    const fs::path relative = detail::relative_below(destination, dst_root);
    if (relative.empty() || relative == ".")
        detail::throw_fs_error("hors de la destination", destination,
                               std::make_error_code(std::errc::invalid_argument));
    detail::BeneathDir folder;
    try {
        folder = detail::BeneathDir::open(dst_root, relative);
    } catch (const fs::filesystem_error&) {
        return;
    }
    struct stat to {};
    if (::fstat(folder.native_handle(), &to) != 0)
        detail::throw_fs_error("lecture des métadonnées", destination, errno);
    const auto mode =
        detail::kept_mode(static_cast<std::uint32_t>(from.st_mode & 07777), owners_of(from), owners_of(to)) | 0700;
    if ((to.st_mode & 07777) == mode) return;
    if (::fchmod(folder.native_handle(), static_cast<mode_t>(mode)) != 0) {
        const int code = errno;
        if (!detail::is_mode_refusal(std::error_code(code, std::system_category())))
            detail::throw_fs_error("copie des permissions du dossier", destination, code);
    }
}

}  // namespace tessarel_core
