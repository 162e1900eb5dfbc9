// The archiving run's roots on real mounts (a tmpfs, unmounted lazily as a
// disk pulled or a share dropped leaves it): a destination unmounted since
// the analysis is refused; a destination or a source gone during the run
// stops it with one line and one box, and nothing is written into the bare
// mount point left in its place. Needs root to mount; skips without.
#include "archiving_seams.hpp"
#include "archiving_texts.hpp"
#include "scripted_dialogs.hpp"
#include "tessarel_app.hpp"
#include "test_support.hpp"
#include "text_conversions.hpp"

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace fs = std::filesystem;
namespace tc = tessarel_core;

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// A tmpfs for the life of the object, or until detach(): a lazy unmount that
// leaves open handles working and the path leading to the bare folder.
class ScopedTmpfs {
public:
    // Creates the mount point first, since mount needs an existing directory; on failure it keeps
    // the errno text, plus a hint about root rights when the effective user is not root, and each
    // test skips when error() is not empty.
    explicit ScopedTmpfs(const fs::path& target) : target_(target) {
        fs::create_directories(target);
        if (::mount("tessarel_test", target.c_str(), "tmpfs", 0, "size=8m") != 0) {
            error_ = QStringLiteral("mount tmpfs : %1%2")
                         .arg(q(std::strerror(errno)),
                              ::geteuid() != 0 ? QStringLiteral(" (ce test demande les droits root)") : QString());
        } else {
            // Only a successful mount sets the flag, so detach() and the destructor never unmount
            // a path this object did not mount itself.
            mounted_ = true;
        }
    }
    ~ScopedTmpfs() { detach(); }
    // exchange(false) makes the unmount happen at most once, whichever of a test's after_copy hook
    // or the destructor comes first; MNT_DETACH lets handles already open keep working while the
    // path leads to the bare folder.
    void detach() {
        if (mounted_.exchange(false)) ::umount2(target_.c_str(), MNT_DETACH);
    }
    const QString& error() const { return error_; }

private:
    fs::path target_;
    QString error_;
    // Atomic, so checking and clearing the flag in detach() is a single step.
    std::atomic<bool> mounted_{false};
};

// Members are initialised in declaration order: temp must come before root, and root before source
// and destination, which derive from it; the destination folder itself is not created here.
struct Bench {
    TestHome home;
    QTemporaryDir temp;
    fs::path root = to_path(temp.path());
    fs::path source = root / "source";
    fs::path destination = root / "archives";
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::unique_ptr<TessarelApp> app;

    Bench() {
        fs::create_directories(source);
        // The seams are reset before the app is made and again in the destructor, so batch options
        // or an after_copy hook set by one test never reach the next.
        archiving_seams() = {};
        app = make_app(dialogs);
    }
    ~Bench() { archiving_seams() = {}; }

    // Names run f100.txt, f101.txt and so on; for example, count 3 writes f100.txt, f101.txt and
    // f102.txt, each holding the same short content.
    void files(int count) {
        for (int i = 0; i < count; ++i)
            write_bytes(source / std::string("f").append(std::to_string(100 + i)).append(".txt"), "contenu");
    }

    // Leaves the app as an analysis would: mode and roots set, the source and destination disk
    // timers stopped, a plan from tc::analyse with canonical roots and space_ok forced true,
    // deletions marked reviewed, and busy cleared.
    void hold_plan() {
        app->mode_var->set(QStringLiteral("archive"));
        app->source_var->set(path_text(source));
        app->destination_var->set(path_text(destination));
        for (QPointer<QTimer>* job : {&app->disk_jobs.source, &app->disk_jobs.destination}) {
            if (*job) (*job)->stop();
        }
        auto plan = std::make_shared<tc::AnalysisResult>(*tc::analyse(source, destination, false));
        plan->analysed_source = fs::weakly_canonical(source);
        plan->analysed_destination = fs::weakly_canonical(destination);
        plan->space_ok = true;
        app->result = plan;
        app->deletions_reviewed = true;
        app->set_busy(false);
    }

    // Waits up to 60 s for the running flag to drop; false means the run did not end in that time.
    bool wait_for_end() {
        return QTest::qWaitFor([this] { return !app->running; }, 60000);
    }
    // The last recorded dialog, which after a stopped or refused run is the scripted error box.
    DialogCall last_box() const { return dialogs->calls.last(); }
};

// Counts the lines that begin with the given prefix, such as the "COPIE — " lines of copied files.
int count_starting(const QStringList& lines, const QString& start) {
    int count = 0;
    for (const QString& line : lines) count += line.startsWith(start) ? 1 : 0;
    return count;
}

}  // namespace

class RunRootsTest : public QObject {
    Q_OBJECT

private slots:
    void refused_when_the_destination_was_unmounted_since_the_analysis();
    void a_destination_gone_during_the_run_stops_it();
    void a_source_gone_during_the_run_stops_it();
};

// The tmpfs is detached after the plan is held but before start_copy, so the run is refused before
// any copy: it is not running, the result is dropped and the bare mount point stays empty.
void RunRootsTest::refused_when_the_destination_was_unmounted_since_the_analysis() {
    Bench bench;
    ScopedTmpfs disk(bench.destination);
    if (!disk.error().isEmpty()) QSKIP(qPrintable(disk.error()));
    bench.files(3);
    bench.hold_plan();
    disk.detach();

    // Only an error box is scripted here, while the two runs below first answer a question with
    // yes.
    bench.dialogs->expect_box(DialogKind::error);
    bench.app->start_copy();
    QVERIFY(bench.dialogs->all_answered());
    QCOMPARE(bench.last_box().text, roots_changed_text(tc::ext(bench.destination), tc::ROOT_CHANGED_REASON));
    QVERIFY(bench.last_box().text.startsWith(
        QStringLiteral("La source ou la destination n’est plus le dossier examiné par l’analyse")));
    QVERIFY(!bench.app->running);
    QVERIFY(!bench.app->result);
    QVERIFY(fs::is_empty(bench.destination));
}

void RunRootsTest::a_destination_gone_during_the_run_stops_it() {
    Bench bench;
    ScopedTmpfs disk(bench.destination);
    if (!disk.error().isEmpty()) QSKIP(qPrintable(disk.error()));
    // With 120 files in batches of at most 4, and the tmpfs detached after the third copy, fewer
    // than 60 files may have been reached when the run stops.
    constexpr int FILES = 120;
    bench.files(FILES);
    bench.hold_plan();
    tc::BatchOptions small;
    small.max_files = 4;
    archiving_seams().batch_options = small;
    auto placed = std::make_shared<std::atomic<int>>(0);
    // The counter is shared by value and disk is captured by reference; disk outlives the run
    // because the test waits for its end before returning.
    archiving_seams().after_copy = [placed, &disk](const tc::CopyTask&) {
        if (++*placed == 3) disk.detach();
    };

    bench.dialogs->expect_question(true);
    bench.dialogs->expect_box(DialogKind::error);
    bench.app->start_copy();
    QVERIFY(bench.wait_for_end());
    QVERIFY(bench.dialogs->all_answered());

    const QStringList log = log_lines(*bench.app);
    // The stop is logged exactly once, and no raw "filesystem error" text reaches the log.
    QCOMPARE(count_starting(log, QStringLiteral("ARRÊT — La destination ne répond plus : ")), 1);
    QCOMPARE(log.filter(QStringLiteral("filesystem error")).size(), 0);
    // The files the run reached, each with its one line; the others are counted.
    const int reached = count_starting(log, QStringLiteral("COPIE — ")) +
                        count_starting(log, QStringLiteral("ERREUR VÉRIFICATION — ")) +
                        count_starting(log, QStringLiteral("ERREUR COPIE — "));
    QVERIFY2(reached < FILES / 2, qPrintable(QString::number(reached)));
    // Each file reached is counted as handled, so the box's untreated count is FILES minus
    // reached; for example, 12 logged lines give 120 − 12 = 108.
    const int copies = reached;
    QVERIFY(log.contains(QStringLiteral("=== ARCHIVAGE ARRÊTÉ : UN DISQUE NE RÉPOND PLUS ===")));
    QVERIFY(bench.last_box().text.startsWith(
        QStringLiteral("La destination ne répond plus : l’archivage a été arrêté.\n\n")));
    QVERIFY(
        bench.last_box().text.contains(QStringLiteral("Rien de ce qui était déjà en place dans la destination "
                                                      "n’a été endommagé.")));
    QVERIFY(bench.last_box().text.contains(QStringLiteral("%1 fichier(s) n’ont pas été traités.").arg(FILES - copies)));
    QVERIFY(
        bench.last_box().text.contains(QStringLiteral("Non traités (disque injoignable) : %1").arg(FILES - copies)));
    // Nothing, not even the report, went into the bare mount point.
    QVERIFY(fs::is_empty(bench.destination));
    // The summary tells the person to run the analysis again once the disk is plugged back in.
    QCOMPARE(bench.app->summary_var->get(),
             QStringLiteral("Archivage arrêté : la destination ne répond plus. Relancez l’analyse une fois le disque "
                            "rebranché."));
}

void RunRootsTest::a_source_gone_during_the_run_stops_it() {
    Bench bench;
    ScopedTmpfs disk(bench.source);
    if (!disk.error().isEmpty()) QSKIP(qPrintable(disk.error()));
    constexpr int FILES = 40;
    bench.files(FILES);
    bench.hold_plan();
    tc::BatchOptions small;
    small.max_files = 4;
    archiving_seams().batch_options = small;
    auto placed = std::make_shared<std::atomic<int>>(0);
    // Here the source is detached after the second copy; the destination stays mounted and
    // writable.
    archiving_seams().after_copy = [placed, &disk](const tc::CopyTask&) {
        if (++*placed == 2) disk.detach();
    };

    bench.dialogs->expect_question(true);
    bench.dialogs->expect_box(DialogKind::error);
    bench.app->start_copy();
    QVERIFY(bench.wait_for_end());
    QVERIFY(bench.dialogs->all_answered());

    const QStringList log = log_lines(*bench.app);
    // The file copied just before the source went: its check could not be
    // made, and says so in the program's form.
    const QStringList failed = log.filter(QStringLiteral("ERREUR VÉRIFICATION — "));
    // Exactly one file fails its check, and its line ends with the system's ENOENT message, built
    // the same way here as in the program.
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.front().endsWith(
                 QStringLiteral(" : %1").arg(q(std::error_code(ENOENT, std::system_category()).message()))),
             qPrintable(failed.front()));
    QCOMPARE(log.filter(QStringLiteral("filesystem error")).size(), 0);
    QCOMPARE(count_starting(log, QStringLiteral("ARRÊT — La source ne répond plus : ")), 1);
    QVERIFY(bench.last_box().text.startsWith(QStringLiteral("La source ne répond plus : l’archivage a été arrêté.")));
    // The destination still answers: the report is there.
    QVERIFY(log.filter(QStringLiteral("Rapport : ")).size() == 1);
}

QTEST_MAIN(RunRootsTest)
#include "run_roots_posix_test.moc"
