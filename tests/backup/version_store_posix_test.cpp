// Reading a destination's kept versions for a restore: the runs and what
// each holds, never through a link, whatever the names; and a restore's
// plan cut down to the paths chosen. Real folders, real links.
#include "backup_test_support.hpp"
#include "kept_versions.hpp"
#include "version_store.hpp"

#include <tessarel_core.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace tc = tessarel_core;
namespace tb = tessarel_backup;
using namespace backup_test;

constexpr const char* OLDER = "2026-01-02_03-04-05";
constexpr const char* NEWER = "2026-03-01_10-00-00";
constexpr const char* EMPTY = "2026-02-01_00-00-00";
// Names a file system takes and a careless reader does not: a newline, a
// control character, bytes that are no UTF-8.
const std::string HOSTILE = std::string("line\nbreak\x01") + "\xff\xfe.txt";

// A destination whose folder of versions holds two runs with files, an empty
// run, links, hostile names, and entries that are no run's.
struct Destination {
    Folder folder;
    fs::path root = folder.root() / "dst";
    fs::path versions = root / ".tessarel_versions";
    Destination() {
        write_all(versions / OLDER / "album/photo.jpg", "the old photo");  // 13 bytes
        write_all(versions / OLDER / "notes.txt", "12345");                // 5 bytes
        write_all(versions / NEWER / "a/b/deep.bin", std::string(1000, 'x'));
        write_all(versions / NEWER / HOSTILE, "hostile");  // 7 bytes
        // A link kept counts by its own size, never its target's; a link to a
        // folder is not entered.
        write_all(folder.root() / "outside/big.bin", std::string(100000, 'y'));
        fs::create_symlink(folder.root() / "outside/big.bin", versions / NEWER / "a/link.bin");
        fs::create_directory_symlink(folder.root() / "outside", versions / NEWER / "a/folder_link");
        fs::create_directories(versions / EMPTY);
        // Not runs: another name, a date that does not exist, a file and a
        // link named as runs.
        write_all(versions / "notes/x.txt", "x");
        write_all(versions / "2026-13-02_00-00-00/x.txt", "x");
        write_all(versions / "2026-04-01_00-00-00", "a file");
        fs::create_directory_symlink(folder.root() / "outside", versions / "2026-05-01_00-00-00");
    }
    std::int64_t link_size(const fs::path& link) const {
        return static_cast<std::int64_t>(fs::read_symlink(link).native().size());
    }
};

TEST(VersionStore, ListsTheRunsOldestFirstWithTheirFilesAndSizes) {
    Destination destination;
    const std::vector<tb::VersionRun> runs = tb::list_version_runs(destination.root);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].name, OLDER);
    EXPECT_EQ(runs[0].files, 2);
    EXPECT_EQ(runs[0].bytes, 18);
    EXPECT_EQ(runs[0].start, *tb::versions_run_start(OLDER));
    EXPECT_EQ(runs[1].name, EMPTY);
    EXPECT_EQ(runs[1].files, 0);
    EXPECT_EQ(runs[1].bytes, 0);
    EXPECT_EQ(runs[2].name, NEWER);
    // deep.bin, the hostile name, and the two links by their own sizes.
    const std::int64_t links = destination.link_size(destination.versions / NEWER / "a/link.bin") +
                               destination.link_size(destination.versions / NEWER / "a/folder_link");
    EXPECT_EQ(runs[2].files, 4);
    EXPECT_EQ(runs[2].bytes, 1000 + 7 + links);
}

TEST(VersionStore, NoFolderOfVersionsOrSomethingElseInItsPlaceListsNoRun) {
    Folder folder;
    const fs::path none = folder.root() / "none";
    fs::create_directories(none);
    EXPECT_TRUE(tb::list_version_runs(none).empty());
    EXPECT_TRUE(tb::list_version_runs(folder.root() / "missing").empty());

    const fs::path file = folder.root() / "file";
    write_all(file / ".tessarel_versions", "a file where the folder should be");
    EXPECT_TRUE(tb::list_version_runs(file).empty());

    // A link in its place leads elsewhere: never followed.
    const fs::path link = folder.root() / "link";
    write_all(folder.root() / "elsewhere" / OLDER / "x.txt", "x");
    fs::create_directories(link);
    fs::create_directory_symlink(folder.root() / "elsewhere", link / ".tessarel_versions");
    EXPECT_TRUE(tb::list_version_runs(link).empty());
}

TEST(VersionStore, ListsARunsEntriesFolderFirstNeverThroughALink) {
    Destination destination;
    const std::vector<tb::VersionEntry> entries = tb::list_version_files(destination.root, NEWER);
    std::vector<std::string> names;
    for (const tb::VersionEntry& entry : entries) names.push_back(entry.relative.generic_string());
    const std::vector<std::string> expected = {"a", "a/b", "a/b/deep.bin", "a/folder_link", "a/link.bin", HOSTILE};
    EXPECT_EQ(names, expected);
    const auto find = [&entries](const std::string& name) {
        return *std::find_if(entries.begin(), entries.end(),
                             [&name](const tb::VersionEntry& entry) { return entry.relative == name; });
    };
    EXPECT_TRUE(find("a").folder);
    EXPECT_TRUE(find("a/b").folder);
    EXPECT_FALSE(find("a/folder_link").folder);
    EXPECT_FALSE(find("a/link.bin").folder);
    EXPECT_EQ(find("a/link.bin").size, destination.link_size(destination.versions / NEWER / "a/link.bin"));
    EXPECT_EQ(find("a/b/deep.bin").size, 1000);
    EXPECT_EQ(find("a/b/deep.bin").modified, fs::last_write_time(destination.versions / NEWER / "a/b/deep.bin"));
    EXPECT_EQ(find(HOSTILE).size, 7);

    EXPECT_TRUE(tb::list_version_files(destination.root, EMPTY).empty());
    EXPECT_THROW(tb::list_version_files(destination.root, "2026-06-01_00-00-00"), fs::filesystem_error);
    // A run's name that is a link elsewhere is no run's folder.
    EXPECT_THROW(tb::list_version_files(destination.root, "2026-05-01_00-00-00"), fs::filesystem_error);
}

TEST(VersionStore, ANameThatIsNoRunsIsRefused) {
    Destination destination;
    for (const std::string name : {"", "..", "../x", "2026-01-02_03-04-05/..", "2026-01-02_03-04-05/../../x", "notes",
                                   "/etc", "2026-13-02_00-00-00", "2026-01-02_03-04-05 "}) {
        EXPECT_THROW(tb::version_run_folder(destination.root, name), std::invalid_argument) << name;
        EXPECT_THROW(tb::list_version_files(destination.root, name), std::invalid_argument) << name;
    }
    EXPECT_EQ(tb::version_run_folder(destination.root, OLDER), destination.versions / OLDER);
}

// ------------------------------------------------------------ the restriction

// A run's folder of versions restored into a target that already holds an
// older copy of one file: the analysis of the restore, as a restore makes it.
struct Restore {
    Folder folder;
    fs::path run = folder.root() / "run";
    fs::path target = folder.root() / "target";
    tc::AnalysisResult plan;
    explicit Restore(bool mirror = false) {
        write_all(run / "a/one.txt", "1");
        write_all(run / "a/b/two.txt", "22");
        write_all(run / "a/b/c/three.txt", "333");
        write_all(run / "ab/four.txt", "4444");
        write_all(run / "top.txt", "55555");
        write_all(target / "a/b/two.txt", "old two, longer");
        write_all(target / "extra.txt", "only in the target");
        write_all(run / "a/b/same.txt", "same");
        write_all(target / "a/b/same.txt", "same");
        fs::last_write_time(target / "a/b/same.txt", fs::last_write_time(run / "a/b/same.txt"));
        std::optional<tc::AnalysisResult> analysed = tc::analyse(run, target, mirror);
        if (!analysed) throw std::runtime_error("analysis cancelled");
        plan = std::move(*analysed);
    }
};

std::set<std::string> relatives(const std::vector<tc::CopyItem>& items) {
    std::set<std::string> out;
    for (const tc::CopyItem& item : items) out.insert(item.relative);
    return out;
}

std::set<std::string> folder_paths(const tc::RelPathSet& set) {
    std::set<std::string> out;
    for (const fs::path& path : set.paths()) out.insert(path.generic_string());
    return out;
}

TEST(VersionStore, ARestoresPlanKeepsWhatIsChosenAndWhatIsBelow) {
    const Restore restore;
    ASSERT_EQ(restore.plan.update.size(), 1u);
    struct Case {
        std::vector<fs::path> chosen;
        std::set<std::string> new_, update;
        std::int64_t bytes;
        std::set<std::string> folders;  // source_dirs
    };
    const std::set<std::string> all_new = {"a/one.txt", "a/b/c/three.txt", "ab/four.txt", "top.txt"};
    const std::set<std::string> all_folders = {".", "a", "a/b", "a/b/c", "ab"};
    const std::vector<Case> cases = {
        {{}, all_new, {"a/b/two.txt"}, 15, all_folders},
        {{"."}, all_new, {"a/b/two.txt"}, 15, all_folders},
        {{"a"}, {"a/one.txt", "a/b/c/three.txt"}, {"a/b/two.txt"}, 6, {".", "a", "a/b", "a/b/c"}},
        {{"a/"}, {"a/one.txt", "a/b/c/three.txt"}, {"a/b/two.txt"}, 6, {".", "a", "a/b", "a/b/c"}},
        {{"a", "a/b", "a/./b/c"}, {"a/one.txt", "a/b/c/three.txt"}, {"a/b/two.txt"}, 6, {".", "a", "a/b", "a/b/c"}},
        // A chosen file brings the folders above it, not its neighbours.
        {{"a/b/c/three.txt"}, {"a/b/c/three.txt"}, {}, 3, {".", "a", "a/b", "a/b/c"}},
        {{"a/b"}, {"a/b/c/three.txt"}, {"a/b/two.txt"}, 5, {".", "a", "a/b", "a/b/c"}},
        // "a" is no prefix of "ab".
        {{"ab", "top.txt"}, {"ab/four.txt", "top.txt"}, {}, 9, {".", "ab"}},
        // Paths that name nothing give nothing.
        {{"missing"}, {}, {}, 0, {"."}},
        {{"a/on"}, {}, {}, 0, {"."}},
        {{"../run/a"}, {}, {}, 0, {"."}},
        {{restore.run / "a"}, {}, {}, 0, {"."}},
    };
    for (const Case& test : cases) {
        const tc::AnalysisResult cut = tb::restrict_restore_plan(restore.plan, test.chosen);
        const std::string name = ::testing::PrintToString(test.chosen);
        EXPECT_EQ(relatives(cut.new_), test.new_) << name;
        EXPECT_EQ(relatives(cut.update), test.update) << name;
        EXPECT_EQ(cut.copy_bytes, test.bytes) << name;
        EXPECT_LE(cut.needed_bytes, restore.plan.needed_bytes) << name;
        EXPECT_GE(cut.needed_bytes, test.bytes) << name;
        EXPECT_EQ(folder_paths(cut.source_dirs), test.folders) << name;
        EXPECT_TRUE(cut.delete_.empty()) << name;
        EXPECT_FALSE(cut.mirror) << name;
        // The folders' totals are those of the copies kept, the root's first of all.
        std::int64_t root_files = 0, root_bytes = 0;
        for (const auto& [folder, total] : cut.folders) {
            if (folder == ".") {
                root_files = total.files;
                root_bytes = total.bytes;
            }
        }
        EXPECT_EQ(root_files, static_cast<std::int64_t>(test.new_.size() + test.update.size())) << name;
        EXPECT_EQ(root_bytes, test.bytes) << name;
        EXPECT_EQ(cut.source_root, restore.plan.source_root);
        EXPECT_EQ(cut.destination_root, restore.plan.destination_root);
        EXPECT_EQ(cut.destination_identity, restore.plan.destination_identity);
    }
}

// Each folder's total counts what is restored at or below it, nothing else.
TEST(VersionStore, ARestoresFolderTotalsAreThoseOfWhatItRestores) {
    const Restore restore;
    const tc::AnalysisResult cut = tb::restrict_restore_plan(restore.plan, {"a/b", "top.txt"});
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> totals;
    for (const auto& [folder, total] : cut.folders) totals[folder.generic_string()] = {total.files, total.bytes};
    const std::map<std::string, std::pair<std::int64_t, std::int64_t>> expected = {
        {".", {3, 10}}, {"a", {2, 5}}, {"a/b", {2, 5}}, {"a/b/c", {1, 3}}};
    EXPECT_EQ(totals, expected);
    // "a/b" is a chosen folder: its file already the same counts.
    EXPECT_EQ(cut.same, 1);
    EXPECT_EQ(cut.scanned, 4);
    EXPECT_EQ(tb::restrict_restore_plan(restore.plan, {}).same, 1);
    EXPECT_EQ(tb::restrict_restore_plan(restore.plan, {"a/b/c"}).same, 0);
}

TEST(VersionStore, ARestoresPlanNeverDeletes) {
    const Restore restore(true);
    ASSERT_FALSE(restore.plan.delete_.empty());
    for (const std::vector<fs::path>& chosen : {std::vector<fs::path>{}, std::vector<fs::path>{"a"}}) {
        const tc::AnalysisResult cut = tb::restrict_restore_plan(restore.plan, chosen);
        EXPECT_TRUE(cut.delete_.empty());
        EXPECT_EQ(cut.delete_bytes, 0);
        EXPECT_FALSE(cut.mirror);
    }
}

// What the analysis could not read counts where it was chosen, or above it.
TEST(VersionStore, AnalysisErrorsFollowTheChoice) {
    Restore restore;
    const std::string root = tc::disp(restore.plan.source_root);
    restore.plan.errors = {root + "/a/b/two.txt : unreadable", root + "/ab/four.txt : unreadable",
                           root + "/a : unlisted", root + " : root"};
    const tc::AnalysisResult cut = tb::restrict_restore_plan(restore.plan, {"a/b"});
    const std::vector<std::string> expected = {root + "/a/b/two.txt : unreadable", root + "/a : unlisted",
                                               root + " : root"};
    EXPECT_EQ(cut.errors, expected);
    EXPECT_EQ(tb::restrict_restore_plan(restore.plan, {}).errors, restore.plan.errors);
}

}  // namespace
