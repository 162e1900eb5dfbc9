#include <gtest/gtest.h>

#include "tessarel_core.hpp"

#include "analysis_internal.hpp"
#include "notice.hpp"
#include "plan_equality.hpp"
#include "sys_error.hpp"
#include "tree_fixture.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <string>
#include <vector>

using namespace tessarel_core;
using tree_fixture::TempTree;

namespace {

constexpr double T = 1700000000.0;

// A clock that moves on by a second at every reading: every notice passes.
detail::MonotonicClock passing_clock() {
    return [now = 0.0]() mutable { return now += 1.0; };
}

// A clock that never moves: only the first notice and the forced one pass.
detail::MonotonicClock frozen_clock() {
    return [] { return 1000.0; };
}

struct Outcome {
    std::optional<AnalysisResult> result;
    std::vector<std::string> notices;
};

Outcome run(const fs::path& source, const fs::path& destination, bool mirror,
            detail::MonotonicClock clock = passing_clock(), CancelFlag* flag = nullptr,
            std::function<void(const std::string&)> on_notice = {}, const detail::AnalysisTuning& tuning = {}) {
    Outcome outcome;
    auto progress = [&](const std::string& text) {
        outcome.notices.push_back(text);
        if (on_notice) on_notice(text);
    };
    outcome.result =
        detail::analyse_with_clock(source, destination, mirror, progress, flag, std::move(clock), tuning);
    return outcome;
}

std::vector<std::string> sorted_keys(const RelPathSet& set) {
    std::vector<std::string> keys(set.keys().begin(), set.keys().end());
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::vector<fs::path> deleted(const AnalysisResult& result) {
    std::vector<fs::path> paths;
    for (const DeleteItem& item : result.delete_) paths.push_back(result.destination_of(item));
    std::sort(paths.begin(), paths.end());
    return paths;
}

// scanned = new + update + same + the error lines that concern source files.
void expect_scanned_invariant(const AnalysisResult& result, std::int64_t source_file_errors) {
    EXPECT_EQ(result.scanned,
              static_cast<std::int64_t>(result.new_.size() + result.update.size()) + result.same + source_file_errors);
}

std::string line(const fs::path& path, const std::string& reason) { return disp(path) + " : " + reason; }

// The trees of the worked example: source and destination under one root.
void build_example(const TempTree& tree) {
    tree.file("src/a.txt", 100, T);
    tree.file("src/Photos/p1.jpg", 5000, T);
    tree.file("src/Photos/2024/p2.jpg", 7000, T);
    tree.folder("src/Vide");
    tree.file("dst/a.txt", 100, T - 1);
    tree.file("dst/Photos/p1.jpg", 4000, T);
    tree.file("dst/old.doc", 300, T);
    tree.file("dst/.~tessarel_0123456789ab.tmp", 50, T);
    tree.file("dst/Rapport_Tessarel_2025-01-01_10-00-00.txt", 20, T);
}

}  // namespace

// ------------------------------------------------------------ worked example

TEST(Analysis, WorkedExampleInMirrorMode) {
    TempTree tree;
    build_example(tree);
    const fs::path src = tree / "src", dst = tree / "dst";

    Outcome outcome = run(src, dst, true);
    ASSERT_TRUE(outcome.result);
    const AnalysisResult& r = *outcome.result;

    EXPECT_EQ(r.same, 1);
    ASSERT_EQ(r.update.size(), 1u);
    EXPECT_EQ(r.source_of(r.update[0]), src / "Photos/p1.jpg");
    EXPECT_EQ(r.update[0].relative, (fs::path("Photos") / "p1.jpg").string());
    EXPECT_EQ(r.destination_of(r.update[0]), dst / "Photos/p1.jpg");
    EXPECT_EQ(r.update[0].size, 5000);
    ASSERT_EQ(r.new_.size(), 1u);
    EXPECT_EQ(r.source_of(r.new_[0]), src / "Photos/2024/p2.jpg");
    EXPECT_EQ(r.destination_of(r.new_[0]), dst / "Photos/2024/p2.jpg");
    EXPECT_EQ(r.new_[0].size, 7000);
    EXPECT_EQ(r.scanned, 3);
    EXPECT_TRUE(r.errors.empty());

    EXPECT_EQ(sorted_keys(r.source_dirs), (std::vector<std::string>{".", "Photos", "Photos/2024", "Vide"}));
    ASSERT_EQ(r.folders.size(), 3u);
    EXPECT_EQ(r.folders[0].first, ".");
    EXPECT_EQ(r.folders[0].second.bytes, 12100);
    EXPECT_EQ(r.folders[0].second.files, 3);
    EXPECT_EQ(r.folders[1].first, "Photos");
    EXPECT_EQ(r.folders[1].second.bytes, 12000);
    EXPECT_EQ(r.folders[1].second.files, 2);
    EXPECT_EQ(r.folders[2].first, "Photos/2024");
    EXPECT_EQ(r.folders[2].second.bytes, 7000);
    EXPECT_EQ(r.folders[2].second.files, 1);

    EXPECT_EQ(r.stale, std::vector<fs::path>{dst / ".~tessarel_0123456789ab.tmp"});
    ASSERT_EQ(r.delete_.size(), 1u);
    EXPECT_EQ(r.destination_of(r.delete_[0]), dst / "old.doc");
    EXPECT_EQ(r.delete_[0].relative, "old.doc");
    EXPECT_EQ(r.delete_[0].size, 300);

    EXPECT_EQ(r.copy_bytes, 12000);
    EXPECT_EQ(r.delete_bytes, 300);
    EXPECT_EQ(r.needed_bytes, 7000 + 1000 + 5000 - 300);
    // Keeping versions, the update's old copy and the deleted file are moved
    // aside, not removed: the new and the updated bytes are all needed.
    EXPECT_EQ(r.needed_bytes_keeping_versions, 7000 + 5000);
    expect_scanned_invariant(r, 0);

    // Every notice passes with this clock: three source notices, four
    // destination notices (the temporary file sends none), the final one.
    const std::vector<std::string> expected = {
        "Analyse de la source : 1 fichiers examinés…",       "Analyse de la source : 2 fichiers examinés…",
        "Analyse de la source : 3 fichiers examinés…",       "Contrôle de la destination : 1 fichiers examinés…",
        "Contrôle de la destination : 2 fichiers examinés…", "Contrôle de la destination : 3 fichiers examinés…",
        "Contrôle de la destination : 4 fichiers examinés…", "Analyse terminée : 3 fichier(s) source examinés.",
    };
    EXPECT_EQ(outcome.notices, expected);
}

TEST(Analysis, WorkedExampleInArchiveMode) {
    TempTree tree;
    build_example(tree);
    Outcome outcome = run(tree / "src", tree / "dst", false);
    ASSERT_TRUE(outcome.result);
    const AnalysisResult& r = *outcome.result;
    EXPECT_EQ(r.same, 1);
    EXPECT_EQ(r.update.size(), 1u);
    EXPECT_EQ(r.new_.size(), 1u);
    EXPECT_TRUE(r.delete_.empty());
    // No deletion, but the leftover of an interrupted copy is still found.
    EXPECT_EQ(r.stale, std::vector<fs::path>{tree / "dst/.~tessarel_0123456789ab.tmp"});
    EXPECT_EQ(r.copy_bytes, 12000);
    EXPECT_EQ(r.delete_bytes, 0);
    EXPECT_EQ(r.needed_bytes, 13000);
    EXPECT_EQ(r.needed_bytes_keeping_versions, 12000);
    EXPECT_EQ(r.folders.size(), 3u);
    EXPECT_EQ(outcome.notices.back(), "Analyse terminée : 3 fichier(s) source examinés.");
    EXPECT_EQ(std::count_if(outcome.notices.begin(), outcome.notices.end(),
                            [](const std::string& n) { return n.rfind("Contrôle", 0) == 0; }),
              0);
}

// --------------------------------------------------------------- comparison

TEST(Analysis, ModificationTimesComparedWithTheTolerance) {
    TempTree tree;
    const std::int64_t base = 1700000000;
    struct Case {
        const char* name;
        std::int64_t source_seconds;
        long source_nanoseconds;
        std::int64_t destination_size;  // the source has 10 bytes
        bool update;
    };
    const Case cases[] = {
        {"exactement_2s", base + 2, 0, 10, false},         // 2.0 s newer: up to date
        {"plus_2ms", base + 2, 1000000, 10, true},         // 2.001 s newer: update
        {"plus_1us", base + 2, 1000, 10, true},            // sub-millisecond precision counts
        {"copie_plus_recente", base - 500, 0, 10, false},  // a newer copy is up to date
        {"taille_differente", base - 500, 0, 11, true},    // sizes differ: update, whatever the times
        {"meme_instant", base, 0, 10, false},
    };
    for (const Case& c : cases) {
        fs::path source = tree.file(fs::path("src") / c.name, 10);
        TempTree::set_mtime_ns(source, c.source_seconds, c.source_nanoseconds);
        fs::path copy = tree.file(fs::path("dst") / c.name, c.destination_size);
        TempTree::set_mtime_ns(copy, base, 0);
    }
    Outcome outcome = run(tree / "src", tree / "dst", false);
    ASSERT_TRUE(outcome.result);
    std::vector<std::string> updated;
    for (const CopyItem& item : outcome.result->update) updated.push_back(outcome.result->source_of(item).filename().string());
    for (const Case& c : cases) {
        EXPECT_EQ(std::count(updated.begin(), updated.end(), c.name), c.update ? 1 : 0) << c.name;
    }
    EXPECT_EQ(outcome.result->same, 3);
    EXPECT_TRUE(outcome.result->new_.empty());
}

TEST(Analysis, SpaceFiguresOfUpdatesAndDeletions) {
    TempTree tree;
    // An update to a smaller file: no growth, but it counts in copy_bytes and
    // sets the largest update.
    tree.file("src/petit", 3000, T + 100);
    tree.file("dst/petit", 8000, T);
    tree.file("src/grand", 1000, T + 100);
    tree.file("dst/grand", 400, T);
    tree.file("src/nouveau", 50);
    {
        Outcome outcome = run(tree / "src", tree / "dst", false);
        ASSERT_TRUE(outcome.result);
        const AnalysisResult& r = *outcome.result;
        EXPECT_EQ(r.update.size(), 2u);
        EXPECT_EQ(r.copy_bytes, 3000 + 1000 + 50);
        EXPECT_EQ(r.needed_bytes, 50 + 600 + 3000);
    }
    // Deletions larger than the needs: never below 0, and only in mirror mode.
    tree.file("dst/ancien", 1000000);
    {
        Outcome outcome = run(tree / "src", tree / "dst", true);
        ASSERT_TRUE(outcome.result);
        EXPECT_EQ(outcome.result->delete_bytes, 1000000);
        EXPECT_EQ(outcome.result->needed_bytes, 0);
    }
    {
        Outcome outcome = run(tree / "src", tree / "dst", false);
        ASSERT_TRUE(outcome.result);
        EXPECT_EQ(outcome.result->delete_bytes, 0);
        EXPECT_EQ(outcome.result->needed_bytes, 50 + 600 + 3000);
    }
}

TEST(Analysis, EmptySource) {
    TempTree tree;
    tree.folder("src");
    Outcome outcome = run(tree / "src", tree / "absente", true);
    ASSERT_TRUE(outcome.result);
    const AnalysisResult& r = *outcome.result;
    EXPECT_EQ(r.scanned, 0);
    EXPECT_TRUE(r.folders.empty());
    EXPECT_EQ(sorted_keys(r.source_dirs), std::vector<std::string>{"."});
    EXPECT_EQ(outcome.notices, std::vector<std::string>{"Analyse terminée : 0 fichier(s) source examinés."});
}

TEST(Analysis, MirrorOfAMissingDestinationPlansEverythingAsNew) {
    TempTree tree;
    tree.file("src/a", 1);
    tree.file("src/b/c", 2);
    tree.file("src/b/d/e", 3);
    Outcome outcome = run(tree / "src", tree / "absente", true);
    ASSERT_TRUE(outcome.result);
    const AnalysisResult& r = *outcome.result;
    EXPECT_EQ(r.new_.size(), 3u);
    EXPECT_TRUE(r.delete_.empty());
    EXPECT_TRUE(r.stale.empty());
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.needed_bytes, 6);
    for (const CopyItem& item : r.new_) {
        EXPECT_EQ(r.destination_of(item), tree / "absente" / r.source_of(item).lexically_relative(tree / "src"));
    }
}

TEST(Analysis, ReportsAndTemporaryFilesInTheDestination) {
    TempTree tree;
    tree.file("src/Sous/garde.txt", 1, T);
    tree.file("dst/Sous/garde.txt", 1, T);
    tree.file("dst/Rapport_Brennick_ancien.txt", 5);
    tree.file("dst/Sous/Rapport_Tessarel_2025-03-01_18-30-00.TXT", 5);
    tree.file("dst/Sous/Profond/Rapport_Tessarel_x.txt", 5);
    tree.file("dst/Sous/Rapport_Tessarel_x.log", 7);       // not a report
    tree.file("dst/Sous/.~tessarel_aaaaaaaaaaaa.tmp", 9);  // leftover
    tree.file("dst/Seule/Profond/.~tessarel_bbbbbbbbbbbb.tmp", 9);  // leftover under a folder the source lacks
    tree.file("dst/.~tessarel_abc.TMP", 9);                         // not a temporary name
    tree.file("dst/Sous/.~tessarel_x.tmp", 0);                      // nor this: not the copy's form

    Outcome outcome = run(tree / "src", tree / "dst", true);
    ASSERT_TRUE(outcome.result);
    const AnalysisResult& r = *outcome.result;
    std::vector<fs::path> stale = r.stale;
    std::sort(stale.begin(), stale.end());
    EXPECT_EQ(stale, (std::vector<fs::path>{tree / "dst/Seule/Profond/.~tessarel_bbbbbbbbbbbb.tmp",
                                            tree / "dst/Sous/.~tessarel_aaaaaaaaaaaa.tmp"}));
    EXPECT_EQ(deleted(r), (std::vector<fs::path>{tree / "dst/.~tessarel_abc.TMP", tree / "dst/Sous/.~tessarel_x.tmp",
                                                 tree / "dst/Sous/Rapport_Tessarel_x.log"}));
    EXPECT_EQ(r.delete_bytes, 16);
    // Seven destination files counted: the two temporary files are not.
    EXPECT_EQ(outcome.notices[outcome.notices.size() - 2], "Contrôle de la destination : 7 fichiers examinés…");
}

// Archive mode deletes nothing, but it lists the leftovers of interrupted
// copies in every destination folder of a source folder, so that the run
// removes them; folders the source lacks are not looked into.
TEST(Analysis, ArchiveModeListsOnlyLeftoversOfTheSourceFolders) {
    TempTree tree;
    tree.file("src/a", 1, T);
    tree.file("src/Sous/Profond/b", 1, T);
    tree.folder("src/Vide");
    tree.file("dst/a", 1, T);
    tree.file("dst/.~tessarel_000000000000.tmp", 1);
    tree.file("dst/Sous/Profond/.~tessarel_111111111111.tmp", 1);
    tree.file("dst/Vide/.~tessarel_222222222222.tmp", 0);
    tree.folder("dst/.~tessarel_333333333333.tmp");  // a folder of that name is no leftover
    tree.file("dst/Seule/.~tessarel_444444444444.tmp", 1);
    tree.file("dst/orphelin", 1);
    Outcome outcome = run(tree / "src", tree / "dst", false);
    ASSERT_TRUE(outcome.result);
    std::vector<fs::path> stale = outcome.result->stale;
    std::sort(stale.begin(), stale.end());
    EXPECT_EQ(stale, (std::vector<fs::path>{tree / "dst/.~tessarel_000000000000.tmp",
                                            tree / "dst/Sous/Profond/.~tessarel_111111111111.tmp",
                                            tree / "dst/Vide/.~tessarel_222222222222.tmp"}));
    EXPECT_TRUE(outcome.result->delete_.empty());
    EXPECT_TRUE(outcome.result->errors.empty());
    EXPECT_EQ(outcome.result->same, 1);
    EXPECT_EQ(outcome.result->new_.size(), 1u);
}

TEST(Analysis, LetterCaseFollowsThePlatform) {
    TempTree tree;
    tree.file("src/Photos/img.jpg", 10, T);
    tree.file("dst/photos/IMG.JPG", 10, T);
    Outcome outcome = run(tree / "src", tree / "dst", true);
    ASSERT_TRUE(outcome.result);
    const AnalysisResult& r = *outcome.result;
    if constexpr (IS_WINDOWS) {
        EXPECT_EQ(r.same, 1);
        EXPECT_TRUE(r.delete_.empty());
    } else {
        EXPECT_EQ(r.new_.size(), 1u);
        EXPECT_EQ(deleted(r), std::vector<fs::path>{tree / "dst/photos/IMG.JPG"});
    }
}

// --------------------------------------------------------------- folder totals

TEST(Analysis, FolderTotalsOrder) {
    TempTree tree;
    // The root holds no readable file: the first file's folder comes first,
    // then its ancestors, deepest first; later folders follow as met.
    tree.link("src/illisible", "illisible");
    tree.file("src/A/B/x", 10);
    tree.file("src/A/B/C/y", 20);
    tree.folder("src/A/Vide/Encore");
    Outcome outcome = run(tree / "src", tree / "dst", false);
    ASSERT_TRUE(outcome.result);
    const FolderTotals& folders = outcome.result->folders;
    ASSERT_EQ(folders.size(), 4u);
    EXPECT_EQ(folders[0].first, "A/B");
    EXPECT_EQ(folders[1].first, "A");
    EXPECT_EQ(folders[2].first, ".");
    EXPECT_EQ(folders[3].first, "A/B/C");
    EXPECT_EQ(folders[0].second.bytes, 30);
    EXPECT_EQ(folders[0].second.files, 2);
    EXPECT_EQ(folders[1].second.bytes, 30);
    EXPECT_EQ(folders[2].second.bytes, 30);
    EXPECT_EQ(folders[2].second.files, 2);
    EXPECT_EQ(folders[3].second.bytes, 20);
    EXPECT_EQ(folders[3].second.files, 1);
    // Folders without files are entered but have no totals.
    EXPECT_TRUE(outcome.result->source_dirs.contains("A/Vide/Encore"));
    EXPECT_EQ(outcome.result->scanned, 3);
    expect_scanned_invariant(*outcome.result, 1);

    // With a readable file at the root, "." is first.
    tree.file("src/racine", 5);
    outcome = run(tree / "src", tree / "dst", false);
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(outcome.result->folders[0].first, ".");
    EXPECT_EQ(outcome.result->folders[0].second.bytes, 35);
}

// -------------------------------------------------------------------- notices

TEST(Notices, DigitsGroupedByThrees) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1 000"},
        {1234, "1 234"},
        {12345, "12 345"},
        {123456, "123 456"},
        {1234567, "1 234 567"},
        {-1234, "-1 234"},
        {1000000000000, "1 000 000 000 000"},
    };
    for (const auto& [count, text] : cases) EXPECT_EQ(detail::group_digits(count), text);
}

TEST(Notices, ThrottlePassesOneNoticeEveryTwoTenthsOfASecond) {
    std::vector<double> times = {0.0, 0.1, 0.2, 0.2001, 0.3, 0.3, 0.45, 0.5002};
    std::size_t next = 0;
    std::vector<std::string> passed;
    detail::NoticeThrottle throttle([&](const std::string& text) { passed.push_back(text); },
                                    [&] { return times.at(next++); });
    throttle.notice([] { return std::string("a"); });        // 0.0: the first always passes
    throttle.notice([] { return std::string("b"); });        // 0.1
    throttle.notice([] { return std::string("c"); });        // 0.2: exactly 0.2 s, not more
    throttle.notice([] { return std::string("d"); });        // 0.2001: passes
    throttle.notice([] { return std::string("e"); });        // 0.3
    throttle.notice([] { return std::string("f"); }, true);  // 0.3 forced: passes, restarts the wait
    throttle.notice([] { return std::string("g"); });        // 0.45
    throttle.notice([] { return std::string("h"); });        // 0.5002: more than 0.2 s after f
    EXPECT_EQ(passed, (std::vector<std::string>{"a", "d", "f", "h"}));

    // No callback: nothing is built, the clock is not even read.
    bool built = false;
    detail::NoticeThrottle silent({}, [] { return 0.0; });
    silent.notice([&] {
        built = true;
        return std::string();
    });
    EXPECT_FALSE(built);
}

TEST(Notices, AnalysisPassesTheFirstAndTheFinalNoticeOnAStillClock) {
    TempTree tree;
    for (int i = 0; i < 5; ++i) tree.file("src/f" + std::to_string(i), 1);
    tree.file("dst/orphelin", 1);
    Outcome outcome = run(tree / "src", tree / "dst", true, frozen_clock());
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(outcome.notices, (std::vector<std::string>{"Analyse de la source : 1 fichiers examinés…",
                                                         "Analyse terminée : 5 fichier(s) source examinés."}));
}

TEST(Notices, CountsAreGroupedInNotices) {
    TempTree tree;
    for (int i = 0; i < 1234; ++i) tree.file("src/f" + std::to_string(i), 0);
    Outcome outcome = run(tree / "src", tree / "dst", false);
    ASSERT_TRUE(outcome.result);
    ASSERT_EQ(outcome.notices.size(), 1235u);
    EXPECT_EQ(outcome.notices[1232], "Analyse de la source : 1 233 fichiers examinés…");
    EXPECT_EQ(outcome.notices[1233], "Analyse de la source : 1 234 fichiers examinés…");
    EXPECT_EQ(outcome.notices[1234], "Analyse terminée : 1 234 fichier(s) source examinés.");
}

TEST(Notices, RealClockStillPassesTheFirstAndTheLast) {
    TempTree tree;
    tree.file("src/a", 1);
    std::vector<std::string> notices;
    auto result = analyse(tree / "src", tree / "dst", false, [&](const std::string& n) { notices.push_back(n); });
    ASSERT_TRUE(result);
    EXPECT_EQ(notices, (std::vector<std::string>{"Analyse de la source : 1 fichiers examinés…",
                                                 "Analyse terminée : 1 fichier(s) source examinés."}));
}

TEST(Notices, AFailingCallbackReachesTheCaller) {
    TempTree tree;
    tree.file("src/a", 1);
    auto progress = [](const std::string&) { throw std::logic_error("rappel"); };
    EXPECT_THROW(analyse(tree / "src", tree / "dst", false, progress), std::logic_error);
}

// --------------------------------------------------------------- cancellation

TEST(Cancellation, FlagSetBeforeTheRun) {
    TempTree tree;
    tree.file("src/a", 1);
    CancelFlag flag;
    flag.set();
    Outcome outcome = run(tree / "src", tree / "dst", true, passing_clock(), &flag);
    EXPECT_FALSE(outcome.result);
    EXPECT_TRUE(outcome.notices.empty());
}

TEST(Cancellation, DuringEitherWalkGivesNoValueAndNoFinalNotice) {
    TempTree tree;
    for (int i = 0; i < 20; ++i) {
        tree.file("src/d" + std::to_string(i % 3) + "/f" + std::to_string(i), 1);
        tree.file("dst/vieux" + std::to_string(i), 1);
    }
    for (const char* during : {"Analyse de la source : 5 ", "Contrôle de la destination : 3 "}) {
        CancelFlag flag;
        Outcome outcome = run(tree / "src", tree / "dst", true, passing_clock(), &flag, [&](const std::string& n) {
            if (n.rfind(during, 0) == 0) flag.set();
        });
        EXPECT_FALSE(outcome.result) << during;
        ASSERT_FALSE(outcome.notices.empty());
        // The flag is tested before the next file: the notice that set it is the last.
        EXPECT_EQ(outcome.notices.back().rfind(during, 0), 0u) << during;
        for (const std::string& n : outcome.notices) EXPECT_EQ(n.find("terminée"), std::string::npos);
    }
}

// ----------------------------------------------------------- links and errors

TEST(Analysis, SymbolicLinks) {
    TempTree tree;
    tree.file("ailleurs/cache/x", 100);
    tree.file("ailleurs/cible", 42, T);
    tree.link("src/vers_dossier", tree / "ailleurs");
    tree.link("src/vers_fichier", tree / "ailleurs/cible");
    tree.link("src/casse", tree / "absent");
    tree.file("dst/vers_fichier", 42, T);
    tree.link("dst/lien_dossier", tree / "ailleurs");  // not entered: nothing below is deleted, the link goes

    Outcome outcome = run(tree / "src", tree / "dst", true);
    ASSERT_TRUE(outcome.result);
    const AnalysisResult& r = *outcome.result;
    // A link to a folder is a subfolder, never entered; a link to a file is
    // the file; a broken link is a file whose metadata cannot be read.
    EXPECT_EQ(sorted_keys(r.source_dirs), std::vector<std::string>{"."});
    EXPECT_EQ(r.scanned, 2);
    EXPECT_EQ(r.same, 1);
    EXPECT_EQ(r.errors, std::vector<std::string>{line(tree / "src/casse", tree_fixture::reason(ENOENT))});
    EXPECT_EQ(r.skipped_links, std::vector<fs::path>{tree / "src/vers_dossier"});
    EXPECT_EQ(deleted(r), std::vector<fs::path>{tree / "dst/lien_dossier"});
    EXPECT_EQ(r.folders.size(), 1u);
    EXPECT_EQ(r.folders[0].second.bytes, 42);
    expect_scanned_invariant(r, 1);
}

TEST(Analysis, UnreadableSourceFileIsAnErrorLineAndKeepsItsCopy) {
    TempTree tree;
    // A link to itself: reading its metadata fails with ELOOP, even as root.
    tree.link("src/boucle.txt", "boucle.txt");
    tree.file("src/bon.txt", 3, T);
    tree.file("dst/boucle.txt", 7, T);
    tree.file("dst/bon.txt", 3, T);

    for (bool mirror : {false, true}) {
        Outcome outcome = run(tree / "src", tree / "dst", mirror);
        ASSERT_TRUE(outcome.result);
        const AnalysisResult& r = *outcome.result;
        EXPECT_EQ(r.errors, std::vector<std::string>{line(tree / "src/boucle.txt", tree_fixture::reason(ELOOP))});
        EXPECT_EQ(r.scanned, 2);
        EXPECT_EQ(r.same, 1);
        EXPECT_TRUE(r.delete_.empty()) << "a copy is never deleted because its source could not be read";
        EXPECT_EQ(r.folders[0].second.files, 1);
        expect_scanned_invariant(r, 1);
    }
}

TEST(Analysis, DestinationFailuresAreErrorLines) {
    TempTree tree;
    tree.file("src/a.txt", 10, T);
    tree.file("src/b.txt", 10, T);
    tree.link("dst/a.txt", "a.txt");  // the counterpart cannot be read
    tree.file("dst/b.txt", 10, T);
    tree.link("dst/orphelin", "orphelin");  // a destination-only file that cannot be read
    Outcome outcome = run(tree / "src", tree / "dst", true);
    ASSERT_TRUE(outcome.result);
    const AnalysisResult& r = *outcome.result;
    // The counterpart's failure names the source file; the source still
    // counts in the folder totals but goes into no list.
    EXPECT_EQ(r.errors, (std::vector<std::string>{line(tree / "src/a.txt", tree_fixture::reason(ELOOP)),
                                                  line(tree / "dst/orphelin", tree_fixture::reason(ELOOP))}));
    EXPECT_EQ(r.same, 1);
    EXPECT_TRUE(r.new_.empty());
    EXPECT_TRUE(r.update.empty());
    EXPECT_TRUE(r.delete_.empty());
    EXPECT_EQ(r.folders[0].second.files, 2);
    expect_scanned_invariant(r, 1);
}

TEST(Analysis, DestinationFolderInTheWayIsAFile) {
    TempTree tree;
    tree.file("src/Photos/p.jpg", 5);
    tree.file("src/Photos/sous/q.jpg", 6);
    tree.file("dst/Photos", 9);
    Outcome outcome = run(tree / "src", tree / "dst", true);
    ASSERT_TRUE(outcome.result);
    const AnalysisResult& r = *outcome.result;
    // Not an absent counterpart: the lookup fails, and so does every lookup
    // below it. The file in the way is not a source file: mirror mode deletes it.
    const std::string reason = tree_fixture::reason(ENOTDIR);
    EXPECT_EQ(r.errors, (std::vector<std::string>{line(tree / "src/Photos/p.jpg", reason),
                                                  line(tree / "src/Photos/sous/q.jpg", reason)}));
    EXPECT_TRUE(r.new_.empty());
    EXPECT_EQ(r.folders[0].second.bytes, 11);
    EXPECT_EQ(deleted(r), std::vector<fs::path>{tree / "dst/Photos"});
    expect_scanned_invariant(r, 2);
}

TEST(Analysis, UnreadableFoldersAreErrorLinesAndProtectTheirCopies) {
    TempTree tree;
    tree.file("src/ok.txt", 1, T);
    tree.file("src/Prive/secret.txt", 1);
    tree.file("src/Verrou/f.txt", 1);
    tree.file("src/Verrou/sous/g.txt", 1);
    tree.file("dst/ok.txt", 1, T);
    tree.file("dst/Prive/secret.txt", 1);
    tree.file("dst/Prive/plus/profond.txt", 1);
    tree.file("dst/Prive/.~tessarel_111111111111.tmp", 1);
    tree.file("dst/Verrou/f.txt", 1);
    tree.file("dst/Verrou/sous/g.txt", 1);
    tree.file("dst/Autre/parti.txt", 4);
    // Prive cannot be listed at all; Verrou can be listed but not searched,
    // so neither its files' metadata nor its subfolder can be read.
    ::chmod((tree / "src/Prive").c_str(), 0);
    ::chmod((tree / "src/Verrou").c_str(), 0444);

    tree_fixture::WithoutPermissionOverride as_a_user;
    ASSERT_TRUE(tree_fixture::cannot_list(tree / "src/Prive"))
        << "could not make a folder unlistable here (permission bits ignored?)";
    for (bool mirror : {false, true}) {
        Outcome outcome = run(tree / "src", tree / "dst", mirror);
        ASSERT_TRUE(outcome.result);
        const AnalysisResult& r = *outcome.result;
        std::vector<std::string> errors = r.errors;
        std::sort(errors.begin(), errors.end());
        const std::string denied = tree_fixture::reason(EACCES);
        EXPECT_EQ(errors,
                  (std::vector<std::string>{line(tree / "src/Prive", denied), line(tree / "src/Verrou/f.txt", denied),
                                            line(tree / "src/Verrou/sous", denied)}));
        EXPECT_EQ(sorted_keys(r.source_dirs), (std::vector<std::string>{".", "Verrou"}));
        EXPECT_EQ(r.scanned, 2);  // the unlistable folders' entries are not counted
        expect_scanned_invariant(r, 1);
        if (mirror) {
            // Nothing below an unlistable source folder, and no copy of an
            // unreadable source file, is listed for deletion.
            EXPECT_EQ(deleted(r), std::vector<fs::path>{tree / "dst/Autre/parti.txt"});
            // Nor a name of leftover form: the unlistable source folder may
            // hold a file of that name.
            EXPECT_TRUE(r.stale.empty());
        }
    }
}

TEST(Analysis, UnlistableSourceRootDeletesNothing) {
    TempTree tree;
    tree.file("src/a.txt", 1);
    tree.file("dst/a.txt", 1);
    tree.file("dst/b/c.txt", 1);
    tree.file("dst/b/.~tessarel_222222222222.tmp", 1);
    ::chmod((tree / "src").c_str(), 0);
    tree_fixture::WithoutPermissionOverride as_a_user;
    ASSERT_TRUE(tree_fixture::cannot_list(tree / "src")) << "could not make a folder unlistable here";
    Outcome outcome = run(tree / "src", tree / "dst", true);
    ASSERT_TRUE(outcome.result);
    const AnalysisResult& r = *outcome.result;
    EXPECT_EQ(r.errors, std::vector<std::string>{line(tree / "src", tree_fixture::reason(EACCES))});
    EXPECT_TRUE(r.source_dirs.empty());
    EXPECT_TRUE(r.delete_.empty());
    EXPECT_TRUE(r.stale.empty());  // the source may hold files of leftover form
    EXPECT_EQ(r.deletions_withheld, DeletionsWithheld::source_unreadable);
    EXPECT_EQ(r.scanned, 0);
    EXPECT_EQ(outcome.notices.back(), "Analyse terminée : 0 fichier(s) source examinés.");
}

TEST(Analysis, SpecialFilesAreNeverOpened) {
    TempTree tree;
    const fs::path fifo = tree.fifo("src/tube");
    tree.socket("src/prise");
    tree.link("src/vers_tube", "tube");
    tree.file("src/normal.txt", 4, T);
    bool with_device = ::mknod((tree / "src/peripherique").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
    for (const char* name : {"tube", "prise", "vers_tube", "peripherique", "normal.txt"}) {
        tree.file(fs::path("dst") / name, 4, T);
    }

    for (bool mirror : {false, true}) {
        // Reading a FIFO with no writer blocks for ever: if the analysis ever
        // opened one, the watchdog opens its other end, which lets the
        // reader go, and the test fails instead of hanging.
        auto pending = std::async(std::launch::async, [&] { return run(tree / "src", tree / "dst", mirror); });
        if (pending.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            ADD_FAILURE() << "the analysis blocked on a FIFO";
        }
        Outcome outcome = pending.get();
        ASSERT_TRUE(outcome.result);
        const AnalysisResult& r = *outcome.result;
        std::vector<std::string> expected = {line(tree / "src/tube", std::string(detail::SPECIAL_FILE_REASON)),
                                             line(tree / "src/prise", std::string(detail::SPECIAL_FILE_REASON)),
                                             line(tree / "src/vers_tube", std::string(detail::SPECIAL_FILE_REASON))};
        if (with_device) {
            expected.push_back(line(tree / "src/peripherique", std::string(detail::SPECIAL_FILE_REASON)));
        }
        std::vector<std::string> errors = r.errors;
        std::sort(errors.begin(), errors.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(errors, expected);
        EXPECT_EQ(r.scanned, static_cast<std::int64_t>(expected.size()) + 1);
        EXPECT_EQ(r.same, 1);
        EXPECT_TRUE(r.new_.empty());
        EXPECT_TRUE(r.update.empty());
        // Registered as source files: their destination counterparts stay.
        // (Only the device's counterpart goes when no device could be made.)
        if (with_device) {
            EXPECT_TRUE(r.delete_.empty());
        }
        expect_scanned_invariant(r, static_cast<std::int64_t>(expected.size()));
    }
    if (!with_device) std::cerr << "note: mknod refused here; device nodes were not checked\n";
}

// ------------------------------------------------------------------ deep trees

TEST(Analysis, DeepTreesKeepTheirDescriptorsBounded) {
    TempTree tree;
    fs::path deep;
    for (int i = 0; i < 200; ++i) deep /= "d";
    tree.file("src" / deep / "fond.txt", 8, T);
    tree.file("src" / deep.parent_path().parent_path() / "milieu.txt", 8, T);
    tree.file("dst" / deep / "fond.txt", 8, T);
    tree.file("dst" / deep / "de_trop.txt", 8, T);

    auto open_descriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    auto before = open_descriptors();
    Outcome outcome = run(tree / "src", tree / "dst", true);
    EXPECT_EQ(open_descriptors(), before);
    ASSERT_TRUE(outcome.result);
    const AnalysisResult& r = *outcome.result;
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.same, 1);
    ASSERT_EQ(r.new_.size(), 1u);
    EXPECT_EQ(r.destination_of(r.new_[0]), tree / "dst" / deep.parent_path().parent_path() / "milieu.txt");
    EXPECT_EQ(deleted(r), std::vector<fs::path>{tree / "dst" / deep / "de_trop.txt"});
    EXPECT_EQ(r.source_dirs.size(), 201u);
    EXPECT_EQ(r.folders.size(), 201u);
    EXPECT_EQ(r.folders.front().first, deep.parent_path().parent_path());
    // The bottom folder's pair comes before its parent's, which had no file.
    EXPECT_EQ(r.folders[199].first, deep);
    EXPECT_EQ(r.folders[200].first, deep.parent_path());
    EXPECT_EQ(r.folders[200].second.files, 1);
}

// ------------------------------------------------------- reads on two threads

// The helper thread that shares the metadata reads must find exactly what
// the calling thread would: the same failures (it is started by the calling
// thread and so has its rights, here those of an ordinary user), the same
// links and special files, in every place of a folder.
TEST(Analysis, ReadsOnTwoThreadsGiveThePlanOfOneThread) {
    TempTree tree;
    auto fill = [&](const std::string& folder, int count, std::int64_t size) {
        for (int i = 0; i < count; ++i) tree.file(folder + "/f" + std::to_string(i), size + i % 7, T);
    };
    fill("src", 20, 1);
    fill("dst", 10, 1);
    fill("src/A", 40, 10);
    for (int i = 0; i < 40; i += 3) tree.file("dst/A/f" + std::to_string(i), 10 + i % 7, T - (i % 2) * 60);
    fill("src/A/Prive", 20, 3);
    fill("dst/A/Prive", 5, 3);
    fill("src/A/Verrou", 30, 4);
    fill("src/A/Verrou/sous", 5, 4);
    fill("dst/A/Verrou", 30, 4);
    fill("src/B", 30, 5);
    fill("dst/B", 33, 5);
    fill("src/L", 20, 6);
    tree.link("src/L/vers_fichier", tree / "src/A/f1");
    tree.link("src/L/vers_dossier", tree / "src/B");
    tree.link("src/L/casse", tree / "absent");
    tree.fifo("src/L/tube");
    tree.link("src/L/vers_tube", "tube");
    fill("dst/L", 20, 6);
    tree.file("dst/L/vers_dossier/gardé", 1);
    tree.file("dst/L/.~tessarel_333333333333.tmp", 1);
    fill("dst/Parti", 25, 8);
    // Prive cannot be listed; Verrou and the destination's B can be listed
    // but not searched, so their files' metadata cannot be read.
    ::chmod((tree / "src/A/Prive").c_str(), 0);
    ::chmod((tree / "src/A/Verrou").c_str(), 0444);
    ::chmod((tree / "dst/B").c_str(), 0444);

    tree_fixture::WithoutPermissionOverride as_a_user;
    ASSERT_TRUE(tree_fixture::cannot_list(tree / "src/A/Prive")) << "could not make a folder unlistable here";
    std::atomic<std::size_t> reads{0};
    for (bool mirror : {false, true}) {
        Outcome reference = run(tree / "src", tree / "dst", mirror, passing_clock(), nullptr);
        ASSERT_TRUE(reference.result);
        const AnalysisResult& r = *reference.result;
        // 30 Verrou files, Verrou/sous, Prive, 30 source files of B, the
        // broken link, the FIFO and the link to it; in mirror mode the 3
        // destination files of B without source.
        EXPECT_EQ(r.errors.size(), 30u + 1 + 1 + 30 + 3 + (mirror ? 3 : 0));
        EXPECT_EQ(r.skipped_links.size(), 1u);
        for (const plan_equality::Sharing& sharing : plan_equality::sharings(reads)) {
            const std::string what = std::string(mirror ? "mirror, " : "archive, ") + sharing.name;
            Outcome shared = run(tree / "src", tree / "dst", mirror, passing_clock(), nullptr, {}, sharing.tuning);
            ASSERT_TRUE(shared.result) << what;
            plan_equality::expect_same_plan(r, *shared.result, what);
            EXPECT_EQ(shared.notices, reference.notices) << what;
        }
    }
    EXPECT_GT(reads.load(), 0u);
}

// Every folder's entries are taken in name order (byte order of the UTF-8
// names), whatever order the file system lists them in: the plan's lists,
// and with them the log, the preview and the report, read in order, and the
// files of a folder come before those of its subfolders.
TEST(Analysis, ListsInNameOrder) {
    TempTree tree;
    const std::vector<std::string> names = {"SCAN_0031.jpg", "SCAN_0014.jpg", "SCAN_0079.jpg", "b.txt",
                                            "Zèbre.txt",     "Été.txt",       "a.txt",         "Alpha.txt"};
    for (const std::string& name : names) {
        tree.file(fs::path("src") / "Scans" / fs::u8path(name), 1);
        tree.file(fs::path("src") / fs::u8path(name), 1);
        tree.file(fs::path("dst") / "Vieux" / fs::u8path(name), 1);
    }
    Outcome outcome = run(tree / "src", tree / "dst", true);
    ASSERT_TRUE(outcome.result);
    const std::vector<std::string> order = {"Alpha.txt", "SCAN_0014.jpg", "SCAN_0031.jpg", "SCAN_0079.jpg",
                                            "Zèbre.txt", "a.txt", "b.txt", "Été.txt"};
    std::vector<std::string> planned, deleted;
    for (const CopyItem& item : outcome.result->new_) planned.push_back(item.relative);
    for (const DeleteItem& item : outcome.result->delete_) deleted.push_back(item.relative);
    std::vector<std::string> expected_planned = order, expected_deleted;
    const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
    for (const std::string& name : order) {
        expected_planned.push_back("Scans" + separator + name);
        expected_deleted.push_back("Vieux" + separator + name);
    }
    EXPECT_EQ(planned, expected_planned);
    EXPECT_EQ(deleted, expected_deleted);
}

// The lock a run holds at the destination's root is the program's own: a
// Mirror never lists it for deletion (nor counts it), while a file of that
// name deeper down is an ordinary file. A source file of that name at the
// source's root cannot be copied onto the lock: it gets an error line and
// no plan; deeper down it is copied as any file.
TEST(Analysis, LockFileOfTheDestinationRoot) {
    for (const bool mirror : {true, false}) {
        SCOPED_TRACE(mirror ? "mirror" : "archive");
        TempTree tree;
        const std::string lock(LOCK_FILE_NAME);
        tree.file("src/" + lock, 10, T);
        tree.file("src/sous/" + lock, 11, T);
        tree.file("dst/" + lock, 12, T);
        tree.file("dst/autre/" + lock, 13, T);
        Outcome outcome = run(tree / "src", tree / "dst", mirror);
        ASSERT_TRUE(outcome.result);
        const AnalysisResult& r = *outcome.result;
        ASSERT_EQ(r.new_.size(), 1u);
        EXPECT_EQ(r.source_of(r.new_[0]), tree / "src" / "sous" / lock);
        EXPECT_TRUE(r.update.empty());
        EXPECT_EQ(r.errors,
                  std::vector<std::string>{line(tree / "src" / lock, "nom réservé au verrou de KVO Tessarel à la racine "
                                                                      "de la destination : fichier non copié")});
        if (mirror) {
            EXPECT_EQ(deleted(r), std::vector<fs::path>{tree / "dst" / "autre" / lock});
        } else {
            EXPECT_TRUE(r.delete_.empty());
        }
    }
}
