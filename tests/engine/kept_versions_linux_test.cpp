// Keeping versions on the file systems of removable disks: FAT32 and exFAT
// images through FUSE, whose drivers may take no "do not replace" flag on a
// rename. A file moves across folders into the versions with its bytes, an
// entry at the kept name is never replaced, and a run's folder of versions
// is removed whole.
#include "fuse_image.hpp"

#include <tessarel_core.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace tc = tessarel_core;
using fuse_image::FuseImage;
using fuse_image::Kind;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class KeptVersionsOnImage : public ::testing::TestWithParam<Kind> {};

TEST_P(KeptVersionsOnImage, MovesAcrossFoldersNeverOverAnEntryAndRemovesARunWhole) {
    FuseImage image(GetParam());
    if (!image.skip_reason().empty()) GTEST_SKIP() << image.skip_reason();
    const fs::path root = image.root() / "backup";
    write_all(root / "album/photo.jpg", "old photo");
    write_all(root / "album/other.jpg", "other");
    const tc::HeldRoot held = tc::HeldRoot::open(root);
    const fs::path run = root / ".tessarel_versions/2026-01-02_03-04-05";

    tc::move_destination_entry(held, root / "album/photo.jpg", run / "album/photo.jpg");
    EXPECT_FALSE(fs::exists(root / "album/photo.jpg"));
    EXPECT_EQ(read_all(run / "album/photo.jpg"), "old photo");

    // The kept name is taken: the file stays, the kept one too.
    write_all(run / "album/other.jpg", "kept earlier");
    int error = 0;
    try {
        tc::move_destination_entry(held, root / "album/other.jpg", run / "album/other.jpg");
    } catch (const fs::filesystem_error& failure) {
        error = failure.code().value();
    }
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(read_all(root / "album/other.jpg"), "other");
    EXPECT_EQ(read_all(run / "album/other.jpg"), "kept earlier");

    tc::remove_destination_tree(held, run);
    EXPECT_FALSE(fs::exists(run));
    EXPECT_EQ(read_all(root / "album/other.jpg"), "other");
}

INSTANTIATE_TEST_SUITE_P(FuseImages, KeptVersionsOnImage, ::testing::Values(Kind::fat32, Kind::exfat),
                         [](const auto& info) { return std::string(fuse_image::kind_name(info.param)); });

}  // namespace
