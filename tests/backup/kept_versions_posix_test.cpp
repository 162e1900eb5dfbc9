// The archiving run keeping versions: a Mirror deletion and an update move
// the old file into the run's folder of versions, byte for byte; off, the
// run deletes and replaces as it always did; a move that cannot be made
// leaves the old file in place with one error line. Real folders.
#include "archiving_run.hpp"
#include "backup_test_support.hpp"
#include "fault_injection.hpp"
#include "kept_versions.hpp"
#include "report_text.hpp"

#include <tessarel_core.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace tc = tessarel_core;
using namespace backup_test;

constexpr const char* RUN = "2026-01-02_03-04-05";

struct Outcome {
    std::vector<std::string> lines;
    CopyStats stats;
    std::string report;  // the report the run would write
};

// Analyses source against destination as a Mirror and runs the plan.
Outcome mirror(const fs::path& source, const fs::path& destination, std::optional<std::string> versions_run,
               int versions_days = 0) {
    const CopyRun run = mirror_run(source, destination, std::move(versions_run), versions_days);
    WorkerChannel channel = fresh_channel();
    run_archiving(channel, run);
    Events events = drain(*channel.events);
    Outcome outcome{std::move(events.lines), events.stats.value_or(CopyStats{}), {}};
    outcome.report = report_text(report_content(run, outcome.stats, nullptr), "\n");
    return outcome;
}

// A source with a changed file and a destination with that file's old
// version and a file the source no longer has.
struct Backup {
    Folder folder;
    fs::path source = folder.root() / "src";
    fs::path destination = folder.root() / "dst";
    Backup() {
        write_all(source / "album/photo.jpg", "the new, longer photo");
        write_all(source / "same.txt", "same");
        write_all(destination / "album/photo.jpg", "the old photo");
        write_all(destination / "album/gone.jpg", "the only copy of gone");
        write_all(destination / "same.txt", "same");
        fs::last_write_time(destination / "same.txt", fs::last_write_time(source / "same.txt"));
    }
    fs::path kept(const fs::path& relative) const { return destination / ".tessarel_versions" / RUN / relative; }
};

TEST(KeptVersions, AMirrorKeepsWhatItDeletesAndReplacesByteForByte) {
    Backup backup;
    const Outcome outcome = mirror(backup.source, backup.destination, RUN);

    EXPECT_EQ(outcome.stats.failed, 0) << ::testing::PrintToString(outcome.stats.error_lines);
    EXPECT_EQ(outcome.stats.deleted, 1);
    EXPECT_EQ(outcome.stats.copied, 1);
    EXPECT_EQ(outcome.stats.kept, 2);
    EXPECT_EQ(outcome.stats.kept_bytes, 21 + 13);
    EXPECT_NE(outcome.report.find("\nVersions conservées : 2 fichiers (34,00 o) dans " +
                                  tc::disp(fs::path(".tessarel_versions") / RUN) + "\n"),
              std::string::npos)
        << outcome.report;
    EXPECT_FALSE(fs::exists(backup.destination / "album/gone.jpg"));
    EXPECT_EQ(read_all(backup.kept("album/gone.jpg")), "the only copy of gone");
    EXPECT_EQ(read_all(backup.destination / "album/photo.jpg"), "the new, longer photo");
    EXPECT_EQ(read_all(backup.kept("album/photo.jpg")), "the old photo");
    EXPECT_FALSE(fs::exists(backup.kept("same.txt")));

    const std::string shown_gone = tc::disp(backup.destination / "album/gone.jpg");
    const std::string line =
        "SUPPRESSION DESTINATION — " + shown_gone + " (conservé dans " + tc::disp(backup.kept("album/gone.jpg")) + ")";
    EXPECT_NE(std::find(outcome.lines.begin(), outcome.lines.end(), line), outcome.lines.end())
        << ::testing::PrintToString(outcome.lines);
    const std::string copy = "COPIE — " + tc::disp(backup.source / "album/photo.jpg") +
                             "  ✓ vérifié (ancienne version conservée dans " +
                             tc::disp(backup.kept("album/photo.jpg")) + ")";
    EXPECT_NE(std::find(outcome.lines.begin(), outcome.lines.end(), copy), outcome.lines.end())
        << ::testing::PrintToString(outcome.lines);

    // The next analysis sees the backup up to date: the versions are not its.
    const std::optional<tc::AnalysisResult> after = tc::analyse(backup.source, backup.destination, true);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->delete_.empty() && after->new_.empty() && after->update.empty());
}

TEST(KeptVersions, OffTheRunDeletesAndReplacesAsBefore) {
    Backup backup;
    const Outcome outcome = mirror(backup.source, backup.destination, std::nullopt);

    EXPECT_EQ(outcome.stats.failed, 0);
    EXPECT_EQ(outcome.stats.kept, 0);
    EXPECT_FALSE(fs::exists(backup.destination / "album/gone.jpg"));
    EXPECT_EQ(read_all(backup.destination / "album/photo.jpg"), "the new, longer photo");
    EXPECT_FALSE(fs::exists(backup.destination / ".tessarel_versions"));
    EXPECT_EQ(outcome.report.find("Versions"), std::string::npos) << outcome.report;
    const std::string line = "SUPPRESSION DESTINATION — " + tc::disp(backup.destination / "album/gone.jpg");
    EXPECT_NE(std::find(outcome.lines.begin(), outcome.lines.end(), line), outcome.lines.end());
}

// A file where the run's folder of versions should go: neither the deletion
// nor the update can keep their old file, so neither happens.
TEST(KeptVersions, AMoveThatFailsLeavesTheOldFileInPlace) {
    Backup backup;
    write_all(backup.destination / ".tessarel_versions" / RUN, "in the way");
    const Outcome outcome = mirror(backup.source, backup.destination, RUN);

    EXPECT_EQ(outcome.stats.failed, 2);
    EXPECT_EQ(outcome.stats.deleted, 0);
    EXPECT_EQ(outcome.stats.copied, 0);
    EXPECT_EQ(outcome.stats.kept, 0);
    EXPECT_EQ(read_all(backup.destination / "album/gone.jpg"), "the only copy of gone");
    EXPECT_EQ(read_all(backup.destination / "album/photo.jpg"), "the old photo");
    for (const auto& entry : fs::recursive_directory_iterator(backup.destination))
        EXPECT_FALSE(tc::is_temp_file(entry.path().filename().string())) << entry.path();
    ASSERT_EQ(outcome.stats.error_lines.size(), 2u);
    for (const std::string& line : outcome.stats.error_lines) {
        EXPECT_TRUE(line.starts_with("ERREUR CONSERVATION — ")) << line;
        EXPECT_TRUE(line.ends_with(" (fichier laissé en place)")) << line;
    }
}

// The old file was kept, then the new copy could not take its name: the
// old file goes back in place, and the copy's failure is one error line.
TEST(KeptVersions, AnUpdateWhoseCopyCannotBePutInPlaceGetsItsOldFileBack) {
    namespace fault = tessarel_core::detail::fault;
    Backup backup;
    fs::remove(backup.destination / "album/gone.jpg");
    fault::fail_nth(fault::Op::rename, 1, EROFS);
    const Outcome outcome = mirror(backup.source, backup.destination, RUN);
    fault::reset();

    EXPECT_EQ(outcome.stats.failed, 1);
    EXPECT_EQ(outcome.stats.kept, 0);
    EXPECT_EQ(read_all(backup.destination / "album/photo.jpg"), "the old photo");
    EXPECT_FALSE(fs::exists(backup.kept("album/photo.jpg")));
    ASSERT_EQ(outcome.stats.error_lines.size(), 1u);
    EXPECT_TRUE(outcome.stats.error_lines[0].starts_with("ERREUR COPIE — ")) << outcome.stats.error_lines[0];
    for (const auto& entry : fs::recursive_directory_iterator(backup.destination))
        EXPECT_FALSE(tc::is_temp_file(entry.path().filename().string())) << entry.path();
}

TEST(KeptVersions, TheRunsFolderIsNamedByItsStart) {
    std::tm moment{};
    moment.tm_year = 126;
    moment.tm_mon = 0;
    moment.tm_mday = 2;
    moment.tm_hour = 3;
    moment.tm_min = 4;
    moment.tm_sec = 5;
    EXPECT_EQ(tessarel_backup::versions_run_name(moment), RUN);
}

}  // namespace

namespace {

// Retention: only the runs older than the days kept go, oldest first, with
// all they hold (a link inside removed itself, never what it leads to);
// folders of another name stay.
TEST(KeptVersions, RetentionRemovesOnlyTheRunsOlderThanTheDaysKept) {
    Folder folder;
    const fs::path root = folder.root() / "dst";
    const fs::path outside = folder.root() / "outside";
    write_all(outside / "precious.txt", "outside");
    const fs::path versions = root / ".tessarel_versions";
    write_all(versions / "2026-01-01_10-00-00/a/b/old.txt", "old");
    fs::create_directory_symlink(outside, versions / "2026-01-01_10-00-00/a/link");
    write_all(versions / "2025-12-20_08-00-00/older.txt", "older");
    write_all(versions / "2026-01-09_10-00-00/recent.txt", "recent");
    write_all(versions / "not a run/mine.txt", "mine");
    write_all(root / "photo.jpg", "backup");

    std::tm today{};
    today.tm_year = 126;
    today.tm_mon = 0;
    today.tm_mday = 11;
    today.tm_hour = 12;
    today.tm_isdst = -1;
    const auto now = std::chrono::system_clock::from_time_t(std::mktime(&today));
    const tc::HeldRoot held = tc::HeldRoot::open(root);
    const tessarel_backup::ExpiredVersions outcome = tessarel_backup::remove_expired_versions(held, root, 5, now);

    EXPECT_EQ(outcome.removed, 2);
    EXPECT_EQ(outcome.failed, 0);
    const std::vector<std::string> lines = {
        "VERSIONS EXPIRÉES SUPPRIMÉES — " + tc::disp(versions / "2025-12-20_08-00-00") +
            " (conservées plus de 5 jours)",
        "VERSIONS EXPIRÉES SUPPRIMÉES — " + tc::disp(versions / "2026-01-01_10-00-00") +
            " (conservées plus de 5 jours)",
    };
    EXPECT_EQ(outcome.lines, lines);
    EXPECT_FALSE(fs::exists(versions / "2026-01-01_10-00-00"));
    EXPECT_FALSE(fs::exists(versions / "2025-12-20_08-00-00"));
    EXPECT_EQ(read_all(versions / "2026-01-09_10-00-00/recent.txt"), "recent");
    EXPECT_EQ(read_all(versions / "not a run/mine.txt"), "mine");
    EXPECT_EQ(read_all(outside / "precious.txt"), "outside");
    EXPECT_EQ(read_all(root / "photo.jpg"), "backup");

    // No versions folder: nothing to do, nothing to say.
    Folder empty;
    const tc::HeldRoot bare = tc::HeldRoot::open(empty.root());
    const tessarel_backup::ExpiredVersions none = tessarel_backup::remove_expired_versions(bare, empty.root(), 5, now);
    EXPECT_TRUE(none.lines.empty());
    EXPECT_EQ(none.failed, 0);
}

// A run that keeps versions first removes those kept longer than its days,
// each one line, and keeps its own and the recent ones.
TEST(KeptVersions, ARunFirstRemovesTheVersionsKeptLongerThanItsDays) {
    Backup backup;
    const fs::path versions = backup.destination / ".tessarel_versions";
    write_all(versions / "2001-02-03_04-05-06/old.txt", "old");
    write_all(versions / "2999-01-01_00-00-00/future.txt", "a clock set ahead");
    const Outcome outcome = mirror(backup.source, backup.destination, RUN, 30);

    EXPECT_EQ(outcome.stats.failed, 0) << ::testing::PrintToString(outcome.stats.error_lines);
    EXPECT_FALSE(fs::exists(versions / "2001-02-03_04-05-06"));
    EXPECT_EQ(read_all(versions / "2999-01-01_00-00-00/future.txt"), "a clock set ahead");
    // This run's own folder is made after the removal, and stays.
    EXPECT_EQ(read_all(backup.kept("album/gone.jpg")), "the only copy of gone");
    ASSERT_FALSE(outcome.lines.empty());
    EXPECT_EQ(outcome.lines.front(), "VERSIONS EXPIRÉES SUPPRIMÉES — " + tc::disp(versions / "2001-02-03_04-05-06") +
                                         " (conservées plus de 30 jours)");
}

TEST(KeptVersions, OnlyARunsOwnNameTellsItsStart) {
    for (const char* name : {"2026-1-02_03-04-05", "2026-01-02_03-04-05x", "2026-13-02_03-04-05", "notes", ""})
        EXPECT_FALSE(tessarel_backup::versions_run_start(name)) << name;
    EXPECT_TRUE(tessarel_backup::versions_run_start(RUN));
}

}  // namespace
