// Room made by removing kept versions: the runs' folders go oldest first,
// only as many as the bytes to free ask for, each with one log line; what is
// no run's folder, what a link below them leads to and the backup itself
// stay. Real folders.
#include "backup_test_support.hpp"
#include "versions_space.hpp"

#include <tessarel_core.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace tc = tessarel_core;
using namespace backup_test;

const char* const OLDEST = "2025-12-20_08-00-00";
const char* const MIDDLE = "2026-01-01_10-00-00";
const char* const NEWEST = "2026-01-09_10-00-00";

// A destination with three runs' versions (written out of order), a folder
// of versions that is no run's, a link to a folder outside, and its backup.
struct Destination {
    Folder folder;
    fs::path root = folder.root() / "dst";
    fs::path outside = folder.root() / "outside";
    fs::path versions = root / ".tessarel_versions";
    std::int64_t middle_bytes = 0;

    Destination() {
        write_all(outside / "precious.txt", "outside");
        write_all(versions / NEWEST / "recent.txt", std::string(50, 'n'));
        write_all(versions / MIDDLE / "a/b/old.txt", std::string(300, 'm'));
        fs::create_directory_symlink(outside, versions / MIDDLE / "a/link");
        write_all(versions / OLDEST / "older.txt", std::string(1000, 'o'));
        write_all(versions / "not a run/mine.txt", "mine");
        write_all(root / "photo.jpg", "backup");
        // A link counts as the bytes of the name it holds.
        middle_bytes = 300 + static_cast<std::int64_t>(outside.native().size());
    }

    std::vector<std::string> runs_left() const {
        std::vector<std::string> left;
        for (const char* run : {OLDEST, MIDDLE, NEWEST})
            if (fs::exists(versions / run)) left.push_back(run);
        return left;
    }
};

}  // namespace

TEST(VersionsSpace, KeptRunsAreListedOldestFirstWithTheirBytes) {
    Destination destination;
    const tc::HeldRoot held = tc::HeldRoot::open(destination.root);
    const std::vector<tessarel_backup::KeptRun> runs = tessarel_backup::kept_runs(held, destination.root);
    ASSERT_EQ(runs.size(), 3u) << "the folder that is no run's is left out";
    EXPECT_EQ(runs[0].name, OLDEST);
    EXPECT_EQ(runs[0].bytes, 1000);
    EXPECT_EQ(runs[1].name, MIDDLE);
    EXPECT_EQ(runs[1].bytes, destination.middle_bytes) << "the link is not followed";
    EXPECT_EQ(runs[2].name, NEWEST);
    EXPECT_EQ(runs[2].bytes, 50);
    EXPECT_LT(runs[0].start, runs[1].start);

    Folder empty;
    EXPECT_TRUE(tessarel_backup::kept_runs(tc::HeldRoot::open(empty.root()), empty.root()).empty());
}

TEST(VersionsSpace, OldestRunsGoUntilTheBytesAreFreed) {
    struct Case {
        std::int64_t bytes_to_free;
        std::vector<std::string> removed;
    };
    const std::vector<Case> cases = {
        {0, {}},
        {1, {OLDEST}},
        {1000, {OLDEST}},
        {1001, {OLDEST, MIDDLE}},
        {std::int64_t{1} << 40, {OLDEST, MIDDLE, NEWEST}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("bytes to free: " + std::to_string(c.bytes_to_free));
        Destination destination;
        const tc::HeldRoot held = tc::HeldRoot::open(destination.root);
        const tessarel_backup::FreedVersions outcome =
            tessarel_backup::remove_oldest_versions(held, destination.root, c.bytes_to_free);

        std::vector<std::string> lines;
        std::int64_t freed = 0;
        for (const std::string& run : c.removed) {
            const std::int64_t bytes = run == OLDEST ? 1000 : run == MIDDLE ? destination.middle_bytes : 50;
            lines.push_back(tessarel_backup::versions_freed_line(destination.versions / run, bytes));
            freed += bytes;
        }
        EXPECT_EQ(outcome.lines, lines);
        EXPECT_EQ(outcome.removed, static_cast<std::int64_t>(c.removed.size()));
        EXPECT_EQ(outcome.failed, 0);
        EXPECT_EQ(outcome.freed, freed);
        std::vector<std::string> left;
        for (const char* run : {OLDEST, MIDDLE, NEWEST})
            if (std::find(c.removed.begin(), c.removed.end(), run) == c.removed.end()) left.push_back(run);
        EXPECT_EQ(destination.runs_left(), left);
        // Nothing but the runs' folders is touched.
        EXPECT_EQ(read_all(destination.versions / "not a run/mine.txt"), "mine");
        EXPECT_EQ(read_all(destination.outside / "precious.txt"), "outside");
        EXPECT_EQ(read_all(destination.root / "photo.jpg"), "backup");
    }
    EXPECT_EQ(tessarel_backup::versions_freed_line("/d/.tessarel_versions/2026-01-01_10-00-00", 2048),
              "VERSIONS SUPPRIMÉES POUR FAIRE DE LA PLACE — /d/.tessarel_versions/2026-01-01_10-00-00 (" +
                  tc::human_size(2048) + ")");
}
