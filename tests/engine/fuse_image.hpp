// Real FAT32, exFAT and NTFS file systems for the engine's tests: a small
// image made by the system's mkfs, mounted through FUSE (fusefat; exfat-fuse
// and ntfs-3g on a loop device), since the kernel here may have no vfat or
// exfat of its own.
// The mount goes with the object. Needs root, /dev/fuse and the tools: when
// any is missing, skip_reason() says which and the test skips.
//
// Known gaps of these drivers, which tests must allow for: fusefat reports
// 0 free blocks, refuses chmod and names outside ASCII, and stamps the time
// on rename; exfat-fuse has fewer.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fuse_image {

namespace fs = std::filesystem;

enum class Kind { fat32, exfat, ntfs };

inline const char* kind_name(Kind kind) {
    return kind == Kind::fat32 ? "FAT32" : kind == Kind::exfat ? "exFAT" : "NTFS";
}

// Runs a shell command; its output in `output`; true when it exits with 0.
inline bool run(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return false;
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    const int status = ::pclose(pipe);
    if (output != nullptr) *output = text;
    return status == 0;
}

inline bool has_program(const std::string& name) { return run("command -v " + name); }

class FuseImage {
public:
    explicit FuseImage(Kind kind, int megabytes = 64) : kind_(kind) {
        if (::geteuid() != 0) {
            reason_ = "needs root to mount a file-system image";
            return;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            reason_ = "no /dev/fuse";
            return;
        }
        const char* tools = kind == Kind::fat32   ? "mkfs.fat fusefat fusermount"
                            : kind == Kind::exfat ? "mkfs.exfat mount.exfat-fuse losetup"
                                                  : "mkntfs ntfs-3g losetup";
        std::istringstream names(tools);
        for (std::string tool; names >> tool;) {
            if (!has_program(tool)) {
                reason_ = tool + " is not installed";
                return;
            }
        }
        std::string pattern = (fs::temp_directory_path() / "tessarel_image_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            reason_ = "mkdtemp failed";
            return;
        }
        dir_ = pattern;
        image_ = dir_ / "disk.img";
        point_ = dir_ / "point";
        fs::create_directories(point_);
        std::string output;
        const std::string image = "'" + image_.string() + "'";
        const std::string point = "'" + point_.string() + "'";
        if (!run("truncate -s " + std::to_string(megabytes) + "M " + image, &output)) {
            reason_ = "truncate: " + output;
            return;
        }
        if (kind == Kind::fat32) {
            if (!run("mkfs.fat -F 32 " + image, &output)) {
                reason_ = "mkfs.fat: " + output;
                return;
            }
            if (!run("fusefat -o rw+ " + image + " " + point, &output)) {
                reason_ = "fusefat: " + output;
                return;
            }
        } else {
            const std::string mkfs = kind == Kind::exfat ? "mkfs.exfat " : "mkntfs -q -F -f ";
            if (!run(mkfs + image, &output)) {
                reason_ = mkfs + output;
                return;
            }
            if (!run("losetup -f --show " + image, &loop_)) {
                reason_ = "losetup: " + loop_;
                loop_.clear();
                return;
            }
            while (!loop_.empty() && (loop_.back() == '\n' || loop_.back() == ' ')) loop_.pop_back();
            const std::string mount = kind == Kind::exfat ? "mount.exfat-fuse " : "ntfs-3g ";
            if (!run(mount + loop_ + " " + point, &output)) {
                reason_ = mount + output;
                return;
            }
        }
        mounted_ = true;
    }

    ~FuseImage() {
        if (mounted_) {
            if (kind_ == Kind::fat32) {
                if (!run("fusermount -u '" + point_.string() + "'")) ::umount2(point_.c_str(), MNT_DETACH);
            } else if (::umount2(point_.c_str(), 0) != 0) {
                ::umount2(point_.c_str(), MNT_DETACH);
            }
        }
        if (!loop_.empty()) run("losetup -d " + loop_);
        std::error_code error;
        if (!dir_.empty()) fs::remove_all(dir_, error);
    }
    FuseImage(const FuseImage&) = delete;
    FuseImage& operator=(const FuseImage&) = delete;

    // Empty when mounted; else why not, for GTEST_SKIP.
    const std::string& skip_reason() const { return reason_; }
    // The mounted file system's root folder.
    const fs::path& root() const { return point_; }
    Kind kind() const { return kind_; }

private:
    Kind kind_;
    fs::path dir_, image_, point_;
    std::string loop_;
    std::string reason_;
    bool mounted_ = false;
};

}  // namespace fuse_image
