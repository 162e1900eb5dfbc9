// The analysis run on the real window with real folders: the folder
// validation, a run in archive mode and one in mirror mode from the button to
// the buttons of the next state, the required deletion preview closed and
// confirmed later, a destination too small (a 1 MiB tmpfs mounted here, so
// the tests run as root), a cancelled analysis, and the confirmation rules of
// preview windows left open.
#include "analysis_rules.hpp"
#include "deletion_preview.hpp"
#include "scripted_dialogs.hpp"
#include "settings_store.hpp"
#include "settings_store_saver.hpp"
#include "tessarel_app.hpp"
#include "test_support.hpp"
#include "text_conversions.hpp"
#include "versions_space.hpp"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#ifdef __linux__
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace fs = std::filesystem;

namespace {

const QString APP_TITLE = QStringLiteral("KVO Tessarel");

// Every deletion preview still shown, the newest last.
QList<DeletionPreview*> open_previews() {
    QList<DeletionPreview*> found;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* preview = qobject_cast<DeletionPreview*>(window);
        if (preview && preview->isVisible()) found << preview;
    }
    return found;
}

QString buttons_of(const TessarelApp& app) {
    return QStringLiteral("%1%2%3%4 %5")
        .arg(int(app.analyse_button->isEnabled()))
        .arg(int(app.cancel_button->isEnabled()))
        .arg(int(app.deletions_button->isEnabled()))
        .arg(int(app.copy_button->isEnabled()))
        .arg(app.cancel_button->text());
}

// A file of the given bytes whose modification time is set to when.
void file_at(const fs::path& file, std::string_view bytes, fs::file_time_type when) {
    write_bytes(file, bytes);
    fs::last_write_time(file, when);
}

// A small tmpfs mounted on a fresh folder for the life of the object.
class SmallVolume {
public:
    SmallVolume(const fs::path& where, const char* size) : where_(where) {
        fs::create_directories(where_);
#ifdef __linux__
        if (::geteuid() != 0) {
            error_ = "mounting a tmpfs needs root: run this test as root";
            return;
        }
        const std::string options = std::string("size=") + size;
        if (::mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            error_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
#else
        (void)size;
        error_ = "a tmpfs needs Linux";
#endif
    }
    ~SmallVolume() {
#ifdef __linux__
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
#endif
    }
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    fs::path where_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace

class AnalysisRunTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void invalid_folders_are_refused_data();
    void invalid_folders_are_refused();
    void valid_folders_are_resolved_and_saved();
    void archive_run_from_the_button();
    void mirror_run_with_its_required_preview();
    void destination_too_small_blocks_the_archiving();
    void too_small_with_versions_offers_to_remove_the_oldest_data();
    void too_small_with_versions_offers_to_remove_the_oldest();
    void files_fat_cannot_hold_take_no_room();
    void cancelled_analysis_leaves_nothing();
    void a_preview_of_an_older_plan_confirms_nothing();
    void confirming_during_a_run_keeps_the_run_busy();
    void no_deletion_to_preview();
    void a_long_preview_lists_every_line_in_order();
    void source_links_to_folders_are_said();
    void mirror_keeps_to_the_folder_named_data();
    void mirror_keeps_to_the_folder_named();
    void mirror_of_an_empty_source_deletes_nothing();

private:
    // The window with both folders typed in and the mode chosen.
    std::unique_ptr<TessarelApp> window_for(const fs::path& source, const fs::path& destination, const QString& mode);
    // Presses the analyse button and waits for the run to end.
    void analyse(TessarelApp& app);

    std::unique_ptr<TestHome> home_;
    std::shared_ptr<ScriptedDialogs> dialogs_;
    std::unique_ptr<QTemporaryDir> temporary_;
    fs::path base_;
};

void AnalysisRunTest::init() {
    home_ = std::make_unique<TestHome>();
    dialogs_ = std::make_shared<ScriptedDialogs>();
    temporary_ = std::make_unique<QTemporaryDir>();
    base_ = fs::canonical(to_path(temporary_->path()));
}

void AnalysisRunTest::cleanup() {
    for (DeletionPreview* preview : open_previews()) preview->close();
    QVERIFY2(dialogs_->all_answered(), "an expected box never came");
    temporary_.reset();
    home_.reset();
}

std::unique_ptr<TessarelApp> AnalysisRunTest::window_for(const fs::path& source, const fs::path& destination,
                                                         const QString& mode) {
    auto app = make_app(dialogs_);
    app->source_var->set(path_text(source));
    app->destination_var->set(path_text(destination));
    app->mode_var->set(mode);
    app->show();
    if (!QTest::qWaitForWindowExposed(app.get())) qWarning("the window was not exposed");
    return app;
}

void AnalysisRunTest::analyse(TessarelApp& app) {
    QTest::mouseClick(app.analyse_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!app.running, 20000);
}

void AnalysisRunTest::invalid_folders_are_refused_data() {
    QTest::addColumn<QString>("source");  // relative to the test's folder; "" stays empty
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("message");
    const QString no_source = QStringLiteral("Choisissez un dossier source valide.");
    const QString no_destination = QStringLiteral("Choisissez un dossier de destination.");
    const QString separate = QStringLiteral(
        "La source et la destination doivent être deux dossiers séparés : aucun des deux ne peut se trouver à "
        "l’intérieur de l’autre.");
    QTest::newRow("empty source") << ""
                                  << "dest" << no_source;
    QTest::newRow("blank source") << "   "
                                  << "dest" << no_source;
    QTest::newRow("source is a file") << "fichier.txt"
                                      << "dest" << no_source;
    QTest::newRow("source missing") << "absent"
                                    << "dest" << no_source;
    QTest::newRow("empty destination") << "src"
                                       << "" << no_destination;
    QTest::newRow("blank destination") << "src"
                                       << " \t " << no_destination;
    QTest::newRow("destination is a file") << "src"
                                           << "fichier.txt" << no_destination;
    QTest::newRow("destination below a file") << "src"
                                              << "fichier.txt/archives" << no_destination;
    QTest::newRow("destination is a link to nowhere") << "src"
                                                      << "perdu" << no_destination;
    QTest::newRow("same folder") << "src"
                                 << "src" << separate;
    QTest::newRow("same folder, other spelling") << "src"
                                                 << "src/./sous/../" << separate;
    QTest::newRow("destination inside the source") << "src"
                                                   << "src/sauvegarde/neuve" << separate;
    QTest::newRow("source inside the destination") << "src"
                                                   << "." << separate;
    QTest::newRow("destination through a link into the source") << "src"
                                                                << "lien/dedans" << separate;
}

void AnalysisRunTest::invalid_folders_are_refused() {
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(QString, message);
    fs::create_directories(base_ / "src" / "sous");
    write_bytes(base_ / "fichier.txt", "x");
    // Windows makes links only with a privilege, and Wine not at all: the
    // rows that name one need it.
    std::error_code link_error;
    fs::create_directory_symlink(base_ / "src", base_ / "lien", link_error);
    if (!link_error) fs::create_symlink(base_ / "nulle part", base_ / "perdu", link_error);
    if (link_error && (destination.startsWith(QLatin1String("lien")) || destination == QLatin1String("perdu")))
        QSKIP("no symbolic link can be made here");
    const auto field = [this](const QString& text) {
        return text.trimmed().isEmpty() ? text : path_text(base_ / to_path(text));
    };
    auto app = make_app(dialogs_);
    app->source_var->set(field(source));
    app->destination_var->set(field(destination));
    const QStringList log_before = log_lines(*app);

    dialogs_->expect_box(DialogKind::error);
    QTest::mouseClick(app->analyse_button, Qt::LeftButton);
    QCOMPARE(dialogs_->calls.size(), 1);
    QCOMPARE(dialogs_->calls[0].title, APP_TITLE);
    QCOMPARE(dialogs_->calls[0].text, message);
    // Nothing else: no run, no log clearing, no settings saved.
    QVERIFY(!app->running);
    QCOMPARE(log_lines(*app), log_before);
    QCOMPARE(app->summary_var->get(), QStringLiteral("Aucune analyse effectuée."));
    QCOMPARE(buttons_of(*app), QStringLiteral("1000 Annuler"));
    wait_for_settings_saves();
    QVERIFY(!fs::exists(home_->where().CONFIG));
    QVERIFY(!fs::exists(base_ / "src" / "sauvegarde"));
    QCOMPARE(read_bytes(base_ / "fichier.txt"), std::string("x"));
    QVERIFY(!fs::exists(fs::symlink_status(base_ / "nulle part")));
}

void AnalysisRunTest::valid_folders_are_resolved_and_saved() {
    fs::create_directories(base_ / "réel" / "src");
    // Through a folder link where one can be made (Windows makes them only
    // with a privilege, Wine not at all), else the folder itself.
    std::error_code link_error;
    fs::create_directory_symlink(base_ / "réel", base_ / "lien", link_error);
    const fs::path through = link_error ? base_ / "réel" : base_ / "lien";
    auto app = make_app(dialogs_);
    app->source_var->set(QStringLiteral(" ") + path_text(through / "src") + QStringLiteral("/ "));
    app->destination_var->set(path_text(through / "Archives" / "2026"));  // not there yet
    app->mode_var->set(QStringLiteral("mirror"));
    const auto folders = app->paths();
    QVERIFY(folders);
    QCOMPARE(folders->first, base_ / "réel" / "src");
    QCOMPARE(folders->second, base_ / "réel" / "Archives" / "2026");
    QVERIFY(!fs::exists(base_ / "réel" / "Archives"));
    // Saved with the fields as typed (trimmed), the mode and the options.
    const Settings saved = load_config({home_->where().CONFIG});
    QCOMPARE(setting_text(saved, "source", {}), path_text(through / "src") + QStringLiteral("/"));
    QCOMPARE(setting_text(saved, "mode", {}), QStringLiteral("mirror"));
    QVERIFY(setting_flag(saved, "verify_after_copy", false));
}

void AnalysisRunTest::archive_run_from_the_button() {
    const fs::path source = base_ / "Documents";
    const fs::path destination = base_ / "Sauvegarde";
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24);
    file_at(source / "nouveau.txt", "nouveau", when);
    file_at(source / "photos" / "été.jpg", std::string(3000, 'p'), when);
    file_at(source / "change.txt", "version longue", when);
    file_at(destination / "change.txt", "courte", when);
    file_at(source / "pareil.txt", "pareil", when);
    file_at(destination / "pareil.txt", "pareil", when);
    file_at(destination / "retiré.txt", "reste en mode archive", when);
    // A damaged stored mode runs as archive.
    auto app = window_for(source, destination, QStringLiteral("Miroir"));
    app->write_log(QStringLiteral("ligne d’avant"));
    app->alerts_var->set(QStringLiteral("ancien avertissement"));

    QTest::mouseClick(app->analyse_button, Qt::LeftButton);
    // Analysing: the controls, the texts and the moving bar.
    QVERIFY(app->running);
    QCOMPARE(app->phase, std::optional<QString>(QStringLiteral("analysis")));
    QCOMPARE(buttons_of(*app), QStringLiteral("0100 Annuler l’analyse"));
    QCOMPARE(app->summary_var->get(), QStringLiteral("Analyse en cours…"));
    QCOMPARE(app->status_var->get(), QStringLiteral("Préparation de l’analyse…"));
    QCOMPARE(app->progress_percent_var->get(), QString());
    QCOMPARE(app->progress->maximum(), 0);
    QVERIFY(log_lines(*app).isEmpty());
    QVERIFY(!app->cancel_event->is_set());
    // Both disk lines are read again at once.
    QCOMPARE(app->disk_vars.source->get(), QStringLiteral("Disque : lecture des informations…"));
    QCOMPARE(app->disk_vars.destination->get(), QStringLiteral("Disque : lecture des informations…"));
    wait_for_settings_saves();
    QVERIFY(fs::exists(home_->where().CONFIG));

    QTRY_VERIFY_WITH_TIMEOUT(!app->running, 20000);
    QVERIFY(dialogs_->calls.isEmpty());
    QVERIFY(app->result);
    const tessarel_core::AnalysisResult& plan = *app->result;
    QVERIFY(!plan.mirror);
    QCOMPARE(plan.analysed_source, source);
    QCOMPARE(plan.analysed_destination, destination);
    QVERIFY(plan.free_space.has_value());
    QCOMPARE(plan.space_ok, std::optional<bool>(true));
    QVERIFY(app->deletions_reviewed);

    const QString copy_size = to_qstring(tessarel_core::human_size(7 + 3000 + 14));
    QCOMPARE(app->summary_var->get(),
             QStringLiteral("2 nouveau(x) — 1 à mettre à jour — 0 à supprimer — 1 déjà à jour — %1 à copier")
                 .arg(copy_size));
    QCOMPARE(app->status_var->get(), QStringLiteral("Analyse terminée."));
    QCOMPARE(app->progress_percent_var->get(), QStringLiteral("0 %"));
    QCOMPARE(app->progress->maximum(), 1);
    QCOMPARE(app->progress->value(), 0);
    const QStringList expected = {
        QStringLiteral("Fichiers nouveaux à copier : 2"),
        QStringLiteral("Fichiers à mettre à jour : 1"),
        QStringLiteral("Fichiers à supprimer de la destination : 0"),
        QStringLiteral("Volume à copier : %1").arg(copy_size),
        QStringLiteral("Volume à supprimer : 0,00 o"),
        QStringLiteral("Espace libre dans la destination : %1")
            .arg(to_qstring(tessarel_core::human_size(static_cast<double>(*plan.free_space)))),
        QStringLiteral("Fichiers déjà à jour : 1"),
    };
    QCOMPARE(log_lines(*app), expected);
    // Ready: the archiving button waits; no preview.
    QCOMPARE(buttons_of(*app), QStringLiteral("1001 Annuler"));
    QCOMPARE(app->deletions_button->text(), QStringLiteral("Voir les suppressions"));
    QVERIFY(open_previews().isEmpty());
    QVERIFY(!app->alerts_var->get().contains(QStringLiteral("ancien avertissement")));
    // Nothing was written in either folder.
    QCOMPARE(read_bytes(destination / "change.txt"), std::string("courte"));
    QVERIFY(fs::exists(destination / "retiré.txt"));
    QVERIFY(!fs::exists(destination / "nouveau.txt"));
}

void AnalysisRunTest::mirror_run_with_its_required_preview() {
    const fs::path source = base_ / "Source";
    const fs::path destination = base_ / "Miroir";
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24);
    file_at(source / "garde.txt", "garde", when);
    file_at(destination / "garde.txt", "garde", when);
    file_at(destination / "vieux" / "a.txt", std::string(1536, 'a'), when);
    file_at(destination / "b.txt", "bb", when);
    auto app = window_for(source, destination, QStringLiteral("mirror"));
    // The disk records are in before the analysis, so its warnings can use them.
    // The limit only ends a wait that would never end: the disk queries of a
    // busy machine can take seconds.
    QTRY_VERIFY_WITH_TIMEOUT(app->disk_info.source && app->disk_info.destination, 30000);
    analyse(*app);

    QVERIFY(app->result && app->result->mirror);
    const auto& deletions = app->result->delete_;
    QCOMPARE(deletions.size(), std::size_t(2));
    QVERIFY(!app->deletions_reviewed);
    QCOMPARE(app->summary_var->get(),
             QStringLiteral("0 nouveau(x) — 0 à mettre à jour — 2 à supprimer — 1 déjà à jour — 0,00 o à copier"));
    QStringList listed;
    for (const auto& item : deletions) {
        listed << QStringLiteral("À SUPPRIMER — %1")
                      .arg(TessarelApp::relative_display(app->result->destination_of(item), destination));
    }
    QCOMPARE(log_lines(*app).filter(QStringLiteral("À SUPPRIMER")), listed);
    QVERIFY(
        listed.contains(QStringLiteral("À SUPPRIMER — ") + QDir::toNativeSeparators(QStringLiteral("vieux/a.txt"))));
    QCOMPARE(app->status_var->get(), QStringLiteral("ATTENTION : 2 élément(s) à supprimer. Vérification obligatoire."));
    // The analysis warnings replace the disk warnings: both folders share a disk here.
    QVERIFY2(app->alerts_var->get().contains(QStringLiteral("ce n’est pas une protection contre une panne de disque")),
             qPrintable(app->alerts_var->get()));
    QVERIFY(!app->alerts_var->get().contains(QStringLiteral("Préférez un autre disque")));

    // Review pending, with the required preview over the window.
    QCOMPARE(buttons_of(*app), QStringLiteral("1010 Annuler"));
    QCOMPARE(app->deletions_button->text(), QStringLiteral("Prévisualiser les suppressions (2)"));
    QList<DeletionPreview*> previews = open_previews();
    QCOMPARE(previews.size(), 1);
    DeletionPreview* required = previews[0];
    QVERIFY(required->required());
    QCOMPARE(required->windowTitle(), QStringLiteral("Prévisualisation obligatoire des suppressions — KVO Tessarel"));
    QCOMPARE(required->windowModality(), Qt::ApplicationModal);
    QCOMPARE(QApplication::activeModalWidget(), static_cast<QWidget*>(required));
    QCOMPARE(required->parentWidget(), static_cast<QWidget*>(app.get()));
    QCOMPARE(required->size(), QSize(900, 620));
    QCOMPARE(required->minimumSize(), QSize(650, 420));
    const QString sizes = to_qstring(tessarel_core::human_size(1538));
    QCOMPARE(required->heading->text(),
             QStringLiteral("2 fichier(s) — %1 — seront supprimés uniquement dans la destination.").arg(sizes));
    QVERIFY(required->instruction->text().endsWith(
        QStringLiteral(" L’archivage restera bloqué tant que vous n’aurez pas confirmé cette vérification.")));
    const QStringList lines = required->list->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QVERIFY(lines[i].endsWith(QStringLiteral("  |  ") + listed[i].mid(14)));
    }
    QVERIFY(required->list->isReadOnly());
    QCOMPARE(required->confirm_button->text(), QStringLiteral("J’ai vérifié cette liste"));
    QCOMPARE(required->close_button->text(), QStringLiteral("Fermer sans valider"));
    // Its right edge: the confirmation at the far right, closing to its left.
    QVERIFY(required->close_button->geometry().right() < required->confirm_button->geometry().left());

    // Closed without confirming: still Review pending.
    QTest::mouseClick(required->close_button, Qt::LeftButton);
    QTRY_VERIFY(open_previews().isEmpty());
    QVERIFY(!app->deletions_reviewed);
    QCOMPARE(buttons_of(*app), QStringLiteral("1010 Annuler"));

    // The deletions button opens an optional preview; its confirmation enables the archiving.
    QTest::mouseClick(app->deletions_button, Qt::LeftButton);
    previews = open_previews();
    QCOMPARE(previews.size(), 1);
    DeletionPreview* optional = previews[0];
    QVERIFY(!optional->required());
    QCOMPARE(optional->windowTitle(), QStringLiteral("Fichiers à supprimer — KVO Tessarel"));
    QCOMPARE(optional->windowModality(), Qt::NonModal);
    QVERIFY(!optional->parentWidget());
    QVERIFY(!optional->instruction->text().contains(QStringLiteral("restera bloqué")));
    // Several optional previews may be open at once.
    QTest::mouseClick(app->deletions_button, Qt::LeftButton);
    QCOMPARE(open_previews().size(), 2);
    for (DeletionPreview* preview : open_previews()) {
        if (preview != optional) preview->close();
    }

    QTest::mouseClick(optional->confirm_button, Qt::LeftButton);
    QTRY_VERIFY(open_previews().isEmpty());
    QVERIFY(app->deletions_reviewed);
    QCOMPARE(app->status_var->get(),
             QStringLiteral("Liste des suppressions vérifiée : vous pouvez lancer l’archivage."));
    QCOMPARE(buttons_of(*app), QStringLiteral("1011 Annuler"));
    // Nothing was deleted by the analysis.
    QVERIFY(fs::exists(destination / "vieux" / "a.txt"));
    QVERIFY(fs::exists(destination / "b.txt"));
}

void AnalysisRunTest::destination_too_small_blocks_the_archiving() {
    if constexpr (tessarel_core::IS_WINDOWS) QSKIP("the small volume is a tmpfs, made on Linux");
    const fs::path destination = base_ / "petit";
    SmallVolume volume(destination, "1m");
    if (!volume.mounted()) QFAIL(volume.error().c_str());
    const fs::path source = base_ / "Source";
    write_bytes(source / "gros.bin", std::string(2 * 1048576, 'g'));
    write_bytes(destination / "à effacer.txt", "x");
    auto app = window_for(source, destination, QStringLiteral("mirror"));

    dialogs_->expect_box(DialogKind::error);
    analyse(*app);
    QVERIFY(app->result);
    const tessarel_core::AnalysisResult& plan = *app->result;
    QVERIFY(plan.free_space.has_value());
    QVERIFY(*plan.free_space <= 1048576);
    QCOMPARE(plan.space_ok, std::optional<bool>(false));
    const QString needed = to_qstring(tessarel_core::human_size(static_cast<double>(plan.needed_bytes)));
    const QString free = to_qstring(tessarel_core::human_size(static_cast<double>(*plan.free_space)));
    QCOMPARE(dialogs_->calls.size(), 1);
    QCOMPARE(dialogs_->calls[0].title, APP_TITLE);
    QCOMPARE(dialogs_->calls[0].text,
             QStringLiteral("Espace insuffisant dans la destination.\n\nNécessaire : %1\nDisponible : %2\n\nLibérez de "
                            "l’espace ou choisissez une autre destination, puis relancez l’analyse.")
                 .arg(needed, free));
    QCOMPARE(app->status_var->get(),
             QStringLiteral("ESPACE INSUFFISANT : %1 requis, %2 disponible.").arg(needed, free));
    QCOMPARE(log_lines(*app).last(), QStringLiteral("=== ARCHIVAGE BLOQUÉ : espace disponible insuffisant ==="));
    QVERIFY(log_lines(*app).contains(QStringLiteral("Espace libre dans la destination : %1").arg(free)));
    // Space-blocked: no preview; the deletions can be looked at, not archived.
    QVERIFY(open_previews().isEmpty());
    QCOMPARE(buttons_of(*app), QStringLiteral("1010 Annuler"));
    QCOMPARE(app->deletions_button->text(), QStringLiteral("Prévisualiser les suppressions (1)"));
    // A confirmation is recorded, but only a new analysis with room leads on.
    QTest::mouseClick(app->deletions_button, Qt::LeftButton);
    QCOMPARE(open_previews().size(), 1);
    QTest::mouseClick(open_previews()[0]->confirm_button, Qt::LeftButton);
    QVERIFY(app->deletions_reviewed);
    QCOMPARE(buttons_of(*app), QStringLiteral("1010 Annuler"));
}

// A destination of 2 MiB holding three runs' versions (300, 400 and 300 KiB)
// and a source file of 1.5 MiB: the run does not fit. With versions kept,
// the window asks whether to remove the oldest runs' versions; yes removes
// the two oldest, which make room enough, and the run may go on; no removes
// nothing. With versions off the question is never asked.
void AnalysisRunTest::too_small_with_versions_offers_to_remove_the_oldest_data() {
    QTest::addColumn<bool>("keeping");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<int>("source_kib");
    QTest::newRow("yes") << true << true << 1536;
    QTest::newRow("no") << true << false << 1536;
    QTest::newRow("versions off") << false << false << 1536;
    // Removing every kept version would not make room: none is offered up.
    QTest::newRow("not enough even without versions") << true << false << 2560;
}

void AnalysisRunTest::too_small_with_versions_offers_to_remove_the_oldest() {
    QFETCH(bool, keeping);
    QFETCH(bool, yes);
    QFETCH(int, source_kib);
    if constexpr (tessarel_core::IS_WINDOWS) QSKIP("the small volume is a tmpfs, made on Linux");
    const fs::path destination = base_ / "petit";
    SmallVolume volume(destination, "2m");
    if (!volume.mounted()) QFAIL(volume.error().c_str());
    const fs::path versions = destination / ".tessarel_versions";
    const char* const runs[] = {"2025-01-01_10-00-00", "2025-02-01_10-00-00", "2025-03-01_10-00-00"};
    write_bytes(versions / runs[1] / "y.bin", std::string(400 * 1024, 'y'));
    write_bytes(versions / runs[0] / "dossier" / "x.bin", std::string(300 * 1024, 'x'));
    write_bytes(versions / runs[2] / "z.bin", std::string(300 * 1024, 'z'));
    const fs::path source = base_ / "Source";
    write_bytes(source / "gros.bin", std::string(std::size_t(source_kib) * 1024, 'g'));
    auto app = window_for(source, destination, QStringLiteral("archive"));
    app->versions_var->set(keeping);

    const bool asked = keeping && source_kib < 2048;
    if (asked) dialogs_->expect_question(yes);
    if (!yes) dialogs_->expect_box(DialogKind::error);
    analyse(*app);
    QVERIFY(dialogs_->all_answered());
    QVERIFY(app->result);
    const tessarel_core::AnalysisResult& plan = *app->result;
    QCOMPARE(plan.needed_bytes, std::int64_t(source_kib) * 1024);
    QCOMPARE(dialogs_->calls.size(), qsizetype(asked ? (yes ? 1 : 2) : 1));
    if (asked) {
        QVERIFY(dialogs_->calls[0].text.startsWith(QStringLiteral("Espace insuffisant dans la destination.")));
        QVERIFY(dialogs_->calls[0].text.contains(
            QStringLiteral("contient les versions conservées de 3 archivage(s) (1000,00 Ko)")));
    }
    const QStringList lines = log_lines(*app);
    const QString freed = QStringLiteral("VERSIONS SUPPRIMÉES POUR FAIRE DE LA PLACE");
    if (!yes) {
        for (const char* run : runs) QVERIFY(fs::exists(versions / run));
        QCOMPARE(plan.space_ok, std::optional<bool>(false));
        QVERIFY(dialogs_->calls.last().text.contains(QStringLiteral("Libérez de l’espace")));
        QVERIFY(!lines.join(QLatin1Char('\n')).contains(freed));
        QCOMPARE(buttons_of(*app), QStringLiteral("1000 Annuler"));
        return;
    }
    // The two oldest, in order, one line each; the newest stays whole.
    const fs::path root = plan.destination_root / ".tessarel_versions";
    const QStringList expected = {
        to_qstring(tessarel_backup::versions_freed_line(root / runs[0], 300 * 1024)),
        to_qstring(tessarel_backup::versions_freed_line(root / runs[1], 400 * 1024)),
    };
    QVERIFY2(lines.contains(expected[0]) && lines.contains(expected[1]), qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY(lines.indexOf(expected[0]) < lines.indexOf(expected[1]));
    QVERIFY(!fs::exists(versions / runs[0]));
    QVERIFY(!fs::exists(versions / runs[1]));
    QCOMPARE(read_bytes(versions / runs[2] / "z.bin"), std::string(300 * 1024, 'z'));
    // Measured again: the run now fits, and may start.
    QCOMPARE(plan.space_ok, std::optional<bool>(true));
    QVERIFY(*plan.free_space >= std::uint64_t(1536 * 1024));
    QCOMPARE(app->status_var->get(), QStringLiteral("Analyse terminée."));
    QCOMPARE(buttons_of(*app), QStringLiteral("1001 Annuler"));
}

void AnalysisRunTest::files_fat_cannot_hold_take_no_room() {
    // A destination of 1 MiB that the disk line says is FAT32 (this machine
    // has no vfat driver), a source of one 5 GiB file (sparse: it takes no
    // room and is never read) and three small files: the analysis leaves
    // the large one out of the space need and names it, so the run is not
    // blocked, asks about it, and backs up the three others.
    if constexpr (tessarel_core::IS_WINDOWS) QSKIP("the small volume is a tmpfs, made on Linux");
    const fs::path destination = base_ / "clé";
    SmallVolume volume(destination, "1m");
    if (!volume.mounted()) QFAIL(volume.error().c_str());
    const fs::path source = base_ / "Source";
    write_bytes(source / "film.mkv", "");
    fs::resize_file(source / "film.mkv", 5 * 1073741824ULL);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_bytes(source / name, std::string(1000, 'x'));
    auto app = window_for(source, destination, QStringLiteral("archive"));
    // The first disk lines are read, then the destination's is taken as FAT32.
    // The limit only ends a wait that would never end: the disk queries of a
    // busy machine can take seconds.
    QTRY_VERIFY_WITH_TIMEOUT(app->disk_info.source && app->disk_info.destination, 30000);
    tessarel_core::VolumeInfo fat = *app->disk_info.destination;
    fat.filesystem = "FAT32";
    app->disk_info.destination = std::make_shared<const tessarel_core::VolumeInfo>(fat);

    // The analysis as its worker makes it, with the free space measured.
    auto plan = std::make_shared<tessarel_core::AnalysisResult>(
        *tessarel_core::analyse(fs::canonical(source), fs::canonical(destination), false));
    plan->analysed_source = fs::canonical(source);
    plan->analysed_destination = fs::canonical(destination);
    plan->free_space = destination_free_space(destination);
    QVERIFY(plan->free_space.has_value());
    QVERIFY(*plan->free_space < 1048576 + 1);
    // tmpfs keeps holes, so the engine counts the sparse file by the little
    // it takes; a real FAT disk would have it count whole. Counted whole here,
    // as on FAT, the space need alone would block the run.
    plan->needed_bytes += std::int64_t(5 * 1073741824ULL);
    app->on_analysed(plan);

    QVERIFY(dialogs_->calls.isEmpty());  // no "Espace insuffisant" box
    QCOMPARE(plan->space_ok, std::optional<bool>(true));
    QCOMPARE(plan->needed_bytes, std::int64_t(3000));
    QCOMPARE(app->status_var->get(), QStringLiteral("Analyse terminée."));
    QVERIFY(log_lines(*app).contains(
        QStringLiteral("PLUS DE 4 Go — film.mkv (5,00 Go) : un disque FAT32 ne peut pas le recevoir ; il n’est pas "
                       "compté dans l’espace nécessaire.")));
    QVERIFY(app->alerts_var->get().startsWith(QStringLiteral("⛔ 1 fichier(s) dépassent 4 Go")));
    QVERIFY(app->copy_button->isEnabled());

    app->report_var->set(false);
    dialogs_->expect_question(true);  // without the file over 4 GB
    dialogs_->expect_question(true);  // the run itself
    dialogs_->expect_box(DialogKind::info);
    QTest::mouseClick(app->copy_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!app->running, 20000);
    QVERIFY(dialogs_->all_answered());
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        QCOMPARE(read_bytes(destination / name), std::string(1000, 'x'));
    QVERIFY(!fs::exists(destination / "film.mkv"));
}

void AnalysisRunTest::cancelled_analysis_leaves_nothing() {
    const fs::path source = base_ / "Beaucoup";
    const fs::path destination = base_ / "Copie";
    for (int folder = 0; folder < 30; ++folder) {
        for (int file = 0; file < 100; ++file) {
            write_bytes(source / std::to_string(folder) / (std::to_string(file) + ".txt"), "x");
        }
    }
    auto app = window_for(source, destination, QStringLiteral("mirror"));
    app->cancel_event->set();  // a flag left over from an earlier run is cleared at the start
    QTest::mouseClick(app->analyse_button, Qt::LeftButton);
    QVERIFY(!app->cancel_event->is_set());
    QTest::mouseClick(app->cancel_button, Qt::LeftButton);
    QVERIFY(app->cancel_event->is_set());
    QCOMPARE(app->status_var->get(), QStringLiteral("Annulation demandée…"));
    QTRY_VERIFY_WITH_TIMEOUT(!app->running, 20000);

    QVERIFY(dialogs_->calls.isEmpty());
    QVERIFY(!app->result);
    QCOMPARE(app->summary_var->get(), QStringLiteral("Analyse annulée : aucun fichier n’a été modifié."));
    QCOMPARE(app->status_var->get(), QStringLiteral("Prêt."));
    QCOMPARE(app->progress_percent_var->get(), QStringLiteral("0 %"));
    QCOMPARE(app->progress->maximum(), 1);
    QCOMPARE(log_lines(*app).last(),
             QStringLiteral("=== ANALYSE ANNULÉE — aucune copie ni suppression n’a été effectuée ==="));
    QCOMPARE(buttons_of(*app), QStringLiteral("1000 Annuler"));
    QVERIFY(!fs::exists(destination));

    // The next analysis starts from scratch and runs to its end.
    analyse(*app);
    QVERIFY(app->result);
    QCOMPARE(app->result->new_.size(), std::size_t(3000));
    QCOMPARE(log_lines(*app).first(), QStringLiteral("Fichiers nouveaux à copier : 3000"));
}

void AnalysisRunTest::a_preview_of_an_older_plan_confirms_nothing() {
    const fs::path source = base_ / "S";
    const fs::path destination = base_ / "D";
    write_bytes(source / "garde.txt", "g");  // a source that lists nothing deletes nothing
    write_bytes(destination / "x.txt", "x");
    auto app = window_for(source, destination, QStringLiteral("mirror"));
    analyse(*app);
    open_previews()[0]->close();
    QTest::mouseClick(app->deletions_button, Qt::LeftButton);
    DeletionPreview* old_preview = open_previews()[0];

    // A setting changes and a new analysis runs; the old window stays open.
    QTest::mouseClick(app->findChild<QWidget*>(QStringLiteral("mode_mirror")), Qt::LeftButton);
    QVERIFY(!app->result);
    analyse(*app);
    QCOMPARE(open_previews().size(), 2);
    for (DeletionPreview* preview : open_previews()) {
        if (preview != old_preview) preview->close();  // the new required one, left unconfirmed
    }
    app->status_var->set(QStringLiteral("à vérifier"));
    QTest::mouseClick(old_preview->confirm_button, Qt::LeftButton);
    QTRY_VERIFY(open_previews().isEmpty());
    QVERIFY(!app->deletions_reviewed);
    QCOMPARE(app->status_var->get(), QStringLiteral("à vérifier"));
    QCOMPARE(buttons_of(*app), QStringLiteral("1010 Annuler"));
}

void AnalysisRunTest::confirming_during_a_run_keeps_the_run_busy() {
    const fs::path source = base_ / "S";
    const fs::path destination = base_ / "D";
    write_bytes(source / "garde.txt", "g");  // a source that lists nothing deletes nothing
    write_bytes(destination / "x.txt", "x");
    auto app = window_for(source, destination, QStringLiteral("mirror"));
    analyse(*app);
    QTest::mouseClick(open_previews()[0]->confirm_button, Qt::LeftButton);
    QCOMPARE(buttons_of(*app), QStringLiteral("1011 Annuler"));
    QTest::mouseClick(app->deletions_button, Qt::LeftButton);
    DeletionPreview* optional = open_previews()[0];

    // An archiving run starts while the optional preview is open.
    app->set_busy(true, QStringLiteral("copy"));
    app->status_var->set(QStringLiteral("fichier 1 sur 1"));
    QTest::mouseClick(optional->confirm_button, Qt::LeftButton);
    QTRY_VERIFY(open_previews().isEmpty());
    QVERIFY(app->running);
    QCOMPARE(app->phase, std::optional<QString>(QStringLiteral("copy")));
    QVERIFY(app->deletions_reviewed);
    QCOMPARE(buttons_of(*app), QStringLiteral("0100 Annuler l’archivage"));
    QCOMPARE(app->status_var->get(), QStringLiteral("fichier 1 sur 1"));
    app->set_busy(false);
}

void AnalysisRunTest::no_deletion_to_preview() {
    auto app = make_app(dialogs_);
    dialogs_->expect_box(DialogKind::info);
    app->show_deletions();
    app->result = std::make_shared<tessarel_core::AnalysisResult>();
    dialogs_->expect_box(DialogKind::info);
    app->show_deletions(true);
    QCOMPARE(dialogs_->calls.size(), 2);
    for (const DialogCall& call : dialogs_->calls) {
        QCOMPARE(call.title, APP_TITLE);
        QCOMPARE(call.text, QStringLiteral("Aucun fichier ne sera supprimé dans la destination."));
    }
    QVERIFY(open_previews().isEmpty());
}

void AnalysisRunTest::a_long_preview_lists_every_line_in_order() {
    const fs::path source = base_ / "source";
    const fs::path destination = base_ / "archives";
    fs::create_directories(source);
    fs::create_directories(destination);
    auto app = window_for(source, destination, QStringLiteral("mirror"));
    // A mirror plan of more deletions than the preview lists at once, as the
    // analysis worker delivers it.
    auto plan = std::make_shared<tessarel_core::AnalysisResult>();
    plan->mirror = true;
    plan->analysed_source = source;
    plan->analysed_destination = destination;
    const std::size_t count = 3 * PREVIEW_FIRST_LINES + 7;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = "dossier " + std::to_string(i % 7) + "/photo " + std::to_string(i) + ".jpg";
        plan->delete_.push_back({fs::path(name).make_preferred().string(), static_cast<std::int64_t>(i * 1000)});
        plan->delete_bytes += static_cast<std::int64_t>(i * 1000);
    }
    app->on_analysed(plan);

    // The required preview opens at once with its heading; its list fills
    // while the window goes on, and it cannot be confirmed before every line
    // is in.
    QList<DeletionPreview*> previews = open_previews();
    QCOMPARE(previews.size(), 1);
    DeletionPreview* preview = previews[0];
    QCOMPARE(preview->heading->text(), deletion_preview_heading(*plan));
    QVERIFY(preview->list->document()->blockCount() < static_cast<int>(count));
    QVERIFY(!preview->confirm_button->isEnabled());
    QTest::mouseClick(preview->confirm_button, Qt::LeftButton);
    QVERIFY(!app->deletions_reviewed);

    QTRY_VERIFY_WITH_TIMEOUT(preview->confirm_button->isEnabled(), 60000);
    // Every line, in the plan's order.
    const QStringList lines = preview->list->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), static_cast<qsizetype>(count));
    bool in_order = true;
    for (std::size_t i = 0; i < count; ++i) {
        const QString name = QStringLiteral("dossier %1/photo %2.jpg").arg(i % 7).arg(i);
        const QString ending = QStringLiteral("  |  %1").arg(QDir::toNativeSeparators(name));
        in_order = in_order && lines[static_cast<qsizetype>(i)].endsWith(ending);
    }
    QVERIFY(in_order);
    QCOMPARE(preview->list->toPlainText(), deletion_preview_text(plan->delete_));
    QTest::mouseClick(preview->confirm_button, Qt::LeftButton);
    QTRY_VERIFY(open_previews().isEmpty());
    QVERIFY(app->deletions_reviewed);

    // An optional preview closed while its list fills leaves nothing behind.
    QTest::mouseClick(app->deletions_button, Qt::LeftButton);
    QCOMPARE(open_previews().size(), 1);
    open_previews()[0]->close();
    QTRY_VERIFY(open_previews().isEmpty());
    QVERIFY(app->deletions_reviewed);
}

// A source link to a folder is not entered: one line says so, and it is no
// analysis error.
void AnalysisRunTest::source_links_to_folders_are_said() {
    const fs::path source = base_ / "Source";
    const fs::path destination = base_ / "Sauvegarde";
    write_bytes(source / "a.txt", "a");
    write_bytes(base_ / "ailleurs" / "photo.jpg", "p");
    std::error_code link_error;
    fs::create_directory_symlink(base_ / "ailleurs", source / "Album", link_error);
    if (link_error) QSKIP("no folder link can be made here");
    auto app = window_for(source, destination, QStringLiteral("archive"));
    analyse(*app);
    QVERIFY(app->result);
    const QStringList log = log_lines(*app);
    QVERIFY(log.contains(QStringLiteral("LIEN IGNORÉ — %1").arg(path_text(source / "Album"))));
    QVERIFY(std::none_of(log.begin(), log.end(),
                         [](const QString& line) { return line.startsWith(QStringLiteral("ERREUR")); }));
}

// "backup " (with a trailing space) and "backup" side by side: a mirror run
// into the first, typed or picked, never touches the second.
void AnalysisRunTest::mirror_keeps_to_the_folder_named_data() {
    QTest::addColumn<bool>("picked");
    QTest::newRow("typed") << false;
    QTest::newRow("picked") << true;
}

void AnalysisRunTest::mirror_keeps_to_the_folder_named() {
    QFETCH(bool, picked);
    const fs::path source = base_ / "Source";
    const fs::path chosen = base_ / "backup ";
    const fs::path sibling = base_ / "backup";
    // Windows drops a name's trailing space but in the extended form.
    using tessarel_core::ext;
    write_bytes(source / "a.txt", "alpha");
    write_bytes(ext(chosen / "ancien.txt"), "plus dans la source");
    write_bytes(ext(sibling / "precious.txt"), "seule copie");
    auto app = window_for(source, base_ / "ailleurs", QStringLiteral("mirror"));
    if (picked) {
        dialogs_->expect_folder(path_text(chosen));
        app->pick_destination();
    } else {
        app->destination_var->set(path_text(chosen));
    }
    QCOMPARE(app->destination_var->get(), path_text(chosen));

    analyse(*app);
    QVERIFY(app->result);
    QCOMPARE(app->result->analysed_destination, chosen);
    // The settings keep the folder as named, so the next start does not
    // point at the sibling either.
    QCOMPARE(QString::fromStdString(app->config_data["destination"].get<std::string>()), path_text(chosen));
    QCOMPARE(log_lines(*app).filter(QStringLiteral("À SUPPRIMER")), QStringList{"À SUPPRIMER — ancien.txt"});
    QCOMPARE(open_previews().size(), 1);
    QTest::mouseClick(open_previews()[0]->confirm_button, Qt::LeftButton);
    QTRY_VERIFY(open_previews().isEmpty());

    dialogs_->expect_question(true);
    dialogs_->expect_box(DialogKind::info);
    QTest::mouseClick(app->copy_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!app->running, 20000);
    QVERIFY(dialogs_->all_answered());
    QCOMPARE(read_bytes(ext(sibling / "precious.txt")), std::string("seule copie"));
    QCOMPARE(int(std::distance(fs::directory_iterator(ext(sibling)), fs::directory_iterator())), 1);
    QCOMPARE(read_bytes(ext(chosen / "a.txt")), std::string("alpha"));
    QVERIFY(!fs::exists(ext(chosen / "ancien.txt")));
}

// An unplugged disk's empty mount point as the source of a mirror: the
// analysis plans no deletion and says why in its summary, its log and the
// deletion preview; the run then leaves every file and folder in place.
void AnalysisRunTest::mirror_of_an_empty_source_deletes_nothing() {
    const fs::path source = base_ / "PointDeMontage";
    const fs::path destination = base_ / "Sauvegarde";
    fs::create_directories(source);
    write_bytes(destination / "photo.jpg", "seule copie");
    fs::create_directories(destination / "Albums" / "vide");
    const QString why = QStringLiteral(
        "Aucune suppression prévue : la source ne contient aucun élément (disque débranché ou dossier réseau non "
        "connecté ?).");
    auto app = window_for(source, destination, QStringLiteral("mirror"));
    analyse(*app);
    QVERIFY(app->result);
    QVERIFY(app->result->delete_.empty());
    QCOMPARE(app->summary_var->get(), why);
    QVERIFY(log_lines(*app).contains(why));
    QVERIFY(open_previews().isEmpty());
    dialogs_->expect_box(DialogKind::info);
    app->show_deletions();
    QCOMPARE(dialogs_->calls.back().text, why);

    dialogs_->expect_question(true);
    dialogs_->expect_box(DialogKind::info);
    QTest::mouseClick(app->copy_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!app->running, 20000);
    QVERIFY(dialogs_->all_answered());
    QCOMPARE(read_bytes(destination / "photo.jpg"), std::string("seule copie"));
    QVERIFY(fs::is_directory(destination / "Albums" / "vide"));
}

QTEST_MAIN(AnalysisRunTest)
#include "analysis_run_test.moc"
