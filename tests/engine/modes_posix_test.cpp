// Permission bits of the backup: folders made private and given their
// source's mode once filled, set-user-ID and set-group-ID bits kept only on a
// copy of the source's owner and group, and file systems that keep no
// permission bits (FUSE FAT) taking copies all the same.
#include <gtest/gtest.h>

#include "tessarel_core.hpp"

#include "copy_fixture.hpp"
#include "copy_steps.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

using namespace tessarel_core;
using copy_fixture::read_file;
using copy_fixture::TempFolder;
using copy_fixture::write_file;

namespace {

unsigned mode_of(const fs::path& path) { return copy_fixture::stat_of(path).st_mode & 07777; }

// The ids of the user and group "nobody"/"nogroup" (65534 where unnamed).
uid_t nobody_uid() {
    const passwd* user = ::getpwnam("nobody");
    return user != nullptr ? user->pw_uid : 65534;
}
gid_t nobody_gid() {
    const group* named = ::getgrnam("nogroup");
    if (named == nullptr) named = ::getgrnam("nobody");
    return named != nullptr ? named->gr_gid : 65534;
}

// Sets the umask for the life of the object.
class Umask {
public:
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t saved_;
};

}  // namespace

// A folder is made private (whatever the umask), and takes its source's mode
// once copy_folder_mode is called: the owner's own bits always stay on.
TEST(FolderModes, MadePrivateThenGivenTheSourceMode) {
    TempFolder temp;
    Umask open_umask(0);
    struct Case {
        unsigned source;
        unsigned expected;
    };
    for (const Case& c : {Case{0700, 0700}, Case{0750, 0750}, Case{0755, 0755}, Case{0500, 0700}, Case{01777, 01777},
                          Case{0070, 0770}}) {
        SCOPED_TRACE(std::to_string(c.source));
        const std::string name = "d" + std::to_string(c.source);
        const fs::path source = temp / "src" / name;
        fs::create_directories(source);
        ASSERT_EQ(::chmod(source.c_str(), c.source), 0);
        const fs::path root = temp / "dst";
        fs::create_directories(root);
        const auto made = create_destination_dirs(root, root / name / "sous");
        ASSERT_EQ(made.size(), 2u);
        EXPECT_EQ(mode_of(root / name), 0700u);
        EXPECT_EQ(mode_of(root / name / "sous"), 0700u);
        copy_folder_mode(source, root, root / name);
        EXPECT_EQ(mode_of(root / name), c.expected);
        EXPECT_EQ(mode_of(root / name / "sous"), 0700u);  // not its business
    }
}

// A folder swapped for a link is never followed; a missing one or a source
// gone is skipped.
TEST(FolderModes, NothingOutsideAndNothingMissing) {
    TempFolder temp;
    fs::create_directories(temp / "src/A");
    ASSERT_EQ(::chmod((temp / "src/A").c_str(), 0755), 0);
    fs::create_directories(temp / "ailleurs");
    ASSERT_EQ(::chmod((temp / "ailleurs").c_str(), 0711), 0);
    fs::create_directories(temp / "dst");
    fs::create_directory_symlink(temp / "ailleurs", temp / "dst/A");
    EXPECT_NO_THROW(copy_folder_mode(temp / "src/A", temp / "dst", temp / "dst/A"));
    EXPECT_EQ(mode_of(temp / "ailleurs"), 0711u);
    EXPECT_NO_THROW(copy_folder_mode(temp / "src/A", temp / "dst", temp / "dst/B"));
    EXPECT_NO_THROW(copy_folder_mode(temp / "src/parti", temp / "dst", temp / "dst/A"));
    EXPECT_THROW(copy_folder_mode(temp / "src/A", temp / "dst", temp / "ailleurs"), fs::filesystem_error);
}

// The set-ID bits stay only on a copy whose owner and group are the source's:
// copies are made by the process (root here), so a file of "nobody" made
// set-user-ID must not become a root-owned set-user-ID program.
TEST(SetIdBits, KeptOnlyForTheSourceOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    const uid_t me = ::geteuid();
    const gid_t my_group = ::getegid();
    struct Case {
        const char* what;
        uid_t owner;
        gid_t group;
        unsigned mode;
        unsigned expected;
    };
    const Case cases[] = {
        {"another user's set-user-ID file", nobody_uid(), my_group, 04755, 0755},
        {"another group's set-group-ID file", me, nobody_gid(), 02755, 0755},
        {"another user's file with both", nobody_uid(), nobody_gid(), 06755, 0755},
        {"another group, set-user-ID", me, nobody_gid(), 04750, 0750},
        {"the copier's own set-ID file", me, my_group, 06755, 06755},
        {"another user's plain file", nobody_uid(), nobody_gid(), 0640, 0640},
        {"a sticky file", nobody_uid(), nobody_gid(), 01644, 01644},
    };
    for (bool batched : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (batched ? ", batched" : ", alone"));
            TempFolder temp;
            const fs::path source = temp / "source";
            write_file(source, "programme");
            ASSERT_EQ(::chown(source.c_str(), c.owner, c.group), 0);
            ASSERT_EQ(::chmod(source.c_str(), c.mode), 0);  // after chown, which clears set-ID bits
            ASSERT_EQ(mode_of(source), c.mode);
            const fs::path copy = temp / "dst/copie";
            if (batched) {
                std::vector<CopyTask> tasks{{source, copy, 9}};
                bool copied = false;
                batch_copy(
                    tasks.size(), [&](std::size_t i) { return tasks[i]; },
                    [&](const CopyOutcome& outcome) {
                        copied = outcome.status == CopyOutcome::Status::copied;
                        return true;
                    },
                    {}, nullptr, BatchOptions{});
                ASSERT_TRUE(copied);
            } else {
                tessarel_core::copy_file(source, copy);
            }
            EXPECT_EQ(mode_of(copy), c.expected);
            EXPECT_EQ(read_file(copy), "programme");
        }
    }
}

// A file system that refuses permission changes is tolerated; any other
// failure of the permission step still fails the copy.
TEST(SetIdBits, RefusalsOfAPermissionChange) {
    for (int code : {ENOSYS, ENOTSUP, EOPNOTSUPP, EPERM}) {
        EXPECT_TRUE(detail::is_mode_refusal(std::error_code(code, std::system_category()))) << code;
    }
    for (int code : {EIO, EROFS, EACCES, ENOSPC, ENOENT}) {
        EXPECT_FALSE(detail::is_mode_refusal(std::error_code(code, std::system_category()))) << code;
    }
}

// A real FAT file system through FUSE: chmod is not implemented there. Every
// copy, alone or batched, and every folder's mode go through all the same.
TEST(FuseFat, CopiesTakeNoPermissionBits) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a FUSE file system here needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse is missing";
    if (std::system("command -v fusefat >/dev/null 2>&1 && command -v mkfs.fat >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "fusefat and mkfs.fat (dosfstools) are needed";
    TempFolder temp;
    const fs::path image = temp / "fat.img";
    const fs::path point = temp / "point";
    fs::create_directories(point);
    ASSERT_EQ(std::system(("mkfs.fat -C '" + image.string() + "' 8192 >/dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(std::system(("fusefat -o rw+ '" + image.string() + "' '" + point.string() + "' >/dev/null 2>&1").c_str()),
              0);
    struct Unmount {
        fs::path point;
        ~Unmount() {
            if (std::system(("fusermount -u '" + point.string() + "' 2>/dev/null").c_str()) != 0)
                ::umount2(point.c_str(), MNT_DETACH);
        }
    } unmount{point};
    // chmod really is refused here, or the test shows nothing.
    write_file(point / "essai", "x");
    ASSERT_NE(::chmod((point / "essai").c_str(), 0644), 0);

    fs::create_directories(temp / "src/Dossier");
    write_file(temp / "src/Dossier/a.txt", "alpha");
    write_file(temp / "src/b.txt", "bravo");
    ASSERT_EQ(::chmod((temp / "src/b.txt").c_str(), 04755), 0);
    ASSERT_EQ(::chmod((temp / "src/Dossier").c_str(), 0750), 0);
    create_destination_dirs(point, point / "Dossier");
    EXPECT_NO_THROW(
        tessarel_core::copy_file(temp / "src/Dossier/a.txt", point / "Dossier/a.txt", {}, nullptr, false, point));
    EXPECT_NO_THROW(tessarel_core::copy_file(temp / "src/b.txt", point / "b.txt"));
    std::vector<CopyTask> tasks{{temp / "src/b.txt", point / "c.txt", 5}};
    bool copied = false;
    BatchOptions options;
    options.destination_root = point;
    batch_copy(
        tasks.size(), [&](std::size_t i) { return tasks[i]; },
        [&](const CopyOutcome& outcome) {
            copied = outcome.status == CopyOutcome::Status::copied;
            return true;
        },
        {}, nullptr, options);
    EXPECT_TRUE(copied);
    EXPECT_NO_THROW(copy_folder_mode(temp / "src/Dossier", point, point / "Dossier"));
    EXPECT_EQ(read_file(point / "Dossier/a.txt"), "alpha");
    EXPECT_EQ(read_file(point / "b.txt"), "bravo");
    EXPECT_EQ(read_file(point / "c.txt"), "bravo");
    EXPECT_TRUE(copy_fixture::temporary_files(point).empty());
}
