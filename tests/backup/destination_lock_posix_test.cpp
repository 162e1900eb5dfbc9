// The destination's lock against what only POSIX fixtures show: another
// process holding it, a killed holder, a link planted under the lock's name,
// and a real FAT32 disk through FUSE.

#include "destination_lock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using tessarel_backup::DestinationLock;
using tessarel_backup::LOCK_FILE_NAME;
using tessarel_backup::LockRefused;

namespace {

// Appends a random number to the stem, so that each call gets a folder of its own under the
// temporary folder.
fs::path fresh_folder(const std::string& stem) {
    const fs::path folder = fs::temp_directory_path() / (stem + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    return folder;
}

// A child process that takes the lock and waits; its pid, once it holds it.
pid_t holder_process(const fs::path& destination) {
    // The pipe makes the parent wait until the child holds the lock. The child writes its byte
    // only after acquire has returned.
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    // The child never returns from here. It either pauses until it is killed, or exits with 3 if
    // acquiring throws.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        try {
            DestinationLock lock = DestinationLock::acquire(destination, "tessarel (ligne de commande)");
            [[maybe_unused]] const auto written = ::write(ready[1], "1", 1);
            // `lock` stays alive in this frame, so the lock is held for as long as the process
            // lives.
            for (;;) ::pause();
        } catch (...) {
            ::_exit(3);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    // If the child exited without writing, no write end stays open, so read returns 0 and the
    // function returns -1.
    const bool held = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return held ? child : -1;
}

// The refusal must name the child's process and program. After SIGKILL, the lock file remains, yet
// a new acquire succeeds. The lock therefore rests on its holder being alive, not on the file
// existing.
TEST(DestinationLockPosix, AnotherProcessHoldsItUntilItIsKilled) {
    const fs::path destination = fresh_folder("tessarel-lock-proc-");
    const pid_t child = holder_process(destination);
    ASSERT_GT(child, 0);
    try {
        DestinationLock refused = DestinationLock::acquire(destination, "KVO Tessarel");
        ADD_FAILURE() << "granted while another process holds it";
    } catch (const LockRefused& refused) {
        EXPECT_EQ(refused.holder().process, child);
        EXPECT_EQ(refused.holder().program, "tessarel (ligne de commande)");
    }
    // Killed as a crash would end it: the file stays, the lock goes.
    ::kill(child, SIGKILL);
    // waitpid reaps the child, so it is fully gone before the next acquire.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(fs::exists(destination / std::string(LOCK_FILE_NAME)));
    EXPECT_NO_THROW(DestinationLock::acquire(destination, "KVO Tessarel"));
    fs::remove_all(destination);
}

// A symlink under the lock's name pointing outside makes acquire throw filesystem_error, not
// LockRefused. The target keeps its text, and the link itself stays in place.
TEST(DestinationLockPosix, ALinkUnderTheLocksNameIsNeverFollowed) {
    const fs::path destination = fresh_folder("tessarel-lock-link-");
    const fs::path outside = fresh_folder("tessarel-lock-outside-");
    std::ofstream(outside / "precious.txt") << "keep me";
    fs::create_symlink(outside / "precious.txt", destination / std::string(LOCK_FILE_NAME));
    EXPECT_THROW(DestinationLock::acquire(destination, "KVO Tessarel"), fs::filesystem_error);
    std::ifstream in(outside / "precious.txt");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
    EXPECT_TRUE(fs::is_symlink(destination / std::string(LOCK_FILE_NAME)));
    fs::remove_all(destination);
    fs::remove_all(outside);
}

// Skips without root, without the two tools, or without /dev/fuse. Otherwise it builds a 40M FAT32
// image, mounts it, and repeats the held-then-killed check on it.
TEST(DestinationLockPosix, HoldsOnAFat32DiskThroughFuse) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a FAT32 image through FUSE";
    if (std::system("command -v fusefat >/dev/null 2>&1 && command -v mkfs.vfat >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "fusefat or mkfs.vfat is missing";
    }
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse";
    const fs::path work = fresh_folder("tessarel-lock-fat-");
    const fs::path image = work / "fat.img";
    const fs::path mount = work / "mnt";
    fs::create_directories(mount);
    // Each path is wrapped in single quotes, so that spaces in the temporary folder's path do not
    // split the shell command.
    const std::string make = "truncate -s 40M '" + image.string() + "' && mkfs.vfat -F 32 '" + image.string() +
                             "' >/dev/null && fusefat -o rw+ '" + image.string() + "' '" + mount.string() +
                             "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    {
        const pid_t child = holder_process(mount);
        ASSERT_GT(child, 0);
        EXPECT_THROW(DestinationLock::acquire(mount, "KVO Tessarel"), LockRefused);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        EXPECT_NO_THROW(DestinationLock::acquire(mount, "KVO Tessarel"));
    }
    EXPECT_EQ(std::system(("fusermount -u '" + mount.string() + "'").c_str()), 0);
    fs::remove_all(work);
}

}  // namespace
