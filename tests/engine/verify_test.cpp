// sha256, verify_copy, remove_empty_dirs and sync_folder on real files.
#include "copy_fixture.hpp"
#include "disk_image_fixture.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

using namespace tessarel_core;
using namespace copy_fixture;
namespace fault = tessarel_core::detail::fault;

namespace {

// Two seconds after 2023-11-14 22:13:20.
constexpr std::int64_t BASE_NS = 1700000000000000000LL;

}  // namespace

// Writes each case to the same path and compares sha256's hex result with a fixed digest. The
// sizes cover an empty file, a short one, and 9 MiB + 123 bytes. That last size reads as 4 MiB + 4
// MiB + (1 MiB + 123) if sha256 reads 4 MiB chunks, as the count of checks in the next test
// suggests.
TEST(Sha256, KnownDigests) {
    TempFolder folder;
    struct Case {
        std::string bytes;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Three chunks, the last a short one.
        {pattern_bytes(9 * 1024 * 1024 + 123), "43d34c02e3013de5f78621fd702ea285dec3396dc37d04be0513489408dc8cb9"},
    };
    for (const Case& c : cases) {
        write_file(folder / "file", c.bytes);
        EXPECT_EQ(sha256(folder / "file"), c.digest) << c.bytes.size() << " bytes";
    }
}

// 8 MiB in 4 MiB reads gives two full reads plus a third that returns nothing; with the flag
// tested before each read, the count is 3.
TEST(Sha256, TestsTheFlagBeforeEveryReadAndStopsForIt) {
    TempFolder folder;
    write_file(folder / "file", pattern_bytes(8 * 1024 * 1024));
    {
        FaultScope faults;
        CancelFlag flag;
        sha256(folder / "file", &flag);
        // The count is read inside the FaultScope block, so only the checks of this one sha256
        // call are expected.
        EXPECT_EQ(fault::calls(fault::Op::cancel_check), 3) << "two full reads and the final empty one";
    }
    CancelFlag flag;
    // With the flag already set, sha256 must throw Cancelled before any digest is returned.
    flag.set();
    EXPECT_THROW(sha256(folder / "file", &flag), Cancelled);
}

// A missing file is not hashed to some empty value: sha256 throws
// std::filesystem::filesystem_error, and its code compares equal to ENOENT.
TEST(Sha256, MissingFileThrowsTheSystemsError) {
    TempFolder folder;
    try {
        sha256(folder / "absent");
        ADD_FAILURE() << "expected a failure";
    } catch (const fs::filesystem_error& failure) {
        EXPECT_EQ(failure.code(), std::errc::no_such_file_or_directory);
    }
}

// verify_copy returns a pair (ok, reason). The cases show its order of checks: size first, then
// modification time, then digest. Only the first difference found is reported, in French.
TEST(VerifyCopy, OutcomesAndTheirOrder) {
    TempFolder folder;
    // 5 MiB + 1 bytes, so with 4 MiB reads the digest covers a full chunk and a 1 MiB + 1 byte
    // tail.
    const std::string bytes = pattern_bytes(5 * 1024 * 1024 + 1);
    struct Case {
        const char* name;
        std::string destination_bytes;
        std::int64_t mtime_offset_ns;
        std::optional<std::string> expected_hash;  // "source" stands for the source's digest
        bool ok;
        std::string reason;
    };
    std::string other = bytes;
    // Offset 4 MiB + 10 falls in the second 4 MiB chunk. XOR with any nonzero value changes the
    // byte while keeping the size.
    other[4 * 1024 * 1024 + 10] ^= 0x5a;  // same size, one byte changed in the second chunk
    // The time tolerance is 2 s inclusive in both directions: ±2 000 000 000 ns passes, +2 001 000
    // 000 ns fails. The size case carries a bad time too and still reports the size. A nullopt or
    // empty expected digest skips the hash, so the changed byte goes unseen.
    const Case cases[] = {
        {"identical", bytes, 0, "source", true, ""},
        {"2.0 s apart is within the tolerance", bytes, 2000000000, std::nullopt, true, ""},
        {"2.0 s earlier is within the tolerance", bytes, -2000000000, "source", true, ""},
        {"2.001 s apart is not", bytes, 2001000000, std::nullopt, false, "date de modification différente"},
        {"2.5 s apart is not", bytes, 2500000000, std::nullopt, false, "date de modification différente"},
        {"size before time and digest", bytes + "x", 2500000000, "source", false, "taille différente"},
        {"time before digest", other, -2500000000, "source", false, "date de modification différente"},
        {"digest difference", other, 0, "source", false, "empreinte SHA-256 différente"},
        {"no expected digest skips the digest", other, 0, std::nullopt, true, ""},
        {"an empty expected digest skips the digest", other, 0, "", true, ""},
    };
    const fs::path source = folder / "source";
    write_file(source, bytes);
    // Fixes the source's times at BASE_NS, so each destination's offset is measured from a known
    // instant.
    set_times_ns(source, BASE_NS, BASE_NS);
    const std::string digest = sha256(source);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path destination = folder / "destination";
        write_file(destination, c.destination_bytes);
        set_times_ns(destination, BASE_NS, BASE_NS + c.mtime_offset_ns);
        std::optional<std::string> expected = c.expected_hash;
        // "source" in the table is a marker replaced here by the digest computed just above; an
        // empty string is passed on as given.
        if (expected == "source") expected = digest;
        EXPECT_EQ(verify_copy(source, destination, expected), std::make_pair(c.ok, c.reason));
    }
}

// A missing destination is reported in the returned pair, not thrown. The reason must hold the
// system's ENOENT message and the file name.
TEST(VerifyCopy, VanishedDestinationGivesTheFailureText) {
    TempFolder folder;
    write_file(folder / "source", "abc");
    const auto [ok, reason] = verify_copy(folder / "source", folder / "gone");
    EXPECT_FALSE(ok);
    EXPECT_NE(reason.find(std::error_code(ENOENT, std::system_category()).message()), std::string::npos) << reason;
    EXPECT_NE(reason.find("gone"), std::string::npos) << reason;
}

// The flag only matters when a digest is to be computed. Any 64-character expected digest makes
// verify_copy hash, and the set flag then throws Cancelled instead of giving a mismatch.
TEST(VerifyCopy, CancelledDigestPassesThrough) {
    TempFolder folder;
    write_file(folder / "source", "abc");
    write_file(folder / "destination", "abc");
    CancelFlag flag;
    flag.set();
    EXPECT_THROW(verify_copy(folder / "source", folder / "destination", std::string(64, '0'), &flag), Cancelled);
    // Without a digest the flag is never looked at.
    EXPECT_TRUE(verify_copy(folder / "source", folder / "destination", std::nullopt, &flag).first);
}

// copy_file's optional result is fed straight back as the expected digest; an intact copy must
// give (true, "").
TEST(VerifyCopy, AcceptsWhatCopyFileProduced) {
    TempFolder folder;
    write_file(folder / "source", pattern_bytes(4 * 1024 * 1024 + 3));
    const auto digest = tessarel_core::copy_file(folder / "source", folder / "copy", {}, nullptr, true);
    EXPECT_EQ(verify_copy(folder / "source", folder / "copy", digest), std::make_pair(true, std::string()));
}

// A copy forced to disk whose block the drive then lost or garbled: the
// block is rewritten underneath the mounted ext4 image with O_DIRECT, so the file system's cache of the copy still shows the
// bytes written. The check after the copy must read what the disk holds.
TEST(VerifyCopy, ReadsTheCopyBackFromTheDiskNotFromTheCache) {
    // Skips rather than fails when the ext4 image cannot be made or mounted, which needs
    // privileges.
    disk_image::DiskImage disk(disk_image::Kind::ext4, 64);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    TempFolder folder;
    struct Case {
        const char* name;
        std::size_t size;
        std::int64_t damaged_at;  // a multiple of 4096
    };
    const Case cases[] = {
        {"a file of one block", 3000, 0},
        {"a block of the second chunk of a larger file", 6 * 1024 * 1024 + 17, 5 * 1024 * 1024},
        {"the last, partial block", 2 * 1024 * 1024 + 100, 2 * 1024 * 1024},
    };
    // seed is bumped after each use, so each case has different bytes and its own copy name: the
    // first case writes "copie2", then "copie3", then "copie4".
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = pattern_bytes(c.size, seed++);
        write_file(folder / "source", bytes);
        const fs::path copy = disk.root() / ("copie" + std::to_string(seed));
        const auto digest = tessarel_core::copy_file(folder / "source", copy, {}, nullptr, true);
        ASSERT_TRUE(digest.has_value());
        EXPECT_EQ(verify_copy(folder / "source", copy, digest), std::make_pair(true, std::string()))
            << "an intact copy is verified";
        // Reading the copy whole puts its pages in the page cache. The later check then proves
        // that verify_copy does not read them from there.
        ASSERT_EQ(read_file(copy), bytes);  // the copy's pages are in the cache now

        // physical_offset maps a file offset to a byte offset on the image through FIEMAP.
        // O_DIRECT writes on the device need that offset aligned to 4096.
        const auto at = disk_image::physical_offset(copy, c.damaged_at);
        ASSERT_TRUE(at.has_value()) << "no extent found for the block (FIEMAP)";
        ASSERT_EQ(*at % 4096, 0);
        ASSERT_TRUE(disk_image::overwrite_block_on_device(disk.image(), *at, 0xA5));
        // The cache must still show the intact bytes; otherwise the test would not tell a cached
        // read from a disk read.
        ASSERT_EQ(read_file(copy), bytes) << "the fixture expects the cache to still show the old bytes";

        // Only a read that goes to the disk sees the damaged block, so the digest check must fail
        // here.
        EXPECT_EQ(verify_copy(folder / "source", copy, digest),
                  std::make_pair(false, std::string("empreinte SHA-256 différente")));
        // sha256 on its own also sees the damaged block, unlike read_file a few lines up.
        EXPECT_NE(sha256(copy), *digest);
    }
}

namespace {

// Folders below `root`, as relative generic paths, sorted.
std::vector<std::string> folders_below(const fs::path& root) {
    // Symlinks to folders are neither listed nor entered, since the iterator does not follow them
    // by default, so only real folders of the tree appear.
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_directory() && !entry.is_symlink())
            found.push_back(fs::relative(entry.path(), root).generic_string());
    std::sort(found.begin(), found.end());
    return found;
}

// Builds the keep set from relative paths; "." stands for the root itself.
RelPathSet keep_of(std::initializer_list<const char*> relatives) {
    RelPathSet set;
    for (const char* relative : relatives) set.insert(relative);
    return set;
}

}  // namespace

// Each case builds a fresh tree, runs remove_empty_dirs with a keep set, and lists what is left. A
// kept folder stays with its ancestors but not its empty children. A file anywhere keeps its
// folder chain. The root survives even with an empty keep set.
TEST(RemoveEmptyDirs, Cases) {
    struct Case {
        const char* name;
        std::vector<const char*> folders;
        std::vector<const char*> files;
        RelPathSet keep;
        std::vector<std::string> remaining;
    };
    const Case cases[] = {
        {"an empty chain goes entirely", {"A/B/C"}, {}, keep_of({"."}), {}},
        {"a kept folder stays, its children go", {"A/B/C"}, {}, keep_of({".", "A"}), {"A"}},
        {"a kept deep folder keeps its ancestors", {"A/B/C", "X"}, {}, keep_of({".", "A/B/C"}), {"A", "A/B", "A/B/C"}},
        {"a folder holding a report stays, with its ancestors",
         {"A/B/C"},
         {"A/B/Rapport_Tessarel_2025-03-01_18-30-00.txt"},
         keep_of({"."}),
         {"A", "A/B"}},
        {"an empty keep set still spares the root", {"A"}, {}, RelPathSet(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        for (const char* folder : c.folders) fs::create_directories(root / folder);
        for (const char* file : c.files) write_file(root / file, "rapport");
        remove_empty_dirs(root.path(), c.keep);
        EXPECT_TRUE(fs::is_directory(root.path())) << "the root is never removed";
        EXPECT_EQ(folders_below(root.path()), c.remaining);
    }
}

// The link's target sits in another temporary tree; removal must neither enter it nor delete the
// link, while the real empty folder beside it goes.
TEST(RemoveEmptyDirs, NeverFollowsALinkOutOfTheDestination) {
    TempFolder outside;
    fs::create_directories(outside / "empty" / "inner");
    TempFolder root;
    fs::create_directory_symlink(outside / "empty", root / "link");
    fs::create_directories(root / "gone");
    remove_empty_dirs(root.path(), RelPathSet());
    EXPECT_TRUE(fs::is_directory(outside / "empty" / "inner"));
    EXPECT_TRUE(fs::is_symlink(root / "link"));
    EXPECT_FALSE(fs::exists(root / "gone"));
}

// A root that does not exist is treated as nothing to remove, not as an error.
TEST(RemoveEmptyDirs, MissingRootIsNoFailure) {
    TempFolder folder;
    EXPECT_NO_THROW(remove_empty_dirs(folder / "absent", RelPathSet()));
}

// sync_folder must throw filesystem_error carrying ENOENT and the folder's path as path1, so
// callers can name the folder.
TEST(SyncFolder, SyncsAFolderAndThrowsForAMissingOne) {
    TempFolder folder;
    EXPECT_NO_THROW(sync_folder(folder.path()));
    try {
        sync_folder(folder / "absent");
        ADD_FAILURE() << "expected a failure";
    } catch (const fs::filesystem_error& failure) {
        EXPECT_EQ(failure.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(failure.path1(), folder / "absent");
    }
}
