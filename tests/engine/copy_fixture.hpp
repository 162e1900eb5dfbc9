// Real folders and files for the copy, verification and tidy-up tests.
#pragma once

#include <gtest/gtest.h>

#include "fault_injection.hpp"
#include "tessarel_core.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace copy_fixture {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with its content.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "tessarel_copy_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& relative) const { return path_ / relative; }

private:
    fs::path path_;
};

// A tmpfs of `kibibytes` mounted on a fresh folder (needs root), unmounted and
// removed at the end. ok() tells whether the mount worked; why() says why not.
class SmallTmpfs {
public:
    explicit SmallTmpfs(int kibibytes) {
        const std::string options = "size=" + std::to_string(kibibytes) + "k,mode=0755";
        if (::mount("tessarel_test", folder_.path().c_str(), "tmpfs", 0, options.c_str()) == 0)
            mounted_ = true;
        else
            why_ = std::string("mounting a tmpfs failed (the test needs root): ") + std::strerror(errno);
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
    }
    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }
    const fs::path& path() const { return folder_.path(); }

private:
    TempFolder folder_;
    bool mounted_ = false;
    std::string why_;
};

// Arms nothing at first and forgets every planned failure at the end.
class FaultScope {
public:
    FaultScope() { tessarel_core::detail::fault::reset(); }
    ~FaultScope() { tessarel_core::detail::fault::reset(); }
};

// Deterministic bytes; `seed` makes different contents of one size.
inline std::string pattern_bytes(std::size_t size, unsigned seed = 0) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(((i * 131) + (i >> 12) * 7 + seed) & 0xff);
    return bytes;
}

inline void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline struct stat stat_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
    return st;
}

inline std::int64_t ns_of(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

// Sets both times, to the nanosecond.
inline void set_times_ns(const fs::path& path, std::int64_t atime_ns, std::int64_t mtime_ns) {
    const timespec times[2] = {
        {static_cast<time_t>(atime_ns / 1000000000LL), static_cast<long>(atime_ns % 1000000000LL)},
        {static_cast<time_t>(mtime_ns / 1000000000LL), static_cast<long>(mtime_ns % 1000000000LL)}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + path.string());
}

// What another program does to a source while it is being copied.
enum class SourceChange {
    // Writes other bytes over the whole file, keeping its size, then puts
    // its access and modification times back: only its change time (and its
    // content) tells.
    rewrite_in_place,
    // Adds bytes at its end.
    append,
};

inline const char* name_of(SourceChange change) {
    return change == SourceChange::rewrite_in_place ? "rewritten in place" : "appended to";
}

// Makes `change` to the file at `path` on a writer thread of its own and
// returns once the writer is done and the change shows in the file's change
// time (a coarse clock may give a change made at once the same time: the
// writer then writes again).
inline void change_on_a_writer_thread(const fs::path& path, SourceChange change) {
    const struct stat before = stat_of(path);
    const auto size = static_cast<std::size_t>(before.st_size);
    std::string failure;
    std::thread writer([&] {
        for (unsigned round = 0;; ++round) {
            const int fd = ::open(path.c_str(), change == SourceChange::append ? O_WRONLY | O_APPEND : O_WRONLY);
            if (fd < 0) {
                failure = "open: " + std::string(std::strerror(errno));
                return;
            }
            const std::string bytes =
                change == SourceChange::append ? pattern_bytes(4096, 77 + round) : pattern_bytes(size, 200 + round);
            const ssize_t written = change == SourceChange::append ? ::write(fd, bytes.data(), bytes.size())
                                                                   : ::pwrite(fd, bytes.data(), bytes.size(), 0);
            ::close(fd);
            if (written != static_cast<ssize_t>(bytes.size())) {
                failure = "write: " + std::string(std::strerror(errno));
                return;
            }
            if (change == SourceChange::rewrite_in_place) {
                const timespec times[2] = {before.st_atim, before.st_mtim};
                ::utimensat(AT_FDCWD, path.c_str(), times, 0);
            }
            struct stat after {};
            if (::stat(path.c_str(), &after) != 0) {
                failure = "stat: " + std::string(std::strerror(errno));
                return;
            }
            if (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
                return;
        }
    });
    writer.join();
    if (!failure.empty()) throw std::runtime_error("changing " + path.string() + ": " + failure);
}

// Names in `folder` that are temporary copy files.
inline std::vector<std::string> temporary_files(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(tessarel_core::TEMP_PREFIX, 0) == 0) found.push_back(name);
    }
    return found;
}

}  // namespace copy_fixture
