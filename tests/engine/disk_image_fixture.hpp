// Small real file systems for the copy tests: an image file formatted by the
// system's own tool, mounted on a loop device (ext4) or through FUSE (exFAT
// with exfat-fuse, on a loop device), unmounted and detached at the end.
// Mounting needs root (and /dev/fuse for FUSE): ok() says whether it worked,
// why() says why not, for the test's skip message.
#pragma once

#include "copy_fixture.hpp"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace disk_image {

namespace fs = std::filesystem;

enum class Kind { ext4, exfat_fuse };

inline const char* name_of(Kind kind) {
    switch (kind) {
        case Kind::ext4: return "ext4";
        case Kind::exfat_fuse: return "exFAT (exfat-fuse)";
    }
    return "?";
}

// Runs a shell command; returns its standard output (trailing newline cut),
// or no value when it failed.
inline std::optional<std::string> run(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    if (::pclose(pipe) != 0) return std::nullopt;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class DiskImage {
public:
    DiskImage(Kind kind, int mebibytes) : kind_(kind) {
        if (::geteuid() != 0) {
            why_ = std::string("mounting a ") + name_of(kind) + " image needs root";
            return;
        }
        image_ = folder_ / "disque.img";
        point_ = folder_ / "disque";
        fs::create_directory(point_);
        std::ofstream(image_).close();
        fs::resize_file(image_, static_cast<std::uintmax_t>(mebibytes) * 1024 * 1024);
        switch (kind) {
            case Kind::ext4: mount_ext4(); break;
            case Kind::exfat_fuse: mount_fuse("mkfs.exfat " + quoted(image_), "mount.exfat-fuse "); break;
        }
    }
    ~DiskImage() {
        if (mounted_) {
            if (kind_ == Kind::ext4) {
                ::umount2(point_.c_str(), 0);
            } else {
                // The FUSE daemon ends once its mount goes.
                if (::umount2(point_.c_str(), 0) != 0) ::umount2(point_.c_str(), MNT_DETACH);
            }
        }
        if (!device_.empty()) (void)run("losetup -d " + device_);
    }
    DiskImage(const DiskImage&) = delete;
    DiskImage& operator=(const DiskImage&) = delete;

    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }
    // The mounted file system's root.
    const fs::path& root() const { return point_; }
    // The image file, holding the device's bytes.
    const fs::path& image() const { return image_; }

private:
    void mount_ext4() {
        if (!run("mkfs.ext4 -q -F -b 4096 " + quoted(image_))) {
            why_ = "mkfs.ext4 failed (e2fsprogs)";
            return;
        }
        const auto device = run("losetup -f --show " + quoted(image_));
        if (!device || device->empty()) {
            why_ = "no loop device could be attached (losetup -f)";
            return;
        }
        device_ = *device;
        if (::mount(device_.c_str(), point_.c_str(), "ext4", 0, nullptr) != 0) {
            why_ = "mounting " + device_ + " as ext4 failed: " + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    // The FUSE program wants a block device: the image is attached to a loop
    // device first.
    void mount_fuse(const std::string& format, const std::string& mount) {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            why_ = "no /dev/fuse";
            return;
        }
        if (!run(format)) {
            why_ = "could not run: " + format;
            return;
        }
        const auto device = run("losetup -f --show " + quoted(image_));
        if (!device || device->empty()) {
            why_ = "no loop device could be attached (losetup -f)";
            return;
        }
        device_ = *device;
        const std::string command = mount + device_ + " " + quoted(point_);
        if (!run(command)) {
            why_ = "could not run: " + command;
            return;
        }
        mounted_ = true;
    }

    Kind kind_;
    copy_fixture::TempFolder folder_;
    fs::path image_;
    fs::path point_;
    std::string device_;
    bool mounted_ = false;
    std::string why_;
};

// Where the byte `logical` of `file` lies on its device, in bytes (FIEMAP,
// after the file's data has been allocated); no value for a hole or a
// failure.
inline std::optional<std::int64_t> physical_offset(const fs::path& file, std::int64_t logical) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    constexpr unsigned EXTENTS = 64;
    auto storage = std::make_unique<std::byte[]>(sizeof(fiemap) + EXTENTS * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(storage.get());
    std::memset(map, 0, sizeof(fiemap) + EXTENTS * sizeof(fiemap_extent));
    map->fm_start = 0;
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = EXTENTS;
    const int result = ::ioctl(fd, FS_IOC_FIEMAP, map);
    ::close(fd);
    if (result != 0) return std::nullopt;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
        const fiemap_extent& extent = map->fm_extents[i];
        const auto start = static_cast<std::int64_t>(extent.fe_logical);
        if (logical >= start && logical < start + static_cast<std::int64_t>(extent.fe_length))
            return static_cast<std::int64_t>(extent.fe_physical) + (logical - start);
    }
    return std::nullopt;
}

// Writes 4096 bytes of `fill` at `offset` (a multiple of 4096) of the
// image's device, with O_DIRECT into the image file that the loop device
// reads (the kernel refuses writes to a mounted block device), past every
// cache of the file system mounted on it: what a drive that lost or garbled
// a write leaves. Returns false on failure.
inline bool overwrite_block_on_device(const fs::path& image, std::int64_t offset, unsigned char fill) {
    const int fd = ::open(image.c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0) return false;
    void* block = nullptr;
    if (::posix_memalign(&block, 4096, 4096) != 0) {
        ::close(fd);
        return false;
    }
    std::memset(block, fill, 4096);
    const bool written = ::pwrite(fd, block, 4096, static_cast<off_t>(offset)) == 4096 && ::fsync(fd) == 0;
    std::free(block);
    return ::close(fd) == 0 && written;
}

}  // namespace disk_image
