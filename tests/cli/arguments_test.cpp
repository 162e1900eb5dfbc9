// The command line's arguments, the deletion bound and the exit-code rule,
// each as a table of cases.

#include "arguments.hpp"
#include "deletion_bound.hpp"
#include "exit_codes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tessarel_cli;

// Takes the list by value so each test can pass a braced list of words straight in; the result
// holds either the parsed options or an error carrying a message.
std::variant<CliOptions, ArgumentError> parse(std::vector<std::string> arguments) { return parse_arguments(arguments); }

// Each case gives the words typed and every field expected back; where an option is absent, verify
// and report come back true and sha256, dry_run and json false.
TEST(Arguments, AcceptedForms) {
    struct Case {
        std::vector<std::string> arguments;
        Command command;
        std::string source, destination;
        bool verify, sha256, report, dry_run, json;
        // Empty when --max-deletions is not given; a plain number gives DeletionBound{N, false}
        // and a number ending in "%" gives DeletionBound{N, true}, as the cases with "10" and "5%"
        // show.
        std::optional<DeletionBound> bound;
    };
    // The cases show that options may come before the command or between the two folders, that
    // "--opt=value" and "--opt value" both work, and that 0 and 100% are valid bounds.
    const Case cases[] = {
        {{"archive", "/a", "/b"}, Command::archive, "/a", "/b", true, false, true, false, false, std::nullopt},
        {{"mirror", "/a", "/b", "--max-deletions", "10"},
         Command::mirror,
         "/a",
         "/b",
         true,
         false,
         true,
         false,
         false,
         DeletionBound{10, false}},
        {{"--json", "mirror", "--max-deletions=5%", "/a", "/b"},
         Command::mirror,
         "/a",
         "/b",
         true,
         false,
         true,
         false,
         true,
         DeletionBound{5, true}},
        {{"archive", "/a", "/b", "--no-verify", "--no-report", "--dry-run"},
         Command::archive,
         "/a",
         "/b",
         false,
         false,
         false,
         true,
         false,
         std::nullopt},
        {{"archive", "--sha256", "/a", "/b"},
         Command::archive,
         "/a",
         "/b",
         true,
         true,
         true,
         false,
         false,
         std::nullopt},
        // After "--", a folder may begin with "-".
        {{"archive", "--", "-source", "--dest"},
         Command::archive,
         "-source",
         "--dest",
         true,
         false,
         true,
         false,
         false,
         std::nullopt},
        // A lone "-" is a name, not an option.
        {{"archive", "-", "/b"}, Command::archive, "-", "/b", true, false, true, false, false, std::nullopt},
        {{"mirror", "/a", "/b", "--max-deletions", "0"},
         Command::mirror,
         "/a",
         "/b",
         true,
         false,
         true,
         false,
         false,
         DeletionBound{0, false}},
        {{"mirror", "/a", "/b", "--max-deletions", "100%"},
         Command::mirror,
         "/a",
         "/b",
         true,
         false,
         true,
         false,
         false,
         DeletionBound{100, true}},
    };
    for (const Case& c : cases) {
        const auto parsed = parse(c.arguments);
        // The failure message reads arguments[0] and arguments[1], so every accepted case needs at
        // least two words.
        ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed))
            << c.arguments[0] << " " << c.arguments[1] << ": " << std::get<ArgumentError>(parsed).message;
        const CliOptions& o = std::get<CliOptions>(parsed);
        // None of these forms asks for help, so help must come back false.
        EXPECT_FALSE(o.help);
        EXPECT_EQ(o.command, c.command);
        EXPECT_EQ(o.source, c.source);
        EXPECT_EQ(o.destination, c.destination);
        EXPECT_EQ(o.verify, c.verify);
        EXPECT_EQ(o.sha256, c.sha256);
        EXPECT_EQ(o.report, c.report);
        EXPECT_EQ(o.dry_run, c.dry_run);
        EXPECT_EQ(o.json, c.json);
        EXPECT_EQ(o.max_deletions, c.bound);
    }
}

// Covers the versions and restore commands and the --versions option of the copying commands; for
// archive and mirror the destination field holds the second folder, "/b".
TEST(Arguments, VersionsAndRestoreForms) {
    struct Case {
        std::vector<std::string> arguments;
        Command command;
        std::string destination, run, target;
        std::vector<std::string> paths;
        bool overwrite, json, dry_run;
        // Empty unless --versions is given; the accepted values shown run from 1 to 3650, and the
        // refused forms below reject 0, 3651, "-5" and "1e3".
        std::optional<int> days;
    };
    // run and target stay empty unless --run and --to are given; paths collects, in order, every
    // word after the destination that is not an option, including words after "--".
    const Case cases[] = {
        {{"versions", "/d"}, Command::versions, "/d", "", "", {}, false, false, false, std::nullopt},
        {{"--json", "versions", "/d"}, Command::versions, "/d", "", "", {}, false, true, false, std::nullopt},
        {{"restore", "/d", "--run", "2026-01-02_03-04-05", "--to", "/t"},
         Command::restore,
         "/d",
         "2026-01-02_03-04-05",
         "/t",
         {},
         false,
         false,
         false,
         std::nullopt},
        // Paths after the destination, options anywhere, "--" before a path that begins with "-".
        {{"restore", "--to=/t", "/d", "a/b", "--overwrite", "--run=r", "c.txt", "--dry-run", "--", "-x"},
         Command::restore,
         "/d",
         "r",
         "/t",
         {"a/b", "c.txt", "-x"},
         true,
         false,
         true,
         std::nullopt},
        {{"mirror", "/a", "/b", "--versions", "90", "--max-deletions", "1"},
         Command::mirror,
         "/b",
         "",
         "",
         {},
         false,
         false,
         false,
         90},
        {{"archive", "/a", "/b", "--versions=1"}, Command::archive, "/b", "", "", {}, false, false, false, 1},
        {{"archive", "/a", "/b", "--versions", "3650"}, Command::archive, "/b", "", "", {}, false, false, false, 3650},
    };
    for (const Case& c : cases) {
        const auto parsed = parse(c.arguments);
        // For restore and versions only one folder is given, so this message is reported without
        // the two-word prefix used in the loop above.
        ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed)) << std::get<ArgumentError>(parsed).message;
        const CliOptions& o = std::get<CliOptions>(parsed);
        EXPECT_EQ(o.command, c.command) << c.arguments[0];
        EXPECT_EQ(o.destination, c.destination);
        EXPECT_EQ(o.run, c.run);
        EXPECT_EQ(o.target, c.target);
        EXPECT_EQ(o.paths, c.paths);
        EXPECT_EQ(o.overwrite, c.overwrite);
        EXPECT_EQ(o.json, c.json);
        EXPECT_EQ(o.dry_run, c.dry_run);
        EXPECT_EQ(o.versions_days, c.days);
    }
}

// Help is honoured even after an unknown option ("--bogus") and in its short form "-h", so a user
// can always reach the help text.
TEST(Arguments, HelpWinsOverAnythingElse) {
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--help"},
                                                      {"mirror", "--help"},
                                                      {"--bogus", "-h"},
                                                      {"archive", "/a", "/b", "--help"}}) {
        // Each form must parse as options with help set, not as an error.
        const auto parsed = parse(arguments);
        ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed));
        EXPECT_TRUE(std::get<CliOptions>(parsed).help);
    }
    // After "--" it is a folder's name.
    EXPECT_TRUE(std::holds_alternative<ArgumentError>(parse({"archive", "--", "--help"})));
}

// Each case gives a word list and a fragment its French error message must contain; together they
// cover missing and extra words, unknown options, values out of range, repeated options and
// options used with the wrong command.
TEST(Arguments, RefusedFormsSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    const Case cases[] = {
        {{}, "commande manquante"},
        {{"backup", "/a", "/b"}, "commande inconnue"},
        {{"archive", "/a"}, "dossier source et un dossier de destination"},
        {{"archive", "/a", "/b", "/c"}, "argument en trop"},
        {{"archive", "/a", "/b", "--verify"}, "option inconnue : --verify"},
        {{"archive", "/a", "/b", "-n"}, "option inconnue"},
        {{"archive", "", "/b"}, "source est vide"},
        {{"archive", "/a", ""}, "destination est vide"},
        {{"mirror", "/a", "/b", "--max-deletions"}, "attend un nombre"},
        {{"mirror", "/a", "/b", "--max-deletions", "dix"}, "« dix »"},
        {{"mirror", "/a", "/b", "--max-deletions", "-1"}, "« -1 »"},
        {{"mirror", "/a", "/b", "--max-deletions", "101%"}, "« 101% »"},
        {{"mirror", "/a", "/b", "--max-deletions", "2.5%"}, "« 2.5% »"},
        {{"mirror", "/a", "/b", "--max-deletions", "1", "--max-deletions", "2"}, "deux fois"},
        {{"archive", "/a", "/b", "--max-deletions", "3"}, "qu’en mode mirror"},
        {{"archive", "/a", "/b", "--sha256", "--no-verify"}, "s’excluent"},
        {{"archive", "/a", "/b", "--versions"}, "nombre de jours"},
        {{"archive", "/a", "/b", "--versions", "0"}, "« 0 »"},
        {{"mirror", "/a", "/b", "--versions=3651"}, "de 1 à 3650"},
        {{"mirror", "/a", "/b", "--versions", "-5"}, "« -5 »"},
        {{"mirror", "/a", "/b", "--versions", "1e3"}, "« 1e3 »"},
        {{"mirror", "/a", "/b", "--versions", "2", "--versions", "3"}, "deux fois"},
        {{"archive", "/a", "/b", "--overwrite"}, "--overwrite ne vaut pas pour la commande archive"},
        {{"archive", "/a", "/b", "--run", "x"}, "--run ne vaut pas"},
        {{"versions"}, "dossier de destination"},
        {{"versions", "/d", "/e"}, "argument en trop"},
        {{"versions", "/d", "--dry-run"}, "--dry-run ne vaut pas pour la commande versions"},
        {{"restore", "/d", "--to", "/t"}, "--run est obligatoire"},
        {{"restore", "/d", "--run", "2026-01-02_03-04-05"}, "--to est obligatoire"},
        {{"restore", "/d", "--run"}, "--run attend"},
        {{"restore", "/d", "--run", "r", "--to"}, "--to attend"},
        {{"restore", "--run", "r", "--to", "/t"}, "dossier de destination"},
        {{"restore", "/d", "--run", "r", "--to", "/t", "--no-verify"}, "--no-verify ne vaut pas"},
        {{"restore", "/d", "--run", "r", "--to", "/t", "--max-deletions", "1"}, "qu’en mode mirror"},
        {{"restore", "/d", "--run", "r", "--to", "/t", ""}, "chemin à restaurer est vide"},
        {{"restore", "/d", "--run", "r", "--to", "/t", "--json=1"}, "option inconnue"},
    };
    for (const Case& c : cases) {
        const auto parsed = parse(c.arguments);
        // The fragment is printed if parsing succeeds, which tells which case was accepted by
        // mistake.
        ASSERT_TRUE(std::holds_alternative<ArgumentError>(parsed)) << c.says;
        const std::string& message = std::get<ArgumentError>(parsed).message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        // Every error message must fit on a single line.
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

// Requires help_text to name every option and, through the "\n  N " patterns, to start an indented
// line with each exit value: 0 to 5 and 64.
TEST(Arguments, HelpNamesEveryOptionAndExitCode) {
    const std::string help = help_text();
    for (const char* word :
         {"--no-verify", "--sha256", "--no-report", "--dry-run", "--json", "--max-deletions N", "--max-deletions N%",
          "--help", "la limite est 0", "\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  4 ", "\n  5 ", "\n  64 "}) {
        EXPECT_NE(help.find(word), std::string::npos) << word;
    }
    for (const char* word :
         {"tessarel versions DESTINATION", "tessarel restore DESTINATION --run DATE", "--versions N", "--run DATE",
          "--to DOSSIER", "--overwrite", "ces fichiers sont listés, rien n’est restauré"}) {
        EXPECT_NE(help.find(word), std::string::npos) << word;
    }
}

// Builds a plan that holds only counts: update and delete_ are filled with default items, and the
// cases rely only on how many items there are.
tessarel_core::AnalysisResult mirror_plan(std::int64_t same, std::size_t updates, std::size_t deletions) {
    tessarel_core::AnalysisResult plan;
    plan.mirror = true;
    plan.same = same;
    plan.update.resize(updates);
    plan.delete_.resize(deletions);
    return plan;
}

// In each case, a mirror plan with no bound may delete nothing; a bound given as a share is taken
// from the destination's file count, which is same + updates + deletions; and withheld deletions
// stop the run whatever the bound.
TEST(DeletionBound, VerdictOnPlans) {
    using tessarel_core::DeletionsWithheld;
    struct Case {
        const char* name;
        bool mirror;
        std::int64_t same;
        std::size_t updates, deletions;
        DeletionsWithheld withheld;
        std::optional<DeletionBound> bound;
        DeletionVerdict verdict;
    };
    // Worked shares: 190 + 5 + 5 = 200 files, 2 % of 200 is 4, fewer than 5 deletions, so the run
    // stops; 3 % is 6, so it goes on; 8 + 2 = 10 files at 15 % gives 1.5, rounded down to 1, fewer
    // than 2 deletions.
    const Case cases[] = {
        {"archive never stops", false, 10, 0, 0, DeletionsWithheld::no, std::nullopt, DeletionVerdict::allowed},
        {"no deletion, no bound", true, 10, 2, 0, DeletionsWithheld::no, std::nullopt, DeletionVerdict::allowed},
        {"one deletion without a bound", true, 10, 0, 1, DeletionsWithheld::no, std::nullopt,
         DeletionVerdict::over_bound},
        {"at the bound", true, 10, 0, 3, DeletionsWithheld::no, DeletionBound{3, false}, DeletionVerdict::allowed},
        {"one over the bound", true, 10, 0, 4, DeletionsWithheld::no, DeletionBound{3, false},
         DeletionVerdict::over_bound},
        // 200 files in the destination (190 same, 5 updates, 5 deletions): 2 % is 4.
        {"share crossed", true, 190, 5, 5, DeletionsWithheld::no, DeletionBound{2, true}, DeletionVerdict::over_bound},
        {"share kept", true, 190, 5, 5, DeletionsWithheld::no, DeletionBound{3, true}, DeletionVerdict::allowed},
        // 10 files: 15 % is 1.5, rounded down to 1.
        {"share rounds down", true, 8, 0, 2, DeletionsWithheld::no, DeletionBound{15, true},
         DeletionVerdict::over_bound},
        {"empty source, any bound", true, 0, 0, 0, DeletionsWithheld::source_empty, DeletionBound{100, true},
         DeletionVerdict::withheld},
        {"unreadable source", true, 0, 0, 0, DeletionsWithheld::source_unreadable, DeletionBound{1000, false},
         DeletionVerdict::withheld},
    };
    for (const Case& c : cases) {
        tessarel_core::AnalysisResult plan = mirror_plan(c.same, c.updates, c.deletions);
        // mirror_plan always sets mirror, so it is overwritten here to let the archive case
        // through.
        plan.mirror = c.mirror;
        plan.deletions_withheld = c.withheld;
        EXPECT_EQ(judge_deletions(plan, c.bound), c.verdict) << c.name;
        // The stop text must be empty exactly when the verdict is allowed, so callers can test for
        // an empty text instead of checking the verdict.
        EXPECT_EQ(deletion_stop_text(plan, c.bound).empty(), c.verdict == DeletionVerdict::allowed) << c.name;
    }
}

// 9e18 is just below the int64 maximum of about 9.22e18, and multiplying it by 100 would exceed
// that maximum, yet the exact count must come back; 1 % of 199 is 1.99, which rounds down to 1;
// with no bound the allowance is 0.
TEST(DeletionBound, ShareOfLargeDestinationsNeverOverflows) {
    EXPECT_EQ(allowed_deletions(DeletionBound{100, true}, 9'000'000'000'000'000'000LL), 9'000'000'000'000'000'000LL);
    EXPECT_EQ(allowed_deletions(DeletionBound{1, true}, 199), 1);
    EXPECT_EQ(allowed_deletions(std::nullopt, 1000), 0);
}

// 90 same files plus 10 deletions make 100 files; 5 % of 100 is 5, so the text must give both the
// 10 deletions and the limit of 5 along with the figures behind it.
TEST(DeletionBound, StopTextSaysTheFigures) {
    const auto plan = mirror_plan(90, 0, 10);
    const std::string text = deletion_stop_text(plan, DeletionBound{5, true});
    EXPECT_NE(text.find("10 suppression(s)"), std::string::npos) << text;
    EXPECT_NE(text.find("limite de 5 (5 % de 100 fichier(s)"), std::string::npos) << text;
    // With no bound, the text must say that no --max-deletions limit was given, since any deletion
    // then stops the run.
    EXPECT_NE(deletion_stop_text(plan, std::nullopt).find("aucune limite --max-deletions"), std::string::npos);
}

// RunEnd is built with designated initializers; the cases rank the rules: unavailable wins over
// cancelled and failures, cancelled over failures, failures over warnings, and a run with none of
// these is done.
TEST(ExitCodes, FirstMatchingRuleWins) {
    struct Case {
        RunEnd end;
        ExitCode code;
    };
    const Case cases[] = {
        {{}, ExitCode::done},
        {{.warnings = 2}, ExitCode::warnings},
        {{.failed = 1, .warnings = 2}, ExitCode::errors},
        {{.cancelled = true, .failed = 1}, ExitCode::cancelled},
        {{.safety_stop = true}, ExitCode::safety_stop},
        {{.unavailable = true, .cancelled = true, .failed = 3}, ExitCode::unavailable},
    };
    for (const Case& c : cases) EXPECT_EQ(exit_code_for(c.end), c.code);
    // exit_value turns the enum into the process exit status: usage errors give 64 and an
    // unavailable folder gives 5.
    EXPECT_EQ(exit_value(ExitCode::usage), 64);
    EXPECT_EQ(exit_value(ExitCode::unavailable), 5);
}

}  // namespace
