// The built command line keeping and restoring versions on real folders: a
// mirror with --versions keeps the old bytes exactly, `versions` lists the
// run, `restore` brings the whole run or chosen paths back byte for byte,
// refuses to replace files without --overwrite, and refuses what is no
// restore with the documented exit codes.

#include "cli_process.hpp"

#include <destination_lock.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace cli_process;

// The program path comes from the TESSAREL_CLI_PROGRAM build definition.
const std::string PROGRAM = TESSAREL_CLI_PROGRAM;
// A name a careless reader breaks: a newline, a control character, bytes
// that are no UTF-8.
const std::string HOSTILE = std::string("ligne\nsuite\x01") + "\xff.txt";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> tessarel(std::vector<std::string> arguments) {
    // Puts the program path first, so the vector is a full command line for cli_process::run.
    arguments.insert(arguments.begin(), PROGRAM);
    return arguments;
}

// The files below root (no folders), by relative path: their bytes.
std::map<std::string, std::string> files_of(const fs::path& root) {
    // symlink_status keeps links out of the map instead of following them. generic_string gives
    // forward-slash keys such as "album/photo.jpg", which match the expected maps.
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->symlink_status().type() == fs::file_type::regular)
            files[fs::relative(it->path(), root).generic_string()] = read_file(it->path());
    }
    return files;
}

// A backup whose mirror with --versions replaced two files and deleted a
// folder's files: the kept versions to list and restore.
struct Kept {
    // Members are initialised in declaration order: source and destination derive from root, and
    // versions from destination, so this order must stay.
    TempFolder root;
    fs::path source = root / "source";
    fs::path destination = root / "destination";
    fs::path versions = destination / ".tessarel_versions";
    std::string run;  // the run's folder name
    Finished mirror;

    Kept() {
        write_file(source / "a.txt", "alpha, new");
        write_file(source / "album/photo.jpg", "new photo");
        write_file(source / HOSTILE, "hostile, the new one");
        write_file(destination / "a.txt", "alpha, the old one");
        write_file(destination / "album/photo.jpg", "the old photo");
        // same.jpg gets equal bytes and the source's write time, so the mirror treats it as
        // unchanged and does not keep it. The expected kept files are 5: three replaced (a.txt,
        // photo.jpg, HOSTILE) and two deleted under lettres.
        write_file(destination / "album/same.jpg", "same");
        write_file(source / "album/same.jpg", "same");
        fs::last_write_time(destination / "album/same.jpg", fs::last_write_time(source / "album/same.jpg"));
        write_file(destination / HOSTILE, "hostile, old");
        write_file(destination / "lettres/2025/lettre.txt", "the only copy of a letter");
        write_file(destination / "lettres/note.txt", "a note");
        mirror = cli_process::run(
            tessarel({"mirror", source, destination, "--max-deletions", "10", "--versions", "30", "--no-report"}));
        // run stays empty if the mirror kept nothing, which the tests check before using kept().
        if (fs::is_directory(versions)) {
            for (const auto& entry : fs::directory_iterator(versions)) run = entry.path().filename().string();
        }
    }
    fs::path kept() const { return versions / run; }
};

TEST(CliVersions, AMirrorKeepsTheOldBytesExactlyAndVersionsListsTheRun) {
    Kept kept;
    ASSERT_EQ(kept.mirror.exit_code, 0) << kept.mirror.out << kept.mirror.err;
    ASSERT_FALSE(kept.run.empty());
    const std::map<std::string, std::string> expected = {
        {"a.txt", "alpha, the old one"}, {"album/photo.jpg", "the old photo"},
        {HOSTILE, "hostile, old"},       {"lettres/2025/lettre.txt", "the only copy of a letter"},
        {"lettres/note.txt", "a note"},
    };
    EXPECT_EQ(files_of(kept.kept()), expected);
    EXPECT_EQ(read_file(kept.destination / "a.txt"), "alpha, new");
    EXPECT_FALSE(fs::exists(kept.destination / "lettres/note.txt"));
    EXPECT_TRUE(contains(kept.mirror.out, "(ancienne version conservée dans ")) << kept.mirror.out;

    // The listing reports the kept bytes: 18 + 13 + 12 + 25 + 6 = 74 for the five contents. So the
    // expected line is the run name, "— 5 fichier(s) —", and "74,00 o".
    std::int64_t bytes = 0;
    for (const auto& [name, content] : expected) bytes += static_cast<std::int64_t>(content.size());
    const Finished listed = run(tessarel({"versions", kept.destination}));
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out, kept.run + " — 5 fichier(s) — " + std::to_string(bytes) + ",00 o\n");

    // With --json, exactly one line is expected: one versions_run object for the single run.
    const Finished json = run(tessarel({"versions", kept.destination, "--json"}));
    EXPECT_EQ(json.exit_code, 0) << json.err;
    const std::vector<std::string> lines = json.out_lines();
    ASSERT_EQ(lines.size(), 1u) << json.out;
    const nlohmann::json object = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(object["type"], "versions_run");
    EXPECT_EQ(object["run"], kept.run);
    EXPECT_EQ(object["files"], 5);
    EXPECT_EQ(object["bytes"], bytes);

    // A destination that keeps none says so, and that is no failure.
    const Finished none = run(tessarel({"versions", kept.source}));
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_TRUE(contains(none.out, "Aucune version conservée")) << none.out;
}

TEST(CliVersions, WithoutTheOptionNothingIsKept) {
    // Without --versions, the replaced a.txt and deleted gone.txt must leave no versions folder
    // and no "conservé" wording.
    TempFolder root;
    write_file(root / "source/a.txt", "new");
    write_file(root / "destination/a.txt", "old, longer");
    write_file(root / "destination/gone.txt", "gone");
    const Finished done = run(tessarel({"mirror", root / "source", root / "destination", "--max-deletions", "1"}));
    EXPECT_EQ(done.exit_code, 0) << done.err;
    EXPECT_FALSE(fs::exists(root / "destination/.tessarel_versions"));
    EXPECT_FALSE(contains(done.out, "conservé"));
}

TEST(CliRestore, AWholeRunOrChosenPathsEqualTheKeptVersionsByteForByte) {
    Kept kept;
    ASSERT_FALSE(kept.run.empty()) << kept.mirror.err;
    const fs::path whole = kept.root / "Restauration";
    const Finished done = run(tessarel({"restore", kept.destination, "--run", kept.run, "--to", whole}));
    EXPECT_EQ(done.exit_code, 0) << done.out << done.err;
    EXPECT_EQ(files_of(whole), files_of(kept.kept()));
    // One verified copy line a file, as the archive command prints them.
    std::size_t copies = 0;
    for (const std::string& line : done.out_lines())
        copies += line.starts_with("COPIE — ") && line.ends_with("✓ vérifié");
    EXPECT_EQ(copies, 5u) << done.out;
    // The restore window's own beginning and end, never an archiving's.
    EXPECT_TRUE(contains(done.out, "=== RESTAURATION DES VERSIONS DU ")) << done.out;
    EXPECT_TRUE(contains(done.out, "=== FIN DE LA RESTAURATION ===")) << done.out;
    EXPECT_TRUE(contains(done.out, "Fichiers restaurés : 5")) << done.out;
    EXPECT_FALSE(contains(done.out, "ARCHIVAGE")) << done.out;
    // Versions and target share this machine's disk: no word of a backup's protection.
    EXPECT_FALSE(contains(done.out, "même disque physique")) << done.out;
    // The versions stay; no report, no lock left anywhere.
    EXPECT_EQ(files_of(kept.kept()).size(), 5u);
    EXPECT_FALSE(fs::exists(whole / ".tessarel_verrou"));
    EXPECT_FALSE(fs::exists(kept.destination / ".tessarel_verrou"));
    for (const auto& entry : fs::directory_iterator(whole))
        EXPECT_FALSE(entry.path().filename().string().starts_with("Rapport_")) << entry.path();

    const fs::path part = kept.root / "partie";
    // The chosen paths are a folder prefix and the hostile name. Only lettres/2025/lettre.txt and
    // the hostile file may arrive; lettres/note.txt must not. The last JSON line is the summary.
    const Finished chosen = run(
        tessarel({"restore", kept.destination, "--run", kept.run, "lettres/2025", HOSTILE, "--to", part, "--json"}));
    EXPECT_EQ(chosen.exit_code, 0) << chosen.err;
    const std::map<std::string, std::string> expected = {{"lettres/2025/lettre.txt", "the only copy of a letter"},
                                                         {HOSTILE, "hostile, old"}};
    EXPECT_EQ(files_of(part), expected);
    const nlohmann::json summary = nlohmann::json::parse(chosen.out_lines().back());
    EXPECT_EQ(summary["type"], "summary");
    EXPECT_EQ(summary["command"], "restore");
    EXPECT_EQ(summary["outcome"], "done");
    EXPECT_EQ(summary["run"]["copied"], 2);
    EXPECT_EQ(summary["run"]["deleted"], 0);
}

TEST(CliRestore, ExistingFilesAreReplacedOnlyWithOverwrite) {
    Kept kept;
    ASSERT_FALSE(kept.run.empty()) << kept.mirror.err;
    const fs::path target = kept.root / "cible";
    // photo.jpg collides with a kept version; mine.txt does not, and must survive even the
    // overwriting restore.
    write_file(target / "album/photo.jpg", "a photo of mine");
    write_file(target / "mine.txt", "mine");
    const auto before = snapshot(target);

    const Finished refused = run(tessarel({"restore", kept.destination, "--run", kept.run, "--to", target}));
    EXPECT_EQ(refused.exit_code, 4) << refused.out << refused.err;
    // The refusal names the first colliding path and points to --overwrite.
    EXPECT_TRUE(contains(refused.err, "ARRÊT — " + (target / "album/photo.jpg").string())) << refused.err;
    EXPECT_TRUE(contains(refused.err, "--overwrite")) << refused.err;
    EXPECT_EQ(snapshot(target), before);
    // A dry run stops the same way.
    EXPECT_EQ(run(tessarel({"restore", kept.destination, "--run", kept.run, "--to", target, "--dry-run"})).exit_code,
              4);
    EXPECT_EQ(snapshot(target), before);

    // Choosing album restores only album/photo.jpg, since same.jpg was never kept; a.txt stays
    // absent.
    const Finished replaced =
        run(tessarel({"restore", kept.destination, "--run", kept.run, "album", "--to", target, "--overwrite"}));
    EXPECT_EQ(replaced.exit_code, 0) << replaced.out << replaced.err;
    EXPECT_EQ(read_file(target / "album/photo.jpg"), "the old photo");
    EXPECT_EQ(read_file(target / "mine.txt"), "mine");
    EXPECT_FALSE(fs::exists(target / "a.txt"));
}

TEST(CliRestore, WhatIsNoRestoreIsRefusedWithItsCode) {
    Kept kept;
    ASSERT_FALSE(kept.run.empty()) << kept.mirror.err;
    const fs::path target = kept.root / "cible";
    write_file(kept.root / "un fichier", "x");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int code;
        const char* says;
    };
    // The paths become plain strings so they can sit in the argument vectors. d is the destination
    // and t the target, which no case may create.
    const std::string d = kept.destination, t = target;
    // Malformed or missing arguments and out-of-range --versions values exit 64. Well-formed
    // requests that meet a missing run, destination or path, or a bad target, exit 5. The upper
    // bound of 3650 days is reported by name.
    const std::vector<Case> cases = {
        {"a run name leading out", {"restore", d, "--run", "../x", "--to", t}, 64, "n’est pas le nom"},
        {"a run name with a separator", {"restore", d, "--run", kept.run + "/..", "--to", t}, 64, "n’est pas le nom"},
        {"a word for a run", {"restore", d, "--run", "dernière", "--to", t}, 64, "n’est pas le nom"},
        {"a path leading out", {"restore", d, "--run", kept.run, "../../source", "--to", t}, 64, "../../source"},
        {"no --run", {"restore", d, "--to", t}, 64, "--run"},
        {"no --to", {"restore", d, "--run", kept.run}, 64, "--to"},
        {"--versions on a restore", {"restore", d, "--run", kept.run, "--to", t, "--versions", "3"}, 64, "--versions"},
        {"--versions of no day", {"archive", kept.source, d, "--versions", "0"}, 64, "--versions"},
        {"--versions of too many days", {"mirror", kept.source, d, "--versions", "3651"}, 64, "3650"},
        {"an unknown run", {"restore", d, "--run", "2001-02-03_04-05-06", "--to", t}, 5, "2001-02-03_04-05-06"},
        {"a missing destination",
         {"restore", kept.root / "nulle part", "--run", kept.run, "--to", t},
         5,
         "introuvable"},
        {"a chosen path not kept",
         {"restore", d, "--run", kept.run, "album/absente.jpg", "--to", t},
         5,
         "album/absente.jpg"},
        {"a file as the target",
         {"restore", d, "--run", kept.run, "--to", kept.root / "un fichier"},
         5,
         "dossier de restauration"},
        {"into the folder of versions",
         {"restore", d, "--run", kept.run, "--to", kept.kept() / "album"},
         5,
         "dossier des versions"},
        {"versions of a missing destination", {"versions", kept.root / "nulle part"}, 5, "introuvable"},
    };
    // One snapshot is taken before all cases; every refused case must leave the destination as it
    // was.
    const auto destination = snapshot(kept.destination);
    for (const Case& test : cases) {
        const Finished done = run(tessarel(test.arguments));
        EXPECT_EQ(done.exit_code, test.code) << test.name << "\n" << done.out << done.err;
        EXPECT_TRUE(contains(done.err, test.says)) << test.name << "\n" << done.err;
        EXPECT_FALSE(fs::exists(target)) << test.name;
        EXPECT_EQ(snapshot(kept.destination), destination) << test.name;
    }
}

// The destination's lock held by another run: the restore reads nothing of
// its versions and touches nothing.
TEST(CliRestore, ALockHeldOnTheDestinationRefusesWith5) {
    // The lock is held by the test process for the whole test, so the restore must exit 5, name
    // the holder, and never create the target.
    Kept kept;
    ASSERT_FALSE(kept.run.empty()) << kept.mirror.err;
    const fs::path target = kept.root / "cible";
    tessarel_backup::DestinationLock held = tessarel_backup::DestinationLock::acquire(kept.destination, "KVO Tessarel");
    const Finished done = run(tessarel({"restore", kept.destination, "--run", kept.run, "--to", target}));
    EXPECT_EQ(done.exit_code, 5) << done.out << done.err;
    EXPECT_TRUE(contains(done.err, "KVO Tessarel")) << done.err;
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace
