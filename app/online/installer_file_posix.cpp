#include "installer_file.hpp"

#include <QCryptographicHash>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int NONE = -1;

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

void close_quietly(int& fd) noexcept {
    if (fd != NONE) ::close(fd);
    fd = NONE;
}

// The SHA-256 of everything fd holds, read from its start.
QString digest_of(int fd) {
    QCryptographicHash digest(QCryptographicHash::Sha256);
    std::vector<char> buffer(1048576);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("read");
        }
        if (got == 0) break;
        digest.addData(QByteArrayView(buffer.data(), got));
        offset += got;
    }
    return QString::fromLatin1(digest.result().toHex());
}

}  // namespace

InstallerFile::InstallerFile(const fs::path& parent, const fs::path& name) : writing_(NONE), held_(NONE) {
    std::string folder = (parent / "KVO_Tessarel_update_XXXXXX").native();
    // mkdtemp makes the folder new, under a name no one could guess, open to
    // its owner alone.
    if (::mkdtemp(folder.data()) == nullptr) fail("mkdtemp");
    folder_ = folder;
    path_ = folder_ / name;
    // Executable by its owner, as a downloaded program is where it can run.
    writing_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    struct stat written {};
    if (writing_ == NONE || ::fstat(writing_, &written) != 0) {
        const int error = errno;
        close_quietly(writing_);
        ::unlink(path_.c_str());
        ::rmdir(folder_.c_str());
        throw std::system_error(error, std::generic_category(), "open");
    }
    volume_ = static_cast<unsigned long long>(written.st_dev);
    index_ = static_cast<unsigned long long>(written.st_ino);
}

InstallerFile::~InstallerFile() {
    close_quietly(writing_);
    close_quietly(held_);
    if (keep_) return;
    ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
}

void InstallerFile::write(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(writing_, data, size);
        if (done < 0) {
            if (errno == EINTR) continue;
            fail("write");
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
}

std::optional<QString> InstallerFile::seal() {
    // A program still open for writing cannot be started (ETXTBSY), and a
    // late write error shows here.
    const int writing = writing_;
    writing_ = NONE;
    if (::close(writing) != 0) fail("close");
    held_ = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (held_ == NONE) {
        if (errno == ELOOP || errno == ENOENT) return std::nullopt;
        fail("open");
    }
    struct stat held {};
    if (::fstat(held_, &held) != 0) fail("fstat");
    if (static_cast<unsigned long long>(held.st_dev) != volume_ ||
        static_cast<unsigned long long>(held.st_ino) != index_) {
        return std::nullopt;
    }
    digest_ = digest_of(held_);
    return digest_;
}

bool InstallerFile::unchanged_since_seal() {
    if (held_ == NONE) return false;
    // Nothing on POSIX denies a write to the file's owner: the launch goes by
    // path, so the path must still name the held file, and its content must
    // read back to the digest that was checked.
    struct stat named {};
    if (::lstat(path_.c_str(), &named) != 0) {
        if (errno == ENOENT) return false;
        fail("lstat");
    }
    if (!S_ISREG(named.st_mode) || static_cast<unsigned long long>(named.st_dev) != volume_ ||
        static_cast<unsigned long long>(named.st_ino) != index_) {
        return false;
    }
    return digest_of(held_) == digest_;
}
