// The file-I/O layer on POSIX systems, with Linux's extended attributes and
// in-kernel range copy where available.
#include "file_io.hpp"

#include "fault_injection.hpp"
#include "fd_sync_posix.hpp"
#include "sys_error.hpp"
#include "tessarel_core.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#ifdef __linux__
#include <sys/statfs.h>
#include <sys/xattr.h>
#endif

namespace tessarel_core::detail {

namespace {

using fault::Op;

std::int64_t to_ns(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

timespec from_ns(std::int64_t ns) {
    timespec time{};
    time.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    time.tv_nsec = static_cast<long>(ns % 1000000000LL);
    if (time.tv_nsec < 0) {  // times before 1970
        time.tv_nsec += 1000000000L;
        time.tv_sec -= 1;
    }
    return time;
}

FileStat to_file_stat(const struct stat& st) {
    FileStat result;
    result.size = static_cast<std::int64_t>(st.st_size);
    result.atime_ns = to_ns(st.st_atim);
    result.mtime_ns = to_ns(st.st_mtim);
    result.ctime_ns = to_ns(st.st_ctim);
    result.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    result.regular = S_ISREG(st.st_mode);
    result.device = static_cast<std::uint64_t>(st.st_dev);
    result.file_id = static_cast<std::uint64_t>(st.st_ino);
    result.allocated = static_cast<std::int64_t>(st.st_blocks) * 512;
    result.owner = static_cast<std::uint32_t>(st.st_uid);
    result.group = static_cast<std::uint32_t>(st.st_gid);
    return result;
}

// Refuses anything but a regular file: reading a FIFO blocks forever.
void require_regular(const struct stat& st, const fs::path& path) {
    if (S_ISREG(st.st_mode)) return;
    if (S_ISDIR(st.st_mode)) throw_fs_error("ouverture", path, EISDIR);
    throw_fs_error("ouverture", path, special_file_error());
}

void close_quietly(int fd) noexcept {
    if (fd >= 0) ::close(fd);
}

// The fault seam's alteration of a write that put `count` bytes just before
// the file's position: the first of them is inverted in the file, the
// position kept. A write that put nothing hands it on to the next write.
void alter_written(int fd, ssize_t count) noexcept {
    if (count <= 0) {
        fault::alter_nth_write(1);
        return;
    }
    const off_t at = ::lseek(fd, 0, SEEK_CUR) - static_cast<off_t>(count);
    unsigned char byte = 0;
    if (at < 0 || ::pread(fd, &byte, 1, at) != 1) return;
    byte = static_cast<unsigned char>(~byte);
    (void)::pwrite(fd, &byte, 1, at);
}

// Drops the file's pages from the system's cache, so that the reads that
// follow come from the storage device. Clean pages only: a copy forced to
// disk has no others.
void drop_cached_pages(int fd) noexcept {
#ifdef POSIX_FADV_DONTNEED
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
#else
    (void)fd;
#endif
}

#ifdef __linux__
// The file systems known to keep holes (statfs f_type): ext2/3/4, XFS,
// Btrfs, tmpfs, F2FS, ZFS, bcachefs. Not FAT, exFAT, NTFS, FUSE or network
// file systems: some write the skipped range out anyway, and one whose
// handling of a write past the end is unknown is safer given the zeros.
bool kind_keeps_holes(const struct statfs& info) noexcept {
    switch (static_cast<unsigned long>(info.f_type)) {
        case 0xEF53UL:      // ext2, ext3, ext4
        case 0x58465342UL:  // XFS
        case 0x9123683EUL:  // Btrfs
        case 0x01021994UL:  // tmpfs
        case 0xF2F52010UL:  // F2FS
        case 0x2FC12FC1UL:  // ZFS
        case 0xCA451A4EUL:  // bcachefs
            return true;
        default:
            return false;
    }
}
#endif

// Reads through the cache from here on, its pages dropped.
void leave_direct_reads(int fd) noexcept {
#ifdef O_DIRECT
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_DIRECT);
#endif
    drop_cached_pages(fd);
}

#ifdef __linux__
// An extended attribute that the target's file system or the system's rules
// refuse is skipped: the file's content and times are what matter.
bool is_xattr_refusal(int code) {
    return code == ENOTSUP || code == EOPNOTSUPP || code == EPERM || code == EACCES || code == EINVAL ||
           code == ENODATA || code == E2BIG || code == ERANGE;
}
#endif

}  // namespace

bool is_access_refusal(const std::error_code& code) noexcept {
    return code.category() == std::system_category() && (code.value() == EACCES || code.value() == EPERM);
}

// ------------------------------------------------------------------- File

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, INVALID)),
      path_(std::move(other.path_)),
      uncached_(std::exchange(other.uncached_, false)),
      ended_(std::exchange(other.ended_, false)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close_quietly(fd_of(handle_));
        handle_ = std::exchange(other.handle_, INVALID);
        path_ = std::move(other.path_);
        uncached_ = std::exchange(other.uncached_, false);
        ended_ = std::exchange(other.ended_, false);
    }
    return *this;
}

File::~File() { close_quietly(fd_of(handle_)); }

std::size_t File::read(void* buffer, std::size_t size) {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count = ::read(fd_of(handle_), out + done, size - done);
        if (count < 0) {
            const int code = errno;
            if (code == EINTR) continue;
            // O_DIRECT wants an alignment this file system does not get here.
            if (code == EINVAL && uncached_) {
                leave_direct_reads(fd_of(handle_));
                uncached_ = false;
                continue;
            }
            throw_fs_error("lecture", path_, code);
        }
        if (count == 0) break;
        done += static_cast<std::size_t>(count);
        // A short direct read leaves the position unaligned: the rest goes
        // through the cache, its pages dropped first.
        if (uncached_ && done < size) {
            leave_direct_reads(fd_of(handle_));
            uncached_ = false;
        }
    }
    return done;
}

void File::write_all(const void* data, std::size_t size) {
    const auto* in = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const int injected = fault::on_call(Op::write);
        if (injected > 0) throw_fs_error("écriture", path_, injected);
        const ssize_t count = ::write(fd_of(handle_), in + done, size - done);
        const int code = errno;
        if (injected == fault::ALTER) alter_written(fd_of(handle_), count);
        if (count < 0) {
            if (code == EINTR) continue;
            throw_fs_error("écriture", path_, code);
        }
        // A write that takes nothing would loop forever; the system calls it a full device.
        if (count == 0) throw_fs_error("écriture", path_, ENOSPC);
        done += static_cast<std::size_t>(count);
    }
}

std::optional<std::size_t> File::copy_range_from(File& source, std::size_t size) {
#ifdef __linux__
    for (;;) {
        const int injected = fault::on_call(Op::write);
        if (injected > 0) throw_fs_error("écriture", path_, injected);
        const ssize_t count = ::copy_file_range(fd_of(source.handle_), nullptr, fd_of(handle_), nullptr, size, 0);
        const int code = errno;
        if (injected == fault::ALTER) alter_written(fd_of(handle_), count);
        if (count >= 0) return static_cast<std::size_t>(count);
        if (code == EINTR) continue;
        // The kernel or one of the file systems cannot do it: nothing moved.
        if (code == ENOSYS || code == EXDEV || code == EINVAL || code == EOPNOTSUPP || code == ENOTSUP ||
            code == EBADF || code == ETXTBSY)
            return std::nullopt;
        throw_fs_error("écriture", path_, code);
    }
#else
    (void)source;
    (void)size;
    return std::nullopt;
#endif
}

std::size_t File::read_at(std::int64_t offset, void* buffer, std::size_t size) {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count =
            ::pread(fd_of(handle_), out + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (count < 0) {
            const int code = errno;
            if (code == EINTR) continue;
            throw_fs_error("lecture", path_, code);
        }
        if (count == 0) break;
        done += static_cast<std::size_t>(count);
    }
    return done;
}

std::optional<std::int64_t> File::next_data(std::int64_t offset) {
#ifdef SEEK_DATA
    const off_t at = ::lseek(fd_of(handle_), static_cast<off_t>(offset), SEEK_DATA);
    if (at >= 0) return static_cast<std::int64_t>(at);
    const int code = errno;
    if (code == ENXIO) return std::nullopt;  // a hole up to the end
    // A file system without it: all of the file is data.
    if (code == EINVAL || code == EOPNOTSUPP || code == ENOTSUP) return offset;
    throw_fs_error("lecture", path_, code);
#else
    return offset;
#endif
}

std::int64_t File::next_hole(std::int64_t offset) {
#ifdef SEEK_HOLE
    const off_t at = ::lseek(fd_of(handle_), static_cast<off_t>(offset), SEEK_HOLE);
    if (at >= 0) return static_cast<std::int64_t>(at);
    const int code = errno;
    if (code != EINVAL && code != EOPNOTSUPP && code != ENOTSUP && code != ENXIO) throw_fs_error("lecture", path_, code);
#endif
    (void)offset;
    return INT64_MAX;  // the caller stops at the size it copies
}

void File::seek(std::int64_t offset) {
    if (::lseek(fd_of(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) throw_fs_error("positionnement", path_, errno);
}

void File::set_size(std::int64_t size) {
    int code = 0;
    while (::ftruncate(fd_of(handle_), static_cast<off_t>(size)) != 0) {
        code = errno;
        if (code != EINTR) break;
        code = 0;
    }
    if (code != 0) throw_fs_error("écriture", path_, code);
}

bool File::keeps_holes() const noexcept {
#ifdef __linux__
    struct statfs info {};
    return ::fstatfs(fd_of(handle_), &info) == 0 && kind_keeps_holes(info);
#else
    return false;
#endif
}

bool keeps_holes_at(const fs::path& path) noexcept {
#ifdef __linux__
    try {
        struct statfs info {};
        const fs::path existing = nearest_existing(path);
        return ::statfs(existing.c_str(), &info) == 0 && kind_keeps_holes(info);
    } catch (...) {
        return false;
    }
#else
    (void)path;
    return false;
#endif
}

void File::advise_sequential() noexcept {
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd_of(handle_), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

void File::start_writeback(std::int64_t offset, std::int64_t length) noexcept {
#ifdef __linux__
    ::sync_file_range(fd_of(handle_), offset, length, SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)length;
#endif
}

FileStat File::stat() const {
    struct stat st {};
    if (::fstat(fd_of(handle_), &st) != 0) throw_fs_error("lecture des métadonnées", path_, errno);
    return to_file_stat(st);
}

void File::set_times(std::int64_t atime_ns, std::int64_t mtime_ns) {
    const timespec times[2] = {from_ns(atime_ns), from_ns(mtime_ns)};
    if (::futimens(fd_of(handle_), times) != 0) throw_fs_error("copie des dates", path_, errno);
}

void File::copy_extended_attributes_from(const File& source) {
#ifdef __linux__
    const int from = fd_of(source.handle_);
    std::string names;
    for (;;) {
        const ssize_t wanted = ::flistxattr(from, nullptr, 0);
        if (wanted < 0) {
            const int code = errno;
            if (is_xattr_refusal(code)) return;
            throw_fs_error("lecture des attributs étendus", source.path_, code);
        }
        if (wanted == 0) return;
        names.resize(static_cast<std::size_t>(wanted));
        const ssize_t got = ::flistxattr(from, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            break;
        }
        const int code = errno;
        if (code == ERANGE) continue;  // the list grew meanwhile
        if (is_xattr_refusal(code)) return;
        throw_fs_error("lecture des attributs étendus", source.path_, code);
    }
    std::string value;
    for (std::size_t start = 0; start < names.size();) {
        const std::size_t end = names.find('\0', start);
        const std::string name = names.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? names.size() : end + 1;
        if (name.empty()) continue;
        bool have_value = false;
        for (int attempt = 0; attempt < 4 && !have_value; ++attempt) {
            const ssize_t wanted = ::fgetxattr(from, name.c_str(), nullptr, 0);
            if (wanted < 0) break;
            value.resize(static_cast<std::size_t>(wanted));
            const ssize_t got = ::fgetxattr(from, name.c_str(), value.data(), value.size());
            if (got >= 0) {
                value.resize(static_cast<std::size_t>(got));
                have_value = true;
            } else if (errno != ERANGE) {
                break;
            }
        }
        if (!have_value) {
            const int code = errno;
            if (is_xattr_refusal(code)) continue;
            throw_fs_error("lecture des attributs étendus", source.path_, code);
        }
        int code = fault::on_call(Op::set_xattr);
        if (code == 0 && ::fsetxattr(fd_of(handle_), name.c_str(), value.data(), value.size(), 0) != 0) code = errno;
        if (code != 0 && !is_xattr_refusal(code)) throw_fs_error("copie des attributs étendus", path_, code);
    }
#else
    (void)source;
#endif
}

void File::set_mode(std::uint32_t mode) {
    if (::fchmod(fd_of(handle_), static_cast<mode_t>(mode)) != 0) throw_fs_error("copie des permissions", path_, errno);
}


void File::sync() {
    if (const int injected = fault::on_call(Op::fsync)) throw_fs_error(SYNC_WHAT, path_, injected);
    if (const int code = fsync_fd(fd_of(handle_))) throw_fs_error(SYNC_WHAT, path_, code);
}

void File::close() {
    const int fd = fd_of(std::exchange(handle_, INVALID));
    const int injected = fault::on_call(Op::close);
    // Linux releases the descriptor even when close reports a failure, EINTR
    // included, so it is never retried; the failure still counts.
    const int result = ::close(fd);
    const int code = errno;
    if (injected != 0) throw_fs_error("fermeture", path_, injected);
    if (result != 0) throw_fs_error("fermeture", path_, code);
}

// --------------------------------------------------------- by path

FileStat stat_path(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw_fs_error("lecture des métadonnées", path, errno);
    return to_file_stat(st);
}

bool entry_exists(const fs::path& path) noexcept {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    const int code = errno;
    return code != ENOENT && code != ENOTDIR;
}

File open_for_reading(const fs::path& path, FileStat& opened) {
    // Looked at before opening: opening a device can have effects of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw_fs_error("lecture des métadonnées", path, errno);
    require_regular(st, path);
    // O_NONBLOCK: should a FIFO have taken the file's place meanwhile, the open
    // returns at once instead of waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw_fs_error("ouverture", path, errno);
    File file(fd, path);
    if (::fstat(fd, &st) != 0) throw_fs_error("lecture des métadonnées", path, errno);
    require_regular(st, path);
    // Back to blocking reads. O_NONBLOCK is the only status flag the open
    // set, so clearing them all clears it alone, in one call.
    ::fcntl(fd, F_SETFL, 0);
    opened = to_file_stat(st);
    return file;
}

File open_from_device(const fs::path& path, FileStat& opened) {
    File file = open_for_reading(path, opened);
    const int fd = fd_of(file.handle_);
    drop_cached_pages(fd);
#ifdef O_DIRECT
    // Not every file system takes it (tmpfs before Linux 6.6, some FUSE
    // ones): the dropped pages then make the cached reads go to the device.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0) file.uncached_ = true;
#elif defined(F_NOCACHE)
    ::fcntl(fd, F_NOCACHE, 1);
#endif
    return file;
}

File create_exclusive(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) throw_fs_error("création du fichier temporaire", path, errno);
    return File(fd, path);
}

void rename_over(const fs::path& from, const fs::path& to) {
    int code = fault::on_call(Op::rename);
    if (code == 0 && ::rename(from.c_str(), to.c_str()) != 0) code = errno;
    if (code != 0) throw fs::filesystem_error("remplacement", from, to, std::error_code(code, std::system_category()));
}

void rename_new(const fs::path& from, const fs::path& to) {
    int code = fault::on_call(Op::rename);
#ifdef __linux__
    if (code == 0 && ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) code = errno;
    // A file system that cannot refuse to replace in the rename itself (some
    // FUSE ones): the name is checked first, then taken by a plain rename.
    if (code == EINVAL || code == ENOSYS || code == ENOTSUP) code = 0;
    else if (code == 0) return;
#endif
    if (code == 0 && entry_exists(to)) code = EEXIST;
    if (code == 0 && ::rename(from.c_str(), to.c_str()) != 0) code = errno;
    if (code != 0) throw fs::filesystem_error("renommage", from, to, std::error_code(code, std::system_category()));
}

void set_mode(const fs::path& path, std::uint32_t mode) {
    int code = fault::on_call(Op::set_mode);
    if (code == 0 && ::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) code = errno;
    if (code != 0) throw_fs_error("changement des permissions", path, code);
}

void set_windows_attributes(const fs::path&, std::uint32_t) noexcept {}

void remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) throw_fs_error("suppression", path, errno);
}

void remove_file_quietly(const fs::path& path) noexcept { ::unlink(path.c_str()); }

// ---------------------------------------------------------------- folders

void create_directories(const fs::path& path) {
    if (path.empty()) return;
    for (int attempt = 0;; ++attempt) {
        if (::mkdir(path.c_str(), 0777) == 0) return;
        const int code = errno;
        if (code == EEXIST) {
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
            throw_fs_error("création du dossier", path, code);
        }
        const fs::path parent = path.parent_path();
        if (code != ENOENT || attempt > 0 || parent.empty() || parent == path)
            throw_fs_error("création du dossier", path, code);
        detail::create_directories(parent);
    }
}

void sync_directory(const fs::path& path) {
    if (const int injected = fault::on_call(Op::sync_folder))
        throw_fs_error("écriture du dossier sur le disque", path, injected);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw_fs_error("écriture du dossier sur le disque", path, errno);
    int code = 0;
    while (::fsync(fd) != 0) {
        code = errno;
        if (code != EINTR) break;
        code = 0;
    }
    // Some file systems (network, FUSE) cannot sync a folder: nothing more can be done there.
    if (code == EINVAL || code == EOPNOTSUPP || code == ENOTSUP) code = 0;
    if (::close(fd) != 0 && code == 0) code = errno;
    if (code != 0) throw_fs_error("écriture du dossier sur le disque", path, code);
}


// ------------------------------------------- files in a folder held open

fs::path path_in(const BeneathDir& folder, const fs::path& name) { return folder.path() / name; }

File open_for_reading_in(const BeneathDir& folder, const fs::path& name, FileStat& opened) {
    const fs::path path = path_in(folder, name);
    struct stat st {};
    if (::fstatat(folder.native_handle(), name.c_str(), &st, 0) != 0) throw_fs_error("lecture des métadonnées", path, errno);
    require_regular(st, path);
    const int fd = ::openat(folder.native_handle(), name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw_fs_error("ouverture", path, errno);
    File file(fd, path);
    if (::fstat(fd, &st) != 0) throw_fs_error("lecture des métadonnées", path, errno);
    require_regular(st, path);
    ::fcntl(fd, F_SETFL, 0);
    opened = to_file_stat(st);
    return file;
}

File create_exclusive_in(const BeneathDir& folder, const fs::path& name) {
    const int fd = ::openat(folder.native_handle(), name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) throw_fs_error("création du fichier temporaire", path_in(folder, name), errno);
    return File(fd, path_in(folder, name));
}

void rename_over_in(const BeneathDir& folder, const fs::path& from, const fs::path& to) {
    int code = fault::on_call(Op::rename);
    if (code == 0 && ::renameat(folder.native_handle(), from.c_str(), folder.native_handle(), to.c_str()) != 0)
        code = errno;
    if (code != 0)
        throw_fs_error("remplacement", path_in(folder, from), path_in(folder, to), {code, std::system_category()});
}

std::optional<std::uint32_t> file_mode_in(const BeneathDir& folder, const fs::path& name) noexcept {
    struct stat st {};
    if (::fstatat(folder.native_handle(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<std::uint32_t>(st.st_mode & 07777);
}

void set_mode_in(const BeneathDir& folder, const fs::path& name, std::uint32_t mode) {
    int code = fault::on_call(Op::set_mode);
    // AT_SYMLINK_NOFOLLOW: a link put there meanwhile is refused, never
    // followed to a file elsewhere.
    if (code == 0 &&
        ::fchmodat(folder.native_handle(), name.c_str(), static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW) != 0)
        code = errno;
    if (code != 0) throw_fs_error("changement des permissions", path_in(folder, name), code);
}

void set_windows_attributes_in(const BeneathDir&, const fs::path&, std::uint32_t) noexcept {}

void remove_file_in_quietly(const BeneathDir& folder, const fs::path& name) noexcept {
    ::unlinkat(folder.native_handle(), name.c_str(), 0);
}

bool sync_file_system(const fs::path& path) noexcept {
#ifdef __linux__
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    // Its result is of no use: a writeback failure is reported again by the
    // sync of the file concerned, which opened that file before it happened.
    (void)::syncfs(fd);
    ::close(fd);
    return true;
#else
    (void)path;
    return false;
#endif
}

}  // namespace tessarel_core::detail
