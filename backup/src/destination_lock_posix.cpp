// The destination's lock on POSIX: flock on a file opened without following
// links, relative to the destination folder.

#include "destination_lock.hpp"

#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tessarel_backup {

struct DestinationLock::Held {
    int folder = -1;
    int file = -1;
    ~Held() {
        if (file >= 0) ::close(file);
        if (folder >= 0) ::close(folder);
    }
};

namespace {

constexpr int ATTEMPTS = 8;

[[noreturn]] void fail(const char* what, const fs::path& path, int code) {
    throw fs::filesystem_error(what, path, std::error_code(code, std::generic_category()));
}

std::string read_all(int fd) {
    std::string text;
    char buffer[1024];
    off_t offset = 0;
    while (text.size() < 16 * 1024) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
    return text;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Where the file system offers no lock (some network shares), the holder's
// own line decides: a live process of this machine holds it.
bool holder_alive(const LockHolder& holder) {
    if (holder.machine != detail::machine_name() || holder.process <= 0) return false;
    if (holder.process == detail::process_number()) return true;
    const auto pid = static_cast<pid_t>(holder.process);
    if (static_cast<long long>(pid) != holder.process) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

namespace detail {

std::string machine_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

long long process_number() { return static_cast<long long>(::getpid()); }

std::tm local_time(std::time_t moment) {
    std::tm local{};
    ::localtime_r(&moment, &local);
    return local;
}

}  // namespace detail

DestinationLock::DestinationLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
DestinationLock::DestinationLock(DestinationLock&&) noexcept = default;
DestinationLock& DestinationLock::operator=(DestinationLock&&) noexcept = default;

DestinationLock DestinationLock::acquire(const fs::path& destination, std::string_view program) {
    const std::string name(LOCK_FILE_NAME);
    const fs::path lock_path = destination / name;
    auto held = std::make_unique<Held>();
    held->folder = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held->folder < 0) fail("verrou de la destination", destination, errno);

    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        const int fd =
            ::openat(held->folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
        if (fd < 0) fail("verrou de la destination", lock_path, errno);
        held->file = fd;
        struct stat opened {};
        if (::fstat(fd, &opened) != 0) fail("verrou de la destination", lock_path, errno);
        if (!S_ISREG(opened.st_mode)) fail("verrou de la destination", lock_path, EINVAL);

        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int code = errno;
            if (code == EWOULDBLOCK || code == EAGAIN) throw LockRefused(detail::parse_lock_file(read_all(fd)));
            if (code != ENOLCK && code != ENOTSUP && code != EOPNOTSUPP && code != ENOSYS && code != EINVAL) {
                fail("verrou de la destination", lock_path, code);
            }
            const LockHolder holder = detail::parse_lock_file(read_all(fd));
            if (holder_alive(holder)) throw LockRefused(holder);
        }
        // The file may have been removed by the run that held it between our
        // open and our lock: a lock on a file no longer in the folder locks
        // nothing, so take the file that is there now.
        struct stat current {};
        if (::fstatat(held->folder, name.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(opened, current)) {
            ::close(std::exchange(held->file, -1));
            continue;
        }
        const LockHolder self{std::string(program), detail::machine_name(), detail::process_number(),
                              detail::local_time_text()};
        const std::string text = detail::lock_file_text(self);
        // The holder's line only informs a refused run: a failure to write it
        // leaves the lock itself whole.
        if (::ftruncate(fd, 0) == 0) {
            [[maybe_unused]] const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
        }
        return DestinationLock(std::move(held));
    }
    throw LockRefused(LockHolder{});
}

DestinationLock::~DestinationLock() {
    if (!held_ || held_->file < 0) return;
    // Removed while still locked, and only when the name is still our file.
    struct stat opened {};
    struct stat current {};
    const std::string name(LOCK_FILE_NAME);
    if (::fstat(held_->file, &opened) == 0 &&
        ::fstatat(held_->folder, name.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0 && same_file(opened, current)) {
        ::unlinkat(held_->folder, name.c_str(), 0);
    }
}

}  // namespace tessarel_backup
