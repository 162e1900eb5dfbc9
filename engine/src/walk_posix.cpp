// The directory walk on POSIX: everything relative to open folder
// descriptors; on Linux the listing reads getdents64 into one large buffer.
#include "walk.hpp"

#include "sys_error.hpp"
#include "walk_faults.hpp"
#include "tessarel_core.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace tessarel_core::detail {

namespace {

constexpr int LIST_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#ifdef O_PATH
// A lookup handle needs no read permission on the folder, only the right to
// search it, exactly as a lookup by full path would.
constexpr int LOOKUP_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
// Without O_PATH the lookup handle is opened for reading, so it needs read permission on the
// folder too, not only the right to search it.
constexpr int LOOKUP_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

std::error_code last_error() noexcept { return {errno, std::system_category()}; }

// Maps the listing's d_type. DT_UNKNOWN, and any value not named here, becomes unknown, which the
// walk settles with a metadata read.
EntryKind kind_of(unsigned char type) noexcept {
    switch (type) {
        case DT_DIR:
            return EntryKind::folder;
        case DT_REG:
            return EntryKind::file;
        case DT_LNK:
            return EntryKind::link;
        case DT_FIFO:
        case DT_SOCK:
        case DT_CHR:
        case DT_BLK:
            return EntryKind::special;
        default:
            return EntryKind::unknown;
    }
}

// Skips only the exact names "." and "..". Names such as ".x" or "..x" are kept.
bool is_dot_or_dot_dot(const char* name) noexcept {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

void close_quietly(int fd) noexcept {
    // A descriptor opened only for reading metadata has nothing to flush: a
    // failing close() loses nothing here.
    if (fd >= 0) ::close(fd);
}

#if defined(__linux__)
constexpr std::size_t LIST_BUFFER = 256 * 1024;

// One buffer per thread, reused for every folder listed.
char* list_buffer() {
    // Allocated once per thread on its first listing and freed when the thread ends. list copies
    // every name into the Listing before returning, so the next listing may overwrite it.
    thread_local std::unique_ptr<char[]> buffer(new char[LIST_BUFFER]);
    return buffer.get();
}
#endif

}  // namespace

// The moved-from handle gets -1, so it reads as closed and its destructor closes nothing. Each
// descriptor is then closed exactly once.
FolderHandle::FolderHandle(FolderHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    // Without this check a self-move would close the descriptor it then keeps.
    if (this != &other) {
        close_quietly(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FolderHandle::~FolderHandle() { close_quietly(fd_); }

bool FolderHandle::is_open() const noexcept { return fd_ >= 0; }

void FolderHandle::close() noexcept {
    close_quietly(fd_);
    fd_ = -1;
}

FolderHandle FolderHandle::open(const std::filesystem::path& path, bool follow_link) {
    // O_NOFOLLOW refuses a link only at the path's last component. Links in the folders on the way
    // are still followed.
    int fd = ::open(path.c_str(), LIST_FLAGS | (follow_link ? 0 : O_NOFOLLOW));
    if (fd < 0) throw_fs_error("cannot open folder", path, errno);
    return FolderHandle(fd);
}

FolderHandle FolderHandle::open_child(const char* name, const std::filesystem::path& path) const {
    int fd = ::openat(fd_, name, LIST_FLAGS | O_NOFOLLOW);
    if (fd < 0) throw_fs_error("cannot open folder", path, errno);
    return FolderHandle(fd);
}

std::error_code FolderHandle::open_lookup(const std::filesystem::path& path, FolderHandle& out,
                                          bool follow_link) noexcept {
    // Closing out first means that on failure out is left closed, whatever it held before.
    out.close();
    int fd = ::open(path.c_str(), LOOKUP_FLAGS | (follow_link ? 0 : O_NOFOLLOW));
    if (fd < 0) return last_error();
    out.fd_ = fd;
    return {};
}

std::error_code FolderHandle::open_lookup_child(const char* name, FolderHandle& out) const noexcept {
    out.close();
    int fd = ::openat(fd_, name, LOOKUP_FLAGS | O_NOFOLLOW);
    if (fd < 0) return last_error();
    out.fd_ = fd;
    return {};
}

FolderHandle FolderHandle::reopen_for_listing(const std::filesystem::path& path) const {
    // Opening "." relative to this descriptor reaches the same folder even when it has been
    // renamed since. It still needs read permission to be listed.
    int fd = ::openat(fd_, ".", LIST_FLAGS);
    if (fd < 0) throw_fs_error("cannot open folder", path, errno);
    return FolderHandle(fd);
}

std::error_code FolderHandle::reopen_for_lookup(FolderHandle& out) const noexcept {
    out.close();
    int fd = ::openat(fd_, ".", LOOKUP_FLAGS);
    if (fd < 0) return last_error();
    out.fd_ = fd;
    return {};
}

void FolderHandle::list(Listing& out, const std::filesystem::path& path) const {
    out.clear();
    const bool hide_kinds = walk_fault::kinds_hidden(path);
#if defined(__linux__)
    // Start from the beginning even when this handle was listed before.
    if (::lseek(fd_, 0, SEEK_SET) < 0) throw_fs_error("cannot list folder", path, errno);
    char* buffer = list_buffer();
    for (;;) {
        // Each call fills the buffer with as many whole records as fit and carries on where the
        // previous call stopped. 0 means the folder is exhausted.
        ssize_t length = ::getdents64(fd_, buffer, LIST_BUFFER);
        if (length < 0) {
            if (errno == EINTR) continue;
            throw_fs_error("cannot list folder", path, errno);
        }
        if (length == 0) return;
        for (ssize_t offset = 0; offset < length;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
            // The offset moves on before "." or ".." is skipped, so skipped records still advance
            // it.
            offset += entry->d_reclen;
            if (is_dot_or_dot_dot(entry->d_name)) continue;
            out.add(entry->d_name, hide_kinds ? EntryKind::unknown : kind_of(entry->d_type));
        }
    }
#else
    // fdopendir takes over its descriptor and closedir closes it. Giving it a duplicate keeps fd_
    // open for later calls.
    int copy = ::dup(fd_);
    if (copy < 0) throw_fs_error("cannot list folder", path, errno);
    DIR* folder = ::fdopendir(copy);
    if (folder == nullptr) {
        // errno is saved before close_quietly, which may change it.
        int error = errno;
        close_quietly(copy);
        throw_fs_error("cannot list folder", path, error);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> guard(folder, &::closedir);
    ::rewinddir(folder);
    for (;;) {
        // readdir returns null both at the end and on failure. Only a nonzero errno tells the two
        // apart, so it is cleared before each call.
        errno = 0;
        const struct dirent* entry = ::readdir(folder);
        if (entry == nullptr) {
            if (errno != 0) throw_fs_error("cannot list folder", path, errno);
            return;
        }
        if (is_dot_or_dot_dot(entry->d_name)) continue;
        out.add(entry->d_name, hide_kinds ? EntryKind::unknown : kind_of(entry->d_type));
    }
#endif
}

std::error_code FolderHandle::stat(const char* name, Metadata& out, bool follow_links) const noexcept {
    // An armed fault answers before any system call, as a real failure would.
    if (const std::error_code injected = walk_fault::read_failure(name)) return injected;
    struct stat info;
    if (::fstatat(fd_, name, &info, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return last_error();
    if (S_ISREG(info.st_mode)) {
        out.type = FileType::regular;
    } else if (S_ISDIR(info.st_mode)) {
        out.type = FileType::folder;
    } else if (S_ISLNK(info.st_mode)) {
        out.type = FileType::link;
    } else {
        out.type = FileType::special;
    }
    out.size = static_cast<std::int64_t>(info.st_size);
    // st_blocks counts 512-byte units, so 8 blocks give 4096 bytes.
    out.allocated = static_cast<std::int64_t>(info.st_blocks) * 512;
    // A tv_sec of 100 and a tv_nsec of 500000000 give 100.5 seconds.
    out.mtime = static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) * 1e-9;
    return {};
}

std::optional<FileIdentity> FolderHandle::identity() const noexcept {
    struct stat info;
    if (::fstat(fd_, &info) != 0) return std::nullopt;
    // Built from the device and inode numbers of the open folder.
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), 0, static_cast<std::uint64_t>(info.st_ino)};
}

// Only ENOENT counts as absent. ENOTDIR, where a file stands on the way, does not.
bool is_absent(std::error_code error) noexcept { return error == std::errc::no_such_file_or_directory; }

}  // namespace tessarel_core::detail
