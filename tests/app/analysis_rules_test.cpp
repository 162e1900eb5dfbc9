// The plain rules of the controls and the analysis run, without a window: the
// button rule, the summary and the log block with its 500-line cap, the space
// check, the analysis and disk warnings, the relative display, the deletion
// preview's lines, the folder resolution and the free-space measure.
#include "analysis_rules.hpp"
#include "test_support.hpp"
#include "text_conversions.hpp"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string>

namespace fs = std::filesystem;
using tessarel_core::AnalysisResult;
using tessarel_core::CopyItem;
using tessarel_core::DeleteItem;
using tessarel_core::VolumeInfo;

// Registers the optional types with Qt's meta-type system so that QTest::addColumn and QFETCH can
// carry them in data rows; button_rule uses optional<QString> and space_check uses
// optional<qulonglong>.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<qulonglong>)

namespace {

// Binary gibibyte, 2^30 bytes. The expected texts use it with a decimal comma and binary units:
// for example, 5 * GiB = 5368709120 bytes is expected to show as "5,00 Go".
constexpr std::int64_t GiB = 1073741824;

// A relative path of the plan, written with "/" here, in the platform's form.
std::string planned(const char* generic) { return fs::path(generic).make_preferred().string(); }

// How a relative path written with "/" is shown on this platform.
QString shown_path(const QString& generic) { return QDir::toNativeSeparators(generic); }

AnalysisResult plan_with_deletions(int count) {
    AnalysisResult plan;
    for (int i = 0; i < count; ++i) {
        // Inserting 'f' in front of the number gives "f0.txt" for i = 0 and "f12.txt" for i = 12.
        // These are the names deletion_lines_are_capped checks at both ends of the listed lines.
        std::string name = std::to_string(i);
        name.insert(0, 1, 'f');
        name += ".txt";
        // Goes through planned() so the stored path uses the platform's separator, as the plan's
        // own paths do. shown_path on the expected side then matches on every platform.
        plan.delete_.push_back({planned(("vieux/" + name).c_str()), 10});
    }
    return plan;
}

// Builds a volume record whose path and root are the same text. The `disks` set is what the
// disk-warning rows vary: two records that share a disk number are expected to count as one
// physical disk. A network volume is the exception, as the data rows show.
VolumeInfo volume(std::string root, std::string filesystem, std::uint64_t total, bool network = false,
                  std::set<std::uint32_t> disks = {}) {
    VolumeInfo info;
    // path is copied from root before root is moved into info.root; in the other order, path would
    // receive a moved-from string.
    info.path = root;
    info.root = std::move(root);
    info.filesystem = std::move(filesystem);
    info.total = total;
    info.network = network;
    info.disks = std::move(disks);
    return info;
}

// Same-disk text expected from analysis_alert_texts after an analysis. SAME_DISK_PANEL below is
// what disk_alert_texts gives for the same fact, and NETWORK is expected from both functions.
const QString SAME_DISK_ANALYSIS = QStringLiteral(
    "⚠ La source et la destination sont sur le même disque physique : ce n’est pas une protection contre une panne de "
    "disque.");
const QString SAME_DISK_PANEL = QStringLiteral(
    "⚠ La source et la destination sont sur le même disque physique : une panne de ce disque ferait perdre l’original "
    "et la copie. Préférez un autre disque pour la destination.");
const QString NETWORK =
    QStringLiteral("ℹ Destination sur un lecteur réseau : la vérification après copie est recommandée.");

}  // namespace

// Declared at global scope, after the anonymous namespace that builds VolumeInfo values. Without
// it, disk_warnings_data could not hold optional volume records in its columns.
Q_DECLARE_METATYPE(std::optional<VolumeInfo>)

class AnalysisRulesTest : public QObject {
    Q_OBJECT

private slots:
    // QTest runs each private slot as a test. A slot named X_data supplies rows that X then reads
    // with QFETCH, and X runs once per row under that row's name.
    void button_rule_data();
    void button_rule();
    void summary_and_figures();
    void withheld_deletions_are_said_data();
    void withheld_deletions_are_said();
    void deletion_lines_are_capped_data();
    void deletion_lines_are_capped();
    void space_check_data();
    void space_check();
    void space_texts();
    void space_need_leaves_out_what_fat_cannot_hold_data();
    void space_need_leaves_out_what_fat_cannot_hold();
    void fat_oversize_warning_data();
    void fat_oversize_warning();
    void little_space_threshold_data();
    void little_space_threshold();
    void disk_warnings_data();
    void disk_warnings();
    void relative_display_data();
    void relative_display();
    void preview_texts();
    void folders_resolve_to_their_canonical_form();
    void folder_field_names_the_folder_meant_data();
    void folder_field_names_the_folder_meant();
    void destination_must_be_able_to_be_a_folder_data();
    void destination_must_be_able_to_be_a_folder();
    void free_space_of_a_missing_folder_is_its_ancestors();
    void failure_trace_names_the_failure();
};

// The expected string packs four button states as 0/1 digits, then the cancel label. For example,
// "Ready, deletions reviewed" expects 1011: analyse on, cancel off, deletions on, copy on.
void AnalysisRulesTest::button_rule_data() {
    QTest::addColumn<bool>("busy");
    QTest::addColumn<std::optional<QString>>("phase");
    QTest::addColumn<int>("plan");  // 0 none, 1 without deletion, 2 with deletions
    QTest::addColumn<bool>("reviewed");
    QTest::addColumn<bool>("space_ok");
    QTest::addColumn<QString>("expected");  // analyse, cancel, deletions, copy as 0/1, then the cancel label

    const std::optional<QString> none;
    const std::optional<QString> analysis = QStringLiteral("analysis");
    const std::optional<QString> copy = QStringLiteral("copy");
    QTest::newRow("Idle") << false << none << 0 << false << true << "1000 Annuler";
    QTest::newRow("Analysing") << true << analysis << 0 << false << true << "0100 Annuler l’analyse";
    QTest::newRow("Space-blocked, no deletion") << false << none << 1 << true << false << "1000 Annuler";
    // With deletions planned, the deletions button stays on even when space blocks copying. This
    // lets the list be reviewed while copy stays off.
    QTest::newRow("Space-blocked, deletions") << false << none << 2 << false << false << "1010 Annuler";
    QTest::newRow("Space-blocked, deletions reviewed") << false << none << 2 << true << false << "1010 Annuler";
    // Enough space but deletions not yet reviewed: copy stays off until the review is confirmed.
    QTest::newRow("Review pending") << false << none << 2 << false << true << "1010 Annuler";
    QTest::newRow("Ready, no deletion") << false << none << 1 << true << true << "1001 Annuler";
    QTest::newRow("Ready, deletions reviewed") << false << none << 2 << true << true << "1011 Annuler";
    QTest::newRow("Archiving") << true << copy << 2 << true << true << "0100 Annuler l’archivage";
    // Busy with no phase word gives the plain "Annuler" label while the cancel button is on.
    QTest::newRow("busy without a phase") << true << none << 1 << true << true << "0100 Annuler";
    // The label follows the phase word alone, even while idle. Here the label reads as for
    // archiving, but only analyse is on.
    QTest::newRow("idle with a stray phase word") << false << copy << 0 << false << true << "1000 Annuler l’archivage";
}

void AnalysisRulesTest::button_rule() {
    QFETCH(bool, busy);
    QFETCH(std::optional<QString>, phase);
    QFETCH(int, plan);
    QFETCH(bool, reviewed);
    QFETCH(bool, space_ok);
    QFETCH(QString, expected);
    // Plan kind 2 means three deletions; kind 1 means a plan with no deletions. Kind 0 still
    // builds a plan but passes nullptr below, so control_states sees no plan at all.
    AnalysisResult result = plan_with_deletions(plan == 2 ? 3 : 0);
    result.space_ok = space_ok;
    const ControlStates states = control_states(busy, phase, plan ? &result : nullptr, reviewed);
    // int(bool) turns each state into 0 or 1, so a whole row is compared as one text and a failure
    // shows every button at once.
    const QString shown = QStringLiteral("%1%2%3%4 %5")
                              .arg(int(states.analyse))
                              .arg(int(states.cancel))
                              .arg(int(states.deletions))
                              .arg(int(states.copy))
                              .arg(states.cancel_label);
    QCOMPARE(shown, expected);
    // A plan without its space mark counts as having the space.
    if (plan == 1 && !busy) {
        // Clears the space mark. Copy is expected on even with reviewed = false, because a plan
        // without deletions needs no review.
        result.space_ok.reset();
        QVERIFY(control_states(false, std::nullopt, &result, false).copy);
    }
}

// Checks the number formats and the log's order: 1536 bytes is 1536 / 1024 = "1,50 Ko", and 2048
// is "2,00 Ko". The log gives six figure lines, then each deletion, then the up-to-date count,
// then each analysis error with its prefix.
void AnalysisRulesTest::summary_and_figures() {
    AnalysisResult plan;
    // Only the number of new and updated entries enters the texts, so default-built entries are
    // enough.
    plan.new_.resize(3);
    plan.update.resize(1);
    plan.delete_.push_back({planned("a/vieux.txt"), 2048});
    plan.same = 12345;
    plan.copy_bytes = 1536;
    plan.delete_bytes = 2048;
    plan.errors = {"/src/x : Permission non accordée", "/src/y : Entrée/sortie"};
    plan.free_space = 5 * GiB;
    QCOMPARE(analysis_summary(plan),
             QStringLiteral("3 nouveau(x) — 1 à mettre à jour — 1 à supprimer — 12345 déjà à jour — 1,50 Ko à copier"));
    const QStringList expected = {
        QStringLiteral("Fichiers nouveaux à copier : 3"),
        QStringLiteral("Fichiers à mettre à jour : 1"),
        QStringLiteral("Fichiers à supprimer de la destination : 1"),
        QStringLiteral("Volume à copier : 1,50 Ko"),
        QStringLiteral("Volume à supprimer : 2,00 Ko"),
        QStringLiteral("Espace libre dans la destination : 5,00 Go"),
        QStringLiteral("À SUPPRIMER — %1").arg(shown_path(QStringLiteral("a/vieux.txt"))),
        QStringLiteral("Fichiers déjà à jour : 12345"),
        QStringLiteral("ERREUR ANALYSE — /src/x : Permission non accordée"),
        QStringLiteral("ERREUR ANALYSE — /src/y : Entrée/sortie"),
    };
    QCOMPARE(analysis_log_lines(plan), expected);
    // With no known free space, the sixth figure line, index 5, is expected to read "inconnu"
    // instead of a size.
    plan.free_space.reset();
    QCOMPARE(analysis_log_lines(plan)[5], QStringLiteral("Espace libre dans la destination : inconnu"));
}

void AnalysisRulesTest::withheld_deletions_are_said_data() {
    QTest::addColumn<int>("why");
    QTest::addColumn<QString>("text");
    // The enum is carried as an int because the column type is int; the test casts it back before
    // use.
    QTest::newRow("source empty") << int(tessarel_core::DeletionsWithheld::source_empty)
                                  << QStringLiteral(
                                         "Aucune suppression prévue : la source ne contient aucun élément (disque "
                                         "débranché ou dossier réseau non connecté ?).");
    QTest::newRow("source unreadable") << int(tessarel_core::DeletionsWithheld::source_unreadable)
                                       << QStringLiteral("Aucune suppression prévue : la source n’a pas pu être lue.");
}

// The reason replaces the summary's figures (all nothing) and closes the
// figures of the log, before the analysis errors.
void AnalysisRulesTest::withheld_deletions_are_said() {
    QFETCH(int, why);
    QFETCH(QString, text);
    tessarel_core::AnalysisResult plan;
    plan.errors = {"/src : Permission non accordée"};
    // A plan whose deletions_withheld has its default value yields no reason text, even though it
    // holds an analysis error.
    QVERIFY(withheld_deletions_text(plan).isEmpty());
    plan.deletions_withheld = static_cast<tessarel_core::DeletionsWithheld>(why);
    QCOMPARE(withheld_deletions_text(plan), text);
    QCOMPARE(analysis_summary(plan), text);
    const QStringList lines = analysis_log_lines(plan);
    // Nine lines: six figures at 0 to 5, the up-to-date count at 6, the reason at 7 and the one
    // error at 8. No deletion lines appear because the plan has none.
    QCOMPARE(lines.size(), 9);
    QCOMPARE(lines[6], QStringLiteral("Fichiers déjà à jour : 0"));
    QCOMPARE(lines[7], text);
    QCOMPARE(lines[8], QStringLiteral("ERREUR ANALYSE — /src : Permission non accordée"));
}

// The cap is 500 listed deletions. Counts up to 500 list every deletion with no rest line. Beyond
// that, one line counts the rest: 12000 gives 500 listed and 12000 - 500 = 11500 others.
void AnalysisRulesTest::deletion_lines_are_capped_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("listed");
    QTest::addColumn<QString>("rest");
    QTest::newRow("none") << 0 << 0 << QString();
    QTest::newRow("499") << 499 << 499 << QString();
    QTest::newRow("exactly 500") << 500 << 500 << QString();
    QTest::newRow("501") << 501 << 500
                         << QStringLiteral("… et 1 autre(s) : voir la prévisualisation des suppressions.");
    QTest::newRow("12000") << 12000 << 500
                           << QStringLiteral("… et 11500 autre(s) : voir la prévisualisation des suppressions.");
}

void AnalysisRulesTest::deletion_lines_are_capped() {
    QFETCH(int, count);
    QFETCH(int, listed);
    QFETCH(QString, rest);
    const QStringList lines = analysis_log_lines(plan_with_deletions(count));
    // Counts only lines that start with the deletion prefix, so figure, rest and count lines are
    // not included.
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^À SUPPRIMER — "))).size(), listed);
    // The figures, the listed deletions in the plan's order, the rest, the up-to-date count.
    QCOMPARE(lines.size(), 6 + listed + (rest.isEmpty() ? 0 : 1) + 1);
    if (listed > 0) {
        // The first listed deletion sits right after the six figures at index 6. The last one sits
        // at 5 + listed: for 501 that is vieux/f499.txt at index 505, so the cap keeps the plan's
        // first entries.
        QCOMPARE(lines[6], QStringLiteral("À SUPPRIMER — %1").arg(shown_path(QStringLiteral("vieux/f0.txt"))));
        QCOMPARE(lines[5 + listed],
                 QStringLiteral("À SUPPRIMER — %1").arg(shown_path(QStringLiteral("vieux/f%1.txt").arg(listed - 1))));
    }
    // The rest line comes right after the last listed deletion and before the up-to-date count.
    if (!rest.isEmpty()) QCOMPARE(lines[6 + listed], rest);
    QCOMPARE(lines.last(), QStringLiteral("Fichiers déjà à jour : 0"));
}

// An unknown free space counts as enough, and equal counts as enough. The last row checks that a
// free space near 2^64 compares correctly against a need of INT64_MAX.
void AnalysisRulesTest::space_check_data() {
    QTest::addColumn<std::optional<qulonglong>>("free");
    QTest::addColumn<qlonglong>("needed");
    QTest::addColumn<bool>("enough");
    QTest::newRow("unknown") << std::optional<qulonglong>() << qlonglong(5 * GiB) << true;
    QTest::newRow("equal") << std::optional<qulonglong>(1000) << qlonglong(1000) << true;
    QTest::newRow("one byte short") << std::optional<qulonglong>(999) << qlonglong(1000) << false;
    QTest::newRow("nothing needed, nothing free") << std::optional<qulonglong>(0) << qlonglong(0) << true;
    QTest::newRow("more than an int64 free")
        << std::optional<qulonglong>(~0ULL - 1) << qlonglong(std::numeric_limits<qint64>::max()) << true;
}

void AnalysisRulesTest::space_check() {
    QFETCH(std::optional<qulonglong>, free);
    QFETCH(qlonglong, needed);
    QFETCH(bool, enough);
    // Rebuilds the optional with std::uint64_t, the type space_suffices takes, keeping "unknown"
    // as an empty optional.
    const std::optional<std::uint64_t> free_space =
        free ? std::optional<std::uint64_t>(*free) : std::optional<std::uint64_t>();
    QCOMPARE(space_suffices(free_space, needed), enough);
}

void AnalysisRulesTest::space_texts() {
    // 2 * GiB shows as "2,00 Go", and 512 * 1048576 bytes, exactly 512 MiB, as "512,00 Mo"; the
    // ULL keeps the product unsigned 64-bit.
    QCOMPARE(space_status_text(2 * GiB, 512 * 1048576ULL),
             QStringLiteral("ESPACE INSUFFISANT : 2,00 Go requis, 512,00 Mo disponible."));
    QCOMPARE(space_log_line(), QStringLiteral("=== ARCHIVAGE BLOQUÉ : espace disponible insuffisant ==="));
    QCOMPARE(space_box_text(2 * GiB, 512 * 1048576ULL),
             QStringLiteral("Espace insuffisant dans la destination.\n\nNécessaire : 2,00 Go\nDisponible : 512,00 "
                            "Mo\n\nLibérez de l’espace ou choisissez une autre destination, puis relancez l’analyse."));
}

// On FAT file systems, files above FAT32_MAX_FILE cannot be written, so they are taken out of the
// need. In the first row, 5 GiB + 6000 minus the 5 GiB file leaves 6000, with one log line naming
// that file.
void AnalysisRulesTest::space_need_leaves_out_what_fat_cannot_hold_data() {
    QTest::addColumn<QString>("filesystem");
    QTest::addColumn<QList<qint64>>("new_sizes");
    QTest::addColumn<QList<qint64>>("update_sizes");
    QTest::addColumn<qint64>("needed");    // the plan's figure
    QTest::addColumn<qint64>("expected");  // the need on that file system
    QTest::addColumn<int>("lines");        // log lines naming a file left out
    const qint64 limit = tessarel_core::FAT32_MAX_FILE;
    const qint64 five = 5 * GiB;
    const qint64 gib = GiB;
    QTest::newRow("FAT32: a 5 GiB file and three small ones")
        << "FAT32" << QList<qint64>{five, 1000, 2000, 3000} << QList<qint64>{} << five + 6000 << qint64(6000) << 1;
    QTest::newRow("FAT16 as well") << "FAT16" << QList<qint64>{five, 10} << QList<qint64>{} << five + 10 << qint64(10)
                                   << 1;
    // A file of exactly the limit is kept: the need stays limit + 5, and no file is named.
    QTest::newRow("exactly the largest file FAT holds is kept")
        << "FAT32" << QList<qint64>{limit, 5} << QList<qint64>{} << limit + 5 << limit + 5 << 0;
    QTest::newRow("exFAT holds it") << "exFAT" << QList<qint64>{five, 10} << QList<qint64>{} << five + 10 << five + 10
                                    << 0;
    QTest::newRow("NTFS holds it") << "NTFS" << QList<qint64>{five} << QList<qint64>{} << five << five << 0;
    // An empty file-system name counts as unknown, and nothing is taken out.
    QTest::newRow("file system unknown") << "" << QList<qint64>{five} << QList<qint64>{} << five << five << 0;
    // An update's old copy is at most the largest file FAT holds: its
    // growth is taken at its least, and the largest update kept replaces it.
    // Here: 6 GiB over an old copy of 1 GiB, and 100 bytes over 100 bytes,
    // need 5 GiB + 0 + 6 GiB; without the large one, at most 4 GiB - 1 - 1 GiB + 100.
    QTest::newRow("FAT32: an update over 4 GB")
        << "FAT32" << QList<qint64>{} << QList<qint64>{6 * gib, 100} << 11 * gib << limit - gib + 100 << 1;
    // In a mirror, deletions can bring the plan's need down to 0. Taking out the large file then
    // is expected to leave 0.
    QTest::newRow("mirror: the deletions cover the rest")
        << "FAT32" << QList<qint64>{five, 1000} << QList<qint64>{} << qint64(0) << qint64(0) << 1;
    // Need 4000, less than the 5 GiB file taken out: the result is expected to stop at 0 rather
    // than go negative, and the file is still named.
    QTest::newRow("mirror: the deletions cover more than the rest")
        << "FAT32" << QList<qint64>{five, 1000} << QList<qint64>{} << qint64(4000) << qint64(0) << 1;
}

void AnalysisRulesTest::space_need_leaves_out_what_fat_cannot_hold() {
    QFETCH(QString, filesystem);
    QFETCH(QList<qint64>, new_sizes);
    QFETCH(QList<qint64>, update_sizes);
    QFETCH(qint64, needed);
    QFETCH(qint64, expected);
    QFETCH(int, lines);
    tessarel_core::AnalysisResult plan;
    int number = 0;
    // `number` runs across both loops, so names stay distinct: n1, n2, then u3 and on.
    for (qint64 size : new_sizes) plan.new_.push_back({"n" + std::to_string(++number) + ".bin", size});
    for (qint64 size : update_sizes) plan.update.push_back({"u" + std::to_string(++number) + ".bin", size});
    plan.needed_bytes = needed;
    const std::string name = filesystem.toStdString();
    QCOMPARE(qint64(space_needed_bytes(plan, name)), expected);
    const QStringList named = oversized_log_lines(plan, name);
    QCOMPARE(named.size(), qsizetype(lines));
    if (lines > 0) {
        // Each named line is expected to end with the file-system name exactly as passed, for
        // example "FAT32" or "FAT16".
        QVERIFY2(named[0].endsWith(QStringLiteral(" : un disque %1 ne peut pas le recevoir ; il n’est pas compté dans "
                                                  "l’espace nécessaire.")
                                       .arg(filesystem)),
                 qPrintable(named[0]));
        QVERIFY2(named[0].startsWith(QStringLiteral("PLUS DE 4 Go — ")), qPrintable(named[0]));
    }
}

// File-system names are matched without regard to case ("fat32" warns), but "vfat" is not taken as
// FAT. The warning counts new and updated files together.
void AnalysisRulesTest::fat_oversize_warning_data() {
    QTest::addColumn<QString>("filesystem");  // "-" for no destination record
    QTest::addColumn<int>("oversized_new");
    QTest::addColumn<int>("oversized_updates");
    QTest::addColumn<QString>("expected");
    const QString warning = QStringLiteral(
        "⛔ %1 fichier(s) dépassent 4 Go et ne peuvent pas être copiés sur un disque %2. Reformatez la destination en "
        "exFAT ou NTFS, ou poursuivez sans ces fichiers.");
    QTest::newRow("FAT32, new and updated") << "FAT32" << 2 << 1 << warning.arg(3).arg(QStringLiteral("FAT32"));
    QTest::newRow("fat32 as the record gives it") << "fat32" << 1 << 0 << warning.arg(1).arg(QStringLiteral("fat32"));
    QTest::newRow("vfat is not a FAT name") << "vfat" << 1 << 0 << QString();
    QTest::newRow("FAT32, nothing too large") << "FAT32" << 0 << 0 << QString();
    QTest::newRow("exFAT") << "exFAT" << 2 << 2 << QString();
    QTest::newRow("NTFS") << "NTFS" << 2 << 0 << QString();
    QTest::newRow("no record") << "-" << 2 << 0 << QString();
}

void AnalysisRulesTest::fat_oversize_warning() {
    QFETCH(QString, filesystem);
    QFETCH(int, oversized_new);
    QFETCH(int, oversized_updates);
    QFETCH(QString, expected);
    AnalysisResult plan;
    // Exactly 4 GiB - 1 fits; one byte more does not.
    plan.new_.push_back({"petit", tessarel_core::FAT32_MAX_FILE});
    // Each FAT32_MAX_FILE + 1 entry and each 5 GiB update counts as too large, while "petit" never
    // does. For example, 2 + 1 gives "3 fichier(s)".
    for (int i = 0; i < oversized_new; ++i) plan.new_.push_back({"n", tessarel_core::FAT32_MAX_FILE + 1});
    for (int i = 0; i < oversized_updates; ++i) plan.update.push_back({"u", 5 * GiB});
    std::optional<VolumeInfo> destination;
    // The destination sits on disk 7 and the source on disk 1, so no same-disk warning joins in.
    // The plan has no free space, so no little-space warning can appear either.
    if (filesystem != QLatin1String("-")) destination = volume("/mnt/cle", to_utf8(filesystem), 0, false, {7});
    const QStringList alerts = analysis_alert_texts(plan, volume("/", "ext4", 0, false, {1}), destination);
    QCOMPARE(alerts, expected.isEmpty() ? QStringList() : QStringList{expected});
}

void AnalysisRulesTest::little_space_threshold_data() {
    QTest::addColumn<qulonglong>("total");
    QTest::addColumn<qlonglong>("remaining");
    QTest::addColumn<QString>("expected");  // the size in the warning, or empty for none
    // Up to 50 GiB the threshold is 1 GiB; above it, 2 % of the volume.
    QTest::newRow("small volume, 1 byte under 1 GiB") << qulonglong(10 * GiB) << qlonglong(GiB - 1) << "1024,00 Mo";
    QTest::newRow("small volume, exactly 1 GiB") << qulonglong(10 * GiB) << qlonglong(GiB) << QString();
    QTest::newRow("50 GiB volume, exactly 1 GiB") << qulonglong(50 * GiB) << qlonglong(GiB) << QString();
    QTest::newRow("50 GiB volume, 1 byte under") << qulonglong(50 * GiB) << qlonglong(GiB - 1) << "1024,00 Mo";
    QTest::newRow("100 GiB volume, 1.5 GiB left") << qulonglong(100 * GiB) << qlonglong(GiB + GiB / 2) << "1,50 Go";
    QTest::newRow("100 GiB volume, exactly 2 %") << qulonglong(100 * GiB) << qlonglong(2 * GiB) << QString();
    // 2 % of 5,000,000,000,000 bytes is 100,000,000,000, which is exactly the threshold and gives
    // no warning. One byte less, 99999999999 / 2^30, gives "93,13 Go".
    QTest::newRow("5 TB volume, exactly 2 %") << qulonglong(5000000000000) << qlonglong(100000000000) << QString();
    QTest::newRow("5 TB volume, 1 byte under 2 %") << qulonglong(5000000000000) << qlonglong(99999999999) << "93,13 Go";
    // Nothing left shows the byte unit: "0,00 o".
    QTest::newRow("nothing left") << qulonglong(10 * GiB) << qlonglong(0) << "0,00 o";
}

void AnalysisRulesTest::little_space_threshold() {
    QFETCH(qulonglong, total);
    QFETCH(qlonglong, remaining);
    QFETCH(QString, expected);
    AnalysisResult plan;
    plan.needed_bytes = 3 * GiB;
    // The free space is the need plus `remaining`, so `remaining` is what the volume keeps after
    // the copy: for example, 3 GiB + 1.5 GiB leaves 1.5 GiB.
    plan.free_space = static_cast<std::uint64_t>(plan.needed_bytes + remaining);
    plan.space_ok = true;
    const std::optional<VolumeInfo> destination = volume("/mnt/d", "ext4", total, false, {2});
    // No source record, and a local destination: the only warning expected is the little-space
    // one.
    const QStringList alerts = analysis_alert_texts(plan, std::nullopt, destination);
    const QString warning = QStringLiteral("⚠ Après cette sauvegarde, il restera environ %1 sur la destination.");
    QCOMPARE(alerts, expected.isEmpty() ? QStringList() : QStringList{warning.arg(expected)});

    // Never without a known free space, without the record, or when space is short.
    if (!expected.isEmpty()) {
        QVERIFY(analysis_alert_texts(plan, std::nullopt, std::nullopt).isEmpty());
        plan.space_ok = false;
        QVERIFY(analysis_alert_texts(plan, std::nullopt, destination).isEmpty());
        plan.space_ok = true;
        plan.free_space.reset();
        QVERIFY(analysis_alert_texts(plan, std::nullopt, destination).isEmpty());
    }
}

// Source and destination count as one physical disk when their disk sets share a number and the
// destination is not a network volume. A network destination brings its own note.
void AnalysisRulesTest::disk_warnings_data() {
    QTest::addColumn<std::optional<VolumeInfo>>("source");
    QTest::addColumn<std::optional<VolumeInfo>>("destination");
    QTest::addColumn<bool>("same_disk");
    QTest::addColumn<bool>("network");
    const std::optional<VolumeInfo> none;
    QTest::newRow("one volume") << std::optional(volume("/", "ext4", 0, false, {1}))
                                << std::optional(volume("/", "ext4", 0, false, {1})) << true << false;
    QTest::newRow("two volumes of one disk") << std::optional(volume("/", "ext4", 0, false, {1}))
                                             << std::optional(volume("/home", "ext4", 0, false, {1})) << true << false;
    QTest::newRow("two disks") << std::optional(volume("/", "ext4", 0, false, {1}))
                               << std::optional(volume("/mnt/usb", "exFAT", 0, false, {2})) << false << false;
    // The network destination also lists disk 1, like the source, yet no same-disk warning is
    // expected.
    QTest::newRow("network destination") << std::optional(volume("/", "ext4", 0, false, {1}))
                                         << std::optional(volume("/", "cifs", 0, true, {1})) << false << true;
    // Without a source record, the network note still appears, but the same-disk check cannot.
    QTest::newRow("no source record") << none << std::optional(volume("/", "nfs", 0, true)) << false << true;
    QTest::newRow("no destination record")
        << std::optional(volume("/", "ext4", 0, false, {1})) << none << false << false;
}

void AnalysisRulesTest::disk_warnings() {
    QFETCH(std::optional<VolumeInfo>, source);
    QFETCH(std::optional<VolumeInfo>, destination);
    QFETCH(bool, same_disk);
    QFETCH(bool, network);
    QStringList panel;
    QStringList analysis;
    // The expected lists put the same-disk text before the network one, the order both functions
    // are expected to keep.
    if (same_disk) {
        panel << SAME_DISK_PANEL;
        analysis << SAME_DISK_ANALYSIS;
    }
    if (network) {
        panel << NETWORK;
        analysis << NETWORK;
    }
    QCOMPARE(disk_alert_texts(source, destination), panel);
    // After an analysis: the same two facts, the same-disk one in other words.
    QCOMPARE(analysis_alert_texts(AnalysisResult(), source, destination), analysis);
}

// A path under the root is shown with the platform's separator; one outside
// it is shown as given.
void AnalysisRulesTest::relative_display_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("shown");
    QTest::newRow("under the root") << "/dest/a/b.txt"
                                    << "/dest"
                                    << shown_path(QStringLiteral("a/b.txt"));
    QTest::newRow("root with a trailing separator") << "/dest/a/b.txt"
                                                    << "/dest/"
                                                    << shown_path(QStringLiteral("a/b.txt"));
    QTest::newRow("elsewhere") << "/autre/a/b.txt"
                               << "/dest"
                               << "/autre/a/b.txt";
    // "/dest2" is not under "/dest": the root must match whole parts, not a text prefix.
    QTest::newRow("a longer sibling name") << "/dest2/b.txt"
                                           << "/dest"
                                           << "/dest2/b.txt";
    QTest::newRow("the file system root") << "/a/b.txt"
                                          << "/"
                                          << shown_path(QStringLiteral("a/b.txt"));
    // Doubled separators in the path are collapsed in the shown relative part.
    QTest::newRow("doubled separator in the path") << "/dest//a///b.txt"
                                                   << "/dest"
                                                   << shown_path(QStringLiteral("a/b.txt"));
    // A root written with doubled separators still matches. The result "a" has a single part, so
    // it reads the same on every platform.
    QTest::newRow("doubled separator in the root") << "/x/dest/a"
                                                   << "//x//dest"
                                                   << "a";
    // The root itself is shown as ".".
    QTest::newRow("the root itself") << "/dest"
                                     << "/dest/"
                                     << ".";
    // A "." part is not normalised away: it is shown as a part of the path.
    QTest::newRow("a dot part stays a part") << "/dest/./a"
                                             << "/dest"
                                             << shown_path(QStringLiteral("./a"));
    QTest::newRow("accents") << "/Été/Photos d’août/é.jpg"
                             << "/Été"
                             << shown_path(QStringLiteral("Photos d’août/é.jpg"));
#ifdef _WIN32
    // On Windows, an extended-length path matches a plain root regardless of letter case. The
    // shown part keeps the path's own case, "A\b.txt".
    QTest::newRow("extended form, other case") << R"(\\?\C:\Dest\A\b.txt)"
                                               << R"(c:\dest)"
                                               << R"(A\b.txt)";
#else
    QTest::newRow("letter case counts here") << "/Dest/a.txt"
                                             << "/dest"
                                             << "/Dest/a.txt";
#endif
}

void AnalysisRulesTest::relative_display() {
    QFETCH(QString, path);
    QFETCH(QString, root);
    QFETCH(QString, shown);
    QCOMPARE(relative_display_text(to_path(path), to_path(root)), shown);
}

void AnalysisRulesTest::preview_texts() {
    AnalysisResult plan;
    // Entries of 0 bytes, 1536 bytes and 123456789012345 bytes, the last with a line break in its
    // name. delete_bytes is set to 1536 only.
    plan.delete_ = {{"a.txt", 0}, {planned("sous/b.bin"), 1536}, {"c\nd", 123456789012345}};
    plan.delete_bytes = 1536;
    QCOMPARE(deletion_preview_title(true),
             QStringLiteral("Prévisualisation obligatoire des suppressions — KVO Tessarel"));
    QCOMPARE(deletion_preview_title(false), QStringLiteral("Fichiers à supprimer — KVO Tessarel"));
    // The heading shows 1,50 Ko, which is delete_bytes, not the sum of the entries, which would be
    // about 112 To.
    QCOMPARE(deletion_preview_heading(plan),
             QStringLiteral("3 fichier(s) — 1,50 Ko — seront supprimés uniquement dans la destination."));
    const QString instruction = QStringLiteral(
        "La source ne sera jamais modifiée. Vérifiez cette liste avant de lancer l’archivage. Ces suppressions sont "
        "définitives.");
    QCOMPARE(deletion_preview_instruction(false), instruction);
    QCOMPARE(deletion_preview_instruction(true),
             instruction +
                 QStringLiteral(" L’archivage restera bloqué tant que vous n’aurez pas confirmé cette vérification."));
    // The size right-aligned in 12 characters, never cut; then "  |  " and the relative path.
    // A name's control character is shown escaped, never as a line break.
    QCOMPARE(deletion_preview_text(plan.delete_), QStringLiteral("      0,00 o  |  a.txt\n"
                                                                 "     1,50 Ko  |  %1\n"
                                                                 "   112,28 To  |  c\\x0Ad")
                                                      .arg(shown_path(QStringLiteral("sous/b.bin"))));
    // 2^62 bytes / 2^40 = 4194304 To. At 13 characters this is wider than the 12-character field,
    // so it is expected in full, without padding.
    QCOMPARE(deletion_preview_line({"x", 1LL << 62}), QStringLiteral("4194304,00 To  |  x"));
    // An empty list gives empty text.
    QCOMPARE(deletion_preview_text({}), QString());
}

void AnalysisRulesTest::folders_resolve_to_their_canonical_form() {
    QTemporaryDir root;
    // The temporary folder is made canonical first, so expected paths match even if its own path
    // passes through a link.
    const fs::path base = fs::canonical(to_path(root.path()));
    fs::create_directories(base / "réel" / "sous");
    std::error_code link_error;
    // The error_code overload reports failure instead of throwing, so the test can skip.
    fs::create_directory_symlink(base / "réel", base / "lien", link_error);
    // Windows makes folder links only with a privilege, and Wine not at all.
    if (link_error) QSKIP("no folder link can be made here");
    QCOMPARE(resolve_folder(path_text(base / "lien" / "sous")), base / "réel" / "sous");
    // "." and ".." parts and a trailing "/" are resolved away: réel/./sous/.. becomes réel.
    QCOMPARE(resolve_folder(path_text(base / "réel" / "." / "sous" / "..") + QStringLiteral("/")), base / "réel");
    // Not there yet: resolved through what exists, without error.
    QCOMPARE(resolve_folder(path_text(base / "lien" / "nouveau" / "dossier")), base / "réel" / "nouveau" / "dossier");
    // A relative text is taken from the current folder.
    QCOMPARE(resolve_folder(QStringLiteral("relatif")), fs::weakly_canonical(fs::current_path() / "relatif"));
}

// A folder whose name ends with a space beside the one without: the text
// names the folder typed or picked, never its sibling.
void AnalysisRulesTest::folder_field_names_the_folder_meant_data() {
    QTest::addColumn<QString>("before");  // white space typed before the folder's path
    QTest::addColumn<QString>("name");    // the folder's name in the test's folder, "" for none
    QTest::addColumn<QString>("after");   // white space typed after it
    QTest::addColumn<bool>("picked");
    QTest::addColumn<QString>("expected");  // "typed", "trimmed" or "empty"
    // Present: "backup " beside "backup", "docs" alone, "vide " alone.
    // clang-format off
    QTest::newRow("trailing space, both exist") << "" << "backup" << " " << false << "typed";
    QTest::newRow("only the trimmed one exists") << " " << "docs" << "  " << false << "trimmed";
    QTest::newRow("only the one with a space exists") << "" << "vide" << " " << false << "typed";
    // Neither form exists: the trimmed text is taken, as the name of a destination still to be
    // made.
    QTest::newRow("neither exists: a new destination") << "" << "neuf" << " " << false << "trimmed";
    // A picked path is taken exactly as given, trailing space included, even though only the
    // trimmed sibling exists now.
    QTest::newRow("picked, gone since, its sibling there") << "" << "docs" << " " << true << "typed";
    QTest::newRow("no white space") << "" << "docs" << "" << false << "typed";
    // White space alone yields an empty text.
    QTest::newRow("blank") << " " << "" << "\t " << false << "empty";
    // clang-format on
}

void AnalysisRulesTest::folder_field_names_the_folder_meant() {
    QFETCH(QString, before);
    QFETCH(QString, name);
    QFETCH(QString, after);
    QFETCH(bool, picked);
    QFETCH(QString, expected);
    QTemporaryDir root;
    const fs::path base = fs::canonical(to_path(root.path()));
    // Through the extended form: elsewhere Windows drops a name's trailing space.
    for (const char* folder : {"backup ", "backup", "docs", "vide "})
        fs::create_directories(tessarel_core::ext(base / folder));
    // An empty name gives an empty path, so `typed` is then only the white space around it.
    const QString path = name.isEmpty() ? QString() : path_text(base / to_path(name));
    const QString typed = before + path + after;
    const QString want = expected == QLatin1String("typed")     ? typed
                         : expected == QLatin1String("trimmed") ? path
                                                                : QString();
    QCOMPARE(folder_field_text(typed, picked), want);
}

void AnalysisRulesTest::destination_must_be_able_to_be_a_folder_data() {
    QTest::addColumn<QString>("destination");  // relative to the test's folder
    QTest::addColumn<bool>("usable");
    QTest::newRow("existing folder") << "dossier" << true;
    QTest::newRow("not there yet") << "dossier/nouveau/plus bas" << true;
    QTest::newRow("a file") << "fichier.txt" << false;
    QTest::newRow("below a file") << "fichier.txt/archives" << false;
    QTest::newRow("a link to nowhere") << "perdu" << false;
    QTest::newRow("below a link to nowhere") << "perdu/archives" << false;
}

void AnalysisRulesTest::destination_must_be_able_to_be_a_folder() {
    QFETCH(QString, destination);
    QFETCH(bool, usable);
    QTemporaryDir root;
    const fs::path base = fs::canonical(to_path(root.path()));
    fs::create_directories(base / "dossier");
    write_bytes(base / "fichier.txt", "x");
    std::error_code link_failed;
    // Makes a link to "nulle part", which is never created, so the link leads nowhere.
    fs::create_symlink(base / "nulle part", base / "perdu", link_failed);
    // Only the rows that need the link are skipped when it cannot be made; the others still run.
    if (link_failed && destination.startsWith(QLatin1String("perdu")))
        QSKIP("no symbolic link can be made here (Wine makes none)");
    // The text goes through resolve_folder first, as a typed folder would, then
    // destination_is_usable judges the resolved path.
    QCOMPARE(destination_is_usable(resolve_folder(path_text(base / to_path(destination)))), usable);
    // Nothing was made while looking.
    QVERIFY(!fs::exists(base / "dossier" / "nouveau"));
    QVERIFY(!fs::exists(fs::symlink_status(base / "nulle part")));
}

void AnalysisRulesTest::free_space_of_a_missing_folder_is_its_ancestors() {
    QTemporaryDir root;
    const fs::path base = to_path(root.path());
    // The temporary folder exists, so its free space is expected to be known.
    const std::optional<std::uint64_t> here = destination_free_space(base);
    QVERIFY(here.has_value());
    // This path does not exist. A value is still expected, and the test compares it with its
    // existing ancestor's.
    const std::optional<std::uint64_t> below = destination_free_space(base / "pas" / "encore");
    QVERIFY(below.has_value());
    // Same volume, measured twice a moment apart: close enough.
    const double drift = std::abs(static_cast<double>(*here) - static_cast<double>(*below));
    // The tolerance is 64 MiB, to allow for other writes to the volume between the two readings.
    QVERIFY2(drift < 64.0 * 1048576.0, qPrintable(QString::number(drift)));
}

void AnalysisRulesTest::failure_trace_names_the_failure() {
    std::string trace;
    try {
        // Throws a filesystem_error carrying "lecture", so the trace has a standard exception to
        // describe.
        throw fs::filesystem_error("lecture", "/x", std::make_error_code(std::errc::io_error));
    } catch (...) {
        trace = failure_trace("analysis_worker", std::current_exception());
    }
    const QStringList lines = to_qstring(trace).split(QLatin1Char('\n'));
    // Two lines are expected: "Échec dans" followed by the given place, then a line holding the
    // exception's type prefix and its message.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("Échec dans analysis_worker"));
    QVERIFY2(lines[1].contains(QStringLiteral("filesystem_error: ")) && lines[1].contains(QStringLiteral("lecture")),
             qPrintable(lines[1]));
    try {
        // A thrown value that is not a standard exception is expected to give the fixed text
        // "exception inconnue" as the second line.
        throw 42;
    } catch (...) {
        trace = failure_trace("ici", std::current_exception());
    }
    QCOMPARE(to_qstring(trace), QStringLiteral("Échec dans ici\nexception inconnue"));
}

// QTEST_MAIN supplies main(), which runs every private slot. The moc include after it is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(AnalysisRulesTest)
#include "analysis_rules_test.moc"
