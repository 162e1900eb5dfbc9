// The archiving run's texts and small rules, without a window: the questions,
// the progress display, the end-of-run counters and boxes, the count of runs
// without error, the progress throttle and the worker's log lines.
#include "archiving_texts.hpp"
#include "settings_store.hpp"

#include <QTest>

#include <climits>
#include <system_error>

namespace fs = std::filesystem;
using tessarel_core::CopyItem;

namespace {

// Builds a CopyItem whose path is "films/<name>", relative to the plan roots, with the given byte
// size. The skip list in planned_copies_in_run_order relies on that folder when it names
// "/src/films/b".
CopyItem item(const std::string& name, std::int64_t size) { return {(fs::path("films") / name).string(), size}; }

// Sets all seven CopyStats counters in one call so each data row fits on one line. Arguments run:
// copied, deleted, failed, verified, verify_failed, skipped, cancelled.
CopyStats counts(std::int64_t copied, std::int64_t deleted, std::int64_t failed, std::int64_t verified,
                 std::int64_t verify_failed, std::int64_t skipped, bool cancelled) {
    CopyStats stats;
    stats.copied = copied;
    stats.deleted = deleted;
    stats.failed = failed;
    stats.verified = verified;
    stats.verify_failed = verify_failed;
    stats.skipped = skipped;
    stats.cancelled = cancelled;
    return stats;
}

// Turns the std::string results of the worker and failure helpers into QString, so they compare
// against the QStringLiteral expectations as UTF-8 text.
QString q(const std::string& text) { return QString::fromStdString(text); }

// An error whose category gives no message text.
class SilentCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "silent"; }
    // An empty message makes failure_reason fall back to the exception's what() text, as
    // failure_reason_text checks.
    std::string message(int) const override { return {}; }
};

}  // namespace

// Registers CopyStats with Qt's meta-type system so QTest::addColumn<CopyStats> can store whole
// stats values in data rows.
Q_DECLARE_METATYPE(CopyStats)

class ArchivingTextsTest : public QObject {
    Q_OBJECT

private slots:
    void oversize_question_lists_ten_names_at_most();
    void copy_confirmation_data();
    void copy_confirmation();
    void planned_copies_in_run_order();
    void begin_status_text();
    void progress_percent_data();
    void progress_percent();
    void progress_status_data();
    void progress_status();
    void progress_scale_fits_an_int();
    void time_remaining_follows_the_status();
    void end_of_run_lines();
    void counters_and_final_box_data();
    void counters_and_final_box();
    void contribution_every_tenth_run();
    void successful_backups_reading_data();
    void successful_backups_reading();
    void throttle_posts_strictly_after_the_interval();
    void folders_compare_by_platform_rules();
    void failure_reason_text();
    void worker_lines();
};

// 4294967297 bytes is 4 GiB plus one byte, so every file is oversize yet still prints as "4,00
// Go": two decimals, a comma, and units of 1024. Twelve files show ten names, then "… et 2
// autre(s)" for 12 − 10. The closing question still counts all 12.
void ArchivingTextsTest::oversize_question_lists_ten_names_at_most() {
    std::vector<CopyItem> twelve;
    // arg(i, 2, 10, '0') zero-pads the number, giving film01 through film12.
    for (int i = 1; i <= 12; ++i)
        twelve.push_back(
            item(QStringLiteral("film%1.mkv").arg(i, 2, 10, QLatin1Char('0')).toStdString(), 4294967297LL));
    QString names;
    // The ten expected names are joined by newlines, with none after the tenth. The rest line
    // brings its own leading newline.
    for (int i = 1; i <= 10; ++i) {
        names += QStringLiteral("• film%1.mkv (4,00 Go)").arg(i, 2, 10, QLatin1Char('0'));
        if (i < 10) names += QLatin1Char('\n');
    }
    QCOMPARE(
        oversize_question(QStringLiteral("FAT32"), twelve),
        QStringLiteral("La destination est formatée en FAT32, qui n’accepte pas les fichiers de plus de 4 Go.\n\n") +
            names +
            QStringLiteral("\n… et 2 autre(s)\n\nContinuer l’archivage SANS ces 12 fichier(s) ?\n\n(Pour les "
                           "copier, reformatez la destination en exFAT ou NTFS.)"));

    // Ten or fewer: no count of the rest.
    const std::vector<CopyItem> one{item("image disque.iso", 6442450944LL)};
    // The file system name is echoed as given ("FAT" here). 6442450944 bytes is 6 × 1024³, shown
    // as "6,00 Go". A name with a space is printed unchanged.
    QCOMPARE(oversize_question(QStringLiteral("FAT"), one),
             QStringLiteral("La destination est formatée en FAT, qui n’accepte pas les fichiers de plus de 4 Go.\n\n"
                            "• image disque.iso (6,00 Go)\n\nContinuer l’archivage SANS ces 1 fichier(s) ?\n\n(Pour "
                            "les copier, reformatez la destination en exFAT ou NTFS.)"));
    // Exactly ten is the boundary: ten names fill the list, and no rest line follows.
    std::vector<CopyItem> ten(twelve.begin(), twelve.begin() + 10);
    QVERIFY(!oversize_question(QStringLiteral("FAT32"), ten).contains(QStringLiteral("autre(s)")));
}

// The four rows cover each mix of deletions and skipped files. Parts are appended in a fixed
// order: head, skipped line, deletion warning, question. The volume of 1536 bytes is 1536 / 1024 =
// 1.5, shown as "1,50 Ko".
void ArchivingTextsTest::copy_confirmation_data() {
    QTest::addColumn<int>("deletions");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<QString>("expected");
    const QString head = QStringLiteral(
        "Fichiers nouveaux à copier : 2\nFichiers à mettre à jour : 1\nFichiers à supprimer de la destination : %1\n"
        "Volume à copier : 1,50 Ko\n\nLa source ne sera jamais modifiée.");
    // Present only when skipped is above zero. It names the file system passed to
    // copy_confirmation.
    const QString skipped = QStringLiteral("\nFichiers ignorés (trop volumineux pour FAT32) : 12");
    const QString reviewed =
        QStringLiteral("\n\nVous avez prévisualisé les suppressions. Elles seront définitives dans la destination.");
    const QString ask = QStringLiteral("\n\nContinuer ?");
    QTest::newRow("plain") << 0 << 0 << head.arg(0) + ask;
    QTest::newRow("skipped") << 0 << 12 << head.arg(0) + skipped + ask;
    QTest::newRow("deletions") << 3 << 0 << head.arg(3) + reviewed + ask;
    QTest::newRow("both") << 3 << 12 << head.arg(3) + skipped + reviewed + ask;
}

void ArchivingTextsTest::copy_confirmation() {
    QFETCH(int, deletions);
    QFETCH(int, skipped);
    QFETCH(QString, expected);
    tessarel_core::AnalysisResult plan;
    plan.new_ = {item("a", 512), item("b", 512)};
    plan.update = {item("c", 512)};
    // Default-built items are enough, because only the size of delete_ reaches the text.
    plan.delete_.resize(static_cast<std::size_t>(deletions));
    // Set directly to 3 × 512, the sum of the new and updated items.
    plan.copy_bytes = 1536;
    // The :: prefix reaches the free function. Unqualified, the name would find this test slot
    // first.
    QCOMPARE(::copy_confirmation(plan, static_cast<std::size_t>(skipped), QStringLiteral("FAT32")), expected);
}

// The run's copies are the new files then the updates, read in place; the
// files left out are named by their source paths.
void ArchivingTextsTest::planned_copies_in_run_order() {
    tessarel_core::AnalysisResult plan;
    plan.source_root = "/src";
    plan.destination_root = "/dst";
    plan.new_ = {item("a", 1), item("b", 2), item("c", 3)};
    plan.update = {item("d", 4), item("e", 5)};
    // Joins the file names of the planned copies, found through plan.source_of, so that both order
    // and membership show as one string.
    const auto names = [&plan](const PlannedCopies& copies) {
        std::string text;
        for (std::size_t i = 0; i < copies.size(); ++i) text += plan.source_of(copies[i]).filename().string();
        return text;
    };
    QCOMPARE(names(PlannedCopies(plan)), std::string("abcde"));
    // b and d are left out. "/src/ailleurs" matches no planned file and changes nothing, which
    // leaves a, c and e.
    QCOMPARE(names(PlannedCopies(plan, {"/src/films/b", "/src/films/d", "/src/ailleurs"})), std::string("ace"));
    // With b dropped, the sequence is a, c, d, e. Index 2 is therefore d, whose size is 4.
    QCOMPARE(PlannedCopies(plan, {"/src/films/b"})[2].size, std::int64_t{4});
    QVERIFY(PlannedCopies(tessarel_core::AnalysisResult()).empty());
}

void ArchivingTextsTest::begin_status_text() {
    // 2048 bytes is shown as "2,00 Ko". Zero bytes stays in the base unit, "0,00 o", with no
    // division trouble.
    QCOMPARE(begin_status(3, 2, 2048), QStringLiteral("3 fichier(s) à copier (2,00 Ko), 2 suppression(s)."));
    QCOMPARE(begin_status(0, 0, 0), QStringLiteral("0 fichier(s) à copier (0,00 o), 0 suppression(s)."));
}

// Rows check several rules. Percent comes from bytes when total_bytes is above zero, and otherwise
// from files (3 of 4 gives 75). It is truncated (199/200 gives 99, 1/3 gives 33). It may exceed
// 100 when the source grew (300/200 gives 150). With nothing at all, it is 0. In the exabyte row,
// 2^61 × 100 would overflow qint64, yet 50 is expected.
void ArchivingTextsTest::progress_percent_data() {
    QTest::addColumn<qint64>("done_bytes");
    QTest::addColumn<qint64>("total_bytes");
    QTest::addColumn<qint64>("done_files");
    QTest::addColumn<qint64>("total_files");
    QTest::addColumn<qint64>("percent");
    QTest::newRow("quarter") << qint64(50) << qint64(200) << qint64(0) << qint64(1) << qint64(25);
    QTest::newRow("integer part") << qint64(199) << qint64(200) << qint64(0) << qint64(1) << qint64(99);
    QTest::newRow("nothing at all") << qint64(0) << qint64(0) << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("empty files count") << qint64(0) << qint64(0) << qint64(3) << qint64(4) << qint64(75);
    QTest::newRow("grown source") << qint64(300) << qint64(200) << qint64(1) << qint64(1) << qint64(150);
    QTest::newRow("huge") << qint64(1) << qint64(3) << qint64(0) << qint64(1) << qint64(33);
    QTest::newRow("exabytes") << (qint64(1) << 61) << (qint64(1) << 62) << qint64(0) << qint64(1) << qint64(50);
}

void ArchivingTextsTest::progress_percent() {
    QFETCH(qint64, done_bytes);
    QFETCH(qint64, total_bytes);
    QFETCH(qint64, done_files);
    QFETCH(qint64, total_files);
    QFETCH(qint64, percent);
    // The global name is qualified, as in copy_confirmation.
    QCOMPARE(::progress_percent(done_bytes, total_bytes, done_files, total_files), percent);
}

// The file shown is the one in progress, done_files + 1, capped at the total: the "last file" row
// with 1 of 1 done still reads "fichier 1 sur 1", and the empty plan reads "0 sur 0". Speed is
// done bytes over elapsed seconds.
void ArchivingTextsTest::progress_status_data() {
    QTest::addColumn<qint64>("done_bytes");
    QTest::addColumn<qint64>("total_bytes");
    QTest::addColumn<qint64>("done_files");
    QTest::addColumn<qint64>("total_files");
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty plan") << qint64(0) << qint64(0) << qint64(0) << qint64(0) << 0.0
                                << QStringLiteral("0,00 o / 0,00 o — 0,00 o/s — fichier 0 sur 0");
    // 3 deletions and 5 copies: after the first deletion, file 2 of 8.
    QTest::newRow("deletions count") << qint64(0) << qint64(1000) << qint64(1) << qint64(8) << 1.0
                                     << QStringLiteral("0,00 o / 1000,00 o — 0,00 o/s — fichier 2 sur 8");
    // 2097152 bytes is 2 MiB. Over 2.0 s that is 1 MiB per second, shown as "1,00 Mo/s".
    QTest::newRow("speed") << qint64(2097152) << qint64(4194304) << qint64(0) << qint64(1) << 2.0
                           << QStringLiteral("2,00 Mo / 4,00 Mo — 1,00 Mo/s — fichier 1 sur 1");
    QTest::newRow("last file") << qint64(4194304) << qint64(4194304) << qint64(1) << qint64(1) << 4.0
                               << QStringLiteral("4,00 Mo / 4,00 Mo — 1,00 Mo/s — fichier 1 sur 1");
    // A clock that has not moved counts as one millisecond.
    QTest::newRow("no time") << qint64(1024) << qint64(2048) << qint64(0) << qint64(2) << 0.0
                             << QStringLiteral("1,00 Ko / 2,00 Ko — 1000,00 Ko/s — fichier 1 sur 2");
}

void ArchivingTextsTest::progress_status() {
    QFETCH(qint64, done_bytes);
    QFETCH(qint64, total_bytes);
    QFETCH(qint64, done_files);
    QFETCH(qint64, total_files);
    QFETCH(double, elapsed);
    QFETCH(QString, expected);
    QCOMPARE(::progress_status(done_bytes, total_bytes, done_files, total_files, elapsed), expected);
}

// With no estimate, the status comes back unchanged. 250 s is shown as about 4 minutes. 12 s,
// under a minute, gets its own wording instead of "0 min".
void ArchivingTextsTest::time_remaining_follows_the_status() {
    const QString status = QStringLiteral("2,00 Mo / 4,00 Mo — 1,00 Mo/s — fichier 1 sur 1");
    QCOMPARE(with_remaining_time(status, std::nullopt), status);
    QCOMPARE(with_remaining_time(status, 250.0), status + QStringLiteral(" — environ 4 min restantes"));
    QCOMPARE(with_remaining_time(status, 12.0), status + QStringLiteral(" — moins d’une minute restante"));
}

// The scale brings 64-bit byte counts into an int range. An empty total still gets a maximum of 1,
// never 0, and value is capped at maximum. 2^40 bytes exceeds INT_MAX, so both numbers shrink
// together: the half ratio survives, and the maximum keeps more than half the int range for
// resolution.
void ArchivingTextsTest::progress_scale_fits_an_int() {
    QCOMPARE(progress_scale(5, 10).maximum, 10);
    QCOMPARE(progress_scale(5, 10).value, 5);
    QCOMPARE(progress_scale(0, 0).maximum, 1);
    QCOMPARE(progress_scale(0, 0).value, 0);
    QCOMPARE(progress_scale(20, 10).value, 10);  // a grown source stays inside the bar
    const ProgressScale big = progress_scale(std::int64_t(1) << 39, std::int64_t(1) << 40);
    QVERIFY(big.maximum > INT_MAX / 2);
    QCOMPARE(big.value, big.maximum / 2);
}

// The ten lines follow the counts order above. Verification and SHA-256 flags print as "oui"/"non"
// from the two bools, independent of the stats.
void ArchivingTextsTest::end_of_run_lines() {
    CopyStats stats = counts(12, 2, 1, 11, 1, 3, false);
    QCOMPARE(
        ::end_of_run_lines(stats, true, false, fs::path("/dst/Rapport_Tessarel_2026-03-14_09-05-07.txt")),
        (QStringList{"=== FIN DE L’ARCHIVAGE ===", "Copiés ou mis à jour : 12", "Supprimés de la destination : 2",
                     "Ignorés (trop volumineux pour le disque) : 3", "Fichiers vérifiés : 11",
                     "Vérification après copie : oui", "Contrôle renforcé SHA-256 : non", "Erreurs de vérification : 1",
                     "Erreurs : 1", "Rapport : /dst/Rapport_Tessarel_2026-03-14_09-05-07.txt"}));
    // Cancelled, with no report path, gives nine lines: only the report line goes. The skipped
    // line stays because skipped is still 3, so the flags land at indexes 5 and 6. The bools are
    // swapped here to show each flag prints on its own.
    stats.cancelled = true;
    const QStringList cancelled = ::end_of_run_lines(stats, false, true, std::nullopt);
    QCOMPARE(cancelled.size(), 9);
    QCOMPARE(cancelled.first(), QStringLiteral("=== ARCHIVAGE ANNULÉ ==="));
    QCOMPARE(cancelled.at(5), QStringLiteral("Vérification après copie : non"));
    QCOMPARE(cancelled.at(6), QStringLiteral("Contrôle renforcé SHA-256 : oui"));
}

// The counters put verification errors in %1 and errors in %2. Both the cancelled and the error
// rows expect a warning box. A skipped count above zero adds its own line after the counters
// without making the box a warning.
void ArchivingTextsTest::counters_and_final_box_data() {
    QTest::addColumn<CopyStats>("stats");
    QTest::addColumn<bool>("warning");
    QTest::addColumn<QString>("expected");
    const QString counters = QStringLiteral(
        "Copiés ou mis à jour : 4\nSupprimés de la destination : 1\nFichiers vérifiés : 4\nErreurs de vérification : "
        "%1\nErreurs : %2");
    // The cancellation wins over the errors.
    QTest::newRow("cancelled") << counts(4, 1, 2, 4, 1, 0, true) << true
                               << QStringLiteral(
                                      "Archivage annulé.\n\nLa destination est incomplète, mais aucun "
                                      "fichier n’y est abîmé. Relancez l’analyse pour reprendre là où vous "
                                      "vous êtes arrêté.\n\n") +
                                      counters.arg(1).arg(2);
    QTest::newRow("errors") << counts(4, 1, 2, 4, 1, 0, false) << true
                            << QStringLiteral(
                                   "Archivage terminé AVEC DES ERREURS.\n\nConsultez le journal avant de "
                                   "considérer cette sauvegarde comme complète.\n\n") +
                                   counters.arg(1).arg(2);
    QTest::newRow("no error") << counts(4, 1, 0, 4, 0, 0, false) << false
                              << QStringLiteral("Archivage terminé sans erreur.\n\n") + counters.arg(0).arg(0);
    QTest::newRow("skipped") << counts(4, 1, 0, 4, 0, 12, false) << false
                             << QStringLiteral("Archivage terminé sans erreur.\n\n") + counters.arg(0).arg(0) +
                                    QStringLiteral("\nIgnorés (plus de 4 Go) : 12");
}

void ArchivingTextsTest::counters_and_final_box() {
    QFETCH(CopyStats, stats);
    QFETCH(bool, warning);
    QFETCH(QString, expected);
    // final_box receives the counters text built separately by counters_text and places it after
    // its heading.
    const FinalBox box = final_box(stats, counters_text(stats));
    QCOMPARE(box.warning, warning);
    QCOMPARE(box.text, expected);
}

// Due on 10 and 20, not on 9 or 11, and never when the link is empty, even on a tenth run.
void ArchivingTextsTest::contribution_every_tenth_run() {
    const QString link = QStringLiteral("https://buy.stripe.com/abc");
    QVERIFY(contribution_due(10, link));
    QVERIFY(contribution_due(20, link));
    QVERIFY(!contribution_due(9, link));
    QVERIFY(!contribution_due(11, link));
    QVERIFY(!contribution_due(10, QString()));
    QCOMPARE(contribution_sentence(),
             QStringLiteral("\n\nTessarel vous est utile ? Vous pouvez soutenir Morvane Labs avec le bouton « ♥ "
                            "Soutenir », en haut de la fenêtre."));
}

// Only a non-negative whole count is accepted: an integer, a float with no fraction, or a string
// of plain digits. Everything else reads as 0, including a missing key, a sign in text, true and
// null, and no error is raised.
void ArchivingTextsTest::successful_backups_reading_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<qint64>("count");
    QTest::newRow("absent") << QStringLiteral("{}") << qint64(0);
    QTest::newRow("number") << QStringLiteral(R"({"successful_backups": 9})") << qint64(9);
    QTest::newRow("whole float") << QStringLiteral(R"({"successful_backups": 4.0})") << qint64(4);
    QTest::newRow("digits") << QStringLiteral(R"({"successful_backups": "12"})") << qint64(12);
    QTest::newRow("negative") << QStringLiteral(R"({"successful_backups": -3})") << qint64(0);
    QTest::newRow("fraction") << QStringLiteral(R"({"successful_backups": 4.5})") << qint64(0);
    QTest::newRow("words") << QStringLiteral(R"({"successful_backups": "douze"})") << qint64(0);
    QTest::newRow("signed text") << QStringLiteral(R"({"successful_backups": "-1"})") << qint64(0);
    QTest::newRow("flag") << QStringLiteral(R"({"successful_backups": true})") << qint64(0);
    QTest::newRow("null") << QStringLiteral(R"({"successful_backups": null})") << qint64(0);
}

void ArchivingTextsTest::successful_backups_reading() {
    QFETCH(QString, json);
    QFETCH(qint64, count);
    // Settings::parse turns the JSON text into the settings object that read_successful_backups
    // reads.
    QCOMPARE(read_successful_backups(Settings::parse(json.toStdString())), count);
}

void ArchivingTextsTest::throttle_posts_strictly_after_the_interval() {
    double now = 0.0;
    ProgressThrottle throttle([&now] { return now; });
    QVERIFY(throttle.due());  // the first call always posts
    now = 0.1;
    QVERIFY(!throttle.due());
    now = 0.15;
    QVERIFY(!throttle.due());  // exactly the interval is not more than it
    now = 0.1500001;
    QVERIFY(throttle.due());
    now = 0.2;
    QVERIFY(!throttle.due());
    QVERIFY(throttle.due(true));  // forced, and the interval starts again
    now = 0.3;
    QVERIFY(!throttle.due());
    now = 0.36;
    QVERIFY(throttle.due());
}

// Identical paths with non-ASCII letters match. A longer name sharing the prefix does not. Only
// case differences depend on the platform: equal on Windows, different elsewhere.
void ArchivingTextsTest::folders_compare_by_platform_rules() {
    QVERIFY(same_folder("/home/léa/Photos", "/home/léa/Photos"));
    QVERIFY(!same_folder("/home/léa/Photos", "/home/léa/Photos 2"));
    QCOMPARE(same_folder("/home/lea/Photos", "/home/lea/photos"), tessarel_core::IS_WINDOWS);
}

// With a category that gives text, the reason is exactly that category message for the error code.
void ArchivingTextsTest::failure_reason_text() {
    QCOMPARE(q(::failure_reason(std::system_error(std::make_error_code(std::errc::no_such_file_or_directory)))),
             q(std::generic_category().message(ENOENT)));
    // Static, because std::error_code keeps a reference to its category, which must outlive every
    // error built from it.
    static const SilentCategory silent;
    const std::system_error quiet(std::error_code(5, silent), "lecture impossible");
    QCOMPARE(q(::failure_reason(quiet)), q(quiet.what()));
}

// Each log line is a fixed French tag, an em dash and the path as given, then " : " and the reason
// where there is one. A verified copy appends two spaces and "✓ vérifié".
void ArchivingTextsTest::worker_lines() {
    const fs::path source = "/src/a.txt";
    const fs::path target = "/dst/a.txt";
    QCOMPARE(q(deletion_line(target)), QStringLiteral("SUPPRESSION DESTINATION — /dst/a.txt"));
    QCOMPARE(q(deletion_error_line(target, "Permission denied")),
             QStringLiteral("ERREUR SUPPRESSION — /dst/a.txt : Permission denied"));
    QCOMPARE(q(copy_line(source, false)), QStringLiteral("COPIE — /src/a.txt"));
    QCOMPARE(q(copy_line(source, true)), QStringLiteral("COPIE — /src/a.txt  ✓ vérifié"));
    QCOMPARE(q(verification_error_line(source, "taille différente")),
             QStringLiteral("ERREUR VÉRIFICATION — /src/a.txt : taille différente"));
    QCOMPARE(q(copy_cancelled_line(source)),
             QStringLiteral("ANNULÉ — /src/a.txt (copie abandonnée, destination intacte)"));
    QCOMPARE(q(copy_error_line(source, "Input/output error")),
             QStringLiteral("ERREUR COPIE — /src/a.txt : Input/output error"));
    QCOMPARE(q(skipped_line(source)),
             QStringLiteral("IGNORÉ — /src/a.txt : fichier de plus de 4 Go, non pris en charge par la destination"));
    QCOMPARE(q(report_error_line("No space left on device")),
             QStringLiteral("ERREUR RAPPORT — impossible d’écrire le rapport : No space left on device"));
    QCOMPARE(q(folder_sync_error_line("/dst", "Input/output error")),
             QStringLiteral("ERREUR ÉCRITURE SUR LE DISQUE — /dst : Input/output error"));
}

// QTEST_GUILESS_MAIN creates a QCoreApplication only, which is enough since nothing here opens a
// window.
QTEST_GUILESS_MAIN(ArchivingTextsTest)
#include "archiving_texts_test.moc"
