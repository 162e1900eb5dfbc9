// The backup report: its text against the example of a Windows mirror run,
// its optional parts, the folder table's order and alignment, what is taken
// from a run, its file name, and the file written into a real folder.
#include "report_text.hpp"
#include "tessarel_app.hpp"
#include "test_support.hpp"
#include "text_conversions.hpp"

#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <ctime>
#include <regex>

namespace fs = std::filesystem;

namespace {

// Reads the bytes as UTF-8, so accented report text stays readable both in comparisons and in the
// output QCOMPARE prints on a mismatch.
QString q(const std::string& text) { return QString::fromStdString(text); }

// The example of a whole report for a mirror run on Windows, lines ended by CR LF.
ReportContent windows_example() {
    // These are the inputs that WINDOWS_EXAMPLE renders. The counters left at their defaults
    // (ignored files, verification errors, total errors) print as 0 in that text.
    ReportContent content;
    content.source = R"(C:\Users\utilisateur\Documents)";
    content.destination = R"(E:\Sauvegardes\Documents)";
    content.mirror = true;
    // Recorded with the prefix "Disque : ". The report shows it as "Disque de destination : " and
    // keeps the rest of the text unchanged.
    content.destination_disk =
        "Disque : E: — « SAUVEGARDE » — Disque externe USB (Generic External HDD) — NTFS — 1,82 To, dont 1,20 To "
        "libres";
    content.stats.copied = 12;
    content.stats.deleted = 2;
    content.stats.verified = 12;
    // These two flags print as "oui" and "non" on the verification and SHA-256 lines.
    content.verify_after_copy = true;
    content.check_hash = false;
    // Printed in this order as "- " lines under the deletions heading, with their backslashes
    // kept.
    content.deleted = {R"(Anciens\brouillon.docx)", "notes.txt"};
    // Recorded root first, then the folders in the order the analysis met them.
    content.folders = {{".", {126301798, 57}}, {"Textes", {23436001, 17}}, {"Photos", {102865715, 40}}};
    return content;
}

// The expected bytes. Every line, the last one included, ends in CR LF, and single empty lines
// separate the header, the counters, the deletion list and the folder table. Table rows pad the
// size to 12 characters and the file count to 8: "   120,45 Mo" is three spaces and nine
// characters.
const char* const WINDOWS_EXAMPLE =
    "KVO Tessarel\r\n"
    "Standard Edition — Version 0.8 Beta\r\n"
    "\r\n"
    "Source : C:\\Users\\utilisateur\\Documents\r\n"
    "Destination : E:\\Sauvegardes\\Documents\r\n"
    "Mode : Miroir\r\n"
    "Disque de destination : E: — « SAUVEGARDE » — Disque externe USB (Generic External HDD) — NTFS — 1,82 To, dont "
    "1,20 To libres\r\n"
    "\r\n"
    "Copiés ou mis à jour : 12\r\n"
    "Supprimés de la destination : 2\r\n"
    "Ignorés (fichiers trop volumineux pour le format du disque) : 0\r\n"
    "Vérification après copie : oui\r\n"
    "Fichiers vérifiés : 12\r\n"
    "Erreurs de vérification : 0\r\n"
    "Contrôle renforcé SHA-256 : non\r\n"
    "Erreurs totales : 0\r\n"
    "\r\n"
    "ÉLÉMENTS SUPPRIMÉS DE LA DESTINATION\r\n"
    "- Anciens\\brouillon.docx\r\n"
    "- notes.txt\r\n"
    "\r\n"
    "CONTENU DE LA SOURCE PAR DOSSIER\r\n"
    "   120,45 Mo |       57 fichiers | RACINE\r\n"
    "    98,10 Mo |       40 fichiers | Photos\r\n"
    "    22,35 Mo |       17 fichiers | Textes\r\n";

// Splits on LF only and drops the one empty piece left by the final line ending, so the list holds
// exactly the report's lines. An empty text gives an empty list.
QStringList lines_of(const std::string& text) {
    QStringList lines = q(text).split(QLatin1Char('\n'));
    if (lines.last().isEmpty()) lines.removeLast();
    return lines;
}

}  // namespace

// QtTest runs each private slot as a test. A slot ending in _data fills the rows that the slot of
// the same name reads with QFETCH.
class ReportTest : public QObject {
    Q_OBJECT

private slots:
    void windows_example_byte_for_byte();
    void optional_parts_data();
    void optional_parts();
    void folder_table_order_and_alignment();
    void content_taken_from_a_run();
    void file_name_from_local_time();
    void written_into_the_destination();
    void failure_is_passed_on();
};

void ReportTest::windows_example_byte_for_byte() {
    // The second argument is the line ending used throughout. Comparing as QString makes a
    // mismatch print as text.
    QCOMPARE(q(report_text(windows_example(), "\r\n")), q(WINDOWS_EXAMPLE));
}

// Each row states which optional inputs exist and the exact lines expected before the counters.
// With default content the mode prints as "Archive". A disk record adds its own line, and a
// cancelled run adds the banner plus an empty line after the header's empty line.
void ReportTest::optional_parts_data() {
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<bool>("deletions");
    QTest::addColumn<bool>("disk");
    QTest::addColumn<QStringList>("head");  // the lines up to the first counter
    QTest::addColumn<bool>("deleted_section");
    const QStringList top{"KVO Tessarel",  "Standard Edition — Version 0.8 Beta", "", "Source : /s", "Destination : /d",
                          "Mode : Archive"};
    const QString disk_line = QStringLiteral("Disque de destination : /d — ext4");
    const QString banner = QStringLiteral("ARCHIVAGE ANNULÉ PAR L’UTILISATEUR : la destination est incomplète.");
    QTest::newRow("plain") << false << false << true << top + QStringList{disk_line, ""} << false;
    QTest::newRow("no disk record") << false << false << false << top + QStringList{""} << false;
    QTest::newRow("cancelled") << true << false << true << top + QStringList{disk_line, "", banner, ""} << false;
    // Without a disk record the header ends right after the mode, and the banner still follows.
    QTest::newRow("cancelled, deletions") << true << true << false << top + QStringList{"", banner, ""} << true;
}

void ReportTest::optional_parts() {
    QFETCH(bool, cancelled);
    QFETCH(bool, deletions);
    QFETCH(bool, disk);
    QFETCH(QStringList, head);
    QFETCH(bool, deleted_section);
    ReportContent content;
    content.source = "/s";
    content.destination = "/d";
    // Expected to be shown as "Disque de destination : /d — ext4", which is what disk_line holds.
    if (disk) content.destination_disk = "Disque : /d — ext4";
    content.stats.cancelled = cancelled;
    if (deletions) content.deleted = {"vieux.txt"};
    // Uses LF line endings, so lines_of leaves no CR in the lines.
    const QStringList lines = lines_of(report_text(content, "\n"));
    QCOMPARE(lines.mid(0, head.size()), head);
    // With default stats the first counter reads 0, and it comes right after the head lines
    // whichever optional parts are present.
    QCOMPARE(lines.at(head.size()), QStringLiteral("Copiés ou mis à jour : 0"));
    const qsizetype heading = lines.indexOf(QStringLiteral("ÉLÉMENTS SUPPRIMÉS DE LA DESTINATION"));
    // The heading must appear exactly when something was deleted.
    QCOMPARE(heading >= 0, deleted_section);
    if (deleted_section) {
        // The section is the heading, the single entry, then the empty line that closes it.
        QCOMPARE(lines.mid(heading, 3), (QStringList{"ÉLÉMENTS SUPPRIMÉS DE LA DESTINATION", "- vieux.txt", ""}));
    } else {
        // The counters' empty line is followed by the folder table directly.
        QCOMPARE(lines.mid(lines.size() - 3),
                 (QStringList{"Erreurs totales : 0", "", "CONTENU DE LA SOURCE PAR DOSSIER"}));
    }
    // A source without any file: the table is its heading alone, ending the report.
    QCOMPARE(lines.last(), QStringLiteral("CONTENU DE LA SOURCE PAR DOSSIER"));
}

void ReportTest::folder_table_order_and_alignment() {
    ReportContent content;
    content.folders = {
        {"b", {1024, 1}}, {".", {5000000000000, 123456789}}, {"a", {1024, 2}}, {"c/d", {2048, 3}}, {"vide?", {0, 0}}};
    const QStringList lines = lines_of(report_text(content, "\n"));
    // The table ends the report, so everything after its heading is its rows.
    const qsizetype heading = lines.indexOf(QStringLiteral("CONTENU DE LA SOURCE PAR DOSSIER"));
    // Largest first; b and a have the same size and keep their recorded order;
    // a count wider than its field is not cut.
    QCOMPARE(lines.mid(heading + 1),
             (QStringList{"     4,55 To | 123456789 fichiers | RACINE", "     2,00 Ko |        3 fichiers | c/d",
                          "     1,00 Ko |        1 fichiers | b", "     1,00 Ko |        2 fichiers | a",
                          "      0,00 o |        0 fichiers | vide?"}));
}

// Builds a run, stats and a volume record by hand, checks what report_content copies into
// ReportContent, then checks how report_text prints the parts that come from a run.
void ReportTest::content_taken_from_a_run() {
    auto plan = std::make_shared<tessarel_core::AnalysisResult>();
    // The second folder is joined with the platform separator, yet it must come out as
    // "Photos/2024" in generic form.
    plan->folders = {{".", {30, 3}}, {fs::path("Photos") / "2024", {10, 1}}};
    // Source links to folders, left out: each named on a line of its own, a
    // name holding a newline included.
    plan->skipped_links = {"/home/léa/Documents/Liens/ailleurs", "/home/léa/Documents/faux\nErreurs totales : 0"};
    CopyRun run;
    run.source = "/home/léa/Documents";
    run.destination = "/media/sauvegarde/Documents";
    run.result = plan;
    run.mirror = true;
    run.verify_after_copy = true;
    run.check_hash = true;
    CopyStats stats;
    stats.deleted = 2;
    // The first path lies under run.destination and the second does not, so both cases of the
    // comparison below are covered.
    stats.deleted_paths = {tessarel_core::ext("/media/sauvegarde/Documents/Anciens/brouillon.docx"),
                           tessarel_core::ext("/ailleurs/notes.txt")};
    tessarel_core::VolumeInfo disk;
    disk.path = "/media/sauvegarde";
    disk.filesystem = "exfat";
    disk.total = 1000;
    disk.free = 500;

    // The volume is passed by pointer; passing null is checked at the end.
    const ReportContent content = report_content(run, stats, &disk);
    QCOMPARE(q(content.source), QStringLiteral("/home/léa/Documents"));
    QCOMPARE(q(content.destination), QStringLiteral("/media/sauvegarde/Documents"));
    QVERIFY(content.mirror && content.verify_after_copy && content.check_hash);
    // The disk line is exactly what describe_volume produces for the same record.
    QCOMPARE(q(content.destination_disk.value_or("")), q(tessarel_core::describe_volume(disk)));
    // Relative to the destination when under it, else the whole path.
    QCOMPARE(content.deleted, (std::vector<std::string>{"Anciens/brouillon.docx", "/ailleurs/notes.txt"}));
    QCOMPARE(content.folders.size(), std::size_t(2));
    QCOMPARE(q(content.folders[1].first), QStringLiteral("Photos/2024"));
    QCOMPARE(content.stats.deleted, std::int64_t(2));

    const QStringList lines = lines_of(report_text(content));
    QVERIFY(lines.contains(QStringLiteral("- Anciens/brouillon.docx")));
    QVERIFY(lines.contains(QStringLiteral("     10,00 o |        1 fichiers | Photos/2024")));
    const qsizetype table = lines.indexOf(QStringLiteral("CONTENU DE LA SOURCE PAR DOSSIER"));
    // The skipped links print just before the folder table, followed by an empty line. The newline
    // inside the second name is written as \x0A, so it does not start a line of its own.
    QCOMPARE(lines.mid(table - 3, 3),
             (QStringList{"LIEN IGNORÉ — /home/léa/Documents/Liens/ailleurs",
                          "LIEN IGNORÉ — /home/léa/Documents/faux\\x0AErreurs totales : 0", ""}));
    // Shows that the counter text placed inside the link name did not become a second counter
    // line.
    QCOMPARE(lines.count(QStringLiteral("Erreurs totales : 0")), 1);
    // Index 6 follows the title, edition, empty line, source, destination and mode, so the disk
    // line sits right after the mode.
    QVERIFY(lines.at(6).startsWith(QStringLiteral("Disque de destination : ")));
    QVERIFY(!lines.at(6).contains(QStringLiteral("Disque :")));

    // Without a volume record the content has no disk line at all.
    QVERIFY(!report_content(run, stats, nullptr).destination_disk);
}

// std::tm counts years from 1900 and months from 0, so tm_mon 2 is March. Each field is printed
// with two digits, so 9:5:7 becomes 09-05-07.
void ReportTest::file_name_from_local_time() {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 14;
    local.tm_hour = 9;
    local.tm_min = 5;
    local.tm_sec = 7;
    const std::string name = report_file_name(local);
    QCOMPARE(q(name), QStringLiteral("Rapport_Tessarel_2026-03-14_09-05-07.txt"));
    // A mirror analysis never proposes to delete a report.
    QVERIFY(tessarel_core::is_report_file(name));
}

// Writes a real report into a temporary folder used as the destination, then reads its bytes back.
void ReportTest::written_into_the_destination() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    auto plan = std::make_shared<tessarel_core::AnalysisResult>();
    plan->folders = {{".", {2048, 2}}};
    CopyRun run;
    run.source = "/home/léa/Documents";
    run.destination = to_path(folder.path());
    run.result = plan;
    CopyStats stats;
    stats.copied = 2;
    tessarel_core::VolumeInfo record;
    // Only path and root are set. The same record goes to write_report and into the expected text.
    record.path = record.root = "/";
    auto disk = std::make_shared<const tessarel_core::VolumeInfo>(record);

    // Returns the written file's path, which must lie directly in the destination.
    const std::optional<fs::path> path = write_report(run, stats, disk);
    QVERIFY(path);
    QCOMPARE(path->parent_path(), run.destination);
    // The name comes from the current local time, so only its shape is checked.
    QVERIFY(std::regex_match(path->filename().string(),
                             std::regex(R"(Rapport_Tessarel_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.txt)")));
    // UTF-8 without a byte-order mark, LF here, the last line ended too.
    const std::string written = read_bytes(*path);
    // The file holds exactly report_text with LF endings. Because it starts with the title, no
    // byte-order mark precedes it.
    QCOMPARE(q(written), q(report_text(report_content(run, stats, disk.get()), "\n")));
    QVERIFY(written.starts_with("KVO Tessarel\n"));
    QVERIFY(written.ends_with("     2,00 Ko |        2 fichiers | RACINE\n"));
    QVERIFY(written.find('\r') == std::string::npos);
}

// A destination folder that does not exist makes write_report throw a filesystem_error rather than
// return an empty optional.
void ReportTest::failure_is_passed_on() {
    QTemporaryDir folder;
    CopyRun run;
    run.destination = to_path(folder.path()) / "absent";
    run.result = std::make_shared<tessarel_core::AnalysisResult>();
    try {
        write_report(run, CopyStats{}, nullptr);
        // Reached only if the call returned normally.
        QFAIL("no failure");
    } catch (const fs::filesystem_error& failure) {
        // Windows gives its own error code, with the system's message text.
        if constexpr (tessarel_core::IS_WINDOWS)
            QVERIFY(failure.code());
        else
            QCOMPARE(failure.code().default_error_condition(),
                     std::make_error_condition(std::errc::no_such_file_or_directory));
    }
    // The failed write did not create the missing folder.
    QVERIFY(!fs::exists(run.destination));
}

QTEST_GUILESS_MAIN(ReportTest)
#include "report_test.moc"
