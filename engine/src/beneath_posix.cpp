// Folders below a root on POSIX: descriptors reached with openat, one
// component at a time, never following a link.
#include "beneath.hpp"

#include "fault_injection.hpp"

#include "paths_detail.hpp"
#include "sys_error.hpp"
#include "tessarel_core.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace tessarel_core::detail {

namespace {

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

std::error_code errno_code(int code) noexcept { return {code, std::system_category()}; }

bool is_dot_or_dot_dot(const char* name) noexcept {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// A name of one component: not empty, no separator, not "." or "..".
bool is_plain_name(const std::string& name) noexcept {
    return !name.empty() && name.find('/') == std::string::npos && !is_dot_or_dot_dot(name.c_str());
}

}  // namespace

BeneathDir::BeneathDir(BeneathDir&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }

BeneathDir& BeneathDir::operator=(BeneathDir&& other) noexcept {
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

BeneathDir::~BeneathDir() { close(); }

bool BeneathDir::is_open() const noexcept { return fd_ >= 0; }

void BeneathDir::close() noexcept {
    // Opened for reading only: a failing close() loses nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

BeneathDir BeneathDir::open(const std::filesystem::path& root, const std::filesystem::path& relative) {
    BeneathDir folder;
    folder.fd_ = ::open(root.c_str(), FOLDER_FLAGS);
    if (folder.fd_ < 0) throw_fs_error("cannot open folder", root, errno);
    folder.path_ = root;
    return std::move(folder).descend(relative);
}

BeneathDir BeneathDir::open(const BeneathDir& root, const std::filesystem::path& relative) {
    BeneathDir folder;
    folder.fd_ = ::openat(root.fd_, ".", FOLDER_FLAGS);
    if (folder.fd_ < 0) throw_fs_error("cannot open folder", root.path_, errno);
    folder.path_ = root.path_;
    return std::move(folder).descend(relative);
}

BeneathDir BeneathDir::descend(const std::filesystem::path& relative) && {
    BeneathDir folder = std::move(*this);
    for (const std::filesystem::path& part : relative) {
        if (part.empty() || part == ".") continue;
        BeneathDir child;
        const std::string name = path_text(part);
        if (const std::error_code error = folder.open_child(name, child))
            throw_fs_error("cannot open folder", folder.path_ / part, error);
        folder = std::move(child);
    }
    return folder;
}

bool same_root_text(const char* a, const char* b, std::size_t length) noexcept {
    return std::char_traits<char>::compare(a, b, length) == 0;
}

std::error_code BeneathDir::identity(FileIdentity& out) const noexcept {
    struct stat info;
    if (::fstat(fd_, &info) != 0) return errno_code(errno);
    out = FileIdentity{static_cast<std::uint64_t>(info.st_dev), 0, static_cast<std::uint64_t>(info.st_ino)};
    return {};
}

std::error_code BeneathDir::open_child(const std::string& name, BeneathDir& out) const {
    out.close();
    if (!is_plain_name(name)) return errno_code(EINVAL);
    const int fd = ::openat(fd_, name.c_str(), FOLDER_FLAGS | O_NOFOLLOW);
    if (fd < 0) return errno_code(errno);
    out.fd_ = fd;
    out.path_ = join_name(path_, name);
    return {};
}

std::error_code BeneathDir::make_dir(const std::string& name) const noexcept {
    if (!is_plain_name(name)) return errno_code(EINVAL);
    // Private until its content is in place: the archiving run then gives it
    // its source folder's mode (copy_folder_mode).
    if (::mkdirat(fd_, name.c_str(), 0700) != 0) return errno_code(errno);
    return {};
}

std::error_code BeneathDir::remove_file(const std::string& name) const noexcept {
    if (!is_plain_name(name)) return errno_code(EINVAL);
    if (::unlinkat(fd_, name.c_str(), 0) == 0) return {};
    // Linux says EISDIR for a folder; POSIX allows EPERM there too.
    const int code = errno;
    struct stat info;
    if (code == EPERM && ::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
        return errno_code(EISDIR);
    return errno_code(code);
}

std::error_code BeneathDir::find_entry(const std::string& name, bool& folder) const noexcept {
    if (!is_plain_name(name)) return errno_code(EINVAL);
    struct stat info;
    if (::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno_code(errno);
    folder = S_ISDIR(info.st_mode);
    return {};
}

std::error_code BeneathDir::move_entry(const std::string& name, const BeneathDir& to,
                                      const std::string& new_name) const noexcept {
    if (!is_plain_name(name) || !is_plain_name(new_name)) return errno_code(EINVAL);
    if (const int code = fault::on_call(fault::Op::keep_move)) return errno_code(code);
#ifdef RENAME_NOREPLACE
    if (::renameat2(fd_, name.c_str(), to.fd_, new_name.c_str(), RENAME_NOREPLACE) == 0) return {};
    // A file system without the flag (FUSE drivers of FAT and exFAT, some
    // network shares) says EINVAL: the name is checked free, then renamed.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno_code(errno);
#endif
    struct stat info;
    if (::fstatat(to.fd_, new_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return errno_code(EEXIST);
    if (errno != ENOENT) return errno_code(errno);
    if (::renameat(fd_, name.c_str(), to.fd_, new_name.c_str()) != 0) return errno_code(errno);
    return {};
}

std::error_code BeneathDir::remove_empty_dir(const std::string& name) const noexcept {
    if (!is_plain_name(name)) return errno_code(EINVAL);
    if (::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) != 0) return errno_code(errno);
    return {};
}

std::vector<std::string> BeneathDir::subfolders() const { return listing(true); }

std::vector<std::string> BeneathDir::non_folders() const { return listing(false); }

std::vector<std::string> BeneathDir::listing(bool folders) const {
    std::vector<std::string> names;
    const int copy = ::dup(fd_);
    if (copy < 0) throw_fs_error("cannot list folder", path_, errno);
    DIR* stream = ::fdopendir(copy);
    if (stream == nullptr) {
        const int code = errno;
        ::close(copy);
        throw_fs_error("cannot list folder", path_, code);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> guard(stream, &::closedir);
    ::rewinddir(stream);
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            if (errno != 0) throw_fs_error("cannot list folder", path_, errno);
            return names;
        }
        if (is_dot_or_dot_dot(entry->d_name)) continue;
        bool folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info;
            folder = ::fstatat(fd_, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
        if (folder == folders) names.emplace_back(entry->d_name);
    }
}

}  // namespace tessarel_core::detail
