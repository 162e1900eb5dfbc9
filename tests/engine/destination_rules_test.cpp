// The destination's rules as pure functions: names refused by FAT, exFAT and
// NTFS, the folding of letter case, and the comparison of modification
// times where the destination keeps local times.
#include <gtest/gtest.h>

#include <cmath>

#include "tessarel_core.hpp"

#include "destination_names.hpp"
#include "destination_rules.hpp"
#include "name_case.hpp"

#include <string>

using namespace tessarel_core;
using namespace tessarel_core::detail;

TEST(DestinationRules, TheKindOfFileSystemGivesTheFirstGuess) {
    struct Case {
        const char* filesystem;
        bool folds, windows_names, local_times;
    };
    for (const Case& c : {
             Case{"FAT32", true, true, true},
             Case{"FAT", true, true, true},
             Case{"FAT16", true, true, true},
             Case{"fat12", true, true, true},
             Case{"exFAT", true, true, false},
             Case{"NTFS", false, true, false},
             Case{"ext4", false, false, false},
             Case{"", false, false, false},
         }) {
        SCOPED_TRACE(c.filesystem);
        const DestinationRules rules = rules_of_filesystem(c.filesystem);
        EXPECT_EQ(rules.filesystem, c.filesystem);
        EXPECT_EQ(rules.folds_case, c.folds);
        EXPECT_EQ(rules.windows_names, c.windows_names);
        EXPECT_EQ(rules.local_times, c.local_times);
    }
}

TEST(DestinationRules, NamesTheWindowsFileSystemsRefuse) {
    struct Case {
        const char* name;
        const char* cause;  // empty: allowed
    };
    for (const Case& c : {
             Case{"a:b.txt", "caractère interdit « : »"},
             Case{"quoi?.txt", "caractère interdit « ? »"},
             Case{"étoile*.txt", "caractère interdit « * »"},
             Case{"dit \"oui\".txt", "caractère interdit « \" »"},
             Case{"<a>.txt", "caractère interdit « < »"},
             Case{"a|b", "caractère interdit « | »"},
             Case{"a\\b", "caractère interdit « \\ »"},
             Case{"tab\there", "caractère de contrôle interdit"},
             Case{"fin.", "point final interdit"},
             Case{"fin ", "espace final interdit"},
             Case{"CON", "nom réservé « CON »"},
             Case{"con", "nom réservé « con »"},
             Case{"aux.txt", "nom réservé « aux »"},
             Case{"nul.tar.gz", "nom réservé « nul »"},
             Case{"Com1.log", "nom réservé « Com1 »"},
             Case{"LPT9", "nom réservé « LPT9 »"},
             Case{"prn .txt", "nom réservé « prn »"},
             Case{"ok.txt", ""},
             Case{"console.txt", ""},
             Case{"COM0", ""},
             Case{"COM10", ""},
             Case{"auxiliaire.txt", ""},
             Case{".cache", ""},
             Case{"Été 2024.jpg", ""},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refused_name_cause(c.name), c.cause);
    }
    DestinationRules rules = rules_of_filesystem("exFAT");
    EXPECT_EQ(refused_name_reason(rules, "point final interdit"),
              "nom refusé par le système de fichiers de la destination (exFAT) — point final interdit");
    rules.filesystem.clear();
    EXPECT_EQ(refused_name_reason(rules, "point final interdit"),
              "nom refusé par le système de fichiers de la destination — point final interdit");
}

TEST(DestinationRules, LettersFoldTogetherWhateverTheirAlphabet) {
    std::string a, b;
    for (auto [first, second] : {std::pair{"Rapport.TXT", "rapport.txt"}, std::pair{"ÉTÉ", "été"},
                                 std::pair{"Ärger", "ärger"}, std::pair{"ΩMEGA", "ωmega"}, std::pair{"ЖУК", "жук"}}) {
        SCOPED_TRACE(first);
        EXPECT_EQ(fold_case(first, a), fold_case(second, b));
    }
    EXPECT_NE(fold_case("a", a), fold_case("b", b));
    EXPECT_NE(fold_case("e", a), fold_case("é", b));
    // Names without capitals are their own folded form.
    EXPECT_EQ(fold_case("photos_2024.jpg", a), "photos_2024.jpg");
}

TEST(DestinationRules, ModificationTimesWhereTheDestinationKeepsLocalTime) {
    constexpr double T = 1700000000.0;
    struct Case {
        double copy_offset;  // copy time minus source time
        bool up_to_date_elsewhere, up_to_date_on_fat;
    };
    for (const Case& c : {
             Case{0, true, true},
             Case{2.0, true, true},
             Case{-2.0, true, true},
             Case{-2.001, false, false},
             Case{4, true, false},  // a copy newer than its source by more than the tolerance
             Case{-4, false, false},
             Case{3600, true, true},  // summer time: the clock an hour ahead
             Case{-3600, false, true},  // and an hour behind
             Case{3602, true, true},
             Case{-3602, false, true},
             Case{3602.5, true, false},
             Case{-3597.5, false, false},
             Case{1800, true, false},  // a same-size edit half an hour after the backup
             Case{-1800, false, false},
             Case{7200, true, false},
         }) {
        SCOPED_TRACE(c.copy_offset);
        EXPECT_EQ(copy_time_up_to_date(T, T + c.copy_offset, false), c.up_to_date_elsewhere);
        EXPECT_EQ(copy_time_up_to_date(T, T + c.copy_offset, true), c.up_to_date_on_fat);
        // A restore: a copy newer than the kept version is no more up to
        // date than an older one; FAT's rule is already the same both ways.
        EXPECT_EQ(copy_time_up_to_date(T, T + c.copy_offset, false, true), std::fabs(c.copy_offset) <= 2.0);
        EXPECT_EQ(copy_time_up_to_date(T, T + c.copy_offset, true, true), c.up_to_date_on_fat);
    }
}
