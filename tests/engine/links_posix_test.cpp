// Links in the destination and in the source, on real folders and real
// symbolic links: nothing a run does below the destination root goes through
// a link, a source link to a folder is said and keeps its destination copy,
// and the folder operations stay confined when a folder is swapped for a
// link after the analysis.
#include <gtest/gtest.h>

#include "tessarel_core.hpp"

#include "beneath.hpp"
#include "fault_injection.hpp"
#include "tree_fixture.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace tessarel_core;
using tree_fixture::TempTree;

namespace {

constexpr double T = 1700000000.0;
const std::string LINK_REASON = "lien vers un dossier, non suivi dans la destination";

std::string line(const fs::path& path, const std::string& reason) { return disp(path) + " : " + reason; }

// Everything below `root`, links not followed: relative path -> what it is
// ("dir", "link:target" or the file's bytes and modification time).
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = it->path().lexically_relative(root);
        if (it->is_symlink()) {
            entries[relative.string()] = "link:" + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            entries[relative.string()] = "dir";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            entries[relative.string()] =
                bytes.str() + "@" + std::to_string(fs::last_write_time(it->path()).time_since_epoch().count());
        }
    }
    return entries;
}

std::vector<fs::path> planned_destinations(const AnalysisResult& r) {
    std::vector<fs::path> paths;
    for (const CopyItem& item : r.new_) paths.push_back(r.destination_of(item));
    for (const CopyItem& item : r.update) paths.push_back(r.destination_of(item));
    for (const DeleteItem& item : r.delete_) paths.push_back(r.destination_of(item));
    for (const fs::path& path : r.stale) paths.push_back(path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// What the archiving run does with a plan, through the engine's own
// operations: leftovers, deletions, folders, copies, tidy-up. Failures are
// counted, as the run logs them, never thrown.
int carry_out(const fs::path& destination, const AnalysisResult& plan, bool mirror, bool copies = true) {
    int failures = 0;
    for (const fs::path& stale : plan.stale) {
        try {
            remove_destination_file(destination, stale);
        } catch (const fs::filesystem_error&) {
        }
    }
    if (mirror) {
        for (const DeleteItem& item : plan.delete_) {
            try {
                remove_destination_file(destination, plan.destination_of(item));
            } catch (const fs::filesystem_error&) {
                ++failures;
            }
        }
    }
    for (const fs::path& relative : plan.source_dirs.paths()) {
        try {
            create_destination_dirs(destination, destination / relative);
        } catch (const fs::filesystem_error&) {
        }
    }
    for (const auto* list : {&plan.new_, &plan.update}) {
        if (!copies) break;
        for (const CopyItem& item : *list) {
            try {
                tessarel_core::copy_file(plan.source_of(item), plan.destination_of(item), {}, nullptr, false,
                                         destination);
            } catch (const fs::filesystem_error&) {
                ++failures;
            }
        }
    }
    if (mirror) remove_empty_dirs(destination, plan.source_dirs);
    return failures;
}

}  // namespace

// ------------------------------------------------- links in the destination

// A destination subfolder that is a link to a folder outside: one error line,
// nothing planned through it, and a whole run leaves the outside folder
// exactly as it was, in both modes.
TEST(DestinationLinks, ALinkToAnOutsideFolderIsNeverFollowed) {
    for (bool mirror : {false, true}) {
        SCOPED_TRACE(mirror ? "mirror" : "archive");
        TempTree tree;
        tree.file("src/a.txt", 10, T);
        tree.file("src/Photos/a.txt", 11, T);
        tree.file("src/Photos/b.txt", 12, T);
        tree.file("src/Photos/Sous/c.txt", 13, T);
        tree.file("dehors/b.txt", 5, T - 100);  // older, other size: an update if it were followed
        tree.file("dehors/vieux.txt", 6, T);    // a deletion if it were followed
        tree.file("dehors/.~tessarel_aaaaaaaaaaaa.tmp", 1, T);
        tree.folder("dehors/Vide");
        tree.folder("dst");
        tree.link("dst/Photos", tree / "dehors");
        const auto before = snapshot(tree / "dehors");

        const std::optional<AnalysisResult> r = analyse(tree / "src", tree / "dst", mirror);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->errors, std::vector<std::string>{line(tree / "dst/Photos", LINK_REASON)});
        EXPECT_EQ(planned_destinations(*r), std::vector<fs::path>{tree / "dst/a.txt"});
        EXPECT_EQ(r->scanned, 4);
        EXPECT_TRUE(r->source_dirs.contains("Photos/Sous"));

        EXPECT_EQ(carry_out(tree / "dst", *r, mirror), 0);
        EXPECT_EQ(snapshot(tree / "dehors"), before);
        EXPECT_TRUE(fs::is_symlink(tree / "dst/Photos"));
        EXPECT_TRUE(fs::exists(tree / "dst/a.txt"));
    }
}

// A folder swapped for a link to an outside folder after the analysis: the
// planned deletion, the folder creation and the tidy-up do not go through it.
TEST(DestinationLinks, AFolderSwappedForALinkAfterTheAnalysis) {
    TempTree tree;
    tree.file("src/A/garde.txt", 3, T);
    tree.folder("src/A/Neuf");
    tree.file("src/A/Neuf/n.txt", 4, T);
    tree.file("dst/A/garde.txt", 3, T);
    tree.file("dst/A/vieux.txt", 6, T);
    tree.folder("dst/A/Ancien");
    tree.file("dehors/vieux.txt", 6, T);
    tree.folder("dehors/Ancien");

    const std::optional<AnalysisResult> r = analyse(tree / "src", tree / "dst", true);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->delete_.size(), 1u);
    EXPECT_EQ(r->destination_of(r->delete_[0]), tree / "dst/A/vieux.txt");

    fs::rename(tree / "dst/A", tree / "A_avant");
    tree.link("dst/A", tree / "dehors");
    const auto before = snapshot(tree / "dehors");

    // The engine operations one by one.
    EXPECT_THROW(remove_destination_file(tree / "dst", tree / "dst/A/vieux.txt"), fs::filesystem_error);
    EXPECT_THROW(create_destination_dirs(tree / "dst", tree / "dst/A/Neuf"), fs::filesystem_error);
    remove_empty_dirs(tree / "dst", RelPathSet());
    EXPECT_EQ(snapshot(tree / "dehors"), before);

    // And the sequence of a run: its deletion and the copy into the new
    // folder fail.
    EXPECT_EQ(carry_out(tree / "dst", *r, true), 2);
    EXPECT_EQ(snapshot(tree / "dehors"), before);
    EXPECT_TRUE(fs::is_symlink(tree / "dst/A"));
}

// Links that lead nowhere and loops at a folder's place: never followed,
// never an escape, an error for each file they keep from being planned, as a
// file in the way would be. A link to a folder that the source lacks goes in
// a mirror, itself only; one that leads nowhere stays an unreadable entry.
TEST(DestinationLinks, LoopsDanglingLinksAndLinksTheSourceLacks) {
    TempTree tree;
    tree.file("src/Boucle/f.txt", 1, T);
    tree.file("src/Casse/g.txt", 1, T);
    tree.file("src/h.txt", 1, T);
    tree.file("dehors/x.txt", 1, T);
    tree.folder("dst");
    tree.link("dst/Boucle", "Boucle");                    // a loop
    tree.link("dst/Casse", tree / "dehors/absent");       // dangling
    tree.link("dst/Seul", tree / "dehors");               // a link to a folder the source lacks
    tree.link("dst/Seul_casse", tree / "dehors/absent");  // dangling, the source lacks it

    const std::optional<AnalysisResult> r = analyse(tree / "src", tree / "dst", true);
    ASSERT_TRUE(r);
    std::vector<std::string> errors = r->errors;
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors, (std::vector<std::string>{
                          line(tree / "dst/Boucle", tree_fixture::reason(ELOOP)),
                          line(tree / "dst/Casse", tree_fixture::reason(ENOENT)),
                          line(tree / "dst/Seul_casse", tree_fixture::reason(ENOENT)),
                          line(tree / "src/Boucle/f.txt", tree_fixture::reason(ENOTDIR)),
                          line(tree / "src/Casse/g.txt", tree_fixture::reason(ENOTDIR)),
                      }));
    std::vector<fs::path> deletions;
    for (const DeleteItem& item : r->delete_) deletions.push_back(r->destination_of(item));
    std::sort(deletions.begin(), deletions.end());
    EXPECT_EQ(deletions, std::vector<fs::path>{tree / "dst/Seul"});

    const auto before = snapshot(tree / "dehors");
    EXPECT_EQ(carry_out(tree / "dst", *r, true), 0);
    EXPECT_EQ(snapshot(tree / "dehors"), before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree / "dst/Seul")));
    EXPECT_TRUE(fs::is_symlink(tree / "dst/Seul_casse"));
    EXPECT_TRUE(fs::is_symlink(tree / "dst/Boucle"));
    EXPECT_FALSE(fs::exists(tree / "dehors/absent"));
}

// The destination root itself may be a link: it is the folder chosen.
TEST(DestinationLinks, TheRootItselfMayBeALink) {
    TempTree tree;
    tree.file("src/Sous/a.txt", 10, T);
    tree.folder("src/Vide");
    tree.file("vraie/Sous/a.txt", 9, T);
    tree.file("vraie/vieux.txt", 1, T);
    tree.file("vraie/.~tessarel_bbbbbbbbbbbb.tmp", 1, T);
    tree.folder("vraie/Ancien/Plus");
    tree.link("dst", tree / "vraie");

    const std::optional<AnalysisResult> r = analyse(tree / "src", tree / "dst", true);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->errors.empty());
    EXPECT_EQ(r->update.size(), 1u);
    EXPECT_EQ(carry_out(tree / "dst", *r, true), 0);
    EXPECT_EQ(snapshot(tree / "vraie"),
              snapshot(tree / "src"));  // same names, bytes and times: a true mirror
}

// The confined operations themselves, by what lies at the path.
TEST(DestinationLinks, ConfinedOperationsByWhatLiesThere) {
    TempTree tree;
    tree.file("dst/fichier", 1);
    tree.file("dst/autre", 1);
    tree.folder("dst/vide");
    tree.file("dst/plein/f", 1);
    tree.file("dehors/cible", 1);
    tree.folder("dehors/dossier");
    tree.link("dst/lien_fichier", tree / "dehors/cible");
    tree.link("dst/lien_dossier", tree / "dehors/dossier");
    tree.link("dst/lien_casse", tree / "dehors/absent");

    struct Case {
        const char* name;
        int error;  // 0: deleted
    };
    const Case cases[] = {
        {"fichier", 0},      {"vide", EISDIR},    {"plein", EISDIR},
        {"absent", ENOENT},  {"lien_fichier", 0}, {"lien_dossier/x", ENOTDIR},
        {"lien_dossier", 0}, {"lien_casse", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = tree / "dst" / c.name;
        const bool was_there = fs::exists(fs::symlink_status(path));
        try {
            remove_destination_file(tree / "dst", path);
            EXPECT_EQ(c.error, 0);
            EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        } catch (const fs::filesystem_error& error) {
            EXPECT_EQ(error.code().value(), c.error) << error.what();
            EXPECT_EQ(error.path1(), path);
            EXPECT_EQ(fs::exists(fs::symlink_status(path)), was_there);
        }
    }
    EXPECT_TRUE(fs::exists(tree / "dehors/cible"));
    EXPECT_TRUE(fs::is_directory(tree / "dehors/dossier"));
    EXPECT_THROW(remove_destination_file(tree / "dst", tree / "ailleurs/f"), fs::filesystem_error);
    EXPECT_THROW(remove_destination_file(tree / "dst", tree / "dst/../dehors/cible"), fs::filesystem_error);
    EXPECT_TRUE(fs::exists(tree / "dehors/cible"));

    // Folder creation: missing ancestors made top down, existing ones fine.
    EXPECT_EQ(create_destination_dirs(tree / "dst", tree / "dst/plein/a/b"),
              (std::vector<fs::path>{tree / "dst/plein/a", tree / "dst/plein/a/b"}));
    EXPECT_TRUE(create_destination_dirs(tree / "dst", tree / "dst/plein/a/b").empty());
    EXPECT_TRUE(create_destination_dirs(tree / "dst", tree / "dst").empty());
    EXPECT_THROW(create_destination_dirs(tree / "dst", tree / "dst/autre/x"), fs::filesystem_error);
}

// remove_empty_dirs walks without recursion and without following links; a
// tree far deeper than the folders it keeps open goes whole, and a file deep
// down keeps its ancestors.
TEST(DestinationLinks, RemoveEmptyDirsOnDeepTreesAndLinks) {
    TempTree tree;
    fs::path deep = "d";
    for (int i = 0; i < 200; ++i) deep /= "d";
    tree.folder(fs::path("dst/vide") / deep);
    tree.file(fs::path("dst/garde") / deep / "f", 1);
    tree.folder("dehors/Vide");
    tree.link("dst/lien", tree / "dehors");
    remove_empty_dirs(tree / "dst", RelPathSet());
    EXPECT_FALSE(fs::exists(tree / "dst/vide"));
    EXPECT_TRUE(fs::exists(tree / "dst/garde" / deep / "f"));
    EXPECT_TRUE(fs::is_symlink(tree / "dst/lien"));
    EXPECT_TRUE(fs::is_directory(tree / "dehors/Vide"));
}

// ------------------------------------------------------- links in the source

// A source link to a folder is not entered, is said once (not as an error),
// and keeps the destination entry of its name, and all below it, from a
// mirror's deletions; loops and dangling links stay errors.
TEST(SourceLinks, ALinkToAFolderIsSaidAndKeepsItsCopy) {
    TempTree tree;
    tree.file("ailleurs/photo.jpg", 10, T);
    tree.file("src/a.txt", 1, T);
    tree.link("src/Album", tree / "ailleurs");
    tree.link("src/Sous/Fichier_lien", tree / "ailleurs");
    tree.link("src/boucle", "boucle");
    tree.link("src/casse", tree / "absent");
    tree.file("dst/a.txt", 1, T);
    tree.file("dst/Album/photo.jpg", 10, T);
    tree.file("dst/Album/Plus/vieille.jpg", 10, T);
    tree.file("dst/Sous/Fichier_lien", 3, T);  // a file where the source has a link to a folder
    tree.file("dst/orphelin.txt", 2, T);

    for (bool mirror : {false, true}) {
        SCOPED_TRACE(mirror ? "mirror" : "archive");
        const std::optional<AnalysisResult> r = analyse(tree / "src", tree / "dst", mirror);
        ASSERT_TRUE(r);
        std::vector<fs::path> links = r->skipped_links;
        std::sort(links.begin(), links.end());
        EXPECT_EQ(links, (std::vector<fs::path>{tree / "src/Album", tree / "src/Sous/Fichier_lien"}));
        EXPECT_EQ(r->errors.size(), 2u);  // the loop and the dangling link
        for (const std::string& error : r->errors) EXPECT_EQ(error.find("Album"), std::string::npos);
        std::vector<fs::path> deletions;
        for (const DeleteItem& item : r->delete_) deletions.push_back(r->destination_of(item));
        EXPECT_EQ(deletions, mirror ? std::vector<fs::path>{tree / "dst/orphelin.txt"} : std::vector<fs::path>{});
        EXPECT_EQ(r->scanned, 3);
        EXPECT_TRUE(r->new_.empty());
        EXPECT_TRUE(r->update.empty());
        EXPECT_FALSE(r->source_dirs.contains("Album"));
    }
}

// ------------------------------------------- copies into a swapped folder

namespace {

// Whether `destination` lies in the folder swapped for a link.
bool in_swapped(const fs::path& destination) { return destination.parent_path().filename() == "P"; }

struct Outcomes {
    std::vector<fs::path> copied, failed;
};

}  // namespace

// A folder of the destination swapped for a link to an outside folder after
// the analysis, holding files of the names the copies target: each copy into
// it fails alone, by copy_file and by batch_copy (small files of a batch,
// files of 64 KiB and more, and a large file copied alone), the outside
// folder is left byte for byte as it was, no temporary file included, and
// the other files are copied.
TEST(DestinationLinks, CopiesIntoAFolderSwappedForALinkFail) {
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batch_copy" : "copy_file");
        TempTree tree;
        tree.file("src/a.txt", 10, T);
        tree.file("src/P/a.txt", 100, T);         // small, new
        tree.file("src/P/b.txt", 100 * 1024, T);  // 64 KiB and more, an update
        tree.file("src/P/c.bin", 2 << 20, T);     // large: alone through copy_file
        tree.file("src/P/d.txt", 20, T);          // small, after the large one
        tree.file("src/Q/e.txt", 30 * 1024, T);
        tree.file("src/z.txt", 3 << 20, T);
        tree.file("dst/P/b.txt", 7, T - 100);
        tree.folder("dst/Q");
        tree.file("dehors/a.txt", 1, T - 50);
        tree.file("dehors/b.txt", 2, T - 50);
        tree.file("dehors/c.bin", 3, T - 50);
        tree.folder("dehors/Sous");

        const std::optional<AnalysisResult> r = analyse(tree / "src", tree / "dst", false);
        ASSERT_TRUE(r);
        std::vector<CopyTask> items;
        for (const auto* list : {&r->new_, &r->update})
            for (const CopyItem& item : *list) items.push_back(r->task_of(item));
        std::sort(items.begin(), items.end(),
                  [](const CopyTask& x, const CopyTask& y) { return x.destination < y.destination; });
        ASSERT_EQ(items.size(), 7u);

        fs::rename(tree / "dst/P", tree / "P_avant");
        tree.link("dst/P", tree / "dehors");
        const auto before = snapshot(tree / "dehors");

        Outcomes outcomes;
        if (batched) {
            BatchOptions options;
            options.large_file = 1 << 20;
            options.destination_root = tree / "dst";
            batch_copy(
                items,
                [&](const CopyOutcome& outcome) {
                    const fs::path& destination = items[outcome.index].destination;
                    EXPECT_NE(outcome.status, CopyOutcome::Status::cancelled);
                    if (outcome.status == CopyOutcome::Status::failed) {
                        try {
                            std::rethrow_exception(outcome.error);
                        } catch (const fs::filesystem_error& failure) {
                            EXPECT_EQ(failure.path1(), destination) << failure.what();
                        }
                        outcomes.failed.push_back(destination);
                    } else {
                        outcomes.copied.push_back(destination);
                    }
                    return true;
                },
                {}, nullptr, options);
        } else {
            for (const CopyTask& item : items) {
                try {
                    tessarel_core::copy_file(item.source, item.destination, {}, nullptr, false, tree / "dst");
                    outcomes.copied.push_back(item.destination);
                } catch (const fs::filesystem_error& failure) {
                    EXPECT_EQ(failure.path1(), item.destination) << failure.what();
                    outcomes.failed.push_back(item.destination);
                }
            }
        }

        std::vector<fs::path> expected_copied, expected_failed;
        for (const CopyTask& item : items)
            (in_swapped(item.destination) ? expected_failed : expected_copied).push_back(item.destination);
        EXPECT_EQ(outcomes.failed, expected_failed);
        EXPECT_EQ(outcomes.copied, expected_copied);
        EXPECT_EQ(snapshot(tree / "dehors"), before);
        EXPECT_TRUE(fs::is_symlink(tree / "dst/P"));
        for (const fs::path& relative : {"a.txt", "Q/e.txt", "z.txt"})
            EXPECT_EQ(snapshot(tree / "dst")[relative], snapshot(tree / "src")[relative]) << relative;
        // The folder moved away keeps its old file alone: nothing followed it either.
        EXPECT_EQ(snapshot(tree / "P_avant").size(), 1u);
        EXPECT_EQ(fs::file_size(tree / "P_avant/b.txt"), 7u);
    }
}

// A target name that is itself a link to an outside file: the copy replaces
// the link, never writes through it; and a refused rename over it is not
// retried through the link (the outside file keeps its permission bits).
TEST(DestinationLinks, ATargetThatIsALinkIsReplacedNotFollowed) {
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batch_copy" : "copy_file");
        TempTree tree;
        const fs::path source = tree.file("src/lien.txt", 100, T);
        tree.file("dehors/cible.txt", 5, T - 50);
        ASSERT_EQ(::chmod((tree / "dehors/cible.txt").c_str(), 0444), 0);
        tree.link("dst/lien.txt", tree / "dehors/cible.txt");
        tree.link("dst/refus.txt", tree / "dehors/cible.txt");
        const auto before = snapshot(tree / "dehors");
        const std::vector<CopyTask> items{{source, tree / "dst/lien.txt", 100}, {source, tree / "dst/refus.txt", 100}};

        std::vector<bool> copied;
        {
            // The second rename (the file refus.txt) is refused.
            detail::fault::reset();
            detail::fault::fail_nth(detail::fault::Op::rename, 2, EACCES);
            if (batched) {
                BatchOptions options;
                options.destination_root = tree / "dst";
                batch_copy(
                    items,
                    [&](const CopyOutcome& outcome) {
                        copied.push_back(outcome.status == CopyOutcome::Status::copied);
                        return true;
                    },
                    {}, nullptr, options);
            } else {
                for (const CopyTask& item : items) {
                    try {
                        tessarel_core::copy_file(item.source, item.destination, {}, nullptr, false, tree / "dst");
                        copied.push_back(true);
                    } catch (const fs::filesystem_error& failure) {
                        EXPECT_EQ(failure.code().value(), EACCES);
                        copied.push_back(false);
                    }
                }
            }
            EXPECT_EQ(detail::fault::calls(detail::fault::Op::set_mode), 0) << "no retry through a link";
            detail::fault::reset();
        }
        EXPECT_EQ(copied, (std::vector<bool>{true, false}));
        EXPECT_FALSE(fs::is_symlink(tree / "dst/lien.txt"));
        EXPECT_EQ(snapshot(tree / "dst")["lien.txt"], snapshot(tree / "src")["lien.txt"]);
        EXPECT_TRUE(fs::is_symlink(tree / "dst/refus.txt"));
        EXPECT_EQ(snapshot(tree / "dehors"), before);
        EXPECT_EQ(fs::status(tree / "dehors/cible.txt").permissions() & fs::perms::all, fs::perms(0444));
        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator(tree / "dst")) left.push_back(entry.path().filename());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<fs::path>{"lien.txt", "refus.txt"})) << "no temporary file left";
    }
}

// A destination outside the root given is refused before anything is made.
TEST(DestinationLinks, ACopyOutsideTheRootIsRefused) {
    TempTree tree;
    const fs::path source = tree.file("src/a.txt", 10, T);
    tree.folder("dst");
    for (const fs::path& destination : {tree / "ailleurs/a.txt", tree / "dst/../dehors/a.txt", tree / "dst"}) {
        SCOPED_TRACE(destination.string());
        try {
            tessarel_core::copy_file(source, destination, {}, nullptr, false, tree / "dst");
            ADD_FAILURE() << "copied";
        } catch (const fs::filesystem_error& failure) {
            EXPECT_EQ(failure.code().value(), EINVAL);
        }
    }
    EXPECT_FALSE(fs::exists(tree / "ailleurs"));
    EXPECT_FALSE(fs::exists(tree / "dehors"));
}
