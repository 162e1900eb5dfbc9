// The archiving run on the real window, offscreen, with scripted boxes and
// real temporary folders: whole archive and mirror runs, cancellation during
// the deletions and during a copy, a failed verification, a source file gone
// since the analysis, the oversize question, the count of runs without error,
// the refusals; and the worker alone for the failures that end or spoil a run.
//
// The plan comes from the engine's analyse, completed as the analysis run
// completes it, so these tests do not depend on the analysis screens.
#include "archiving_seams.hpp"
#include "archiving_texts.hpp"
#include "destination_lock.hpp"
#include "kept_versions.hpp"
#include "scripted_dialogs.hpp"
#include "tessarel_app.hpp"
#include "test_support.hpp"
#include "text_conversions.hpp"

#ifdef __linux__
#include "../engine/fuse_image.hpp"

#include <sys/mount.h>
#include <unistd.h>
#endif

#include <QDateTime>
#include <QDir>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <sys/stat.h>

namespace fs = std::filesystem;
namespace tc = tessarel_core;

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }
QString shown(const fs::path& path) { return q(tc::disp(path)); }

// The temporary copies left anywhere below folder.
std::vector<fs::path> temporary_files(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (tc::is_temp_file(entry.path().filename().string())) found.push_back(entry.path());
    }
    return found;
}

std::vector<fs::path> reports_in(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (tc::is_report_file(entry.path().filename())) found.push_back(entry.path());
    }
    return found;
}

// The report's lines, which end in CR LF on Windows.
QStringList text_lines(const fs::path& file) {
    const QString line_end = tc::IS_WINDOWS ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QStringList lines = q(read_bytes(file)).split(line_end);
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// "f<number>.txt", built without the concatenation that GCC 12 warns about.
std::string numbered(int number) { return std::string("f").append(std::to_string(number)).append(".txt"); }

void age(const fs::path& file, std::chrono::hours by) { fs::last_write_time(file, fs::last_write_time(file) - by); }

// The four action buttons: enabled state, and the cancel button's label.
QString buttons(const TessarelApp& app) {
    return QStringLiteral("analyse:%1 cancel:%2 « %3 » deletions:%4 copy:%5")
        .arg(app.analyse_button->isEnabled())
        .arg(app.cancel_button->isEnabled())
        .arg(app.cancel_button->text())
        .arg(app.deletions_button->isEnabled())
        .arg(app.copy_button->isEnabled());
}

const QString IDLE_BUTTONS = QStringLiteral("analyse:1 cancel:0 « Annuler » deletions:0 copy:0");
const QString ARCHIVING_BUTTONS = QStringLiteral("analyse:0 cancel:1 « Annuler l’archivage » deletions:0 copy:0");

// A window with a source and a destination folder, and the plan in hand.
struct Bench {
    TestHome home;
    QTemporaryDir temp;
    fs::path root = to_path(QDir::toNativeSeparators(temp.path()));
    fs::path source = root / "source";
    fs::path destination = root / "archives";
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::unique_ptr<TessarelApp> app;

    Bench() {
        fs::create_directories(source);
        archiving_seams() = {};
        app = make_app(dialogs);
    }
    ~Bench() { archiving_seams() = {}; }

    // Fills the fields, analyses as the analysis run does, and holds the plan
    // with its deletions reviewed: the state Ready.
    std::shared_ptr<tc::AnalysisResult> hold_plan(bool mirror, bool space_ok = true) {
        app->mode_var->set(mirror ? QStringLiteral("mirror") : QStringLiteral("archive"));
        app->source_var->set(path_text(source));
        app->destination_var->set(path_text(destination));
        // The disk lines stay as the test sets them: no refresh comes.
        for (QPointer<QTimer>* job : {&app->disk_jobs.source, &app->disk_jobs.destination}) {
            if (*job) (*job)->stop();
        }
        auto plan = std::make_shared<tc::AnalysisResult>(*tc::analyse(source, destination, mirror));
        plan->mirror = mirror;
        plan->analysed_source = fs::weakly_canonical(source);
        plan->analysed_destination = fs::weakly_canonical(destination);
        plan->space_ok = space_ok;
        app->result = plan;
        app->deletions_reviewed = true;
        app->set_busy(false);
        return plan;
    }

    // Presses the archiving button, answers yes, and waits for the final box.
    bool run(DialogKind final_box) {
        dialogs->expect_question(true);
        dialogs->expect_box(final_box);
        app->start_copy();
        return wait_for_end();
    }

    // Archives with the worker held at the first chunk that `pause_here`
    // accepts, presses the cancel button there and confirms, then lets the
    // worker go on; true once the run ended with every box answered.
    bool cancel_at_chunk(std::function<bool(std::uint64_t count)> pause_here) {
        auto paused = std::make_shared<std::atomic<bool>>(false);
        auto resume = std::make_shared<std::atomic<bool>>(false);
        archiving_seams().on_bytes = [paused, resume, pause_here](std::uint64_t count) {
            if (paused->load() || !pause_here(count)) return;
            paused->store(true);
            for (int wait = 0; wait < 2000 && !resume->load(); ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        };
        dialogs->expect_question(true);  // the confirmation
        dialogs->expect_question(true);  // "Arrêter l’archivage en cours ?"
        dialogs->expect_box(DialogKind::warning);
        app->start_copy();
        const bool reached = QTest::qWaitFor([&] { return paused->load(); }, 30000);
        if (reached) QTest::mouseClick(app->cancel_button, Qt::LeftButton);
        const bool cancelled = app->cancel_event->is_set();
        resume->store(true);
        return reached && cancelled && wait_for_end() && dialogs->all_answered();
    }

    // The limit only ends a run that would never end; it measures nothing.
    bool wait_for_end(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        return QTest::qWaitFor([this] { return !app->running; }, int(limit.count()));
    }

    // The text of the index-th box or question; empty when there was none.
    QString call_text(qsizetype index) const {
        return index < dialogs->calls.size() ? dialogs->calls.at(index).text : QString();
    }
    DialogCall last_box() const {
        return dialogs->calls.isEmpty() ? DialogCall{DialogKind::open, {}, {}, false} : dialogs->calls.last();
    }

    Settings saved_settings() const { return load_config({home.where().CONFIG}); }
};

// Runs the worker on this thread and returns what it posted.
std::vector<UiEvent> run_worker(const CopyRun& run) {
    WorkerChannel channel{std::make_shared<EventQueue>(), std::make_shared<tc::CancelFlag>()};
    archiving_worker(channel, run);
    std::vector<UiEvent> events;
    while (auto event = channel.events->try_get()) events.push_back(std::move(*event));
    return events;
}

// Puts make(path) at each name a report of folder could take in the coming
// seconds, so that a run's report finds its name taken.
void occupy_report_names(const fs::path& folder, const std::function<void(const fs::path&)>& make) {
    const auto now = std::chrono::system_clock::now();
    for (int second = 0; second < 30; ++second) {
        const std::time_t at = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(second));
        // Local time, on every platform.
        const QString name =
            QDateTime::fromSecsSinceEpoch(at).toString(QStringLiteral("'Rapport_Tessarel_'yyyy-MM-dd_HH-mm-ss'.txt'"));
        make(folder / to_path(name));
    }
}

QStringList posted_lines(const std::vector<UiEvent>& events) {
    QStringList lines;
    for (const UiEvent& event : events) {
        if (const auto* line = std::get_if<LogEvent>(&event)) lines.append(q(line->line));
    }
    return lines;
}

}  // namespace

class ArchivingRunTest : public QObject {
    Q_OBJECT

private slots:
    void archive_run_from_start_to_end();
    void mirror_run_from_start_to_end();
    void mirror_run_keeping_versions_data();
    void mirror_run_keeping_versions();
    void links_and_leftovers_in_the_destination_data();
    void links_and_leftovers_in_the_destination();
    void a_planned_deletion_that_became_a_folder_stays();
    void copies_into_a_folder_swapped_for_a_link_fail();
    void cancel_during_the_deletions();
    void cancel_during_a_copy_data();
    void cancel_during_a_copy();
    void cancel_in_the_middle_of_a_batch();
    void failures_in_the_middle_of_a_batch();
    void failed_verification();
    void source_file_gone_since_the_analysis();
    void oversized_files_on_fat_data();
    void oversized_files_on_fat();
    void run_gets_the_whole_plan_from_both_lists();
    void count_of_runs_without_error_data();
    void count_of_runs_without_error();
    void refused_when_the_folders_changed();
    void refused_when_space_does_not_suffice();
    void worker_fails_when_the_destination_cannot_be_made();
    void worker_reports_a_failed_report_and_a_failed_forcing_to_disk();
    void analysis_errors_count_in_the_run_data();
    void analysis_errors_count_in_the_run();
    void names_an_exfat_destination_cannot_take_count_in_the_run();
    void cancel_once_a_whole_batch_was_written();
    void report_never_written_through_a_link();
    void worker_that_cannot_be_made_ends_the_run();
    void report_names_every_failure();
    void folders_take_their_source_mode();
    void run_on_a_locked_destination_is_refused();
    void run_whose_lock_cannot_be_made_names_the_lock();
    void lock_is_held_for_the_run_and_freed_at_its_end_data();
    void lock_is_held_for_the_run_and_freed_at_its_end();
    void worker_refused_by_the_lock_of_a_destination_it_would_make();
};

void ArchivingRunTest::archive_run_from_start_to_end() {
    Bench bench;
    write_bytes(bench.source / "a.txt", "alpha");
    write_bytes(bench.source / "sub" / "b.txt", "bravo nouveau");
    fs::create_directories(bench.source / "vide");
    write_bytes(bench.destination / "ancien.txt", "garde-moi");
    write_bytes(bench.destination / "sub" / "b.txt", "bravo");
    age(bench.destination / "sub" / "b.txt", std::chrono::hours(1));
    bench.app->hash_var->set(true);
    auto disk = tc::volume_info(bench.destination);
    QVERIFY(disk);
    bench.app->disk_info.destination = std::make_shared<const tc::VolumeInfo>(*disk);
    bench.hold_plan(false);
    QCOMPARE(buttons(*bench.app), QStringLiteral("analyse:1 cancel:0 « Annuler » deletions:0 copy:1"));

    bench.dialogs->expect_question(true);
    bench.dialogs->expect_box(DialogKind::info);
    bench.app->start_copy();
    // What the run works on comes first, then the counts.
    QCOMPARE(bench.call_text(0),
             QStringLiteral("Mode : Archive\nSource : %1\nDestination : %2\n\n")
                     .arg(shown(fs::weakly_canonical(bench.source)), shown(fs::weakly_canonical(bench.destination))) +
                 QStringLiteral("Fichiers nouveaux à copier : 1\nFichiers à mettre à jour : 1\nFichiers à supprimer de la "
                                "destination : 0\nVolume à copier : 18,00 o\n\nLa source ne sera jamais modifiée.\n\n"
                                "Continuer ?"));
    QVERIFY(bench.app->running);
    QCOMPARE(buttons(*bench.app), ARCHIVING_BUTTONS);
    QVERIFY(bench.wait_for_end());
    QVERIFY(bench.dialogs->all_answered());

    // The files: copied, updated, the empty folder made, the old file kept.
    QCOMPARE(q(read_bytes(bench.destination / "a.txt")), QStringLiteral("alpha"));
    QCOMPARE(q(read_bytes(bench.destination / "sub" / "b.txt")), QStringLiteral("bravo nouveau"));
    QVERIFY(fs::is_directory(bench.destination / "vide"));
    QCOMPARE(q(read_bytes(bench.destination / "ancien.txt")), QStringLiteral("garde-moi"));
    QVERIFY(temporary_files(bench.destination).empty());
    const std::vector<fs::path> reports = reports_in(bench.destination);
    QCOMPARE(reports.size(), std::size_t(1));

    const QStringList log = log_lines(*bench.app);
    const qsizetype begin = log.indexOf(QStringLiteral("=== DÉBUT DE L’ARCHIVAGE ==="));
    QVERIFY(begin >= 0);
    QCOMPARE(
        log.mid(begin + 1),
        (QStringList{QStringLiteral("COPIE — %1  ✓ vérifié").arg(shown(bench.source / "a.txt")),
                     QStringLiteral("COPIE — %1  ✓ vérifié").arg(shown(bench.source / "sub" / "b.txt")),
                     "=== FIN DE L’ARCHIVAGE ===", "Copiés ou mis à jour : 2", "Supprimés de la destination : 0",
                     "Ignorés (trop volumineux pour le disque) : 0", "Fichiers vérifiés : 2",
                     "Vérification après copie : oui", "Contrôle renforcé SHA-256 : oui", "Erreurs de vérification : 0",
                     "Erreurs : 0", QStringLiteral("Rapport : %1").arg(shown(reports.front()))}));

    QCOMPARE(bench.last_box().kind, DialogKind::info);
    QCOMPARE(bench.last_box().title, QStringLiteral("KVO Tessarel"));
    QCOMPARE(bench.last_box().text,
             QStringLiteral("Archivage terminé sans erreur.\n\nCopiés ou mis à jour : 2\nSupprimés de la destination : "
                            "0\nFichiers vérifiés : 2\nErreurs de vérification : 0\nErreurs : 0"));
    QCOMPARE(buttons(*bench.app), IDLE_BUTTONS);
    QVERIFY(!bench.app->result);
    QCOMPARE(bench.app->summary_var->get(),
             QStringLiteral("Archivage terminé. Relancez l’analyse pour une nouvelle sauvegarde."));
    QCOMPARE(bench.app->status_var->get(), QStringLiteral("Prêt."));
    QCOMPARE(bench.app->progress_percent_var->get(), QStringLiteral("100 %"));
    QCOMPARE(bench.app->progress->value(), bench.app->progress->maximum());
    QCOMPARE(bench.saved_settings().value("successful_backups", 0), 1);

    const QStringList report = text_lines(reports.front());
    QCOMPARE(report.at(5), QStringLiteral("Mode : Archive"));
    QCOMPARE(
        report.at(6),
        q(tc::describe_volume(*disk)).replace(QStringLiteral("Disque :"), QStringLiteral("Disque de destination :")));
    QVERIFY(report.contains(QStringLiteral("Copiés ou mis à jour : 2")));
    QVERIFY(report.contains(QStringLiteral("Contrôle renforcé SHA-256 : oui")));
    QVERIFY(!report.contains(QStringLiteral("ÉLÉMENTS SUPPRIMÉS DE LA DESTINATION")));
    QCOMPARE(report.mid(report.indexOf(QStringLiteral("CONTENU DE LA SOURCE PAR DOSSIER")) + 1),
             (QStringList{"     18,00 o |        2 fichiers | RACINE", "     13,00 o |        1 fichiers | sub"}));
}

void ArchivingRunTest::mirror_run_from_start_to_end() {
    Bench bench;
    write_bytes(bench.source / "a.txt", "alpha");
    write_bytes(bench.source / "neuf" / "profond" / "c.txt", "charlie");
    fs::create_directories(bench.destination);
    fs::copy_file(bench.source / "a.txt", bench.destination / "a.txt");
    fs::last_write_time(bench.destination / "a.txt", fs::last_write_time(bench.source / "a.txt"));
    write_bytes(bench.destination / "extra.txt", "x");
    write_bytes(bench.destination / "parti" / "vieux.docx", "vieux");
    write_bytes(bench.destination / ".~tessarel_0123456789ab.tmp", "reste d’une copie interrompue");
    const auto plan = bench.hold_plan(true);
    QCOMPARE(plan->delete_.size(), std::size_t(2));
    QCOMPARE(plan->stale.size(), std::size_t(1));

    std::mutex mutex;
    std::set<fs::path> synced;
    archiving_seams().before_sync = [&](const fs::path& folder) {
        const std::lock_guard lock(mutex);
        QVERIFY(synced.insert(folder).second);  // each folder once
    };
    QVERIFY(bench.run(DialogKind::info));
    QVERIFY(bench.dialogs->all_answered());
    QVERIFY(bench.call_text(0).contains(
        QStringLiteral("Fichiers à supprimer de la destination : 2\nVolume à copier : 7,00 o\n\nLa source ne sera "
                       "jamais modifiée.\n\nVous avez prévisualisé les suppressions. Elles seront définitives dans la "
                       "destination.\n\nContinuer ?")));

    QVERIFY(!fs::exists(bench.destination / "extra.txt"));
    QVERIFY(!fs::exists(bench.destination / "parti"));  // emptied, then tidied away
    QCOMPARE(q(read_bytes(bench.destination / "neuf" / "profond" / "c.txt")), QStringLiteral("charlie"));
    QCOMPARE(q(read_bytes(bench.destination / "a.txt")), QStringLiteral("alpha"));
    QVERIFY(temporary_files(bench.destination).empty());

    // Every folder that got a rename, a deletion or a new folder reached the disk.
    // In the form the engine works on: the extended form on Windows.
    const fs::path d = tc::ext(bench.destination);
    QCOMPARE(synced, (std::set<fs::path>{d, d / "parti", d / "neuf", d / "neuf" / "profond"}));

    const QStringList log = log_lines(*bench.app);
    QStringList expected{"=== DÉBUT DE L’ARCHIVAGE ==="};
    for (const auto& item : plan->delete_)
        expected.append(QStringLiteral("SUPPRESSION DESTINATION — %1").arg(shown(plan->destination_of(item))));
    expected.append(QStringLiteral("COPIE — %1  ✓ vérifié").arg(shown(bench.source / "neuf" / "profond" / "c.txt")));
    expected.append(QStringLiteral("=== FIN DE L’ARCHIVAGE ==="));
    QCOMPARE(log.mid(log.indexOf(expected.first()), expected.size()), expected);
    QVERIFY(bench.last_box().text.contains(QStringLiteral("\nSupprimés de la destination : 2\n")));

    const QStringList report = text_lines(reports_in(bench.destination).at(0));
    QCOMPARE(report.at(5), QStringLiteral("Mode : Miroir"));
    QCOMPARE(report.at(6), QString());  // no disk record held: no disk line
    QStringList deleted{"ÉLÉMENTS SUPPRIMÉS DE LA DESTINATION"};
    for (const auto& item : plan->delete_) deleted.append("- " + q(item.relative));
    QCOMPARE(report.mid(report.indexOf(deleted.first()), 3), deleted);
}

// With the option on, what a Mirror run deletes and what it replaces is
// moved, byte for byte, into .tessarel_versions/{its start}/, and the
// confirmation says so; off, the run deletes and replaces as it always did.
void ArchivingRunTest::mirror_run_keeping_versions_data() {
    QTest::addColumn<bool>("keeping");
    QTest::newRow("versions kept") << true;
    QTest::newRow("versions off") << false;
}

void ArchivingRunTest::mirror_run_keeping_versions() {
    QFETCH(bool, keeping);
    Bench bench;
    write_bytes(bench.source / "a.txt", "alpha nouveau");
    write_bytes(bench.source / "neuf.txt", "neuf");
    write_bytes(bench.destination / "a.txt", "alpha ancien");
    age(bench.destination / "a.txt", std::chrono::hours(1));
    write_bytes(bench.destination / "seul.txt", "seul");
    write_bytes(bench.destination / "parti" / "vieux.txt", "vieux");
    bench.app->versions_var->set(keeping);
    bench.app->versions_days_spin->setValue(30);
    const std::shared_ptr<tc::AnalysisResult> plan = bench.hold_plan(true);

    const std::time_t before = std::time(nullptr);
    QVERIFY(bench.run(DialogKind::info));
    const std::time_t after = std::time(nullptr);
    QVERIFY(bench.dialogs->all_answered());
    const QString confirmation = bench.call_text(0);

    QCOMPARE(read_bytes(bench.destination / "a.txt"), std::string("alpha nouveau"));
    QCOMPARE(read_bytes(bench.destination / "neuf.txt"), std::string("neuf"));
    QVERIFY(!fs::exists(bench.destination / "seul.txt"));
    QVERIFY(!fs::exists(bench.destination / "parti" / "vieux.txt"));
    const fs::path versions = bench.destination / ".tessarel_versions";
    if (!keeping) {
        QVERIFY(!fs::exists(versions));
        QVERIFY(confirmation.contains(QStringLiteral("Elles seront définitives dans la destination.")));
        QVERIFY(!confirmation.contains(QStringLiteral(".tessarel_versions")));
        return;
    }
    QVERIFY(confirmation.contains(
        QStringLiteral("Les fichiers supprimés et les anciennes versions des fichiers mis à jour seront conservés 30 "
                       "jours dans le dossier .tessarel_versions de la destination.")));
    // One run's folder, named by the run's local start.
    std::vector<fs::path> runs;
    for (const auto& entry : fs::directory_iterator(versions)) runs.push_back(entry.path());
    QCOMPARE(runs.size(), std::size_t(1));
    const std::optional<std::time_t> start = tessarel_backup::versions_run_start(runs[0].filename().string());
    QVERIFY(start);
    QVERIFY(*start >= before - 1 && *start <= after);
    // The old bytes, exactly, each at its relative path; nothing else kept.
    QCOMPARE(read_bytes(runs[0] / "a.txt"), std::string("alpha ancien"));
    QCOMPARE(read_bytes(runs[0] / "seul.txt"), std::string("seul"));
    QCOMPARE(read_bytes(runs[0] / "parti" / "vieux.txt"), std::string("vieux"));
    QVERIFY(!fs::exists(runs[0] / "neuf.txt"));
    QVERIFY(temporary_files(bench.destination).empty());
    // Each kept file's log line says where it went.
    const QStringList lines = log_lines(*bench.app);
    const fs::path kept = plan->destination_root / ".tessarel_versions" / runs[0].filename();
    QVERIFY(lines.contains(QStringLiteral("SUPPRESSION DESTINATION — %1 (conservé dans %2)")
                               .arg(shown(plan->destination_root / "seul.txt"), shown(kept / "seul.txt"))));
}

void ArchivingRunTest::links_and_leftovers_in_the_destination_data() {
    QTest::addColumn<bool>("mirror");
    QTest::newRow("archive") << false;
    QTest::newRow("mirror") << true;
}

// A destination folder that is a link to a folder outside is never written
// through, in either mode; the leftovers of interrupted copies go in either
// mode.
void ArchivingRunTest::links_and_leftovers_in_the_destination() {
    QFETCH(bool, mirror);
    Bench bench;
    if (!links_can_be_made(bench.root)) QSKIP("no symbolic link can be made here");
    const fs::path outside = bench.root / "dehors";
    write_bytes(bench.source / "a.txt", "alpha");
    write_bytes(bench.source / "Photos" / "a.txt", "nouvelle");
    write_bytes(bench.source / "Photos" / "b.txt", "bravo nouveau");
    write_bytes(bench.source / "Photos" / "Sous" / "c.txt", "charlie");
    write_bytes(outside / "b.txt", "b");
    age(outside / "b.txt", std::chrono::hours(48));
    write_bytes(outside / "vieux.txt", "vieux");
    fs::create_directories(bench.destination / "sub");
    fs::create_directory_symlink(outside, bench.destination / "Photos");
    write_bytes(bench.destination / ".~tessarel_0123456789ab.tmp", "reste");
    write_bytes(bench.destination / "sub" / ".~tessarel_ba9876543210.tmp", "reste");
    write_bytes(bench.source / "sub" / "s.txt", "s");
    const auto plan = bench.hold_plan(mirror);
    QCOMPARE(plan->stale.size(), std::size_t(2));
    QCOMPARE(plan->errors.size(), std::size_t(1));

    // The files below the link were not saved: the run says so.
    QVERIFY(bench.run(DialogKind::warning));
    QVERIFY(bench.dialogs->all_answered());
    QCOMPARE(q(read_bytes(outside / "b.txt")), QStringLiteral("b"));
    QCOMPARE(q(read_bytes(outside / "vieux.txt")), QStringLiteral("vieux"));
    QVERIFY(!fs::exists(outside / "a.txt"));
    QVERIFY(!fs::exists(outside / "Sous"));
    QVERIFY(fs::is_symlink(bench.destination / "Photos"));
    QCOMPARE(q(read_bytes(bench.destination / "a.txt")), QStringLiteral("alpha"));
    QVERIFY(temporary_files(bench.destination / "sub").empty());
    QVERIFY(!fs::exists(bench.destination / ".~tessarel_0123456789ab.tmp"));
}

// A file planned for deletion that has become a folder since the analysis,
// even an empty one, is no file: its deletion fails and says so (the mirror
// tidy-up may then remove it as an empty folder the source lacks).
void ArchivingRunTest::a_planned_deletion_that_became_a_folder_stays() {
    Bench bench;
    write_bytes(bench.source / "garde.txt", "garde");
    write_bytes(bench.destination / "vieux.txt", "vieux");
    const auto plan = bench.hold_plan(true);
    QCOMPARE(plan->delete_.size(), std::size_t(1));
    fs::remove(bench.destination / "vieux.txt");
    fs::create_directory(bench.destination / "vieux.txt");

    QVERIFY(bench.run(DialogKind::warning));
    QVERIFY(bench.last_box().text.contains(QStringLiteral("\nSupprimés de la destination : 0\n")));
    const QString failure = QStringLiteral("ERREUR SUPPRESSION — %1 : ").arg(shown(plan->destination_of(plan->delete_[0])));
    const QStringList log = log_lines(*bench.app);
    QVERIFY(std::any_of(log.begin(), log.end(), [&](const QString& line) { return line.startsWith(failure); }));
    QVERIFY(!log.contains(QStringLiteral("SUPPRESSION DESTINATION — %1").arg(shown(plan->destination_of(plan->delete_[0])))));
}

// A destination folder swapped for a link to a folder outside once the run
// has begun its copies (after the first one is in place): each copy planned
// into it fails with its one error line and counts, the outside folder is
// left as it was, and the other copies are made.
void ArchivingRunTest::copies_into_a_folder_swapped_for_a_link_fail() {
    Bench bench;
    if (!links_can_be_made(bench.root)) QSKIP("no symbolic link can be made here");
    const fs::path outside = bench.root / "dehors";
    write_bytes(bench.source / "a.txt", "alpha");
    write_bytes(bench.source / "photos" / "b.txt", "bravo nouveau");
    write_bytes(bench.source / "z.txt", "zoulou");
    write_bytes(bench.destination / "photos" / "b.txt", "b");
    age(bench.destination / "photos" / "b.txt", std::chrono::hours(48));
    write_bytes(outside / "b.txt", "dehors");
    const auto plan = bench.hold_plan(false);
    QCOMPARE(plan->new_.size() + plan->update.size(), std::size_t(3));
    // Each file alone, so that the swap comes before the next copy opens its
    // folder; a.txt goes first in any order.
    tc::BatchOptions batches;
    batches.large_file = 0;
    archiving_seams().batch_options = batches;
    bool swapped = false;
    archiving_seams().after_copy = [&](const tc::CopyTask&) {
        if (swapped) return;
        swapped = true;
        fs::rename(bench.destination / "photos", bench.root / "photos_avant");
        fs::create_directory_symlink(outside, bench.destination / "photos");
    };
    QVERIFY(bench.run(DialogKind::warning));

    QVERIFY(swapped);
    QCOMPARE(q(read_bytes(outside / "b.txt")), QStringLiteral("dehors"));
    QCOMPARE(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    QCOMPARE(q(read_bytes(bench.root / "photos_avant" / "b.txt")), QStringLiteral("b"));
    QCOMPARE(q(read_bytes(bench.destination / "a.txt")), QStringLiteral("alpha"));
    QCOMPARE(q(read_bytes(bench.destination / "z.txt")), QStringLiteral("zoulou"));
    const QStringList log = log_lines(*bench.app);
    const QString failure = QStringLiteral("ERREUR COPIE — %1 : ").arg(shown(bench.source / "photos" / "b.txt"));
    QCOMPARE(std::count_if(log.begin(), log.end(), [&](const QString& line) { return line.startsWith(failure); }), 1);
    QVERIFY(bench.last_box().text.contains(QStringLiteral("Copiés ou mis à jour : 2\n")));
    QVERIFY(bench.last_box().text.endsWith(QStringLiteral("Erreurs : 1")));
}

void ArchivingRunTest::cancel_during_the_deletions() {
    Bench bench;
    write_bytes(bench.source / "nouveau" / "n.txt", "n");
    for (const char* name : {"d1.txt", "d2.txt", "d3.txt"}) write_bytes(bench.destination / name, name);
    bench.hold_plan(true);
    // The user's confirmed cancel arrives right after the first deletion.
    archiving_seams().after_delete = [flag = bench.app->cancel_event](const fs::path&) { flag->set(); };
    QVERIFY(bench.run(DialogKind::warning));

    int left = 0;
    for (const char* name : {"d1.txt", "d2.txt", "d3.txt"}) left += fs::exists(bench.destination / name) ? 1 : 0;
    QCOMPARE(left, 2);
    QVERIFY(!fs::exists(bench.destination / "nouveau"));  // no folder made, no file copied
    const QStringList log = log_lines(*bench.app);
    QVERIFY(log.contains(QStringLiteral("=== ARCHIVAGE ANNULÉ ===")));
    QVERIFY(!log.join('\n').contains(QStringLiteral("COPIE —")));
    QCOMPARE(bench.last_box().text,
             QStringLiteral("Archivage annulé.\n\nLa destination est incomplète, mais aucun fichier n’y est abîmé. "
                            "Relancez l’analyse pour reprendre là où vous vous êtes arrêté.\n\nCopiés ou mis à jour : "
                            "0\nSupprimés de la destination : 1\nFichiers vérifiés : 0\nErreurs de vérification : "
                            "0\nErreurs : 0"));
    QCOMPARE(bench.app->summary_var->get(), QStringLiteral("Archivage annulé : relancez l’analyse pour reprendre."));
    QCOMPARE(buttons(*bench.app), IDLE_BUTTONS);
    const QStringList report = text_lines(reports_in(bench.destination).at(0));
    QCOMPARE(report.mid(6, 3),
             (QStringList{"", "ARCHIVAGE ANNULÉ PAR L’UTILISATEUR : la destination est incomplète.", ""}));
    // A cancelled run is no run without error.
    QVERIFY(!bench.saved_settings().contains("successful_backups"));
}

// A large file is copied alone, once the batch before it is in place (the
// size that makes a file large is lowered to 16 MiB here); a smaller one
// shares its batch with the files before it, whose copies a cancel abandons
// with it.
void ArchivingRunTest::cancel_during_a_copy_data() {
    QTest::addColumn<int>("mib");
    QTest::addColumn<bool>("alone");
    QTest::newRow("large file, copied alone") << 20 << true;
    QTest::newRow("file of a batch") << 12 << false;
}

void ArchivingRunTest::cancel_during_a_copy() {
    QFETCH(int, mib);
    QFETCH(bool, alone);
    Bench bench;
    write_bytes(bench.source / "a_nouveau.txt", "a");
    std::string big(static_cast<std::size_t>(mib) << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    write_bytes(bench.source / "gros.bin", big);
    write_bytes(bench.destination / "gros.bin", "ancien contenu");
    age(bench.destination / "gros.bin", std::chrono::hours(24));
    const auto old_time = fs::last_write_time(bench.destination / "gros.bin");
    bench.hold_plan(false);
    tc::BatchOptions batches;
    batches.large_file = 16 << 20;
    archiving_seams().batch_options = batches;
    // The worker waits after the first chunk of the large file until the
    // user has pressed the cancel button and confirmed.
    QVERIFY(bench.cancel_at_chunk([](std::uint64_t count) { return count >= (1u << 20); }));

    QCOMPARE(q(read_bytes(bench.destination / "gros.bin")), QStringLiteral("ancien contenu"));
    QCOMPARE(fs::last_write_time(bench.destination / "gros.bin"), old_time);
    QVERIFY(temporary_files(bench.destination).empty());
    // Alone, the large file is the one abandoned; in a batch, the small file
    // written before it was not renamed yet, and its copy is abandoned first.
    QCOMPARE(fs::exists(bench.destination / "a_nouveau.txt"), alone);
    if (alone) QCOMPARE(q(read_bytes(bench.destination / "a_nouveau.txt")), QStringLiteral("a"));
    const fs::path abandoned = bench.source / (alone ? "gros.bin" : "a_nouveau.txt");
    const QStringList log = log_lines(*bench.app);
    QVERIFY(log.contains(QStringLiteral("ANNULÉ — %1 (copie abandonnée, destination intacte)").arg(shown(abandoned))));
    if (!alone) QVERIFY(!log.join('\n').contains(shown(bench.source / "gros.bin")));
    QVERIFY(log.contains(QStringLiteral("=== ARCHIVAGE ANNULÉ ===")));
    QCOMPARE(bench.last_box().kind, DialogKind::warning);
    QVERIFY(bench.last_box().text.startsWith(QStringLiteral("Archivage annulé.\n\n")));
    QVERIFY(bench.last_box().text.contains(QStringLiteral("Copiés ou mis à jour : %1\n").arg(alone ? 1 : 0)));
    const QStringList report = text_lines(reports_in(bench.destination).at(0));
    QVERIFY(report.contains(QStringLiteral("ARCHIVAGE ANNULÉ PAR L’UTILISATEUR : la destination est incomplète.")));
}

// Batches of three files: the cancel comes while the third batch is being
// written, the second one forced to disk and not yet renamed. The first
// batch is in place with its lines; from the second on, every target keeps
// what it held, no temporary file is left, and the first file not renamed
// is the one reported abandoned.
void ArchivingRunTest::cancel_in_the_middle_of_a_batch() {
    Bench bench;
    for (int i = 1; i <= 9; ++i) {
        write_bytes(bench.source / numbered(i), "nouveau " + std::to_string(i));
        write_bytes(bench.destination / numbered(i), "ancien " + std::to_string(i));
        age(bench.destination / numbered(i), std::chrono::hours(24));
    }
    // The files in the plan's order, which is the order of the copies.
    std::vector<fs::path> order;
    const auto plan = bench.hold_plan(false);
    const PlannedCopies copies(*plan);
    for (std::size_t i = 0; i < copies.size(); ++i) order.push_back(plan->source_of(copies[i]));
    QCOMPARE(order.size(), std::size_t(9));
    tc::BatchOptions batches;
    batches.max_files = 3;
    archiving_seams().batch_options = batches;
    // The worker waits while it writes the eighth file until the user has
    // pressed the cancel button and confirmed.
    QVERIFY(bench.cancel_at_chunk([chunks = std::make_shared<int>(0)](std::uint64_t) { return ++*chunks == 8; }));

    for (std::size_t at = 0; at < order.size(); ++at) {
        const std::string number = order[at].stem().string().substr(1);
        QCOMPARE(read_bytes(bench.destination / order[at].filename()), (at < 3 ? "nouveau " : "ancien ") + number);
    }
    QVERIFY(temporary_files(bench.destination).empty());
    const QStringList log = log_lines(*bench.app);
    const qsizetype begin = log.indexOf(QStringLiteral("=== DÉBUT DE L’ARCHIVAGE ==="));
    QVERIFY(begin >= 0);
    QCOMPARE(log.mid(begin + 1, 5),
             (QStringList{QStringLiteral("COPIE — %1  ✓ vérifié").arg(shown(order[0])),
                          QStringLiteral("COPIE — %1  ✓ vérifié").arg(shown(order[1])),
                          QStringLiteral("COPIE — %1  ✓ vérifié").arg(shown(order[2])),
                          QStringLiteral("ANNULÉ — %1 (copie abandonnée, destination intacte)").arg(shown(order[3])),
                          QStringLiteral("=== ARCHIVAGE ANNULÉ ===")}));
    QVERIFY(bench.last_box().text.contains(QStringLiteral("Copiés ou mis à jour : 3\n")));
    QVERIFY(bench.last_box().text.contains(QStringLiteral("Erreurs : 0")));
    // The last progress counts the three files in place: 27 bytes of 81.
    QCOMPARE(bench.app->progress_percent_var->get(), QStringLiteral("33 %"));
}

// Files failing in the middle of batches (a source gone since the analysis,
// a target that became a folder) fail alone: one line each, in the plan's
// order among the others, which are all copied and verified.
void ArchivingRunTest::failures_in_the_middle_of_a_batch() {
    Bench bench;
    for (int i = 1; i <= 7; ++i) write_bytes(bench.source / numbered(i), std::to_string(i));
    std::vector<fs::path> order;
    const auto plan = bench.hold_plan(false);
    const PlannedCopies copies(*plan);
    for (std::size_t i = 0; i < copies.size(); ++i) order.push_back(plan->source_of(copies[i]));
    QCOMPARE(order.size(), std::size_t(7));
    tc::BatchOptions batches;
    batches.max_files = 3;
    archiving_seams().batch_options = batches;
    // The second file fails while its batch is written, the sixth at its rename.
    fs::remove(order[1]);
    fs::create_directories(bench.destination / order[5].filename() / "dedans");
    QVERIFY(bench.run(DialogKind::warning));

    for (std::size_t at : {0, 2, 3, 4, 6}) {
        QCOMPARE(read_bytes(bench.destination / order[at].filename()), order[at].stem().string().substr(1));
    }
    QVERIFY(!fs::exists(bench.destination / order[1].filename()));
    QVERIFY(fs::is_directory(bench.destination / order[5].filename() / "dedans"));
    QVERIFY(temporary_files(bench.destination).empty());
    const QStringList log = log_lines(*bench.app);
    const qsizetype begin = log.indexOf(QStringLiteral("=== DÉBUT DE L’ARCHIVAGE ==="));
    QVERIFY(begin >= 0);
    const QStringList lines = log.mid(begin + 1, 7);
    for (std::size_t at = 0; at < order.size(); ++at) {
        const QString line = lines.value(static_cast<qsizetype>(at));
        if (at == 1 || at == 5) {
            QVERIFY2(line.startsWith(QStringLiteral("ERREUR COPIE — %1 : ").arg(shown(order[at]))), qPrintable(line));
        } else {
            QCOMPARE(line, QStringLiteral("COPIE — %1  ✓ vérifié").arg(shown(order[at])));
        }
    }
    QVERIFY(
        bench.last_box().text.endsWith(QStringLiteral("Copiés ou mis à jour : 5\nSupprimés de la destination : "
                                                      "0\nFichiers vérifiés : 5\nErreurs de vérification : "
                                                      "0\nErreurs : 2")));
}

void ArchivingRunTest::failed_verification() {
    Bench bench;
    write_bytes(bench.source / "a.txt", "alpha");
    write_bytes(bench.source / "b.txt", "bravo");
    bench.hold_plan(false);
    // Something spoils the first copy between its rename and its verification.
    archiving_seams().after_copy = [](const tc::CopyTask& item) {
        if (item.destination.filename() == "a.txt") write_bytes(item.destination, "alpha!");
    };
    QVERIFY(bench.run(DialogKind::warning));

    const QStringList log = log_lines(*bench.app);
    // The spoilt file's only line is the error line.
    QVERIFY(log.contains(
        QStringLiteral("ERREUR VÉRIFICATION — %1 : taille différente").arg(shown(bench.source / "a.txt"))));
    QVERIFY(!log.join('\n').contains(QStringLiteral("COPIE — %1").arg(shown(bench.source / "a.txt"))));
    QVERIFY(log.contains(QStringLiteral("COPIE — %1  ✓ vérifié").arg(shown(bench.source / "b.txt"))));
    QCOMPARE(q(read_bytes(bench.destination / "a.txt")), QStringLiteral("alpha!"));  // the copy stays
    QCOMPARE(bench.last_box().text,
             QStringLiteral("Archivage terminé AVEC DES ERREURS.\n\nConsultez le journal avant de considérer cette "
                            "sauvegarde comme complète.\n\nCopiés ou mis à jour : 2\nSupprimés de la destination : "
                            "0\nFichiers vérifiés : 2\nErreurs de vérification : 1\nErreurs : 1"));
    QVERIFY(!bench.saved_settings().contains("successful_backups"));
}

void ArchivingRunTest::source_file_gone_since_the_analysis() {
    // Tests run as root, who reads every file: a source file removed after
    // the analysis is the unreadable file here.
    Bench bench;
    write_bytes(bench.source / "a.txt", "alpha");
    write_bytes(bench.source / "b.txt", "bravo");
    bench.hold_plan(false);
    fs::remove(bench.source / "a.txt");
    QVERIFY(bench.run(DialogKind::warning));

    const QStringList log = log_lines(*bench.app);
    const QString failure = QStringLiteral("ERREUR COPIE — %1 : ").arg(shown(bench.source / "a.txt"));
    if constexpr (tc::IS_WINDOWS) {
        // The system's message, in the language of the system.
        QCOMPARE(log.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(failure) + ".+$")).size(),
                 qsizetype(1));
    } else {
        QVERIFY(log.contains(failure + q(std::generic_category().message(ENOENT))));
    }
    QCOMPARE(q(read_bytes(bench.destination / "b.txt")), QStringLiteral("bravo"));  // the run went on
    QVERIFY(!fs::exists(bench.destination / "a.txt"));
    QVERIFY(temporary_files(bench.destination).empty());
    QVERIFY(bench.last_box().text.startsWith(QStringLiteral("Archivage terminé AVEC DES ERREURS.")));
    QVERIFY(
        bench.last_box().text.endsWith(QStringLiteral("Copiés ou mis à jour : 1\nSupprimés de la destination : "
                                                      "0\nFichiers vérifiés : 1\nErreurs de vérification : "
                                                      "0\nErreurs : 1")));
}

void ArchivingRunTest::oversized_files_on_fat_data() {
    QTest::addColumn<bool>("accept");
    QTest::newRow("copy the others") << true;
    QTest::newRow("decline") << false;
}

void ArchivingRunTest::oversized_files_on_fat() {
    QFETCH(bool, accept);
    // This machine has no vfat driver: the destination's disk record says
    // FAT32, as the disk line would for a FAT key. The large files are sparse
    // (4 GiB + 1 byte each, no disk space used); an accepted run never reads them.
    Bench bench;
    for (int i = 1; i <= 12; ++i) {
        const fs::path film = bench.source / QStringLiteral("film%1.mkv").arg(i, 2, 10, QLatin1Char('0')).toStdString();
        write_bytes(film, "");
        fs::resize_file(film, 4294967297ULL);
    }
    write_bytes(bench.source / "petit.txt", "p");
    tc::VolumeInfo fat;
    fat.path = fat.root = tc::disp(bench.root);
    fat.filesystem = "FAT32";
    fat.total = 32ULL << 30;
    fat.free = 16ULL << 30;
    bench.app->disk_info.destination = std::make_shared<const tc::VolumeInfo>(fat);
    bench.hold_plan(false);

    bench.dialogs->expect_question(accept);
    if (accept) {
        bench.dialogs->expect_question(true);
        bench.dialogs->expect_box(DialogKind::info);
    }
    bench.app->start_copy();
    QVERIFY(bench.wait_for_end());
    QVERIFY(bench.dialogs->all_answered());

    const QString question = bench.call_text(0);
    QVERIFY(
        question.startsWith(QStringLiteral("La destination est formatée en FAT32, qui n’accepte pas les fichiers "
                                           "de plus de 4 Go.\n\n• film")));
    QCOMPARE(question.count(QStringLiteral("• film")), qsizetype(10));
    QCOMPARE(question.count(QStringLiteral(" (4,00 Go)")), qsizetype(10));
    QVERIFY(
        question.endsWith(QStringLiteral("\n… et 2 autre(s)\n\nContinuer l’archivage SANS ces 12 fichier(s) "
                                         "?\n\n(Pour les copier, reformatez la destination en exFAT ou NTFS.)")));
    if (!accept) {
        QCOMPARE(bench.dialogs->calls.size(), qsizetype(1));
        QVERIFY(bench.app->result);  // nothing started, nothing changed
        QVERIFY(!fs::exists(bench.destination));
        return;
    }
    QVERIFY(bench.call_text(1).contains(
        QStringLiteral("La source ne sera jamais modifiée.\nFichiers ignorés (trop volumineux pour FAT32) : 12\n\n"
                       "Continuer ?")));
    QCOMPARE(q(read_bytes(bench.destination / "petit.txt")), QStringLiteral("p"));
    QCOMPARE(int(std::distance(fs::directory_iterator(bench.destination), fs::directory_iterator())),
             2);  // and the report

    const QStringList log = log_lines(*bench.app);
    const qsizetype copy = log.indexOf(QStringLiteral("COPIE — %1  ✓ vérifié").arg(shown(bench.source / "petit.txt")));
    QVERIFY(copy >= 0);
    for (int i = 1; i <= 12; ++i) {
        QVERIFY(
            log.mid(copy + 1, 12)
                .contains(QStringLiteral("IGNORÉ — %1 : fichier de plus de 4 Go, non pris en charge par la destination")
                              .arg(shown(bench.source /
                                         QStringLiteral("film%1.mkv").arg(i, 2, 10, QLatin1Char('0')).toStdString()))));
    }
    QCOMPARE(log.at(copy + 13), QStringLiteral("=== FIN DE L’ARCHIVAGE ==="));
    QVERIFY(log.contains(QStringLiteral("Ignorés (trop volumineux pour le disque) : 12")));
    QVERIFY(bench.last_box().text.endsWith(QStringLiteral("\nErreurs : 0\nIgnorés (plus de 4 Go) : 12")));
    const QStringList report = text_lines(reports_in(bench.destination).at(0));
    QVERIFY(report.contains(QStringLiteral("Ignorés (fichiers trop volumineux pour le format du disque) : 12")));
    QVERIFY(report.at(6).startsWith(QStringLiteral("Disque de destination : ")));
}

void ArchivingRunTest::run_gets_the_whole_plan_from_both_lists() {
    // New and updated files, an oversized one in each list, on FAT32 (as
    // above, by its disk record): the question names both, in the plan's
    // order, and the worker copies every other file of both lists.
    Bench bench;
    fs::create_directories(bench.destination);
    write_bytes(bench.source / "nouveau.txt", "n");
    write_bytes(bench.source / "modifié.txt", "nouvelle version");
    write_bytes(bench.destination / "modifié.txt", "ancienne");
    age(bench.destination / "modifié.txt", std::chrono::hours(48));
    // The accented name from UTF-8: Windows reads a narrow text in its ANSI code page.
    const fs::path film_changed = to_path(QStringLiteral("film modifié.mkv"));
    for (const fs::path& name : {fs::path("film nouveau.mkv"), film_changed}) {
        write_bytes(bench.source / name, "");
        fs::resize_file(bench.source / name, 4294967297ULL);
    }
    write_bytes(bench.destination / film_changed, "ancien film");
    tc::VolumeInfo fat;
    fat.path = fat.root = tc::disp(bench.root);
    fat.filesystem = "FAT32";
    fat.total = 32ULL << 30;
    fat.free = 16ULL << 30;
    bench.app->disk_info.destination = std::make_shared<const tc::VolumeInfo>(fat);
    const auto plan = bench.hold_plan(false);
    QCOMPARE(plan->new_.size(), std::size_t(2));
    QCOMPARE(plan->update.size(), std::size_t(2));

    bench.dialogs->expect_question(true);
    bench.dialogs->expect_question(true);
    bench.dialogs->expect_box(DialogKind::info);
    bench.app->start_copy();
    QVERIFY(bench.wait_for_end());
    QVERIFY(bench.dialogs->all_answered());
    QVERIFY(bench.call_text(0).contains(
        QStringLiteral("\n\n• film nouveau.mkv (4,00 Go)\n• film modifié.mkv (4,00 Go)\n\nContinuer l’archivage "
                       "SANS ces 2 fichier(s) ?")));
    QVERIFY(bench.call_text(1).contains(QStringLiteral("Fichiers ignorés (trop volumineux pour FAT32) : 2")));

    QCOMPARE(read_bytes(bench.destination / "nouveau.txt"), std::string("n"));
    QCOMPARE(read_bytes(bench.destination / "modifié.txt"), std::string("nouvelle version"));
    QVERIFY(!fs::exists(bench.destination / "film nouveau.mkv"));
    QCOMPARE(read_bytes(bench.destination / film_changed), std::string("ancien film"));
    const QStringList log = log_lines(*bench.app);
    QCOMPARE(log.filter(QStringLiteral("COPIE — ")).size(), qsizetype(2));
    QCOMPARE(log.filter(QStringLiteral("IGNORÉ — ")).size(), qsizetype(2));
    QVERIFY(bench.last_box().text.contains(QStringLiteral("Copiés ou mis à jour : 2\n")));
    QVERIFY(bench.last_box().text.endsWith(QStringLiteral("\nIgnorés (plus de 4 Go) : 2")));
}

void ArchivingRunTest::count_of_runs_without_error_data() {
    QTest::addColumn<bool>("link");
    QTest::addColumn<int>("before");
    QTest::addColumn<bool>("sentence");
    QTest::newRow("10th, link") << true << 9 << true;
    QTest::newRow("10th, no link") << false << 9 << false;
    QTest::newRow("11th, link") << true << 10 << false;
    QTest::newRow("20th, link") << true << 19 << true;
}

void ArchivingRunTest::count_of_runs_without_error() {
    QFETCH(bool, link);
    QFETCH(int, before);
    QFETCH(bool, sentence);
    Bench bench;
    if (link) {
        write_bytes(bench.home.program_dir() / "services_en_ligne.json",
                    R"({"stripe_payment_link": "https://buy.stripe.com/test_abc"})");
    }
    bench.app->config_data["successful_backups"] = before;
    bench.hold_plan(false);  // an empty source: nothing to copy, nothing to delete
    QVERIFY(bench.run(DialogKind::info));

    const QString counters = QStringLiteral(
        "Copiés ou mis à jour : 0\nSupprimés de la destination : 0\nFichiers "
        "vérifiés : 0\nErreurs de vérification : 0\nErreurs : 0");
    QCOMPARE(bench.last_box().text, QStringLiteral("Archivage terminé sans erreur.\n\n") + counters +
                                        (sentence ? contribution_sentence() : QString()));
    QCOMPARE(bench.saved_settings().value("successful_backups", 0), before + 1);
    QCOMPARE(bench.app->progress_percent_var->get(), QStringLiteral("0 %"));
    QVERIFY(log_lines(*bench.app).contains(QStringLiteral("=== DÉBUT DE L’ARCHIVAGE ===")));
}

void ArchivingRunTest::refused_when_the_folders_changed() {
    Bench bench;
    write_bytes(bench.source / "a.txt", "alpha");
    const fs::path other = bench.root / "autre";
    fs::create_directories(other);
    bench.hold_plan(false);
    // The field names another folder than the one analysed.
    bench.app->destination_var->set(path_text(other));
    bench.dialogs->expect_box(DialogKind::error);
    bench.app->start_copy();
    QVERIFY(bench.dialogs->all_answered());
    QCOMPARE(bench.last_box().title, QStringLiteral("KVO Tessarel"));
    QCOMPARE(bench.last_box().text, QStringLiteral("Les dossiers ont changé depuis l’analyse : relancez l’analyse "
                                                   "avant de lancer l’archivage."));
    QVERIFY(!bench.app->result);
    QVERIFY(!bench.app->running);
    QCOMPARE(buttons(*bench.app), IDLE_BUTTONS);
    QVERIFY(fs::is_empty(other));
    QVERIFY(!fs::exists(bench.destination));
}

void ArchivingRunTest::refused_when_space_does_not_suffice() {
    Bench bench;
    write_bytes(bench.source / "a.txt", "alpha");
    bench.hold_plan(false, false);
    bench.dialogs->expect_box(DialogKind::error);
    bench.app->start_copy();
    QVERIFY(bench.dialogs->all_answered());
    QCOMPARE(bench.last_box().text, QStringLiteral("Espace insuffisant dans la destination. Libérez de l’espace ou "
                                                   "choisissez une autre destination, puis relancez l’analyse."));
    QVERIFY(bench.app->result);
    QVERIFY(!bench.app->running);
    QVERIFY(!fs::exists(bench.destination));
}

void ArchivingRunTest::worker_fails_when_the_destination_cannot_be_made() {
    QTemporaryDir temp;
    const fs::path root = to_path(temp.path());
    write_bytes(root / "fichier.txt", "pas un dossier");
    CopyRun run;
    run.source = root;
    run.destination = root / "fichier.txt" / "archives";
    run.result = std::make_shared<tc::AnalysisResult>();
    const std::vector<UiEvent> events = run_worker(run);
    // Nothing but the failure: no "begin", no "done".
    QCOMPARE(events.size(), std::size_t(1));
    const auto* fatal = std::get_if<FatalEvent>(&events.front());
    QVERIFY(fatal);
    QCOMPARE(q(fatal->phase), QStringLiteral("archivage"));
    QVERIFY(q(fatal->details).section(QLatin1Char('\n'), -1).contains(QStringLiteral("filesystem_error: ")));
}

void ArchivingRunTest::worker_reports_a_failed_report_and_a_failed_forcing_to_disk() {
    QTemporaryDir temp;
    const fs::path root = to_path(QDir::toNativeSeparators(temp.path()));
    write_bytes(root / "source" / "a.txt", "alpha");
    const fs::path destination = root / "archives";
    CopyRun run;
    run.source = root / "source";
    run.destination = destination;
    run.result = std::make_shared<tc::AnalysisResult>(*tc::analyse(run.source, destination, false));
    archiving_seams() = {};
    // The report cannot be written: the disk is full.
    archiving_seams().before_report = [] {
        throw fs::filesystem_error("rapport", std::make_error_code(std::errc::no_space_on_device));
    };
    archiving_seams().before_sync = [&](const fs::path& folder) {
        if (folder == tc::ext(destination))
            throw fs::filesystem_error("sync", folder, std::make_error_code(std::errc::io_error));
    };
    const std::vector<UiEvent> events = run_worker(run);
    archiving_seams() = {};

    QVERIFY(std::holds_alternative<BeginEvent>(events.front()));
    const auto* done = std::get_if<DoneEvent>(&events.back());
    QVERIFY(done);
    QVERIFY(!done->report_path);
    QCOMPARE(done->stats.copied, std::int64_t(1));
    QCOMPARE(done->stats.failed, std::int64_t(2));  // the folder not forced to disk, and the report
    QCOMPARE(done->stats.report_error, std::optional<std::string>(std::generic_category().message(ENOSPC)));
    QCOMPARE(posted_lines(events),
             (QStringList{QStringLiteral("COPIE — %1  ✓ vérifié").arg(shown(run.source / "a.txt")),
                          QStringLiteral("ERREUR ÉCRITURE SUR LE DISQUE — %1 : %2")
                              .arg(shown(destination), q(std::generic_category().message(EIO))),
                          QStringLiteral("ERREUR RAPPORT — impossible d’écrire le rapport : %1")
                              .arg(q(std::generic_category().message(ENOSPC)))}));
    // The last progress comes before the report is written.
    QVERIFY(std::holds_alternative<ProgressEvent>(events.at(events.size() - 3)));
}

// What the analysis could not read is missing from the plan: the run that
// carries it out is no run without error.
void ArchivingRunTest::analysis_errors_count_in_the_run_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("errors");
    QTest::newRow("link to nowhere") << "link" << 1;
    QTest::newRow("loop of links") << "loop" << 2;
    QTest::newRow("special file") << "fifo" << 1;
}

void ArchivingRunTest::analysis_errors_count_in_the_run() {
    QFETCH(QString, fixture);
    QFETCH(int, errors);
    Bench bench;
    write_bytes(bench.source / "a.txt", "alpha");
    if (fixture != QLatin1String("fifo") && !links_can_be_made(bench.root)) QSKIP("no symbolic link can be made here");
    if (fixture == QLatin1String("link")) {
        fs::create_symlink(bench.source / "nulle part", bench.source / "perdu");
    } else if (fixture == QLatin1String("loop")) {
        fs::create_symlink(bench.source / "boucle2", bench.source / "boucle1");
        fs::create_symlink(bench.source / "boucle1", bench.source / "boucle2");
    } else {
#ifdef _WIN32
        QSKIP("Windows has no named pipe in a folder");
#else
        QCOMPARE(::mkfifo((bench.source / "tube").c_str(), 0600), 0);
#endif
    }
    const auto plan = bench.hold_plan(false);
    QCOMPARE(int(plan->errors.size()), errors);
    QVERIFY(bench.run(DialogKind::warning));

    QCOMPARE(q(read_bytes(bench.destination / "a.txt")), QStringLiteral("alpha"));  // the run went on
    QCOMPARE(bench.last_box().text,
             QStringLiteral("Archivage terminé AVEC DES ERREURS.\n\nConsultez le journal avant de considérer cette "
                            "sauvegarde comme complète.\n\nCopiés ou mis à jour : 1\nSupprimés de la destination : "
                            "0\nFichiers vérifiés : 1\nErreurs de vérification : 0\nErreurs : %1")
                 .arg(errors));
    QVERIFY(log_lines(*bench.app).contains(QStringLiteral("Erreurs : %1").arg(errors)));
    const QStringList report = text_lines(reports_in(bench.destination).at(0));
    QVERIFY(report.contains(QStringLiteral("Erreurs totales : %1").arg(errors)));
    QVERIFY(!bench.saved_settings().contains("successful_backups"));
}

// On a real exFAT file system (through FUSE): two source names that it takes
// for one, and a name it refuses, are errors of the run, never a copy over
// another and never a run "sans erreur".
void ArchivingRunTest::names_an_exfat_destination_cannot_take_count_in_the_run() {
#ifndef __linux__
    QSKIP("the exFAT image is mounted through FUSE on Linux");
#else
    fuse_image::FuseImage image(fuse_image::Kind::exfat);
    if (!image.skip_reason().empty()) QSKIP(image.skip_reason().c_str());
    Bench bench;
    bench.destination = image.root() / "archives";
    write_bytes(bench.source / "Rapport.txt", "premier");
    write_bytes(bench.source / "rapport.txt", "second");
    write_bytes(bench.source / "a:b.txt", "deux points");
    write_bytes(bench.source / "ok.txt", "ok");
    const auto plan = bench.hold_plan(true);
    QCOMPARE(int(plan->errors.size()), 2);
    QVERIFY(bench.run(DialogKind::warning));

    QCOMPARE(q(read_bytes(bench.destination / "Rapport.txt")), QStringLiteral("premier"));
    QCOMPARE(q(read_bytes(bench.destination / "ok.txt")), QStringLiteral("ok"));
    QVERIFY(bench.last_box().text.startsWith(QStringLiteral("Archivage terminé AVEC DES ERREURS.")));
    QVERIFY(bench.last_box().text.endsWith(QStringLiteral("Copiés ou mis à jour : 2\nSupprimés de la destination : "
                                                          "0\nFichiers vérifiés : 2\nErreurs de vérification : 0\n"
                                                          "Erreurs : 2")));
    const QStringList log = log_lines(*bench.app);
    QVERIFY(log.contains(QStringLiteral("Erreurs : 2")));
    const QStringList report = text_lines(reports_in(bench.destination).at(0));
    QVERIFY(report.contains(QStringLiteral("Erreurs totales : 2")));
    QVERIFY(!bench.saved_settings().contains("successful_backups"));
#endif
}

// Four small files share one batch; the cancel comes once all four are
// written and none is renamed: the last progress shows what was put in
// place, nothing, and not the bytes written and abandoned.
void ArchivingRunTest::cancel_once_a_whole_batch_was_written() {
    Bench bench;
    for (int i = 1; i <= 4; ++i) write_bytes(bench.source / numbered(i), "contenu " + std::to_string(i));
    bench.hold_plan(false);
    QVERIFY(bench.cancel_at_chunk([chunks = std::make_shared<int>(0)](std::uint64_t) { return ++*chunks == 4; }));

    for (int i = 1; i <= 4; ++i) QVERIFY(!fs::exists(bench.destination / numbered(i)));
    QVERIFY(temporary_files(bench.destination).empty());
    QCOMPARE(bench.app->progress_percent_var->get(), QStringLiteral("0 %"));
    QCOMPARE(bench.app->progress->value(), 0);
    QVERIFY(bench.last_box().text.contains(QStringLiteral("Copiés ou mis à jour : 0\n")));
}

// A link, or anything else, at the report's name is never written through
// nor replaced: the report takes the next free name, "…_2.txt", and the run
// is one without error.
void ArchivingRunTest::report_never_written_through_a_link() {
    Bench bench;
    if (!links_can_be_made(bench.root)) QSKIP("no symbolic link can be made here");
    write_bytes(bench.source / "a.txt", "alpha");
    const fs::path outside = bench.root / "hors destination.txt";
    write_bytes(outside, "à ne pas toucher");
    fs::create_directories(bench.destination);
    occupy_report_names(bench.destination, [&outside](const fs::path& name) { fs::create_symlink(outside, name); });
    bench.hold_plan(false);
    QVERIFY(bench.run(DialogKind::info));

    QCOMPARE(q(read_bytes(outside)), QStringLiteral("à ne pas toucher"));
    const std::vector<fs::path> names = reports_in(bench.destination);
    QCOMPARE(names.size(), std::size_t(31));
    std::vector<fs::path> written;
    for (const fs::path& name : names) {
        if (!fs::is_symlink(name)) written.push_back(name);
    }
    QCOMPARE(written.size(), std::size_t(1));
    QVERIFY(written[0].filename().string().ends_with("_2.txt"));
    QVERIFY(fs::is_symlink(written[0].parent_path() /
                           (written[0].filename().string().substr(0, written[0].filename().string().size() - 6) +
                            ".txt")));
    QVERIFY(q(read_bytes(written[0])).contains(QStringLiteral("Erreurs totales : 0")));
    QCOMPARE(q(read_bytes(bench.destination / "a.txt")), QStringLiteral("alpha"));
    const QStringList log = log_lines(*bench.app);
    QVERIFY(log.filter(QStringLiteral("ERREUR RAPPORT")).isEmpty());
    QVERIFY(log.contains(QStringLiteral("Erreurs : 0")));
}

// Without a worker the run would stay busy for ever: a thread that cannot
// be made ends the run as an unexpected failure.
void ArchivingRunTest::worker_that_cannot_be_made_ends_the_run() {
    Bench bench;
    write_bytes(bench.source / "a.txt", "alpha");
    bench.hold_plan(false);
    archiving_seams().before_worker_start = [] {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    bench.dialogs->expect_question(true);
    bench.dialogs->expect_box(DialogKind::error);
    bench.app->start_copy();
    QVERIFY(bench.dialogs->all_answered());
    QVERIFY(!bench.app->running);
    QVERIFY(!bench.app->result);
    QCOMPARE(buttons(*bench.app), IDLE_BUTTONS);
    QCOMPARE(bench.app->status_var->get(), QStringLiteral("Erreur inattendue."));
    QVERIFY(log_lines(*bench.app).join('\n').contains(QStringLiteral("start_copy")));
    QVERIFY(!fs::exists(bench.destination));
}

// Three source files gone among 5,200: the log keeps its newest 5,000 lines
// and loses their lines, the report names all three, and the end box opens it.
void ArchivingRunTest::report_names_every_failure() {
    Bench bench;
    constexpr int FILES = 5200;
    for (int i = 0; i < FILES; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%05d.txt", i);
        write_bytes(bench.source / name, "x");
    }
    bench.app->verify_var->set(false);
    bench.hold_plan(false);
    const std::vector<fs::path> gone{bench.source / "f00003.txt", bench.source / "f00010.txt",
                                     bench.source / "f00017.txt"};
    for (const fs::path& file : gone) fs::remove(file);

    bench.dialogs->expect_question(true);
    bench.dialogs->expect_warning_action(true);
    bench.dialogs->expect_open();
    bench.app->start_copy();
    // Under Wine each of the 5,200 copies takes several calls to the Wine
    // server: on a busy machine the run lasts minutes.
    QVERIFY(bench.wait_for_end(std::chrono::minutes(8)));
    QVERIFY(bench.dialogs->all_answered());

    // The box keeps its text and offers the report, which the click opened.
    const DialogCall box = bench.dialogs->calls.at(1);
    QCOMPARE(box.kind, DialogKind::warning);
    QVERIFY(box.text.startsWith(QStringLiteral("Archivage terminé AVEC DES ERREURS.\n\nConsultez le journal")));
    QVERIFY(box.text.endsWith(QStringLiteral("Erreurs : 3")));
    QCOMPARE(box.extra, QStringLiteral("Ouvrir le rapport"));
    const std::vector<fs::path> reports = reports_in(bench.destination);
    QCOMPARE(reports.size(), std::size_t(1));
    QCOMPARE(bench.dialogs->calls.at(2).text, shown(reports.front()));

    // The log has dropped the lines of the first files.
    const QStringList log = log_lines(*bench.app);
    QVERIFY(log.filter(QStringLiteral("ERREUR COPIE")).isEmpty());

    const QStringList report = text_lines(reports.front());
    const qsizetype totals = report.indexOf(QStringLiteral("Erreurs totales : 3"));
    QVERIFY(totals >= 0);
    QCOMPARE(report.mid(totals + 1, 5).mid(0, 2), (QStringList{QString(), QStringLiteral("DÉTAIL DES ERREURS")}));
    QStringList listed = report.mid(totals + 3, 3);
    listed.sort();
    for (int i = 0; i < 3; ++i) {
        const QString line = listed.at(i);
        QVERIFY2(line.startsWith(QStringLiteral("ERREUR COPIE — %1 : ").arg(shown(gone[i]))), qPrintable(line));
        QVERIFY2(line.size() > QStringLiteral("ERREUR COPIE — %1 : ").arg(shown(gone[i])).size(), qPrintable(line));
    }
    QCOMPARE(report.at(totals + 6), QString());
    // The three lines, and nowhere else: the section's heading aside.
    const QStringList errors = report.filter(QRegularExpression(QStringLiteral("^ERREUR ")));
    QVERIFY2(errors.size() == 3, qPrintable(errors.join('\n')));
}

// The backup's folders keep their source's privacy, whatever the umask: a
// private source folder stays private, an open one open, a folder that
// existed already with other bits takes the source's.
void ArchivingRunTest::folders_take_their_source_mode() {
#ifdef _WIN32
    QSKIP("folders have no permission bits to give on Windows");
#else
    const mode_t saved_umask = ::umask(0);
    struct RestoreUmask {
        mode_t mask;
        ~RestoreUmask() { ::umask(mask); }
    } restore{saved_umask};
    const auto mode_of = [](const fs::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    Bench bench;
    write_bytes(bench.source / "Prive" / "secret.txt", "s");
    write_bytes(bench.source / "Public" / "Sous" / "p.txt", "p");
    fs::create_directories(bench.source / "Vide");
    QCOMPARE(::chmod((bench.source / "Prive").c_str(), 0700), 0);
    QCOMPARE(::chmod((bench.source / "Public").c_str(), 0755), 0);
    QCOMPARE(::chmod((bench.source / "Public" / "Sous").c_str(), 0750), 0);
    QCOMPARE(::chmod((bench.source / "Vide").c_str(), 0711), 0);
    fs::create_directories(bench.destination / "Public");
    QCOMPARE(::chmod((bench.destination / "Public").c_str(), 0777), 0);
    bench.hold_plan(true);
    QVERIFY(bench.run(DialogKind::info));
    QCOMPARE(mode_of(bench.destination / "Prive"), 0700);
    QCOMPARE(mode_of(bench.destination / "Public"), 0755);
    QCOMPARE(mode_of(bench.destination / "Public" / "Sous"), 0750);
    QCOMPARE(mode_of(bench.destination / "Vide"), 0711);
    QCOMPARE(read_bytes(bench.destination / "Prive" / "secret.txt"), std::string("s"));
#endif
}

// Another run (here the command line's) holds the destination: the window's
// run is refused with one error box, before any question, and touches
// nothing: the file a Mirror would delete stays, no report, no copy.
void ArchivingRunTest::run_on_a_locked_destination_is_refused() {
    Bench bench;
    write_bytes(bench.source / "a.txt", "alpha");
    write_bytes(bench.destination / "ancien.txt", "garde-moi");
    bench.hold_plan(true);
    const tessarel_backup::DestinationLock other =
        tessarel_backup::DestinationLock::acquire(bench.destination, "tessarel (ligne de commande)");

    bench.dialogs->expect_box(DialogKind::error);
    bench.app->start_copy();
    QVERIFY(bench.dialogs->all_answered());
    QVERIFY(!bench.app->running);
    QVERIFY(bench.last_box().text.startsWith(
        QStringLiteral("Une autre sauvegarde est en cours vers cette destination (tessarel (ligne de commande) sur ")));
    QVERIFY(bench.last_box().text.endsWith(QStringLiteral("Attendez qu’elle se termine, puis relancez l’archivage.")));
    QCOMPARE(q(read_bytes(bench.destination / "ancien.txt")), QStringLiteral("garde-moi"));
    QVERIFY(!fs::exists(bench.destination / "a.txt"));
    QVERIFY(reports_in(bench.destination).empty());
    // The plan is kept: once the other run is over, this one can go.
    QVERIFY(bench.app->result);
}

// A destination the run cannot write its lock into (here a read-only bind
// mount): one error box that names the lock file and the system's reason,
// not a changed folder; nothing is touched and the plan is kept.
void ArchivingRunTest::run_whose_lock_cannot_be_made_names_the_lock() {
#ifndef __linux__
    QSKIP("a read-only bind mount is a Linux fixture");
#else
    if (::geteuid() != 0) QSKIP("needs root for a read-only bind mount");
    Bench bench;
    write_bytes(bench.source / "a.txt", "alpha");
    write_bytes(bench.destination / "ancien.txt", "garde-moi");
    bench.hold_plan(true);
    const std::string folder = "'" + bench.destination.string() + "'";
    if (std::system(("mount --bind " + folder + " " + folder + " && mount -o remount,bind,ro " + folder).c_str()) != 0)
        QSKIP("cannot make a read-only bind mount here");
    struct Unmount {
        std::string point;
        ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
    } unmount{bench.destination.string()};

    bench.dialogs->expect_box(DialogKind::error);
    bench.app->start_copy();
    QVERIFY(bench.dialogs->all_answered());
    QVERIFY(!bench.app->running);
    const QString text = bench.last_box().text;
    QVERIFY2(text.startsWith(QStringLiteral("Le verrou de la destination ne peut pas être créé")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral(".tessarel_verrou : ")), qPrintable(text));
    QCOMPARE(q(read_bytes(bench.destination / "ancien.txt")), QStringLiteral("garde-moi"));
    QVERIFY(!fs::exists(bench.destination / "a.txt"));
    QVERIFY(bench.app->result);
#endif
}

void ArchivingRunTest::lock_is_held_for_the_run_and_freed_at_its_end_data() {
    QTest::addColumn<bool>("destination_exists");
    QTest::newRow("existing destination") << true;
    QTest::newRow("destination made by the run") << false;
}

// While the run copies, its lock is there and refuses a second run; at the
// end it is gone and the next run takes the destination at once.
void ArchivingRunTest::lock_is_held_for_the_run_and_freed_at_its_end() {
    QFETCH(bool, destination_exists);
    Bench bench;
    write_bytes(bench.source / "a.txt", "alpha");
    if (destination_exists) fs::create_directories(bench.destination);
    bench.hold_plan(false);
    const fs::path lock_file = bench.destination / std::string(tessarel_backup::LOCK_FILE_NAME);
    auto seen = std::make_shared<std::atomic<int>>(0);
    archiving_seams().after_copy = [seen, lock_file, destination = bench.destination](const tc::CopyTask&) {
        bool refused = false;
        try {
            tessarel_backup::DestinationLock::acquire(destination, "tessarel (ligne de commande)");
        } catch (const tessarel_backup::LockRefused&) {
            refused = true;
        }
        seen->store(fs::is_regular_file(lock_file) && refused ? 1 : 2);
    };
    QVERIFY(bench.run(DialogKind::info));
    QCOMPARE(seen->load(), 1);
    QVERIFY(!fs::exists(fs::symlink_status(lock_file)));
    QCOMPARE(q(read_bytes(bench.destination / "a.txt")), QStringLiteral("alpha"));
    const tessarel_backup::DestinationLock next =
        tessarel_backup::DestinationLock::acquire(bench.destination, "tessarel (ligne de commande)");
}

// A destination missing at the analysis is locked by the worker once made;
// another run that made it and holds it first refuses this one, which
// writes nothing and says so, and the window shows the refusal in one error
// box, with no counters and no end-of-run lines.
void ArchivingRunTest::worker_refused_by_the_lock_of_a_destination_it_would_make() {
    Bench bench;
    write_bytes(bench.source / "a.txt", "alpha");
    CopyRun run;
    run.source = bench.source;
    run.destination = bench.destination;
    run.result = std::make_shared<tc::AnalysisResult>(*tc::analyse(run.source, run.destination, false));
    run.lock_owner = "KVO Tessarel";
    fs::create_directories(bench.destination);
    const tessarel_backup::DestinationLock other =
        tessarel_backup::DestinationLock::acquire(bench.destination, "tessarel (ligne de commande)");

    const std::vector<UiEvent> events = run_worker(run);
    QCOMPARE(events.size(), std::size_t(1));
    const auto* done = std::get_if<DoneEvent>(&events.front());
    QVERIFY(done);
    QVERIFY(done->stats.refused);
    QVERIFY(q(*done->stats.refused).startsWith(QStringLiteral("Une autre sauvegarde est en cours vers cette destination")));
    QCOMPARE(done->stats.copied, std::int64_t(0));
    QVERIFY(!done->report_path);
    QVERIFY(!fs::exists(bench.destination / "a.txt"));
    QVERIFY(reports_in(bench.destination).empty());

    bench.hold_plan(false);
    bench.app->running = true;
    bench.dialogs->expect_box(DialogKind::error);
    bench.app->on_done(done->stats, done->verify_after_copy, done->check_hash, done->report_path);
    QVERIFY(bench.dialogs->all_answered());
    QCOMPARE(bench.last_box().text, q(*done->stats.refused));
    QVERIFY(!log_lines(*bench.app).contains(QStringLiteral("=== FIN DE L’ARCHIVAGE ===")));
    QVERIFY(bench.app->result);
}

QTEST_MAIN(ArchivingRunTest)
#include "archiving_run_test.moc"
