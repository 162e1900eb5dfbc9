// Sparse sources (a virtual machine's disk, a database, a download in
// progress): their copies keep the holes where the destination's file system
// keeps them, get the zeros written where it does not (exFAT through FUSE), always read back as the same bytes with the same digest; and the
// analysis counts their space need by what they take there.
#include "copy_fixture.hpp"
#include "disk_image_fixture.hpp"

#include "file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessarel_core;
using namespace copy_fixture;

namespace {

constexpr std::int64_t MIB = 1024 * 1024;

// A file of `size` bytes whose only data are the given ranges (offset,
// length), filled with a pattern; the rest is holes.
struct Layout {
    const char* name;
    std::int64_t size;
    std::vector<std::pair<std::int64_t, std::int64_t>> data;
};

void make_sparse(const fs::path& path, const Layout& layout) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    unsigned seed = 7;
    for (const auto& [offset, length] : layout.data) {
        const std::string bytes = pattern_bytes(static_cast<std::size_t>(length), seed++);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    }
    ASSERT_EQ(::ftruncate(fd, layout.size), 0);
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
}

std::int64_t allocated_of(const fs::path& path) { return static_cast<std::int64_t>(stat_of(path).st_blocks) * 512; }

const Layout LAYOUTS[] = {
    {"data at both ends, a hole between", 9 * MIB + 5000, {{0, MIB}, {9 * MIB, 5000}}},
    {"a hole first, data at the end", 10 * MIB, {{10 * MIB - 4096, 4096}}},
    {"data first, a hole at the end", 11 * MIB + 123, {{0, 70000}}},
    {"only a hole", 12 * MIB, {}},
    {"data across a chunk boundary, holes around", 8 * MIB, {{4 * MIB - 8192, 16384}, {6 * MIB, 100}}},
};

// Where the copies go: a folder of the system's temporary folder (ext4 or
// tmpfs here: both keep holes), or a real image. (fusefat refuses the
// permission bits that every copy sets, so FAT32 stands for itself in no
// copy test; exFAT is the destination without holes.)
struct Destination {
    const char* name;
    std::optional<disk_image::Kind> image;
    bool keeps_holes;
};

const Destination DESTINATIONS[] = {
    {"the temporary folder's file system", std::nullopt, true},
    {"ext4 on a loop device", disk_image::Kind::ext4, true},
    {"exFAT through FUSE", disk_image::Kind::exfat_fuse, false},
};

}  // namespace

TEST(SparseCopy, HolesKeptWhereTheDestinationKeepsThemZerosElsewhereSameBytesAndDigest) {
    TempFolder sources;
    for (const Destination& where : DESTINATIONS) {
        SCOPED_TRACE(where.name);
        std::optional<disk_image::DiskImage> disk;
        TempFolder plain;
        fs::path root = plain.path();
        if (where.image) {
            disk.emplace(*where.image, 64);
            if (!disk->ok()) {
                std::cout << "[ SKIPPED  ] " << where.name << ": " << disk->why() << "\n";
                continue;
            }
            root = disk->root();
        }
        if (!where.image && !detail::keeps_holes_at(root)) {
            std::cout << "[ SKIPPED  ] the temporary folder's file system keeps no holes\n";
            continue;
        }
        EXPECT_EQ(detail::keeps_holes_at(root), where.keeps_holes);
        for (const Layout& layout : LAYOUTS) {
            SCOPED_TRACE(layout.name);
            const fs::path source = sources / "disque_virtuel.img";
            make_sparse(source, layout);
            ASSERT_LT(allocated_of(source), layout.size) << "the source is sparse";
            const std::string bytes = read_file(source);
            const std::string digest_of_bytes = sha256(source);

            // One at a time, and through a batch: the two ways of the archiving run.
            const fs::path alone = root / "seule.img";
            std::uint64_t reported = 0;
            const auto digest = copy_file(source, alone, [&](std::uint64_t n) { reported += n; }, nullptr, true);
            const fs::path batched = root / "lot.img";
            const CopyTask task{source, batched, layout.size};
            std::optional<std::string> batch_digest;
            batch_copy(std::span<const CopyTask>(&task, 1), [&](const CopyOutcome& outcome) {
                EXPECT_EQ(outcome.status, CopyOutcome::Status::copied) << "the batched copy failed";
                batch_digest = outcome.digest;
                return true;
            }, nullptr, {}, [] {
                BatchOptions options;
                options.want_hash = true;
                return options;
            }());

            EXPECT_EQ(reported, static_cast<std::uint64_t>(layout.size)) << "the holes count in the progress";
            for (const auto& [copy, copy_digest] : {std::pair{alone, digest}, std::pair{batched, batch_digest}}) {
                SCOPED_TRACE(copy.filename().string());
                EXPECT_EQ(copy_digest, digest_of_bytes);
                EXPECT_EQ(fs::file_size(copy), static_cast<std::uintmax_t>(layout.size));
                EXPECT_TRUE(read_file(copy) == bytes) << "the copy reads as the source, holes as zeros";
                EXPECT_EQ(verify_copy(source, copy, copy_digest), std::make_pair(true, std::string()));
                if (where.keeps_holes) {
                    EXPECT_LE(allocated_of(copy), allocated_of(source) + 64 * 1024)
                        << "the copy takes the room of the data only";
                }
            }
            fs::remove(alone);
            fs::remove(batched);
        }
    }
}

TEST(SparseCopy, CancelledInAHoleLeavesNothing) {
    TempFolder folder;
    make_sparse(folder / "source", {"only a hole", 40 * MIB, {}});
    fs::create_directory(folder / "copies");
    CancelFlag flag;
    int chunks = 0;
    EXPECT_THROW(copy_file(folder / "source", folder / "copies" / "copie",
                           [&](std::uint64_t) {
                               if (++chunks == 2) flag.set();
                           },
                           &flag, true),
                 Cancelled);
    EXPECT_EQ(chunks, 2) << "the flag is tested before each chunk, holes included";
    EXPECT_TRUE(fs::is_empty(folder / "copies"));
}

// The space need of a plan: a sparse file counts the bytes it takes where the
// destination keeps holes (its copy will take as much), its size elsewhere.
TEST(SparseAnalysis, SpaceNeedCountsWhatASparseFileTakesWhereHolesAreKept) {
    TempFolder sources;
    const Layout big{"2 GiB holding 1 MiB", 2048 * MIB, {{0, 512 * 1024}, {1024 * MIB, 512 * 1024}}};
    fs::create_directory(sources / "src");
    make_sparse(sources / "src" / "machine.vdi", big);
    const std::int64_t taken = allocated_of(sources / "src" / "machine.vdi");
    ASSERT_LT(taken, 2 * MIB);

    struct Case {
        const char* name;
        std::optional<disk_image::Kind> image;
    };
    const Case cases[] = {
        {"the temporary folder's file system", std::nullopt},
        {"exFAT through FUSE", disk_image::Kind::exfat_fuse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<disk_image::DiskImage> disk;
        TempFolder plain;
        fs::path destination = plain / "sauvegarde";
        if (c.image) {
            disk.emplace(*c.image, 16);
            if (!disk->ok()) {
                std::cout << "[ SKIPPED  ] " << c.name << ": " << disk->why() << "\n";
                continue;
            }
            destination = disk->root() / "sauvegarde";
        }
        const bool holes = detail::keeps_holes_at(destination);
        for (const bool mirror : {false, true}) {
            const auto result = analyse(sources / "src", destination, mirror);
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(result->copy_bytes, big.size) << "the volume to copy stays the size";
            EXPECT_EQ(result->needed_bytes, holes ? taken : big.size) << (mirror ? "mirror" : "archive");
        }
    }

    // A sparse copy in place, to be updated, and a sparse file to delete: the
    // update needs the source's taken bytes again, the deletion frees only
    // what the deleted file takes.
    TempFolder plain;
    if (!detail::keeps_holes_at(plain.path())) GTEST_SKIP() << "the temporary folder's file system keeps no holes";
    fs::create_directories(plain / "dst");
    make_sparse(plain / "dst" / "machine.vdi", {"older", 1024 * MIB, {{0, 4096}}});
    make_sparse(plain / "dst" / "ancien.vdi", {"to delete", 4096 * MIB, {{0, 8192}}});
    const auto result = analyse(sources / "src", plain / "dst", true);
    ASSERT_TRUE(result.has_value());
    const std::int64_t old_taken = allocated_of(plain / "dst" / "machine.vdi");
    const std::int64_t freed = allocated_of(plain / "dst" / "ancien.vdi");
    EXPECT_EQ(result->delete_bytes, 4096 * MIB) << "the deletion's volume stays the size";
    EXPECT_EQ(result->needed_bytes, std::max<std::int64_t>(0, (taken - old_taken) + taken - freed));
    EXPECT_EQ(result->needed_bytes_keeping_versions, taken) << "nothing freed: the update takes what it takes";
}
