/*
 * Unit tests for the engine's path and size helpers, driven by tables of inputs and expected
 * outputs. human_size text and the Windows extended and readable path forms are checked as plain
 * text, so they run on every platform. is_inside and nearest_existing run against a real TempTree
 * folder tree with links. Some tests change the process locale or current directory and restore it
 * before returning, so later tests see the original state. The file also covers the report-file
 * and temporary-file name patterns and the FAT size limit check.
 */
#include <gtest/gtest.h>

#include "tessarel_core.hpp"

#include "paths_detail.hpp"
#include "tree_fixture.hpp"

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

using namespace tessarel_core;
using tree_fixture::TempTree;

// Sizes are divided by 1024 while a larger unit is left. For example, 1536 / 1024 = 1.5 gives
// "1,50 Ko", and 123456789 / 1048576 ≈ 117.737 gives "117,74 Mo". The decimal comma and the French
// unit letters are fixed by the table.
TEST(HumanSize, FollowsTheTable) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0,00 o"},
        {1, "1,00 o"},
        {1023, "1023,00 o"},
        {1024, "1,00 Ko"},
        {1536, "1,50 Ko"},
        {1048575, "1024,00 Ko"},  // rounding never moves to the next unit
        {1048576, "1,00 Mo"},
        {123456789, "117,74 Mo"},
        {4294967295.0, "4,00 Go"},
        {5368709120.0, "5,00 Go"},
        {1e12, "931,32 Go"},
        {1649267441664.0, "1,50 To"},
        {1125899906842624.0, "1024,00 To"},  // no unit beyond "To"
        {-5, "-5,00 o"},
        {1023.994, "1023,99 o"},
        {1023.995, "1024,00 o"},  // the double is just above 1023.995; it stays in "o"
        {2.5 * 1024 * 1024 * 1024 * 1024 * 1024, "2560,00 To"},
    };
    // The value is streamed after each failure so a failing row can be identified.
    for (const auto& [value, text] : cases) EXPECT_EQ(human_size(value), text) << value;
}

TEST(HumanSize, IgnoresTheProcessLocale) {
    // A program that adopts a French locale still gets the same text.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // setlocale may overwrite the text its pointer refers to on the next call, so the name is
    // copied into a std::string before the locale is changed.
    std::string saved = previous != nullptr ? previous : "C";
    // If neither locale is installed, both calls fail and the checks still run under the previous
    // locale.
    if (std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(human_size(1536), "1,50 Ko");
    EXPECT_EQ(human_size(123456789), "117,74 Mo");
    // EXPECT failures do not abort the test, so the locale is restored even when a check above
    // fails.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// The current directory is passed as text, so the Windows rules for relative, rooted and
// drive-only paths can be checked on any platform.
TEST(PathForms, ExtendedFormOfWindowsPathsAsText) {
    struct Case {
        const char* input;
        const char* current_directory;
        const char* extended;
        const char* readable;
    };
    // A bare drive letter takes the current directory only on that drive. "C:" with D:\Travail
    // gives C:\, while "D:" gives D:\Travail. A UNC path's ".." stops at the share.
    const Case cases[] = {
        {R"(C:\Users\Ana\Photos)", R"(C:\Travail)", R"(\\?\C:\Users\Ana\Photos)", R"(C:\Users\Ana\Photos)"},
        {"D:/Sauvegardes/", R"(C:\Travail)", R"(\\?\D:\Sauvegardes)", R"(D:\Sauvegardes)"},
        {"Photos", R"(C:\Travail)", R"(\\?\C:\Travail\Photos)", R"(C:\Travail\Photos)"},
        {R"(\\nas\partage\docs)", R"(C:\Travail)", R"(\\?\UNC\nas\partage\docs)", R"(\\nas\partage\docs)"},
        {R"(\\?\C:\Données)", R"(C:\Travail)", R"(\\?\C:\Données)", R"(C:\Données)"},
        {R"(\\?\UNC\nas\partage)", R"(C:\Travail)", R"(\\?\UNC\nas\partage)", R"(\\nas\partage)"},
        // Folding of ".", ".." and repeated separators; ".." stops at the root.
        {R"(C:\a\.\b\..\c\\d\)", R"(C:\Travail)", R"(\\?\C:\a\c\d)", R"(C:\a\c\d)"},
        {R"(C:\..\..\x)", R"(C:\Travail)", R"(\\?\C:\x)", R"(C:\x)"},
        {R"(..\Autre)", R"(C:\Travail\Photos)", R"(\\?\C:\Travail\Autre)", R"(C:\Travail\Autre)"},
        {R"(\Racine)", R"(E:\Travail)", R"(\\?\E:\Racine)", R"(E:\Racine)"},
        {"C:", R"(D:\Travail)", R"(\\?\C:\)", R"(C:\)"},
        {"D:", R"(D:\Travail)", R"(\\?\D:\Travail)", R"(D:\Travail)"},
        {R"(\\nas\partage\..\..\x)", R"(C:\Travail)", R"(\\?\UNC\nas\partage\x)", R"(\\nas\partage\x)"},
    };
    for (const Case& c : cases) {
        std::string extended = detail::windows_ext_text(c.input, c.current_directory);
        EXPECT_EQ(extended, c.extended) << c.input;
        EXPECT_EQ(readable_text(extended), c.readable) << c.input;
        // Never a second prefix.
        EXPECT_EQ(detail::windows_ext_text(extended, c.current_directory), extended) << c.input;
        // Feeding an extended path back through either function must return it unchanged.
        EXPECT_EQ(windows_extended_text(extended), extended) << c.input;
    }
    EXPECT_EQ(windows_extended_text(R"(\\server\share)"), R"(\\?\UNC\server\share)");
    EXPECT_EQ(readable_text(R"(\\?\UNC\server\share)"), R"(\\server\share)");
}

TEST(PathForms, ReadableFormLeavesOrdinaryPathsAlone) {
    for (const char* text : {"/home/ana/Photos", "relative/path", R"(C:\Users)", R"(\\nas\partage)", "", R"(\\?)"}) {
        EXPECT_EQ(readable_text(text), text);
        // disp must leave these texts as they are, including the empty text and a lone \\? with
        // nothing after it.
        EXPECT_EQ(disp(fs::path(text)), text);
    }
    EXPECT_EQ(disp(fs::path(R"(\\?\C:\x)")), R"(C:\x)");  // the test is made on every platform
}

TEST(PathForms, ExtendedFormIsTheInputOutsideWindows) {
    if constexpr (IS_WINDOWS) GTEST_SKIP() << "Windows gives the extended form";
    for (const char* text : {"relative/Photos", "/abs/./x/../y/", "", "a//b"}) {
        // Outside Windows no folding is done either: "." and ".." parts, a trailing slash and a
        // doubled slash all survive.
        EXPECT_EQ(ext(fs::path(text)).native(), text);
    }
}

TEST(IsInside, ComparesResolvedPathsComponentByComponent) {
    TempTree tree;
    tree.folder("Data/x/y");
    tree.folder("Data2");
    tree.folder("Ailleurs/z");
    // vers_ailleurs lies in Data but points outside it, and Raccourci points to Data; both are
    // used below to show that links are resolved first.
    tree.link("Data/vers_ailleurs", tree / "Ailleurs");
    tree.link("Raccourci", tree / "Data");

    EXPECT_TRUE(is_inside(tree / "Data", tree / "Data"));
    EXPECT_TRUE(is_inside(tree / "Data/x/y", tree / "Data"));
    EXPECT_TRUE(is_inside(tree / "Data/x/absent/plus", tree / "Data"));  // need not exist
    EXPECT_TRUE(is_inside(tree / "Data/", tree / "Data"));
    EXPECT_TRUE(is_inside(tree / "Data2/../Data/x", tree / "Data"));
    EXPECT_FALSE(is_inside(tree / "Data2", tree / "Data"));  // not a text prefix
    EXPECT_FALSE(is_inside(tree / "Data", tree / "Data/x"));
    // Links are resolved: a link inside Data leads elsewhere, and a link to
    // Data is Data.
    EXPECT_FALSE(is_inside(tree / "Data/vers_ailleurs/z", tree / "Data"));
    EXPECT_TRUE(is_inside(tree / "Data/vers_ailleurs/z", tree / "Ailleurs"));
    EXPECT_TRUE(is_inside(tree / "Raccourci/x", tree / "Data"));
    EXPECT_TRUE(is_inside(tree / "Data/x", tree / "Raccourci"));
    // Letter case is ignored only on Windows, so the expected result is the platform flag itself.
    EXPECT_EQ(is_inside(tree / "data/x", tree / "DATA"), IS_WINDOWS);
}

TEST(IsInside, RelativePathsAreTakenFromTheCurrentDirectory) {
    TempTree tree;
    tree.folder("Data/x");
    fs::path saved = fs::current_path();
    // The relative arguments below resolve against the tree root only after this call. The saved
    // path is restored at the end of the test.
    fs::current_path(tree.root());
    EXPECT_TRUE(is_inside("Data/x", tree / "Data"));
    EXPECT_TRUE(is_inside(tree / "Data/x", "Data"));
    EXPECT_FALSE(is_inside("Data", "Data/x"));
    fs::current_path(saved);
}

TEST(FileNames, ReportNames) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"Rapport_Tessarel_2025-03-01_18-30-00.txt", true},
        {"Rapport_Tessarel_2025-03-01_18-30-00.TXT", true},  // the extension test ignores case
        {"Rapport_Brennick_ancien.txt", true},
        {"Rapport_Tessarel_.txt", true},
        {"Rapport_Tessarel_x.log", false},
        {"rapport_Tessarel_x.txt", false},  // the prefix test does not
        {"RAPPORT_TESSAREL_x.txt", false},
        {"Rapport_Tessarel_x.txt.bak", false},
        {"Mon Rapport_Tessarel_x.txt", false},
        {"Rapport_Tessarel", false},
        {"", false},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(is_report_file(fs::path(name)), expected) << name;
        // The folder part plays no role.
        EXPECT_EQ(is_report_file(fs::path("/un/dossier") / name), expected) << name;
    }
    // Only the last component is judged, so a report name used as a folder does not count.
    EXPECT_FALSE(is_report_file(fs::path("Rapport_Tessarel_x.txt") / "autre.doc"));
}

TEST(FileNames, TemporaryNames) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {".~tessarel_3f9a0c1b7d2e.tmp", true},
        {".~tessarel_000000000000.tmp", true},
        // Only the exact form the copy makes: 12 lower-case hexadecimal digits.
        {".~tessarel_.tmp", false},
        {".~tessarel_n’importe quoi.tmp", false},
        {".~tessarel_3f9a0c1b7d2.tmp", false},
        {".~tessarel_3f9a0c1b7d2e0.tmp", false},
        {".~tessarel_3F9A0C1B7D2E.tmp", false},
        {".~tessarel_3f9a0c1b7d2g.tmp", false},
        {".~tessarel_3f9a0c 1b7d2.tmp", false},
        {".~TESSAREL_abc.tmp", false},
        {".~tessarel_abc.TMP", false},
        {".~tessarel_abc.tmp.old", false},
        {"x.~tessarel_abc.tmp", false},
        {".~tessarel_", false},
        {".tmp", false},
        {"", false},
    };
    // Matching is exact on both the prefix and the extension, unlike report names, whose extension
    // test ignores case.
    for (const auto& [name, expected] : cases) EXPECT_EQ(is_temp_file(name), expected) << name;
}

TEST(NearestExisting, ClimbsToTheNearestExistingAncestor) {
    TempTree tree;
    tree.folder("a/b");
    tree.file("fichier", 1);
    // A link to itself loops, so asking whether anything below it exists fails.
    tree.link("boucle", "boucle");

    EXPECT_EQ(nearest_existing(tree / "a/b"), tree / "a/b");
    EXPECT_EQ(nearest_existing(tree / "a/b/c/d/e"), tree / "a/b");
    EXPECT_EQ(nearest_existing(tree / "absent"), tree.root());
    // Through a file: not a folder, so nothing below it exists.
    EXPECT_EQ(nearest_existing(tree / "fichier/x"), tree / "fichier");
    // A path whose existence cannot be established counts as missing.
    EXPECT_EQ(nearest_existing(tree / "boucle/x"), tree.root());
    // A root that does not exist still ends the climb at "/" rather than yielding an empty path.
    EXPECT_EQ(nearest_existing("/tessarel-absent-drive/x/y"), fs::path("/"));
}

TEST(NearestExisting, RelativePathsEndAtTheCurrentDirectory) {
    TempTree tree;
    fs::path saved = fs::current_path();
    fs::current_path(tree.root());
    // A relative path with no existing part climbs to ".", and the empty path does the same.
    EXPECT_EQ(nearest_existing("absent/x"), fs::path("."));
    EXPECT_EQ(nearest_existing(""), fs::path("."));
    tree.folder("present");
    EXPECT_EQ(nearest_existing("present/absent"), fs::path("present"));
    fs::current_path(saved);
}

// Only an exact, case-blind FAT family name counts, so "FAT64" and " FAT32" are rejected. A size
// equal to FAT32_MAX_FILE passes; only sizes above it are returned, in input order.
TEST(Oversized, OnlyFatFamilyAndOnlyAboveTheLimit) {
    const std::vector<CopyItem> items = {
        {"a", FAT32_MAX_FILE},
        {"b", FAT32_MAX_FILE + 1},
        {"c", 10},
        {"d", std::int64_t{1} << 40},
    };
    for (const char* name : {"fat32", "FAT32", "FAT", "fat16", "Fat12"}) {
        std::vector<CopyItem> result = oversized_for_filesystem(name, items);
        ASSERT_EQ(result.size(), 2u) << name;
        EXPECT_EQ(result[0].relative, "b");
        EXPECT_EQ(result[1].relative, "d");
    }
    for (const char* name : {"exFAT", "NTFS", "ext4", "", "FAT64", " FAT32"}) {
        EXPECT_TRUE(oversized_for_filesystem(name, items).empty()) << name;
    }
    // A single item at exactly the limit is not reported, which pins the comparison as strictly
    // greater.
    EXPECT_TRUE(oversized_for_filesystem("FAT32", {{"a", FAT32_MAX_FILE}}).empty());
}
