// The texts and the space rule of the option that keeps versions, without
// widgets: the option's sentence, what the deletion preview and the run's
// confirmation say with and without it, the space offer's question, and the
// room a run keeping versions needs.
#include "versions_texts.hpp"
#include "analysis_rules.hpp"
#include "archiving_texts.hpp"

#include <QTest>

#include <string>

namespace fs = std::filesystem;
using tessarel_core::AnalysisResult;
using tessarel_core::CopyItem;

namespace {

// Builds a CopyItem from a name and a size in bytes, so each plan below can list its files on one
// line each.
CopyItem item(const std::string& name, std::int64_t size) { return {name, size}; }

}  // namespace

// A Qt Test class. Each private slot is a test. A slot ending in _data fills a table, and the slot
// of the same name without it runs once per row of that table.
class VersionsTextsTest : public QObject {
    Q_OBJECT

private slots:
    void option_sentence_reads_with_its_number();
    void confirmation_says_what_is_kept_data();
    void confirmation_says_what_is_kept();
    void preview_instruction_says_where_deleted_files_go();
    void space_question_names_the_need_and_the_versions();
    void space_need_keeping_versions_frees_nothing_data();
    void space_need_keeping_versions_frees_nothing();
};

// Checks the singular and plural rule: 1 takes "jour", while 90 and 3650 take "jours". The option
// sentence carries both the number and the matching word.
void VersionsTextsTest::option_sentence_reads_with_its_number() {
    QCOMPARE(versions_option_text(90),
             QStringLiteral("Conserver les versions remplacées ou supprimées pendant 90 jours"));
    QCOMPARE(versions_option_text(1), QStringLiteral("Conserver les versions remplacées ou supprimées pendant 1 jour"));
    QCOMPARE(versions_days_word(1), QStringLiteral("jour"));
    QCOMPARE(versions_days_word(3650), QStringLiteral("jours"));
}

// The rows cross versions off or on with which of updates and deletions the plan holds. The
// sentence about the previewed deletions comes only with deletions. The row with only new files
// adds nothing, even with 90 days.
void VersionsTextsTest::confirmation_says_what_is_kept_data() {
    QTest::addColumn<int>("updates");
    QTest::addColumn<int>("deletions");
    QTest::addColumn<int>("days");      // 0: versions off
    QTest::addColumn<QString>("tail");  // what follows "La source ne sera jamais modifiée."
    const QString where = QStringLiteral(" dans le dossier .tessarel_versions de la destination.");
    const QString reviewed = QStringLiteral("\n\nVous avez prévisualisé les suppressions. ");
    // With versions off, deletions are final and the text says so after the preview note. Updates
    // alone add no tail at all.
    QTest::newRow("off, deletions") << 1 << 2 << 0
                                    << reviewed + QStringLiteral("Elles seront définitives dans la destination.");
    QTest::newRow("off, updates only") << 1 << 0 << 0 << QString();
    QTest::newRow("on, both")
        << 1 << 2 << 30
        << reviewed +
               QStringLiteral(
                   "Les fichiers supprimés et les anciennes versions des fichiers mis à jour seront "
                   "conservés 30 jours") +
               where;
    QTest::newRow("on, deletions only") << 0 << 2 << 90
                                        << reviewed +
                                               QStringLiteral("Les fichiers supprimés seront conservés 90 jours") +
                                               where;
    QTest::newRow("on, updates only")
        << 1 << 0 << 1
        << QStringLiteral("\n\nLes anciennes versions des fichiers mis à jour seront conservées 1 jour") + where;
    QTest::newRow("on, only new files") << 0 << 0 << 90 << QString();
}

// Builds a Mirror plan with one new 512-byte file plus `updates` and `deletions` items. Only the
// counts of those items reach the text, through the two %1 and %2 arguments of the expected head.
void VersionsTextsTest::confirmation_says_what_is_kept() {
    QFETCH(int, updates);
    QFETCH(int, deletions);
    QFETCH(int, days);
    QFETCH(QString, tail);
    AnalysisResult plan;
    plan.mirror = true;
    plan.new_ = {item("a", 512)};
    // resize fills the lists with default CopyItems. Their content does not matter, since the
    // confirmation counts them.
    plan.update.resize(static_cast<std::size_t>(updates));
    plan.delete_.resize(static_cast<std::size_t>(deletions));
    plan.copy_bytes = 512;
    // Turns a 0 in the table into an empty optional, which is how the confirmation is called with
    // versions off.
    const std::optional<int> versions = days == 0 ? std::nullopt : std::optional<int>(days);
    const QString head = QStringLiteral(
                             "Mode : Miroir\nSource : /s\nDestination : /d\n\nFichiers nouveaux à copier : 1\nFichiers "
                             "à mettre à jour : %1\nFichiers à supprimer de la destination : %2\nVolume à copier : "
                             "512,00 o\n\nLa source ne sera jamais modifiée.")
                             .arg(updates)
                             .arg(deletions);
    // The expected text is the fixed head, then the row's tail, then the closing question. The 0
    // and "ext4" arguments are the same in every row.
    QCOMPARE(::copy_confirmation(plan, fs::path("/s"), fs::path("/d"), 0, QStringLiteral("ext4"), versions),
             head + tail + QStringLiteral("\n\nContinuer ?"));
    // Versions off: exactly the text as it always was.
    if (days == 0)
        QCOMPARE(::copy_confirmation(plan, fs::path("/s"), fs::path("/d"), 0, QStringLiteral("ext4"), versions),
                 ::copy_confirmation(plan, fs::path("/s"), fs::path("/d"), 0, QStringLiteral("ext4")));
}

// Covers three cases. Previewed deletions without versions are final. With 90 days, the text says
// where they are kept. With false as the first argument, the closing sentence about the run
// staying blocked is left out, while the kept-versions sentence stays.
void VersionsTextsTest::preview_instruction_says_where_deleted_files_go() {
    const QString read =
        QStringLiteral("La source ne sera jamais modifiée. Vérifiez cette liste avant de lancer l’archivage. ");
    const QString blocked =
        QStringLiteral(" L’archivage restera bloqué tant que vous n’aurez pas confirmé cette vérification.");
    QCOMPARE(deletion_preview_instruction(true, std::nullopt),
             read + QStringLiteral("Ces suppressions sont définitives.") + blocked);
    QCOMPARE(deletion_preview_instruction(true, 90),
             read +
                 QStringLiteral("Les fichiers supprimés seront conservés 90 jours dans le dossier .tessarel_versions "
                                "de la destination.") +
                 blocked);
    QCOMPARE(deletion_preview_instruction(false, 7),
             read + QStringLiteral("Les fichiers supprimés seront conservés 7 jours dans le dossier "
                                   ".tessarel_versions de la destination."));
}

// Sizes are in bytes. 3 × 1048576 reads "3,00 Mo" and 1048576 reads "1,00 Mo", so the unit is
// 1048576 bytes and decimals take a comma. The 4 is the count of kept runs and 5 × 1048576 their
// size.
void VersionsTextsTest::space_question_names_the_need_and_the_versions() {
    QCOMPARE(versions_space_question(3 * 1048576, 1048576, 4, 5 * 1048576),
             QStringLiteral("Espace insuffisant dans la destination.\n\nNécessaire : 3,00 Mo\nDisponible : 1,00 Mo\n\n"
                            "Le dossier .tessarel_versions de la destination contient les versions conservées de 4 "
                            "archivage(s) (5,00 Mo). Supprimer les plus anciennes, une par une, jusqu’à ce que "
                            "l’archivage tienne ?"));
}

// Every row runs against the same plan. Each row says which figure space_needed_bytes must return
// for one file system and one setting of the option.
void VersionsTextsTest::space_need_keeping_versions_frees_nothing_data() {
    QTest::addColumn<QString>("filesystem");
    QTest::addColumn<bool>("keeping");
    QTest::addColumn<qint64>("needed");
    // The engine's figures of a plan: one new file of 1000, one update of
    // 5 GiB + 100 and one of 300, and deletions that would free 2000.
    QTest::newRow("off: the engine's need") << "ext4" << false << qint64(777);
    // With versions kept, deletions free nothing, so the need is the sum of all copies: 1000 +
    // (5368709120 + 100) + 300 = 5368709120 + 1400.
    QTest::newRow("on: every copy's bytes") << "ext4" << true << qint64(5368709120LL + 1400);
    // The update over 4 GiB is left out on FAT32, and takes nothing there.
    QTest::newRow("on, FAT32: the file left out takes nothing") << "FAT32" << true << qint64(1300);
}

// With the option off, the result is needed_bytes as the plan holds it. That is why 777 need not
// match the sizes of the items.
void VersionsTextsTest::space_need_keeping_versions_frees_nothing() {
    QFETCH(QString, filesystem);
    QFETCH(bool, keeping);
    QFETCH(qint64, needed);
    AnalysisResult plan;
    plan.new_ = {item("a", 1000)};
    // 5368709120 is 5 GiB, over FAT32's 4 GiB limit for one file, so this is the update the FAT32
    // row drops: 1000 + 300 = 1300.
    plan.update = {item("big", 5368709120LL + 100), item("c", 300)};
    plan.needed_bytes = 777;
    plan.needed_bytes_keeping_versions = 5368709120LL + 1400;
    QCOMPARE(space_needed_bytes(plan, filesystem.toStdString(), keeping), needed);
}

// The main runs without a display, since these tests compare strings only.
QTEST_GUILESS_MAIN(VersionsTextsTest)
#include "versions_texts_test.moc"
