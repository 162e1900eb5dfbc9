// The restore window's plain logic without widgets: the run's date and the
// default folder's name, where that folder goes on real folders, the filter
// of the kept files, the chosen folders, the question before files are
// replaced and the end box.
#include "restore_texts.hpp"

#include "test_support.hpp"
#include "text_conversions.hpp"

#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace tc = tessarel_core;
using tessarel_backup::VersionEntry;

// QTest data columns need a declared metatype; this lets the run column below hold a std::string.
Q_DECLARE_METATYPE(std::string)

namespace {

// A run's kept entries in walk order: a name ending in '/' is a folder.
std::vector<VersionEntry> entries_of(const QStringList& names) {
    // The trailing '/' is removed before the name becomes a path, so folders and files differ only
    // by the flag. Files get size 10 and folders 0.
    std::vector<VersionEntry> entries;
    for (QString name : names) {
        VersionEntry entry;
        entry.folder = name.endsWith(QLatin1Char('/'));
        if (entry.folder) name.chop(1);
        entry.relative = to_path(name);
        entry.size = entry.folder ? 0 : 10;
        entries.push_back(entry);
    }
    return entries;
}

// Each folder comes before what it holds. "plage" occurs in two folders, ".jpg" in two letter
// cases, "notes.txt" inside another name, and "Été" carries accents; together these give the
// filter rows below their cases.
const QStringList TREE{
    QStringLiteral("photos/"),
    QStringLiteral("photos/Été/"),
    QStringLiteral("photos/Été/plage.jpg"),
    QStringLiteral("photos/Été/mer/"),
    QStringLiteral("photos/Été/mer/vague.png"),
    QStringLiteral("photos/hiver.JPG"),
    QStringLiteral("docs/"),
    QStringLiteral("docs/lettre.txt"),
    QStringLiteral("docs/plage-notes.txt"),
    QStringLiteral("notes.txt"),
};

}  // namespace

// Calls the restore window's text and selection functions directly, with no widgets.
class RestoreTextsTest : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs a run name with its shown date and its default folder name. A run
    // "YYYY-MM-DD_HH-MM-SS" shows as "DD/MM/YYYY à HH:MM:SS", and the folder keeps the date plus
    // "HHhMM" with seconds dropped: 00-00-59 gives 00h00, not a rounded value.
    void run_dates_and_folder_names_data() {
        QTest::addColumn<std::string>("run");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("folder");
        QTest::newRow("run") << std::string("2026-01-02_03-04-05") << QStringLiteral("02/01/2026 à 03:04:05")
                             << QStringLiteral("Restauration 2026-01-02 à 03h04");
        QTest::newRow("midnight") << std::string("2025-12-31_00-00-59") << QStringLiteral("31/12/2025 à 00:00:59")
                                  << QStringLiteral("Restauration 2025-12-31 à 00h00");
        // Another form is shown as it is, but never with a character that
        // Windows refuses in a folder's name.
        QTest::newRow("other form") << std::string("veille: 2?") << QStringLiteral("veille: 2?")
                                    << QStringLiteral("Restauration veille- 2-");
        // The newline is shown as the escape \x0A. In the folder name the escape's backslash is
        // itself refused and becomes '-', giving "a-x0Ab".
        QTest::newRow("control character")
            << std::string("a\nb") << QStringLiteral("a\\x0Ab") << QStringLiteral("Restauration a-x0Ab");
    }
    void run_dates_and_folder_names() {
        QFETCH(std::string, run);
        QFETCH(QString, date);
        QFETCH(QString, folder);
        QCOMPARE(version_run_date_text(run), date);
        QCOMPARE(restore_folder_name(run), folder);
        // Checks the nine characters Windows refuses in names, for every row.
        for (const QChar refused : QStringLiteral("<>:\"/\\|?*")) QVERIFY(!restore_folder_name(run).contains(refused));
    }

    // On the desktop when there is one, else in the home folder; never on an
    // entry already there, whatever it is.
    void default_target_is_a_new_folder() {
        // Each step puts an entry at the previous answer's name and expects the next free suffix.
        QTemporaryDir temp;
        const fs::path root = to_path(temp.path());
        const fs::path desktop = root / "Bureau";
        const fs::path home = root / "maison";
        fs::create_directories(home);
        const std::string run = "2026-01-02_03-04-05";
        const fs::path name = to_path(QStringLiteral("Restauration 2026-01-02 à 03h04"));

        // The desktop path names a folder not created yet, so the home folder is used.
        QCOMPARE(default_restore_target(run, desktop, home), home / name);  // no desktop folder
        QCOMPARE(default_restore_target(run, fs::path(), home), home / name);
        fs::create_directories(desktop);
        QCOMPARE(default_restore_target(run, desktop, home), desktop / name);

        // An existing folder of that name moves the answer to " (2)", and a file placed there then
        // moves it to " (3)".
        fs::create_directories(desktop / name);
        const fs::path second = desktop / to_path(QStringLiteral("Restauration 2026-01-02 à 03h04 (2)"));
        QCOMPARE(default_restore_target(run, desktop, home), second);
        write_bytes(second, "un fichier");
        const fs::path third = desktop / to_path(QStringLiteral("Restauration 2026-01-02 à 03h04 (3)"));
        QCOMPARE(default_restore_target(run, desktop, home), third);
        // Runs only where the test helper reports that links can be created in the folder.
        if (links_can_be_made(desktop)) {
            // fs::exists follows links and is false for a dangling one, yet the expected answer
            // still skips this name.
            fs::create_symlink(root / "nulle-part", third);  // a link to nowhere holds its name too
            QCOMPARE(default_restore_target(run, desktop, home),
                     desktop / to_path(QStringLiteral("Restauration 2026-01-02 à 03h04 (4)")));
        }
    }

    // Each row gives the filter text and the TREE entries it leaves shown, in walk order.
    void filter_by_name_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("shown");
        // Empty or blank filters hide nothing.
        QTest::newRow("empty: all") << QString() << TREE;
        QTest::newRow("white space: all") << QStringLiteral("  ") << TREE;
        // The folders leading to a match are shown, nothing else of them.
        QTest::newRow("file in two places")
            << QStringLiteral("plage")
            << QStringList{QStringLiteral("photos/"), QStringLiteral("photos/Été/"),
                           QStringLiteral("photos/Été/plage.jpg"), QStringLiteral("docs/"),
                           QStringLiteral("docs/plage-notes.txt")};
        // Letter case ignored, accents kept; a folder that matches shows all it holds.
        QTest::newRow("folder, other case")
            << QStringLiteral("éTÉ")
            << QStringList{QStringLiteral("photos/"), QStringLiteral("photos/Été/"),
                           QStringLiteral("photos/Été/plage.jpg"), QStringLiteral("photos/Été/mer/"),
                           QStringLiteral("photos/Été/mer/vague.png")};
        // hiver.JPG matches ".jpg" despite its case. Nothing in docs matches, so docs stays
        // hidden.
        QTest::newRow("extension") << QStringLiteral(".jpg")
                                   << QStringList{QStringLiteral("photos/"), QStringLiteral("photos/Été/"),
                                                  QStringLiteral("photos/Été/plage.jpg"),
                                                  QStringLiteral("photos/hiver.JPG")};
        // After trimming, "notes.txt" also matches inside "plage-notes.txt", so docs is shown as
        // the folder leading to it.
        QTest::newRow("outer spaces ignored")
            << QStringLiteral(" notes.txt ")
            << QStringList{QStringLiteral("docs/"), QStringLiteral("docs/plage-notes.txt"),
                           QStringLiteral("notes.txt")};
        // Each entry is matched by its own name only, so text holding '/' matches nothing.
        QTest::newRow("only the name, not the path") << QStringLiteral("photos/Été") << QStringList{};
        QTest::newRow("nothing") << QStringLiteral("zzz") << QStringList{};
    }
    void filter_by_name() {
        QFETCH(QString, filter);
        QFETCH(QStringList, shown);
        const std::vector<VersionEntry> entries = entries_of(TREE);
        // One flag per entry in entry order. The shown names are rebuilt from TREE by index.
        const std::vector<bool> result = filter_version_entries(entries, filter);
        QCOMPARE(result.size(), entries.size());
        QStringList got;
        for (std::size_t index = 0; index < entries.size(); ++index) {
            if (result[index]) got << TREE[static_cast<qsizetype>(index)];
        }
        QCOMPARE(got, shown);
    }

    // A name is matched by what the window shows of it.
    void filter_matches_the_visible_name() {
        // U+202E reverses how the characters after it are drawn. The filter compares the escaped
        // form, where that character appears as its UTF-8 bytes in escapes, so that text matches
        // while the reversed reading "exe.txt" does not.
        const std::vector<VersionEntry> entries = entries_of({QStringLiteral("a\u202Etxt.exe")});
        QCOMPARE(filter_version_entries(entries, QStringLiteral("\\xE2\\x80\\xAE")), std::vector<bool>{true});
        QCOMPARE(filter_version_entries(entries, QStringLiteral("exe.txt")), std::vector<bool>{false});
    }

    // chosen_roots keeps the first of any duplicates and drops every path below another chosen
    // folder, wherever it stands in the list: photos/Été/plage.jpg comes before photos yet is
    // dropped.
    void chosen_folders_hold_what_is_below_data() {
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QStringList>("roots");
        QTest::newRow("files") << QStringList{"a.txt", "b/c.txt"} << QStringList{"a.txt", "b/c.txt"};
        QTest::newRow("folder and what it holds")
            << QStringList{"photos/Été/plage.jpg", "photos", "photos/Été", "docs/x"} << QStringList{"photos", "docs/x"};
        QTest::newRow("twice") << QStringList{"a", "a"} << QStringList{"a"};
        // A name that begins like a chosen folder's is no part of it.
        QTest::newRow("same beginning") << QStringList{"photo", "photos/a.jpg"} << QStringList{"photo", "photos/a.jpg"};
    }
    void chosen_folders_hold_what_is_below() {
        QFETCH(QStringList, chosen);
        QFETCH(QStringList, roots);
        std::vector<fs::path> paths;
        for (const QString& path : chosen) paths.push_back(to_path(path));
        QStringList got;
        // generic_string gives '/' separators on every platform, matching the expected text.
        for (const fs::path& path : chosen_roots(paths)) got << QString::fromStdString(path.generic_string());
        QCOMPARE(got, roots);
    }

    // What is restored is what the person sees selected: a folder whole
    // when the filter hides nothing below it, else its shown files alone;
    // a hidden entry never.
    void selection_restores_what_is_shown_data() {
        // Each row gives the filter, the TREE entries selected, and the paths chosen_entries must
        // return.
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("chosen");
        QTest::newRow("no filter: folder whole") << QString() << QStringList{"photos/"} << QStringList{"photos"};
        QTest::newRow("folder leading to a match")
            << QStringLiteral("plage") << QStringList{"photos/"} << QStringList{"photos/Été/plage.jpg"};
        QTest::newRow("matching folder whole")
            << QStringLiteral("éTÉ") << QStringList{"photos/", "photos/Été/"} << QStringList{"photos/Été"};
        QTest::newRow("two matches below") << QStringLiteral(".jpg") << QStringList{"photos/"}
                                           << QStringList{"photos/Été/plage.jpg", "photos/hiver.JPG"};
        // Both selected files are hidden by the filter, so nothing is chosen.
        QTest::newRow("hidden entry ignored")
            << QStringLiteral("plage") << QStringList{"notes.txt", "docs/lettre.txt"} << QStringList{};
        // Selecting a folder together with its shown file yields that file once.
        QTest::newRow("folder and its file") << QStringLiteral("plage") << QStringList{"docs/", "docs/plage-notes.txt"}
                                             << QStringList{"docs/plage-notes.txt"};
    }
    void selection_restores_what_is_shown() {
        QFETCH(QString, filter);
        QFETCH(QStringList, selected);
        QFETCH(QStringList, chosen);
        const std::vector<VersionEntry> entries = entries_of(TREE);
        std::vector<std::size_t> indexes;
        for (const QString& name : selected) {
            QVERIFY(TREE.contains(name));
            indexes.push_back(static_cast<std::size_t>(TREE.indexOf(name)));
        }
        QStringList got;
        // chosen_entries takes the entries, their filter flags and the selected indexes.
        for (const fs::path& path : chosen_entries(entries, filter_version_entries(entries, filter), indexes))
            got << path_text(path);
        // path_text gives native separators, so backslashes on Windows are turned into '/' before
        // comparing.
        for (QString& path : got) path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        QCOMPARE(got, chosen);
    }

    // The question names the files replaced, as their names are shown
    // everywhere, and says their content is lost.
    void replace_question_names_what_is_replaced() {
        // Twelve files of 1536 bytes each, and 1536 / 1024 = 1,50 Ko. Only ten are named, the
        // first as the renamed one, so f9.txt is the last listed and f10 and f11 become "… et 2
        // autre(s).".
        std::vector<tc::CopyItem> replaced;
        for (int index = 0; index < 12; ++index)
            replaced.push_back({std::string("f").append(std::to_string(index)).append(".txt"), 1536});
        // An escape sequence and U+202E in one name. The question must show both escaped and
        // contain neither raw character.
        replaced[0].relative = "photos/\x1b[2Jx\u202Egnp.exe";
        const fs::path target = to_path(QStringLiteral("/tmp/cible"));
        // The last argument false builds the ordinary question; true builds the one for restoring
        // into the source itself.
        const QString question = replace_question(replaced, target, false);
        QVERIFY(question.contains(QStringLiteral("12 fichier(s)")));
        QVERIFY(question.contains(QStringLiteral("leur contenu actuel sera perdu")));
        QVERIFY(question.contains(QStringLiteral("• f9.txt (1,50 Ko)")));
        QVERIFY(!question.contains(QStringLiteral("f10.txt")));
        QVERIFY(question.contains(QStringLiteral("… et 2 autre(s).")));
        QVERIFY(question.contains(QStringLiteral("\\x1B[2Jx\\xE2\\x80\\xAEgnp.exe")));
        QVERIFY(!question.contains(QChar(0x1b)));
        QVERIFY(!question.contains(QChar(0x202e)));
        QVERIFY(!question.contains(QStringLiteral("dossier source")));
        QVERIFY(question.endsWith(QStringLiteral("Remplacer ces fichiers ?")));

        // A single file leaves no "autre(s)" summary. The in-place form opens with its own
        // question and names the target.
        const QString in_place = replace_question({replaced[1]}, target, true);
        QVERIFY(in_place.startsWith(QStringLiteral("Restaurer dans le dossier source lui-même ?")));
        QVERIFY(in_place.contains(path_text(target)));
        QVERIFY(!in_place.contains(QStringLiteral("autre(s)")));
        // in_place_question covers a restore into the source where no file would be replaced.
        QVERIFY(in_place_question(target).contains(QStringLiteral("Aucun fichier n’y sera remplacé")));
    }

    // Success is said only when nothing failed.
    void end_box_is_honest_data() {
        // Each row gives the failures, verification failures, cancel and disk-loss flags, then the
        // expected warning flag and first line.
        QTest::addColumn<int>("failed");
        QTest::addColumn<int>("verify_failed");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<bool>("gone");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<QString>("opening");
        QTest::newRow("clean") << 0 << 0 << false << false << false
                               << QStringLiteral("Restauration terminée sans erreur.");
        QTest::newRow("errors") << 2 << 0 << false << false << true
                                << QStringLiteral("Restauration terminée AVEC DES ERREURS : 2 erreur(s).");
        // A verification failure alone also counts as an error: failed 0 plus verify_failed 1
        // gives "1 erreur(s)".
        QTest::newRow("verification only") << 0 << 1 << false << false << true
                                           << QStringLiteral("Restauration terminée AVEC DES ERREURS : 1 erreur(s).");
        QTest::newRow("cancelled") << 0 << 0 << true << false << true << QStringLiteral("Restauration annulée.");
        // Cancellation takes over the first line even when there are errors, and the box still
        // warns.
        QTest::newRow("cancelled with errors")
            << 1 << 0 << true << false << true << QStringLiteral("Restauration annulée.");
        // A lost destination gets its own opening line and a warning.
        QTest::newRow("disk gone") << 0 << 0 << false << true << true
                                   << QStringLiteral(
                                          "Le dossier de restauration ne répond plus : la restauration a été arrêtée.");
    }
    void end_box_is_honest() {
        QFETCH(int, failed);
        QFETCH(int, verify_failed);
        QFETCH(bool, cancelled);
        QFETCH(bool, gone);
        QFETCH(bool, warning);
        QFETCH(QString, opening);
        CopyStats stats;
        stats.copied = 5;
        // Keeps verified plus verify_failed equal to the 5 copied files.
        stats.verified = 5 - verify_failed;
        stats.failed = failed;
        stats.verify_failed = verify_failed;
        stats.cancelled = cancelled;
        // Marks the destination side as gone, with its root and the system's reason.
        if (gone) {
            stats.disk_gone = GoneSide::destination;
            stats.gone_root = "/media/cle";
            stats.gone_reason = "Input/output error";
        }
        const RestoreEndBox box = restore_end_box(stats, "/tmp/cible");
        QCOMPARE(box.warning, warning);
        // section with 0, 0 is the text up to the first newline.
        QCOMPARE(box.text.section(QLatin1Char('\n'), 0, 0), opening);
        // The box ends with the counters block, whose "Erreurs : " line shows the failed count
        // alone.
        QVERIFY(box.text.endsWith(restore_counters_text(stats)));
        QVERIFY(restore_counters_text(stats).contains(QStringLiteral("Erreurs : %1").arg(failed)));
        // The end lines open with a "=== " banner line.
        QCOMPARE(restore_end_lines(stats).first().startsWith(QStringLiteral("=== ")), true);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(RestoreTextsTest)
#include "restore_texts_test.moc"
