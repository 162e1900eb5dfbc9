// A restore through the run layer, as both front ends make it: versions
// kept by a real Mirror run, brought back whole or in part into a target
// folder byte for byte, the files it would replace known before it runs,
// the two locks taken, and the requests that cannot be one refused. Real
// folders, real links.
#include "archiving_run.hpp"
#include "backup_test_support.hpp"
#include "destination_lock.hpp"
#include "restore_run.hpp"
#include "version_store.hpp"

#include <tessarel_core.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace tc = tessarel_core;
namespace tb = tessarel_backup;
using namespace backup_test;

constexpr const char* RUN = "2026-01-02_03-04-05";
constexpr const char* OWNER = "tessarel (ligne de commande)";

// Every file below root (links read as links), by relative path: its bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (auto entry = fs::recursive_directory_iterator(root); entry != fs::recursive_directory_iterator(); ++entry) {
        if (entry->is_directory()) continue;
        files[fs::relative(entry->path(), root).generic_string()] = read_all(entry->path());
    }
    return files;
}

// A backup whose Mirror run with versions on kept two old files and a
// deleted one: the versions to restore.
struct Kept {
    Folder folder;
    fs::path source = folder.root() / "src";
    fs::path destination = folder.root() / "dst";
    fs::path versions = destination / ".tessarel_versions" / RUN;
    Kept() {
        write_all(source / "album/photo.jpg", "the new photo");
        write_all(source / "album/trip/beach.jpg", "new beach");
        write_all(destination / "album/photo.jpg", "the old photo, longer");
        write_all(destination / "album/trip/beach.jpg", "old beach, longer");
        write_all(destination / "letters/gone.txt", "the only copy of gone");
        const Events events = run_mirror(source, destination, RUN);
        if (!events.stats || events.stats->kept != 3) throw std::runtime_error("the versions were not kept");
    }
};

// Analyses a restore, then runs it when `run` says so; the outcome.
struct Restored {
    Events analysis, archiving;
};

Restored restore(const tb::RestoreRequest& request, bool run = true) {
    Restored outcome;
    WorkerChannel channel = fresh_channel();
    tb::restore_analysis_worker(channel, request);
    outcome.analysis = drain(*channel.events);
    if (!run || !outcome.analysis.plan) return outcome;
    tb::PreparedRestore prepared = tb::prepare_restore(request, outcome.analysis.plan, OWNER);
    WorkerChannel copying = fresh_channel();
    tb::restore_worker(copying, std::move(prepared));
    outcome.archiving = drain(*copying.events);
    return outcome;
}

TEST(RestoreRun, AWholeRunComesBackByteForByteWithoutReportOrVersions) {
    Kept kept;
    const fs::path target = kept.folder.root() / "Restauration";
    const Restored outcome = restore({kept.destination, RUN, {}, target});
    ASSERT_TRUE(outcome.archiving.stats) << outcome.archiving.fatal.value_or("");
    EXPECT_EQ(outcome.archiving.stats->failed, 0) << ::testing::PrintToString(outcome.archiving.stats->error_lines);
    EXPECT_EQ(outcome.archiving.stats->copied, 3);
    EXPECT_EQ(outcome.archiving.stats->verified, 3);
    EXPECT_EQ(outcome.archiving.stats->deleted, 0);
    EXPECT_EQ(tree(target), tree(kept.versions));
    EXPECT_EQ(read_all(target / "letters/gone.txt"), "the only copy of gone");
    // One verified copy line a file, naming the kept file it read.
    const std::string line = "COPIE — " + tc::disp(kept.versions / "album/photo.jpg") + "  ✓ vérifié";
    EXPECT_NE(std::find(outcome.archiving.lines.begin(), outcome.archiving.lines.end(), line),
              outcome.archiving.lines.end())
        << ::testing::PrintToString(outcome.archiving.lines);
    // The versions stay, the destination's lock is free again.
    EXPECT_EQ(tree(kept.versions).size(), 3u);
    EXPECT_FALSE(fs::exists(kept.destination / ".tessarel_verrou"));
    EXPECT_FALSE(fs::exists(target / ".tessarel_verrou"));
    tb::DestinationLock again = tb::DestinationLock::acquire(kept.destination, OWNER);
}

TEST(RestoreRun, ChosenPathsOnly) {
    Kept kept;
    const fs::path target = kept.folder.root() / "target";
    const Restored outcome = restore({kept.destination, RUN, {"album/trip", "letters/gone.txt"}, target});
    ASSERT_TRUE(outcome.archiving.stats);
    EXPECT_EQ(outcome.archiving.stats->failed, 0);
    const std::map<std::string, std::string> expected = {{"album/trip/beach.jpg", "old beach, longer"},
                                                         {"letters/gone.txt", "the only copy of gone"}};
    EXPECT_EQ(tree(target), expected);
}

// What the restore would replace is known from its plan, before it runs;
// files only in the target are never touched.
TEST(RestoreRun, TheFilesItWouldReplaceAreKnownFirst) {
    Kept kept;
    const fs::path target = kept.folder.root() / "target";
    write_all(target / "album/photo.jpg", "a newer photo");
    write_all(target / "mine.txt", "mine");
    const tb::RestoreRequest request{kept.destination, RUN, {"album"}, target};
    const Restored analysed = restore(request, false);
    ASSERT_TRUE(analysed.analysis.plan);
    EXPECT_EQ(tb::replaced_files(*analysed.analysis.plan), std::vector<fs::path>{target / "album/photo.jpg"});
    EXPECT_EQ(read_all(target / "album/photo.jpg"), "a newer photo");

    const Restored outcome = restore(request);
    ASSERT_TRUE(outcome.archiving.stats);
    EXPECT_EQ(outcome.archiving.stats->copied, 2);
    EXPECT_EQ(read_all(target / "album/photo.jpg"), "the old photo, longer");
    EXPECT_EQ(read_all(target / "mine.txt"), "mine");
    EXPECT_FALSE(fs::exists(target / ".tessarel_versions"));
}

// A kept version is older than the file it would replace, often of the same
// size (a file damaged in place): it is replaced all the same, never taken
// for up to date. A file exactly as kept is left alone.
TEST(RestoreRun, AnOlderVersionOfTheSameSizeReplacesTheNewerFile) {
    Kept kept;
    const fs::path target = kept.folder.root() / "target";
    write_all(target / "album/photo.jpg", "the bad photo, longer");
    ASSERT_EQ(fs::file_size(target / "album/photo.jpg"), fs::file_size(kept.versions / "album/photo.jpg"));
    fs::last_write_time(target / "album/photo.jpg",
                        fs::last_write_time(kept.versions / "album/photo.jpg") + std::chrono::hours(24));
    fs::create_directories(target / "album/trip");
    fs::copy_file(kept.versions / "album/trip/beach.jpg", target / "album/trip/beach.jpg", fs::copy_options::none);
    fs::last_write_time(target / "album/trip/beach.jpg", fs::last_write_time(kept.versions / "album/trip/beach.jpg"));
    const tb::RestoreRequest request{kept.destination, RUN, {"album"}, target};

    const Restored analysed = restore(request, false);
    ASSERT_TRUE(analysed.analysis.plan);
    EXPECT_EQ(tb::replaced_files(*analysed.analysis.plan), std::vector<fs::path>{target / "album/photo.jpg"});
    EXPECT_EQ(analysed.analysis.plan->same, 1);

    const Restored outcome = restore(request);
    ASSERT_TRUE(outcome.archiving.stats);
    EXPECT_EQ(outcome.archiving.stats->failed, 0);
    EXPECT_EQ(read_all(target / "album/photo.jpg"), "the old photo, longer");
}

TEST(RestoreRun, EachLockHeldElsewhereRefusesTheRestore) {
    Kept kept;
    const fs::path target = kept.folder.root() / "target";
    fs::create_directories(target);
    const tb::RestoreRequest request{kept.destination, RUN, {}, target};
    const Restored analysed = restore(request, false);
    ASSERT_TRUE(analysed.analysis.plan);
    for (const fs::path& locked : {kept.destination, target}) {
        tb::DestinationLock held = tb::DestinationLock::acquire(locked, "KVO Tessarel");
        EXPECT_THROW(tb::prepare_restore(request, analysed.analysis.plan, OWNER), tb::LockRefused) << locked;
    }
    EXPECT_TRUE(tree(target).empty());
}

// Restored into the backup itself: one lock serves both, and the restore
// puts the deleted file back where it was.
TEST(RestoreRun, IntoTheBackupItself) {
    Kept kept;
    const Restored outcome = restore({kept.destination, RUN, {"letters"}, kept.destination});
    ASSERT_TRUE(outcome.archiving.stats) << outcome.archiving.fatal.value_or("");
    EXPECT_EQ(outcome.archiving.stats->failed, 0) << ::testing::PrintToString(outcome.archiving.stats->error_lines);
    EXPECT_EQ(read_all(kept.destination / "letters/gone.txt"), "the only copy of gone");
    EXPECT_EQ(read_all(kept.versions / "letters/gone.txt"), "the only copy of gone");
    EXPECT_FALSE(fs::exists(kept.destination / ".tessarel_verrou"));
}

TEST(RestoreRun, RequestsThatCannotBeOneAreRefused) {
    Kept kept;
    const fs::path target = kept.folder.root() / "target";
    write_all(kept.folder.root() / "a file", "x");
    fs::create_directory_symlink(kept.source / "album", kept.versions / "link");
    using R = tb::RestoreRefusal;
    struct Case {
        tb::RestoreRequest request;
        R refusal;
    };
    const std::vector<Case> cases = {
        {{kept.destination, RUN, {}, target}, R::none},
        {{kept.destination, RUN, {"album/photo.jpg", "letters/"}, target}, R::none},
        {{kept.destination, "../x", {}, target}, R::bad_request},
        {{kept.destination, "2026-01-02_03-04-05/..", {}, target}, R::bad_request},
        {{kept.destination, "latest", {}, target}, R::bad_request},
        {{kept.destination, RUN, {"../src"}, target}, R::bad_request},
        {{kept.destination, RUN, {"album/../../x"}, target}, R::bad_request},
        {{kept.destination, RUN, {kept.versions / "album"}, target}, R::bad_request},
        {{kept.folder.root() / "missing", RUN, {}, target}, R::unavailable},
        {{kept.destination, "2026-01-02_03-04-06", {}, target}, R::unavailable},
        {{kept.source, RUN, {}, target}, R::unavailable},
        {{kept.destination, RUN, {"album/missing.jpg"}, target}, R::unavailable},
        // Through a link kept in the run: not followed.
        {{kept.destination, RUN, {"link/photo.jpg"}, target}, R::unavailable},
        {{kept.destination, RUN, {}, kept.folder.root() / "a file"}, R::unavailable},
        {{kept.destination, RUN, {}, kept.versions / "album"}, R::unavailable},
        {{kept.destination, RUN, {}, kept.destination / ".tessarel_versions"}, R::unavailable},
    };
    for (const Case& test : cases) {
        const tb::RestoreCheck check = tb::check_restore(test.request);
        const std::string name = test.request.run + " " + ::testing::PrintToString(test.request.chosen) + " " +
                                 test.request.destination.string() + " → " + test.request.target.string();
        EXPECT_EQ(check.refusal, test.refusal) << name << " : " << check.text;
        EXPECT_EQ(check.text.empty(), test.refusal == R::none) << name;
    }
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace
