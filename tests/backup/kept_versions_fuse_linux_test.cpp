// A Mirror that keeps versions on the file systems of removable disks, FAT32
// and exFAT images through FUSE: a deleted file and a replaced one keep their
// old bytes in the versions, a file renamed by letter case only in the source
// is neither lost nor kept twice, and a source name the disk refuses changes
// nothing of what the destination held.
#include "archiving_run.hpp"
#include "backup_test_support.hpp"
#include "fuse_image.hpp"

#include <tessarel_core.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace tc = tessarel_core;
using fuse_image::FuseImage;
using fuse_image::Kind;
using namespace backup_test;

constexpr const char* RUN = "2026-01-02_03-04-05";

// The names a folder holds, as the file system spells them.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class KeptVersionsRunOnImage : public ::testing::TestWithParam<Kind> {};

TEST_P(KeptVersionsRunOnImage, AMirrorKeepsOldBytesThroughCaseRenamesAndRefusedNames) {
    FuseImage image(GetParam());
    if (!image.skip_reason().empty()) GTEST_SKIP() << image.skip_reason();
    char pattern[] = "/tmp/tessarel_versions_source_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path source = pattern;
    const fs::path destination = image.root() / "backup";

    write_all(source / "album/photo.jpg", "the new photo, longer");
    write_all(source / "album/Lettre.txt", "renamed by case only");
    write_all(source / "notes:2026.txt", "a name FAT refuses");
    write_all(destination / "album/photo.jpg", "the old photo");
    write_all(destination / "album/gone.jpg", "the only copy of gone");
    write_all(destination / "album/lettre.txt", "renamed by case only");
    const fs::path kept = destination / ".tessarel_versions" / RUN;

    const CopyStats stats = run_mirror(source, destination, RUN).stats.value_or(CopyStats{});

    EXPECT_EQ(read_all(destination / "album/photo.jpg"), "the new photo, longer");
    EXPECT_EQ(read_all(kept / "album/photo.jpg"), "the old photo");
    EXPECT_EQ(read_all(kept / "album/gone.jpg"), "the only copy of gone");
    EXPECT_FALSE(fs::exists(destination / "album/gone.jpg"));
    // The letter-case rename: the file is there once, with its bytes, under
    // one spelling or the other, and whatever was kept of it is its bytes.
    std::vector<std::string> album = names_in(destination / "album");
    EXPECT_EQ(std::count_if(album.begin(), album.end(),
                            [](const std::string& name) { return name == "Lettre.txt" || name == "lettre.txt"; }),
              1)
        << ::testing::PrintToString(album);
    EXPECT_EQ(read_all(destination / "album/Lettre.txt"), "renamed by case only");
    // Whatever was kept is one of the old files, byte for byte.
    const std::vector<std::string> old_contents = {"the old photo", "the only copy of gone", "renamed by case only"};
    for (const std::string& name : names_in(kept / "album")) {
        const std::string content = read_all(kept / "album" / name);
        EXPECT_NE(std::find(old_contents.begin(), old_contents.end(), content), old_contents.end()) << name;
    }
    // The refused name is one failure of the run; nothing else failed.
    EXPECT_GE(stats.failed, 1) << ::testing::PrintToString(stats.error_lines);
    for (const std::string& line : stats.error_lines)
        EXPECT_NE(line.find("notes"), std::string::npos) << "an unexpected failure: " << line;

    // The next run finds the backup up to date and the versions untouched.
    const std::optional<tc::AnalysisResult> after = tc::analyse(source, destination, true);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->delete_.empty() && after->new_.empty() && after->update.empty());
    std::error_code ignored;
    fs::remove_all(source, ignored);
}

INSTANTIATE_TEST_SUITE_P(FuseImages, KeptVersionsRunOnImage, ::testing::Values(Kind::fat32, Kind::exfat),
                         [](const auto& info) { return std::string(fuse_image::kind_name(info.param)); });

}  // namespace
