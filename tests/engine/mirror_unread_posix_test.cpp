// A mirror never deletes a destination entry because the source could not
// be read: entries whose kind the listing does not give and whose metadata
// cannot be read, and a source root that lists nothing or cannot be listed.
#include <gtest/gtest.h>

#include "tessarel_core.hpp"

#include "analysis_internal.hpp"
#include "plan_equality.hpp"
#include "tree_fixture.hpp"
#include "walk_faults.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

using namespace tessarel_core;
using tree_fixture::TempTree;

namespace {

constexpr double T = 1700000000.0;

// Disarms the walk's seam whatever the test's outcome.
struct WalkFaults {
    WalkFaults() { detail::walk_fault::reset(); }
    ~WalkFaults() { detail::walk_fault::reset(); }
    WalkFaults(const WalkFaults&) = delete;
    WalkFaults& operator=(const WalkFaults&) = delete;
};

AnalysisResult analyse_now(const fs::path& source, const fs::path& destination, bool mirror,
                           const detail::AnalysisTuning& tuning = {}) {
    auto result = detail::analyse_with_clock(
        source, destination, mirror, {}, nullptr, [now = 0.0]() mutable { return now += 1.0; }, tuning);
    if (!result) throw std::runtime_error("analysis cancelled");
    return std::move(*result);
}

std::vector<fs::path> deleted(const AnalysisResult& result) {
    std::vector<fs::path> paths;
    for (const DeleteItem& item : result.delete_) paths.push_back(result.destination_of(item));
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace

// A network or FUSE file system gives no kind in its listings; here a folder
// that can be listed but not searched makes every metadata read in it fail,
// as on such a share. Its subfolder and its files are then neither files
// nor folders to the walk: the destination keeps both, with all below them.
TEST(MirrorUnread, UnknownKindWithFailingReadKeepsTheDestinationEntry) {
    TempTree tree;
    WalkFaults faults;
    tree.file("src/ok.txt", 1, T);
    tree.file("src/Partage/f.txt", 1, T);
    tree.file("src/Partage/Albums/photo.jpg", 1, T);
    tree.file("dst/ok.txt", 1, T);
    tree.file("dst/Partage/f.txt", 1, T);
    tree.file("dst/Partage/Albums/photo.jpg", 5, T);
    tree.file("dst/Partage/Albums/2024/autre.jpg", 5, T);
    tree.link("dst/Partage/Albums/lien", "photo.jpg");
    tree.file("dst/Partage/parti.txt", 2, T);  // the source's listing has no such name
    tree.file("dst/vraiment_parti.txt", 3, T);
    ::chmod((tree / "src/Partage").c_str(), 0444);
    detail::walk_fault::hide_kinds_below(tree / "src");

    tree_fixture::WithoutPermissionOverride as_a_user;
    std::atomic<std::size_t> reads{0};
    const AnalysisResult reference = analyse_now(tree / "src", tree / "dst", true, plan_equality::alone());
    const std::string denied = tree_fixture::reason(EACCES);
    std::vector<std::string> errors = reference.errors;
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors, (std::vector<std::string>{disp(tree / "src/Partage/Albums") + " : " + denied,
                                                disp(tree / "src/Partage/f.txt") + " : " + denied}));
    // What the source's listing does not name goes; nothing of Albums does.
    EXPECT_EQ(deleted(reference),
              (std::vector<fs::path>{tree / "dst/Partage/parti.txt", tree / "dst/vraiment_parti.txt"}));
    EXPECT_EQ(reference.deletions_withheld, DeletionsWithheld::no);
    for (const plan_equality::Sharing& sharing : plan_equality::sharings(reads)) {
        plan_equality::expect_same_plan(reference, analyse_now(tree / "src", tree / "dst", true, sharing.tuning),
                                        sharing.name);
    }
}

// The same with the failure made by the seam, for the kinds of failure a
// share gives (refused, gone meanwhile, input/output error), and for a link
// whose target cannot be read: each keeps the destination folder of its name.
TEST(MirrorUnread, EveryFailureOfAnEntryOfUnknownKindProtects) {
    struct Case {
        const char* what;
        int code;
        bool as_link;
    };
    for (const Case& c : {Case{"refused", EACCES, false}, Case{"gone", ENOENT, false}, Case{"input/output", EIO, false},
                          Case{"link to what cannot be read", EIO, true}}) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        WalkFaults faults;
        if (c.as_link) {
            tree.folder("ailleurs/Dossier");
            tree.link("src/Dossier", tree / "ailleurs/Dossier");
        } else {
            tree.folder("src/Dossier");
        }
        tree.file("src/autre.txt", 1, T);
        tree.file("dst/autre.txt", 1, T);
        tree.file("dst/Dossier/garde.txt", 4, T);
        tree.file("dst/Dossier/sous/garde.txt", 4, T);
        tree.file("dst/en_trop.txt", 4, T);
        if (!c.as_link) detail::walk_fault::hide_kinds_below(tree / "src");
        detail::walk_fault::fail_reads_of("Dossier", std::error_code(c.code, std::system_category()));

        const AnalysisResult r = analyse_now(tree / "src", tree / "dst", true);
        EXPECT_EQ(r.errors,
                  std::vector<std::string>{disp(tree / "src/Dossier") + " : " + tree_fixture::reason(c.code)});
        EXPECT_EQ(deleted(r), std::vector<fs::path>{tree / "dst/en_trop.txt"});
        EXPECT_EQ(r.scanned, 2);
    }
}

// A mirror of a source root that gives nothing to compare with plans no
// deletion and says why, whenever the destination holds files.
TEST(MirrorUnread, EmptyOrUnlistableSourceRootWithholdsDeletions) {
    struct Case {
        const char* what;
        bool unlistable;
        bool destination_has_files;
        bool mirror;
        DeletionsWithheld expected;
    };
    for (const Case& c : {
             Case{"empty root, destination with files", false, true, true, DeletionsWithheld::source_empty},
             Case{"unlistable root, destination with files", true, true, true, DeletionsWithheld::source_unreadable},
             Case{"empty root, destination with a report, a leftover and an empty folder", false, false, true,
                  DeletionsWithheld::no},
             Case{"empty root, archive mode", false, true, false, DeletionsWithheld::no},
         }) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        tree.folder("src");
        tree.file("dst/.~tessarel_0123456789ab.tmp", 1, T);
        tree.file("dst/Rapport_Tessarel_2025-01-01_10-00-00.txt", 1, T);
        tree.folder("dst/vide");
        if (c.destination_has_files) {
            tree.file("dst/photo.jpg", 10, T);
            tree.file("dst/Albums/2024/p.jpg", 10, T);
            tree.link("dst/lien", "photo.jpg");
        }
        if (c.unlistable) ::chmod((tree / "src").c_str(), 0);
        tree_fixture::WithoutPermissionOverride as_a_user;
        if (c.unlistable) {
            ASSERT_TRUE(tree_fixture::cannot_list(tree / "src")) << "could not make it unlistable";
        }

        const AnalysisResult r = analyse_now(tree / "src", tree / "dst", c.mirror);
        EXPECT_TRUE(r.delete_.empty());
        EXPECT_EQ(r.delete_bytes, 0);
        EXPECT_EQ(r.deletions_withheld, c.expected);
        // Not even a leftover goes: the source might hold a file of its name.
        if (c.mirror) {
            EXPECT_TRUE(r.stale.empty());
        }
    }
}

// Only a root that lists nothing at all withholds: a root holding only an
// empty folder, or only a file that cannot be read, is a source like any.
TEST(MirrorUnread, RootWithAnyEntryIsCompared) {
    for (const char* entry : {"dossier_vide", "illisible"}) {
        SCOPED_TRACE(entry);
        TempTree tree;
        WalkFaults faults;
        if (std::string(entry) == "illisible") {
            tree.file("src/illisible", 1, T);
            detail::walk_fault::fail_reads_of("illisible", std::error_code(EIO, std::system_category()));
        } else {
            tree.folder("src/dossier_vide");
        }
        tree.file("dst/photo.jpg", 10, T);
        const AnalysisResult r = analyse_now(tree / "src", tree / "dst", true);
        EXPECT_EQ(deleted(r), std::vector<fs::path>{tree / "dst/photo.jpg"});
        EXPECT_EQ(r.deletions_withheld, DeletionsWithheld::no);
    }
}

// A source file named like a leftover is a file of the person's: backed up
// like any, and its copy is never taken for a leftover, in either mode, so
// it does not vanish from the backup every other run. Leftovers of the
// copy's exact form beside it still go.
TEST(LeftoverNames, ASourceFileOfLeftoverFormIsBackedUpAndKept) {
    const std::string own = ".~tessarel_0123456789ab.tmp";
    for (bool mirror : {false, true}) {
        SCOPED_TRACE(mirror ? "mirror" : "archive");
        TempTree tree;
        tree.file("src/" + own, 5, T);
        tree.file("src/Sous/" + own, 6, T);
        tree.file("src/Sous/.~tessarel_x.tmp", 7, T);
        tree.file("dst/Sous/.~tessarel_ffffffffffff.tmp", 1);  // a true leftover
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            const AnalysisResult r = analyse_now(tree / "src", tree / "dst", mirror);
            EXPECT_TRUE(r.errors.empty());
            EXPECT_TRUE(r.delete_.empty());
            if (round == 1) {
                EXPECT_EQ(r.new_.size(), 3u);
                EXPECT_EQ(r.stale, std::vector<fs::path>{tree / "dst/Sous/.~tessarel_ffffffffffff.tmp"});
            } else {
                EXPECT_TRUE(r.new_.empty());
                EXPECT_EQ(r.same, 3);
                EXPECT_TRUE(r.stale.empty());
            }
            // The run: leftovers deleted, then the copies made.
            for (const fs::path& stale : r.stale) remove_destination_file(r.destination_root, stale);
            for (const CopyItem& item : r.new_) tessarel_core::copy_file(r.source_of(item), r.destination_of(item));
        }
        EXPECT_TRUE(fs::exists(tree / "dst" / own));
        EXPECT_TRUE(fs::exists(tree / "dst/Sous" / own));
        EXPECT_FALSE(fs::exists(tree / "dst/Sous/.~tessarel_ffffffffffff.tmp"));
    }
}
