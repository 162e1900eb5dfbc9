// The restore window on the real main window, offscreen, with scripted boxes
// and real folders: versions kept by hand in
// destination/.tessarel_versions/{run}/…, restored whole or in part, over
// existing files (asked first) and into the source itself; the filter, the
// names shown safely, and what the window says when there is nothing to list.
#include "restore_window.hpp"

#include "archiving_seams.hpp"
#include "scripted_dialogs.hpp"
#include "tessarel_app.hpp"
#include "test_support.hpp"
#include "text_conversions.hpp"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace fs = std::filesystem;
namespace tc = tessarel_core;

namespace {

constexpr const char* OLDER_RUN = "2026-01-02_03-04-05";
constexpr const char* NEWER_RUN = "2026-02-03_10-00-00";

// Every file below folder, by its generic relative path, with its bytes.
std::map<std::string, std::string> files_below(const fs::path& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(folder).generic_string()] = read_bytes(entry.path());
    }
    return files;
}

// The text of every visible item of a tree, depth first, indented by level.
QStringList visible_items(const QTreeWidget* tree) {
    QStringList lines;
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
        if (item->isHidden()) return;
        lines << QString(depth * 2, QLatin1Char(' ')) + item->text(0);
        for (int child = 0; child < item->childCount(); ++child) walk(item->child(child), depth + 1);
    };
    for (int row = 0; row < tree->topLevelItemCount(); ++row) walk(tree->topLevelItem(row), 0);
    return lines;
}

// The item of a tree whose path of shown names is path ("photos/sub").
QTreeWidgetItem* item_at(QTreeWidget* tree, const QString& path) {
    QTreeWidgetItem* found = nullptr;
    for (const QString& name : path.split(QLatin1Char('/'))) {
        QTreeWidgetItem* next = nullptr;
        const int count = found ? found->childCount() : tree->topLevelItemCount();
        for (int index = 0; index < count && !next; ++index) {
            QTreeWidgetItem* candidate = found ? found->child(index) : tree->topLevelItem(index);
            if (candidate->text(0) == name) next = candidate;
        }
        if (!next) return nullptr;
        found = next;
    }
    return found;
}

struct Bench {
    TestHome home;
    QTemporaryDir temp;
    fs::path root = to_path(QDir::toNativeSeparators(temp.path()));
    fs::path source = root / "source";
    fs::path destination = root / "archives";
    fs::path older = destination / ".tessarel_versions" / OLDER_RUN;
    fs::path newer = destination / ".tessarel_versions" / NEWER_RUN;
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::unique_ptr<TessarelApp> app;

    // Versions kept by hand, as two runs would have kept them: the older run
    // a photo folder with a sub-folder and a note, the newer the note alone.
    Bench() {
        fs::create_directories(source);
        fs::create_directories(older / "photos" / "sub");
        fs::create_directories(newer);
        write_bytes(older / "photos" / "a.jpg", std::string("\xff\xd8\xff\xe0 photo\0 bytes", 19));
        write_bytes(older / "photos" / "sub" / "b.bin", std::string(70000, '\x5a') + std::string("\0\1\2", 3));
        write_bytes(older / "notes.txt", "ancienne note\r\n");
        write_bytes(newer / "notes.txt", "note plus récente");
        write_bytes(destination / "notes.txt", "note du jour");
        app = make_app(dialogs);
        app->source_var->set(path_text(source));
        app->destination_var->set(path_text(destination));
    }

    RestoreWindow* open() {
        app->restore_button->click();
        return app->findChild<RestoreWindow*>(QStringLiteral("restore_window"));
    }

    // Chooses the run, the tree's entries at paths (all when none) and the
    // target, starts the restore and waits for its end.
    bool restore(RestoreWindow& window, const std::string& run, const QStringList& paths, const fs::path& target) {
        if (!window.select_run(run)) return false;
        window.tree->clearSelection();
        if (paths.isEmpty()) window.tree->selectAll();
        for (const QString& path : paths) {
            QTreeWidgetItem* item = item_at(window.tree, path);
            if (!item) return false;
            item->setSelected(true);
        }
        window.target->setText(path_text(target));
        window.restore_button->click();
        // The limit only ends a restore that would never end.
        return QTest::qWaitFor([&] { return !window.running(); }, 60000);
    }

    QStringList copy_lines(const RestoreWindow& window) const {
        return window.log->toPlainText().split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^COPIE")));
    }
};

}  // namespace

class RestoreWindowTest : public QObject {
    Q_OBJECT
private slots:
    // The runs newest first, with their date, count and size; the tree of
    // the one selected; the default target a new folder named after it.
    void lists_the_runs_and_their_files() {
        Bench bench;
        RestoreWindow* window = bench.open();
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->findChild<QTreeWidget*>(QStringLiteral("restore_runs")), window->runs);
        QVERIFY(window->findChild<QTreeWidget*>(QStringLiteral("restore_tree")));
        QVERIFY(window->findChild<QLineEdit*>(QStringLiteral("restore_filter")));
        QVERIFY(window->findChild<QPlainTextEdit*>(QStringLiteral("restore_log")));
        QVERIFY(window->message->isHidden());
        QCOMPARE(window->runs->topLevelItemCount(), 2);
        const QTreeWidgetItem* first = window->runs->topLevelItem(0);
        QCOMPARE(first->text(0), QStringLiteral("03/02/2026 à 10:00:00"));
        QCOMPARE(first->text(1), QStringLiteral("1"));
        QCOMPARE(first->text(2), to_qstring(tc::human_size(18)));
        const QTreeWidgetItem* second = window->runs->topLevelItem(1);
        QCOMPARE(second->text(0), QStringLiteral("02/01/2026 à 03:04:05"));
        QCOMPARE(second->text(1), QStringLiteral("3"));
        QCOMPARE(window->selected_run(), std::optional<std::string>(NEWER_RUN));
        QCOMPARE(visible_items(window->tree), QStringList{QStringLiteral("notes.txt")});
        QVERIFY(window->target->text().endsWith(QStringLiteral("Restauration 2026-02-03 à 10h00")));
        QVERIFY(!fs::exists(to_path(window->target->text())));

        QVERIFY(window->select_run(OLDER_RUN));
        QCOMPARE(visible_items(window->tree),
                 (QStringList{QStringLiteral("notes.txt"), QStringLiteral("photos"), QStringLiteral("  a.jpg"),
                              QStringLiteral("  sub"), QStringLiteral("    b.bin")}));
        QVERIFY(window->target->text().endsWith(QStringLiteral("Restauration 2026-01-02 à 03h04")));

        // The filter: matches and the folders that lead to them.
        QTest::keyClicks(window->filter, QStringLiteral("B.B"));
        QCOMPARE(visible_items(window->tree),
                 (QStringList{QStringLiteral("photos"), QStringLiteral("  sub"), QStringLiteral("    b.bin")}));
        window->filter->clear();
        QCOMPARE(visible_items(window->tree).size(), 5);

        // "Choisir…" goes through the folder picker; a folder picked stays
        // when another run is selected, a picker cancelled changes nothing.
        const QString elsewhere = path_text(bench.root / "ailleurs");
        bench.dialogs->expect_folder(elsewhere);
        window->choose_button->click();
        QCOMPARE(window->target->text(), elsewhere);
        QVERIFY(window->select_run(NEWER_RUN));
        QCOMPARE(window->target->text(), elsewhere);
        bench.dialogs->expect_folder(std::nullopt);
        window->choose_button->click();
        QCOMPARE(window->target->text(), elsewhere);
        QCOMPARE(bench.dialogs->calls.last().extra, elsewhere);  // the picker opened there

        // Busy, the main window opens no restore window.
        bench.app->set_busy(true, QStringLiteral("analysis"));
        QVERIFY(!bench.app->restore_button->isEnabled());
        bench.app->set_busy(false);
        QVERIFY(bench.app->restore_button->isEnabled());
        QVERIFY(bench.dialogs->all_answered());
    }

    // A whole run restored into a new folder equals the kept versions byte
    // for byte, one log line a file, and the versions stay as they were.
    void restores_a_run_byte_for_byte() {
        Bench bench;
        RestoreWindow* window = bench.open();
        QVERIFY(window);
        const auto kept = files_below(bench.older);
        const fs::path target = bench.root / "restauré";
        bench.dialogs->expect_box(DialogKind::info);
        QVERIFY(bench.restore(*window, OLDER_RUN, {}, target));
        QVERIFY(bench.dialogs->all_answered());
        QVERIFY2(bench.dialogs->calls.last().text.startsWith(QStringLiteral("Restauration terminée sans erreur.")),
                 qPrintable(bench.dialogs->calls.last().text));
        QCOMPARE(files_below(target), kept);
        QCOMPARE(files_below(bench.older), kept);
        QCOMPARE(bench.copy_lines(*window).size(), 3);
        QVERIFY(window->log->toPlainText().contains(QStringLiteral("Erreurs : 0")));
        QVERIFY(!fs::exists(target / tc::LOCK_FILE_NAME));
        for (const auto& entry : fs::recursive_directory_iterator(target))
            QVERIFY2(!tc::is_temp_file(entry.path().filename().string()), entry.path().string().c_str());
        // No report in the folder restored into.
        QCOMPARE(files_below(target).size(), kept.size());

        // Again: the files there are the kept ones, nothing is asked or copied.
        bench.dialogs->expect_box(DialogKind::info);
        QVERIFY(bench.restore(*window, OLDER_RUN, {}, target));
        QVERIFY(bench.dialogs->all_answered());
        QVERIFY2(bench.dialogs->calls.last().text.startsWith(QStringLiteral("Rien à restaurer")),
                 qPrintable(bench.dialogs->calls.last().text));
        QCOMPARE(bench.copy_lines(*window).size(), 0);
        QCOMPARE(files_below(target), kept);
    }

    // A folder chosen brings back what it holds, and nothing beside it; a
    // file chosen, that file alone.
    void restores_only_what_was_chosen() {
        Bench bench;
        RestoreWindow* window = bench.open();
        QVERIFY(window);
        const fs::path target = bench.root / "cible";
        bench.dialogs->expect_box(DialogKind::info);
        QVERIFY(bench.restore(*window, OLDER_RUN, {QStringLiteral("photos/sub")}, target));
        QCOMPARE(files_below(target), (std::map<std::string, std::string>{
                                          {"photos/sub/b.bin", read_bytes(bench.older / "photos" / "sub" / "b.bin")}}));
        bench.dialogs->expect_box(DialogKind::info);
        QVERIFY(bench.restore(*window, OLDER_RUN, {QStringLiteral("notes.txt")}, target));
        QCOMPARE(files_below(target).size(), std::size_t(2));
        QCOMPARE(read_bytes(target / "notes.txt"), std::string("ancienne note\r\n"));
        QVERIFY(bench.dialogs->all_answered());
    }

    // Files that exist in the target are named before anything is done; no
    // leaves everything as it was, yes replaces them with the kept ones.
    void asks_before_replacing_files() {
        Bench bench;
        RestoreWindow* window = bench.open();
        QVERIFY(window);
        const fs::path target = bench.root / "cible";
        write_bytes(target / "notes.txt", "note actuelle, plus longue");
        write_bytes(target / "autre.txt", "à garder");
        const auto before = files_below(target);

        bench.dialogs->expect_question(false);
        QVERIFY(bench.restore(*window, OLDER_RUN, {}, target));
        QVERIFY(bench.dialogs->all_answered());
        const QString question = bench.dialogs->calls.last().text;
        QVERIFY2(question.contains(QStringLiteral("1 fichier(s)")) && question.contains(QStringLiteral("• notes.txt")),
                 qPrintable(question));
        QVERIFY(!question.contains(QStringLiteral("a.jpg")));  // new files replace nothing
        QCOMPARE(files_below(target), before);
        QVERIFY(window->log->toPlainText().contains(QStringLiteral("aucun fichier n’a été touché")));
        QVERIFY(!fs::exists(target / tc::LOCK_FILE_NAME));

        bench.dialogs->expect_question(true);
        bench.dialogs->expect_box(DialogKind::info);
        QVERIFY(bench.restore(*window, OLDER_RUN, {}, target));
        QVERIFY(bench.dialogs->all_answered());
        QCOMPARE(read_bytes(target / "notes.txt"), std::string("ancienne note\r\n"));
        QCOMPARE(read_bytes(target / "autre.txt"), std::string("à garder"));
        QCOMPARE(read_bytes(target / "photos" / "a.jpg"), read_bytes(bench.older / "photos" / "a.jpg"));
    }

    // The source itself is restored into only after a yes, even when no
    // file of it would be replaced.
    void asks_before_restoring_into_the_source() {
        Bench bench;
        RestoreWindow* window = bench.open();
        QVERIFY(window);
        bench.dialogs->expect_question(false);
        QVERIFY(bench.restore(*window, OLDER_RUN, {QStringLiteral("photos")}, bench.source));
        QVERIFY(
            bench.dialogs->calls.last().text.startsWith(QStringLiteral("Restaurer dans le dossier source lui-même ?")));
        QVERIFY(fs::is_empty(bench.source));

        bench.dialogs->expect_question(true);
        bench.dialogs->expect_box(DialogKind::info);
        QVERIFY(bench.restore(*window, OLDER_RUN, {QStringLiteral("photos")}, bench.source));
        QVERIFY(bench.dialogs->all_answered());
        QCOMPARE(files_below(bench.source).size(), std::size_t(2));
    }

    // Names from the disk are shown in their visible form: no control or
    // direction character reaches the tree; the file is restored as named.
    void shows_hostile_names_safely() {
        Bench bench;
        // Windows refuses control characters in names, but not the
        // direction and zero-width characters.
        const QString hostile = tc::IS_WINDOWS ? QStringLiteral("rapport\u200B\u202Efdp.exe")
                                               : QStringLiteral("rapport\x1b[31m\n\u202Efdp.exe");
        const QString visible = tc::IS_WINDOWS ? QStringLiteral("rapport\\xE2\\x80\\x8B\\xE2\\x80\\xAEfdp.exe")
                                               : QStringLiteral("rapport\\x1B[31m\\x0A\\xE2\\x80\\xAEfdp.exe");
        write_bytes(bench.newer / to_path(hostile), "contenu");
        RestoreWindow* window = bench.open();
        QVERIFY(window);
        const QStringList shown = visible_items(window->tree);
        QVERIFY2(shown.contains(visible), qPrintable(shown.join('|')));
        for (const QString& name : shown) {
            for (const QChar character : name)
                QVERIFY(character.unicode() >= 0x20 && character.category() != QChar::Other_Format);
        }
        const fs::path target = bench.root / "cible";
        bench.dialogs->expect_box(DialogKind::info);
        QVERIFY(bench.restore(*window, NEWER_RUN, {}, target));
        QCOMPARE(read_bytes(target / to_path(hostile)), std::string("contenu"));
        for (const QChar character : window->log->toPlainText())
            QVERIFY(character == QLatin1Char('\n') ||
                    (character.unicode() >= 0x20 && character.category() != QChar::Other_Format));
    }

    // A restore stopped midway says so: a warning, never "sans erreur", the
    // window kept open until the run has stopped, no temporary file left.
    void cancelled_restore_says_so() {
        Bench bench;
        RestoreWindow* window = bench.open();
        QVERIFY(window);
        auto paused = std::make_shared<std::atomic<bool>>(false);
        auto resume = std::make_shared<std::atomic<bool>>(false);
        archiving_seams().on_bytes = [paused, resume](std::uint64_t) {
            if (paused->exchange(true)) return;
            for (int wait = 0; wait < 2000 && !resume->load(); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        const fs::path target = bench.root / "cible";
        QVERIFY(window->select_run(OLDER_RUN));
        window->tree->selectAll();
        window->target->setText(path_text(target));
        bench.dialogs->expect_question(true);  // "Arrêter la restauration en cours ?"
        bench.dialogs->expect_box(DialogKind::warning);
        window->restore_button->click();
        QVERIFY(QTest::qWaitFor([&] { return paused->load(); }, 30000));
        QVERIFY(window->cancel_button->isEnabled());
        QVERIFY(!window->close());  // closing asks to stop, and waits for the end
        resume->store(true);
        QVERIFY(QTest::qWaitFor([&] { return !window->running(); }, 60000));
        archiving_seams() = {};
        QVERIFY(bench.dialogs->all_answered());
        QVERIFY2(bench.dialogs->calls.last().text.startsWith(QStringLiteral("Restauration annulée.")),
                 qPrintable(bench.dialogs->calls.last().text));
        QVERIFY(window->log->toPlainText().contains(QStringLiteral("=== RESTAURATION ANNULÉE ===")));
        for (const auto& [name, bytes] : files_below(target)) {
            QVERIFY2(!tc::is_temp_file(fs::path(name).filename().string()), name.c_str());
            QCOMPARE(bytes, read_bytes(bench.older / fs::path(name)));  // what is there is whole
        }
    }

    // A file that cannot be restored is one error line and a counted error:
    // the end box warns, and the other files are restored.
    void failures_are_counted_and_said() {
        Bench bench;
        RestoreWindow* window = bench.open();
        QVERIFY(window);
        const fs::path target = bench.root / "cible";
        write_bytes(target / "photos", "un fichier là où le dossier irait");
        bench.dialogs->expect_box(DialogKind::warning);
        QVERIFY(bench.restore(*window, OLDER_RUN, {}, target));
        QVERIFY(bench.dialogs->all_answered());
        const QString box = bench.dialogs->calls.last().text;
        QVERIFY2(box.startsWith(QStringLiteral("Restauration terminée AVEC DES ERREURS")), qPrintable(box));
        QVERIFY(!box.contains(QStringLiteral("sans erreur")));
        QVERIFY(!window->log->toPlainText().contains(QStringLiteral("Erreurs : 0")));
        QCOMPARE(read_bytes(target / "notes.txt"), std::string("ancienne note\r\n"));
        QCOMPARE(read_bytes(target / "photos"), std::string("un fichier là où le dossier irait"));
    }

    // Nothing to list: the window says why, plainly, and restores nothing.
    void says_when_there_is_nothing_to_restore_data() {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty field") << QString() << QStringLiteral("Aucune destination choisie");
        QTest::newRow("no versions") << QStringLiteral("source")
                                     << QStringLiteral("Aucune version conservée dans cette destination.");
        QTest::newRow("missing folder") << QStringLiteral("nulle part")
                                        << QStringLiteral("Aucune version conservée dans cette destination.");
    }
    void says_when_there_is_nothing_to_restore() {
        QFETCH(QString, destination);
        QFETCH(QString, message);
        Bench bench;
        bench.app->destination_var->set(destination.isEmpty() ? QString()
                                                              : path_text(bench.root / to_path(destination)));
        RestoreWindow* window = bench.open();
        QVERIFY(window);
        QVERIFY(window->message->isVisible());
        QVERIFY2(window->message->text().startsWith(message), qPrintable(window->message->text()));
        QCOMPARE(window->runs->topLevelItemCount(), 0);
        QVERIFY(!window->restore_button->isEnabled());
        QVERIFY(window->close());
    }
};

QTEST_MAIN(RestoreWindowTest)
#include "restore_window_test.moc"
