// write_file_durably on real folders: the bytes go through a temporary file
// named as the copies' own, forced to disk before the rename, the folder
// forced to disk after it; a failure at any step leaves no temporary file,
// and whatever already holds the name is never replaced or written through.
#include "copy_fixture.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

using namespace tessarel_core;
using namespace copy_fixture;
namespace fault = tessarel_core::detail::fault;

namespace {

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(DurableFile, IsWrittenWholeThroughATemporaryFileForcedToDiskBeforeItsRename) {
    TempFolder folder;
    const fs::path file = folder / "Rapport_Tessarel_2026-03-14_09-05-07.txt";
    const std::string text = pattern_bytes(300000, 3);
    FaultScope faults;
    std::mutex mutex;
    std::string order;  // W: a write, S: the file forced to disk, R: the rename, D: the folder forced to disk
    std::string temporary_at_rename;
    fault::set_observer([&](fault::Op op, int) {
        std::lock_guard lock(mutex);
        if (op == fault::Op::write && (order.empty() || order.back() != 'W')) order += 'W';
        if (op == fault::Op::fsync) order += 'S';
        if (op == fault::Op::sync_folder) order += 'D';
        if (op == fault::Op::rename) {
            order += 'R';
            // Just before the rename: the temporary file holds every byte,
            // under a name the next run recognises as a leftover, and the
            // file's own name is still free.
            const std::vector<std::string> names = names_in(folder.path());
            EXPECT_EQ(names.size(), 1u);
            if (names.size() == 1) {
                EXPECT_TRUE(is_temp_file(names[0])) << names[0];
                temporary_at_rename = read_file(folder / names[0]);
            }
        }
    });
    write_file_durably(file, text);
    EXPECT_EQ(order, "WSRD");
    EXPECT_EQ(temporary_at_rename, text);
    EXPECT_EQ(read_file(file), text);
    EXPECT_EQ(stat_of(file).st_mode & 07777, 0644u);
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{file.filename().string()});
}

TEST(DurableFile, AFailingStepLeavesNoTemporaryFile) {
    struct Case {
        fault::Op op;
        int code;
        const char* name;
        bool in_place;  // the file is there whole all the same
    };
    const Case cases[] = {
        {fault::Op::write, ENOSPC, "write on a full device", false},
        {fault::Op::fsync, EIO, "forcing the file to disk", false},
        {fault::Op::close, EIO, "close", false},
        {fault::Op::rename, EIO, "rename", false},
        // Renamed, but not known to stay there: the caller is told.
        {fault::Op::sync_folder, EIO, "forcing the folder to disk", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path file = folder / "rapport.txt";
        FaultScope faults;
        fault::fail_nth(c.op, 1, c.code);
        try {
            write_file_durably(file, "contenu du rapport\n");
            ADD_FAILURE() << "no failure";
        } catch (const fs::filesystem_error& failure) {
            EXPECT_EQ(failure.code().value(), c.code);
        }
        if (c.in_place) {
            EXPECT_EQ(read_file(file), "contenu du rapport\n");
            EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"rapport.txt"});
        } else {
            EXPECT_TRUE(fs::is_empty(folder.path()));
        }
    }
}

TEST(DurableFile, WhateverHoldsTheNameStaysAsItWas) {
    const char* const holders[] = {"file", "link to a file outside", "link to nowhere", "folder"};
    for (const std::string holder : holders) {
        SCOPED_TRACE(holder);
        TempFolder base;
        const fs::path folder = base / "archives";
        const fs::path outside = base / "ailleurs.txt";
        const fs::path file = folder / "rapport.txt";
        fs::create_directories(folder);
        write_file(outside, "à garder");
        if (holder == "file") write_file(file, "rapport précédent");
        if (holder == "link to a file outside") fs::create_symlink(outside, file);
        if (holder == "link to nowhere") fs::create_symlink(base / "nulle part", file);
        if (holder == "folder") fs::create_directory(file);
        try {
            write_file_durably(file, "nouveau");
            ADD_FAILURE() << "no failure";
        } catch (const fs::filesystem_error& failure) {
            EXPECT_EQ(failure.code(), std::errc::file_exists);
        }
        EXPECT_EQ(read_file(outside), "à garder");
        EXPECT_FALSE(fs::exists(fs::symlink_status(base / "nulle part")));
        if (holder == "file") EXPECT_EQ(read_file(file), "rapport précédent");
        if (holder == "folder") EXPECT_TRUE(fs::is_directory(fs::symlink_status(file)));
        if (holder.find("link") != std::string::npos) EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"rapport.txt"}) << "no temporary file is left";
    }
}

TEST(DurableFile, IsWrittenOnAFatImageThatHasNoPermissionBits) {
    // A real FAT32 image through fusefat, which refuses permission changes
    // ("function not implemented") and cannot refuse to replace in the
    // rename itself: the file is written all the same, a second one of the
    // same name is refused, and no temporary file stays.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a FUSE image needs root here";
    if (std::system("command -v fusefat >/dev/null 2>&1 && command -v mkfs.fat >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "fusefat or mkfs.fat (dosfstools) is missing";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse is missing";
    TempFolder temp;
    const fs::path image = temp / "cle.img";
    const fs::path point = temp / "cle";
    fs::create_directories(point);
    const std::string make = "truncate -s 64M '" + image.string() + "' && mkfs.fat -F 32 '" + image.string() +
                             "' >/dev/null 2>&1 && fusefat -o rw+ '" + image.string() + "' '" + point.string() +
                             "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    struct Unmount {
        fs::path point;
        ~Unmount() { (void)std::system(("fusermount -u '" + point.string() + "' 2>/dev/null").c_str()); }
    } unmount{point};

    const fs::path file = point / "rapport.txt";
    write_file_durably(file, "contenu du rapport\n");
    EXPECT_EQ(read_file(file), "contenu du rapport\n");
    try {
        write_file_durably(file, "autre");
        ADD_FAILURE() << "no failure";
    } catch (const fs::filesystem_error& failure) {
        EXPECT_EQ(failure.code(), std::errc::file_exists);
    }
    EXPECT_EQ(read_file(file), "contenu du rapport\n");
    EXPECT_EQ(names_in(point), std::vector<std::string>{"rapport.txt"});
}
