// Names and times decided the way the destination's file system decides
// them, on real FAT32 and exFAT file systems mounted through FUSE: names that
// differ only in letter case, names the destination refuses, and FAT's local
// times across a change of summer time.
#include <gtest/gtest.h>

#include "tessarel_core.hpp"

#include "analysis_internal.hpp"
#include "destination_rules.hpp"
#include "fuse_image.hpp"
#include "name_case.hpp"
#include "tree_fixture.hpp"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

using namespace tessarel_core;
using fuse_image::FuseImage;
using fuse_image::Kind;
using tree_fixture::TempTree;

namespace {

// Runs the analysis with a clock that always reads zero, then sets the plan's mirror flag so that
// carry_out tidies empty folders only for a plan made in mirror mode.
std::optional<AnalysisResult> analyse_quietly(const fs::path& source, const fs::path& destination, bool mirror) {
    auto plan = detail::analyse_with_clock(source, destination, mirror, {}, nullptr, [] { return 0.0; });
    if (plan) plan->mirror = mirror;
    return plan;
}

// Relative paths of the planned copies, sorted so that comparisons with expected lists do not
// depend on the order in which the analysis met the files.
std::vector<std::string> relatives(const std::vector<CopyItem>& items) {
    std::vector<std::string> out;
    for (const CopyItem& item : items) out.push_back(item.relative);
    std::sort(out.begin(), out.end());
    return out;
}

// Same as for copies, for planned deletions; sorting puts capitals first in byte order, so
// "Vieux/v.txt" comes before "parti.txt".
std::vector<std::string> relatives(const std::vector<DeleteItem>& items) {
    std::vector<std::string> out;
    for (const DeleteItem& item : items) out.push_back(item.relative);
    std::sort(out.begin(), out.end());
    return out;
}

// Takes its argument by value and sorts that copy, so error lines can be compared in any order
// without touching the plan.
std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Carries a plan out as the archiving run does: deletions, folders, copies
// (bytes and modification time: fusefat refuses the permission bits that
// copy_file sets).
void carry_out(const AnalysisResult& plan) {
    // Deletions come first, through the confined removal that refuses anything but a file below
    // the destination root.
    for (const DeleteItem& item : plan.delete_) remove_destination_file(plan.destination_root, plan.destination_of(item));
    // Each folder of the source is made below the root before any copy needs it as a parent.
    for (const fs::path& folder : plan.source_dirs.paths())
        create_destination_dirs(plan.destination_root, plan.destination_root / folder);
    for (const auto* items : {&plan.new_, &plan.update}) {
        for (const CopyItem& item : *items) {
            const fs::path source = plan.source_of(item);
            const fs::path destination = plan.destination_of(item);
            {
                // The inner block closes the output stream before the time is set, so no later
                // flush of the stream can change the modification time just given.
                std::ifstream in(source, std::ios::binary);
                std::ofstream out(destination, std::ios::binary | std::ios::trunc);
                out << in.rdbuf();
            }
            fs::last_write_time(destination, fs::last_write_time(source));
        }
    }
    // Only a mirror plan removes empty folders, keeping every folder the source has.
    if (plan.mirror) remove_empty_dirs(plan.destination_root, plan.source_dirs);
}

// A sorted listing of one folder, used to see which spelling of a name the destination actually
// kept.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Builds the exact error line expected for a source name that the destination takes for `kept`;
// any change to the engine's wording must be matched here.
std::string twin_line(const fs::path& path, const std::string& kept, const char* filesystem) {
    return disp(path) + " : même nom que « " + kept +
           " » pour la destination, qui ne distingue pas les majuscules des minuscules (" + filesystem +
           ") — seul « " + kept + " » est copié";
}

// Each parameterised test runs once on a FAT32 image and once on an exFAT image.
class OnImage : public ::testing::TestWithParam<Kind> {};

INSTANTIATE_TEST_SUITE_P(FuseImages, OnImage, ::testing::Values(Kind::fat32, Kind::exfat),
                         [](const auto& info) { return std::string(fuse_image::kind_name(info.param)); });

}  // namespace

// ------------------------------------------------- what the destination says

TEST_P(OnImage, DestinationRulesComeFromTheFileSystem) {
    FuseImage image(GetParam());
    // FuseImage gives a reason when the image cannot be made or mounted, and the test is skipped
    // instead of failed.
    if (!image.skip_reason().empty()) GTEST_SKIP() << image.skip_reason();
    const bool fat = GetParam() == Kind::fat32;

    // An empty volume tells nothing by lookups: its kind does.
    detail::DestinationRules rules = detail::destination_rules(image.root() / "Sauvegarde");
    EXPECT_EQ(rules.filesystem, fuse_image::kind_name(GetParam()));
    EXPECT_TRUE(rules.folds_case);
    EXPECT_TRUE(rules.windows_names);
    EXPECT_EQ(rules.local_times, fat);
    // Case folding cannot be probed on a volume with no entry to look up, so there is no answer at
    // all.
    EXPECT_FALSE(detail::lookup_folds_case(image.root()).has_value());

    // Once it holds an entry, the file system answers to another spelling.
    fs::create_directories(image.root() / "Sauvegarde");
    // With an entry in place, a lookup under another spelling finds it, so the answer is true.
    EXPECT_EQ(detail::lookup_folds_case(image.root() / "Sauvegarde"), std::optional<bool>(true));
    EXPECT_TRUE(detail::destination_rules(image.root() / "Sauvegarde").folds_case);

    // A Linux folder answers to its own spelling only.
    TempTree tree;
    tree.file("dst/Notes.txt", 1);
    EXPECT_EQ(detail::lookup_folds_case(tree / "dst"), std::optional<bool>(false));
    EXPECT_FALSE(detail::destination_rules(tree / "dst").folds_case);
    EXPECT_FALSE(detail::destination_rules(tree / "dst").windows_names);
}

// ------------------------------------------------------ letter case: twins

TEST_P(OnImage, SourceNamesTheDestinationTakesForOneAreErrorsNeverCopiesOverEachOther) {
    FuseImage image(GetParam());
    if (!image.skip_reason().empty()) GTEST_SKIP() << image.skip_reason();
    const char* filesystem = fuse_image::kind_name(GetParam());
    TempTree tree;
    tree.file("src/Rapport.txt", 10);
    tree.file("src/rapport.txt", 20);
    tree.file("src/Photos/X.JPG", 30);
    tree.file("src/photos/Y.JPG", 40);
    // A file and a folder of one name for the destination.
    tree.file("src/Archive/a.txt", 5);
    tree.file("src/archive", 6);
    const fs::path src = tree / "src";
    const fs::path dst = image.root() / "Sauvegarde";
    fs::create_directories(dst);

    // In each pair the spelling that comes first in byte order is the one kept, and the folder
    // "Archive" wins over the file "archive".
    const std::vector<std::string> expected_errors = sorted({
        twin_line(src / "rapport.txt", "Rapport.txt", filesystem),
        twin_line(src / "photos", "Photos", filesystem),
        twin_line(src / "archive", "Archive", filesystem),
    });
    for (bool mirror : {false, true}) {
        SCOPED_TRACE(mirror ? "mirror" : "archive");
        auto plan = analyse_quietly(src, dst, mirror);
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ(sorted(plan->errors), expected_errors);
        EXPECT_EQ(relatives(plan->new_), (std::vector<std::string>{"Archive/a.txt", "Photos/X.JPG", "Rapport.txt"}));
        // Every file examined: the two twin files count, the twin folder's file is never reached.
        EXPECT_EQ(plan->scanned, 5);
        // The refused spelling "photos" must never count as a source folder unless "Photos" does
        // too, so the mirror tidy-up cannot treat it as a folder of its own.
        EXPECT_FALSE(plan->source_dirs.contains("photos") && !plan->source_dirs.contains("Photos"));
    }

    // The run copies one of each; every later mirror run says the same and deletes nothing.
    auto first = analyse_quietly(src, dst, true);
    ASSERT_TRUE(first.has_value());
    carry_out(*first);
    // Ten bytes show that Rapport.txt was copied, not the 20 bytes of rapport.txt.
    EXPECT_EQ(fs::file_size(dst / "Rapport.txt"), 10u);
    EXPECT_EQ(names_in(dst / "Photos"), std::vector<std::string>{"X.JPG"});
    // Two further mirror runs check that the result is stable: the three kept files stay the same
    // and nothing is deleted or copied again.
    for (int again = 0; again < 2; ++again) {
        auto next = analyse_quietly(src, dst, true);
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(sorted(next->errors), expected_errors);
        // gtest evaluates the streamed message only when the check fails, so front() is called
        // only on a list that is not empty.
        EXPECT_TRUE(next->delete_.empty()) << next->delete_.front().relative;
        EXPECT_TRUE(next->new_.empty());
        EXPECT_TRUE(next->update.empty());
        EXPECT_EQ(next->same, 3);
        carry_out(*next);
    }
    EXPECT_EQ(fs::file_size(dst / "Rapport.txt"), 10u);
}

TEST_P(OnImage, TheDestinationFolderOfATwinKeepsWhatItHolds) {
    FuseImage image(GetParam());
    if (!image.skip_reason().empty()) GTEST_SKIP() << image.skip_reason();
    TempTree tree;
    // An earlier backup made photos/ when the source had only that spelling.
    tree.file("src/Photos/X.JPG", 30);
    tree.file("src/photos/Y.JPG", 40);
    const fs::path dst = image.root() / "Sauvegarde";
    // The earlier lowercase folder holds Y.JPG and Z.JPG; since "Photos" reaches it on this
    // destination, the mirror must delete neither.
    fs::create_directories(dst / "photos");
    std::ofstream(dst / "photos" / "Y.JPG") << "earlier";
    std::ofstream(dst / "photos" / "Z.JPG") << "earlier";

    auto plan = analyse_quietly(tree / "src", dst, true);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->errors.size(), 1u);
    EXPECT_TRUE(plan->delete_.empty()) << plan->delete_.front().relative;
    EXPECT_EQ(relatives(plan->new_), std::vector<std::string>{"Photos/X.JPG"});
}

// ------------------------------------------- letter case: renames by case only

TEST_P(OnImage, ARenameByLetterCaseOnlyDeletesNothing) {
    FuseImage image(GetParam());
    if (!image.skip_reason().empty()) GTEST_SKIP() << image.skip_reason();
    TempTree tree;
    tree.file("src/notes.txt", 10);
    tree.file("src/photos/IMG_1.JPG", 20);
    tree.file("src/photos/2024/IMG_2.JPG", 30);
    tree.folder("src/photos/vide");
    const fs::path src = tree / "src";
    const fs::path dst = image.root() / "Sauvegarde";
    fs::create_directories(dst);
    auto first = analyse_quietly(src, dst, true);
    ASSERT_TRUE(first.has_value());
    carry_out(*first);

    // Renamed in the source by letter case only, file and folders.
    fs::rename(src / "notes.txt", src / "Notes.txt");
    fs::rename(src / "photos" / "2024", src / "photos" / "Vacances2024_tmp");
    fs::rename(src / "photos" / "Vacances2024_tmp", src / "photos" / "2024");
    fs::rename(src / "photos" / "IMG_1.JPG", src / "photos" / "img_1.jpg");
    fs::rename(src / "photos" / "vide", src / "photos" / "Vide");
    fs::rename(src / "photos", src / "Photos");

    for (int run = 0; run < 2; ++run) {
        auto plan = analyse_quietly(src, dst, true);
        ASSERT_TRUE(plan.has_value());
        EXPECT_TRUE(plan->errors.empty()) << plan->errors.front();
        EXPECT_TRUE(plan->delete_.empty()) << plan->delete_.front().relative;
        EXPECT_TRUE(plan->new_.empty()) << plan->new_.front().relative;
        // Three files are the same as before: notes.txt, IMG_1.JPG and IMG_2.JPG, matched under
        // their new spellings.
        EXPECT_EQ(plan->same, 3);
        carry_out(*plan);
    }
    // The copies stay under their old spelling.
    EXPECT_EQ(names_in(dst), (std::vector<std::string>{"notes.txt", "photos"}));
    EXPECT_EQ(names_in(dst / "photos"), (std::vector<std::string>{"2024", "IMG_1.JPG", "vide"}));
}

// A destination file that no source name reaches is still deleted.
TEST_P(OnImage, FilesGoneFromTheSourceAreStillDeleted) {
    FuseImage image(GetParam());
    if (!image.skip_reason().empty()) GTEST_SKIP() << image.skip_reason();
    TempTree tree;
    tree.file("src/Garde.txt", 1);
    const fs::path dst = image.root() / "Sauvegarde";
    fs::create_directories(dst / "Vieux");
    // garde.txt answers to the source's Garde.txt on this destination, so it is kept; parti.txt
    // and Vieux/v.txt match no source name.
    std::ofstream(dst / "garde.txt") << "x";
    std::ofstream(dst / "parti.txt") << "x";
    std::ofstream(dst / "Vieux" / "v.txt") << "x";
    auto plan = analyse_quietly(tree / "src", dst, true);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(relatives(plan->delete_), (std::vector<std::string>{"Vieux/v.txt", "parti.txt"}));
}

// ------------------------------------------------- names the destination refuses

TEST_P(OnImage, NamesTheDestinationRefusesAreSaidAtTheAnalysisAndEveryOtherFileIsCopied) {
    FuseImage image(GetParam());
    if (!image.skip_reason().empty()) GTEST_SKIP() << image.skip_reason();
    const std::string filesystem = fuse_image::kind_name(GetParam());
    TempTree tree;
    struct Refused {
        const char* name;
        const char* cause;
    };
    // Each name with the cause expected in its error line; from these cases, a reserved name is
    // found in the part before the first dot, in any letter case.
    const Refused refused[] = {
        {"a:b.txt", "caractère interdit « : »"},  {"quoi?.txt", "caractère interdit « ? »"},
        {"x*.txt", "caractère interdit « * »"},   {"dit \"oui\".txt", "caractère interdit « \" »"},
        {"<a>.txt", "caractère interdit « < »"},  {"a|b", "caractère interdit « | »"},
        {"tab\tici", "caractère de contrôle interdit"}, {"fin.", "point final interdit"},
        {"fin ", "espace final interdit"},        {"CON", "nom réservé « CON »"},
        {"aux.txt", "nom réservé « aux »"},       {"nul.tar.gz", "nom réservé « nul »"},
    };
    for (const Refused& r : refused) tree.file(fs::path("src") / r.name, 3);
    tree.file("src/ok.txt", 4);
    tree.file("src/console.txt", 5);
    // Refused folders are reported once by their own path, and the files inside them are never
    // reached.
    tree.file("src/dossier?/dedans.txt", 6);
    tree.file("src/Sous/PRN/dedans.txt", 7);
    tree.file("src/Sous/bien.txt", 8);
    const fs::path src = tree / "src";
    const fs::path dst = image.root() / "Sauvegarde";

    std::vector<std::string> expected;
    // The text that joins each refused path to its cause, with the file system's name inside it.
    const std::string intro = " : nom refusé par le système de fichiers de la destination (" + filesystem + ") — ";
    for (const Refused& r : refused) expected.push_back(disp(src / r.name) + intro + r.cause);
    expected.push_back(disp(src / "dossier?") + intro + "caractère interdit « ? »");
    expected.push_back(disp(src / "Sous" / "PRN") + intro + "nom réservé « PRN »");

    for (bool mirror : {false, true}) {
        SCOPED_TRACE(mirror ? "mirror" : "archive");
        auto plan = analyse_quietly(src, dst, mirror);
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ(sorted(plan->errors), sorted(expected));
        EXPECT_EQ(relatives(plan->new_), (std::vector<std::string>{"Sous/bien.txt", "console.txt", "ok.txt"}));
        // The refused files count as examined, with an error line each.
        EXPECT_EQ(plan->scanned, static_cast<std::int64_t>(std::size(refused)) + 3);
        EXPECT_FALSE(plan->source_dirs.contains("dossier?"));
    }
    // What is planned goes through.
    fs::create_directories(dst);
    auto plan = analyse_quietly(src, dst, true);
    ASSERT_TRUE(plan.has_value());
    carry_out(*plan);
    auto again = analyse_quietly(src, dst, true);
    ASSERT_TRUE(again.has_value());
    // The three planned files (ok.txt, console.txt and Sous/bien.txt) are now up to date, and
    // nothing is to be deleted.
    EXPECT_EQ(again->same, 3);
    EXPECT_TRUE(again->delete_.empty());

    // A destination of the system's own kind takes every one of these names.
    auto linux_plan = analyse_quietly(src, tree / "dst", false);
    ASSERT_TRUE(linux_plan.has_value());
    EXPECT_TRUE(linux_plan->errors.empty());
    // On a Linux folder all 12 refused files are planned, plus ok.txt, console.txt,
    // dossier?/dedans.txt, Sous/PRN/dedans.txt and Sous/bien.txt: 17.
    EXPECT_EQ(linux_plan->new_.size(), std::size(refused) + 5);
}

// ------------------------------------------------------- FAT and summer time

TEST_P(OnImage, ACopyAnHourOffIsUpToDateOnFatOnly) {
    FuseImage image(GetParam());
    if (!image.skip_reason().empty()) GTEST_SKIP() << image.skip_reason();
    const bool fat = GetParam() == Kind::fat32;
    constexpr double T = 1700000000.0;  // even: FAT keeps times to two seconds
    struct Case {
        const char* name;
        int copy_offset;  // seconds, even
        bool up_to_date_on_fat, up_to_date_elsewhere;
    };
    // On FAT a copy is up to date within 2 s, or within 2 s of one hour either way: -3602 is 2 s
    // from -3600, so it is up to date there. Elsewhere a copy any amount newer, or up to 2 s
    // older, is up to date.
    const Case cases[] = {
        {"egal", 0, true, true},
        {"plus2", 2, true, true},
        {"moins2", -2, true, true},
        {"plus4", 4, false, true},
        {"moins4", -4, false, false},
        {"heure_avance", 3600, true, true},
        {"heure_retard", -3600, true, false},
        {"heure_plus2", 3602, true, true},
        {"heure_moins2", -3602, true, false},
        {"heure_plus4", 3604, false, true},
        {"demi_heure_avance", 1800, false, true},
        {"demi_heure_retard", -1800, false, false},
    };
    TempTree tree;
    const fs::path dst = image.root() / "Sauvegarde";
    fs::create_directories(dst);
    for (const Case& c : cases) {
        tree.file(fs::path("src") / c.name, 10, T);
        std::ofstream(dst / c.name) << "0123456789";
        TempTree::set_mtime(dst / c.name, T + c.copy_offset);
    }
    auto plan = analyse_quietly(tree / "src", dst, true);
    ASSERT_TRUE(plan.has_value());
    std::vector<std::string> expected_updates;
    for (const Case& c : cases) {
        // On FAT five files are updated (plus4, moins4, heure_plus4 and both half hours), leaving
        // seven the same; elsewhere four are updated, leaving eight.
        if (!(fat ? c.up_to_date_on_fat : c.up_to_date_elsewhere)) expected_updates.push_back(c.name);
    }
    std::sort(expected_updates.begin(), expected_updates.end());
    EXPECT_EQ(relatives(plan->update), expected_updates);
    EXPECT_EQ(plan->same, static_cast<std::int64_t>(std::size(cases) - expected_updates.size()));
}

// NTFS through its Linux driver keeps names that differ only in letter case
// apart, as the lookups show, but refuses what Windows refuses once the disk
// is read there.
TEST(NtfsImage, RefusedNamesAreSaidAndLetterCaseIsKept) {
    FuseImage image(Kind::ntfs);
    if (!image.skip_reason().empty()) GTEST_SKIP() << image.skip_reason();
    TempTree tree;
    tree.file("src/Rapport.txt", 1);
    tree.file("src/rapport.txt", 2);
    tree.file("src/nul.tar.gz", 3);
    const fs::path src = tree / "src";
    const fs::path dst = image.root() / "Sauvegarde";

    // NTFS keeps letter case apart and keeps times as they are, yet still applies the names that
    // Windows refuses.
    const detail::DestinationRules rules = detail::destination_rules(dst);
    EXPECT_EQ(rules.filesystem, "NTFS");
    EXPECT_FALSE(rules.folds_case);
    EXPECT_TRUE(rules.windows_names);
    EXPECT_FALSE(rules.local_times);

    fs::create_directories(dst);
    // The lookup needs an entry to probe, so one file is written before asking.
    std::ofstream(dst / "Notes.txt") << "x";
    EXPECT_EQ(detail::lookup_folds_case(dst), std::optional<bool>(false));
    auto plan = analyse_quietly(src, dst, true);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->errors, std::vector<std::string>{disp(src / "nul.tar.gz") +
                                                     " : nom refusé par le système de fichiers de la destination "
                                                     "(NTFS) — nom réservé « nul »"});
    // Both spellings are planned as separate files, and Notes.txt, which no source name reaches,
    // is deleted.
    EXPECT_EQ(relatives(plan->new_), (std::vector<std::string>{"Rapport.txt", "rapport.txt"}));
    EXPECT_EQ(relatives(plan->delete_), std::vector<std::string>{"Notes.txt"});
}
