// Real temporary folder trees for the engine's tests: files of a given size
// and modification time, links, FIFOs, and a way to make permission bits
// bind even when the tests run as root.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace tree_fixture {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with all its
// content (permissions restored first) when the object goes.
class TempTree {
public:
    TempTree() {
        std::string pattern = (fs::temp_directory_path() / "tessarel_tree_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
    }
    ~TempTree() {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), 0755);
        }
        ::chmod(root_.c_str(), 0755);
        fs::remove_all(root_, error);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const fs::path& root() const { return root_; }
    fs::path operator/(const fs::path& relative) const { return root_ / relative; }

    fs::path folder(const fs::path& relative) const {
        fs::create_directories(root_ / relative);
        return root_ / relative;
    }

    // A file of `size` bytes; its modification time is set when given
    // (seconds since the epoch, nanoseconds kept).
    fs::path file(const fs::path& relative, std::int64_t size, double mtime = -1.0) const {
        fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::string block(4096, 'x');
        for (std::int64_t left = size; left > 0; left -= static_cast<std::int64_t>(block.size())) {
            out.write(block.data(), static_cast<std::streamsize>(std::min<std::int64_t>(left, block.size())));
        }
        out.close();
        if (mtime >= 0) set_mtime(path, mtime);
        return path;
    }

    fs::path link(const fs::path& relative, const fs::path& target) const {
        fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        fs::create_symlink(target, path);
        return path;
    }

    fs::path fifo(const fs::path& relative) const {
        fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
        return path;
    }

    // A bound UNIX socket left on disk (the descriptor is closed at once).
    fs::path socket(const fs::path& relative) const {
        fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.native().size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
        std::strcpy(address.sun_path, path.c_str());
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("socket bind failed");
        }
        ::close(fd);
        return path;
    }

    static void set_mtime(const fs::path& path, double seconds) {
        double whole = std::floor(seconds);
        timespec times[2];
        times[0].tv_sec = static_cast<time_t>(whole);
        times[0].tv_nsec = static_cast<long>(std::llround((seconds - whole) * 1e9));
        if (times[0].tv_nsec >= 1000000000L) {
            times[0].tv_sec += 1;
            times[0].tv_nsec -= 1000000000L;
        }
        times[1] = times[0];
        if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
            throw std::runtime_error("utimensat failed");
        }
    }

    // The same time with nanoseconds exactly as given, for boundary tests.
    static void set_mtime_ns(const fs::path& path, std::int64_t seconds, long nanoseconds) {
        timespec times[2];
        times[0].tv_sec = static_cast<time_t>(seconds);
        times[0].tv_nsec = nanoseconds;
        times[1] = times[0];
        if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
            throw std::runtime_error("utimensat failed");
        }
    }

private:
    fs::path root_;
};

// While alive, this thread has no capability that bypasses permission bits
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH): a folder of mode 000 is then
// unlistable and a folder of mode 0444 unsearchable, even for root, exactly
// as for any user. Capabilities are per thread on Linux, and the engine
// runs its walk on the calling thread.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_) != 0) throw std::runtime_error("capget failed");
        __user_cap_data_struct lowered[2];
        std::memcpy(lowered, saved_, sizeof lowered);
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        if (::syscall(SYS_capset, &header_, lowered) != 0) throw std::runtime_error("capset failed");
    }
    ~WithoutPermissionOverride() { ::syscall(SYS_capset, &header_, saved_); }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
};

// True when this thread, as it is now, cannot list `folder`.
inline bool cannot_list(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EACCES;
}

// The system's message text for an errno value, as error lines carry it.
inline std::string reason(int code) { return std::system_category().message(code); }

}  // namespace tree_fixture
