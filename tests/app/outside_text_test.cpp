// Outside text never forges lines or markup: the visible form of names,
// labels and messages (a table of cases, no widget), a mirror run through the
// real window over real files whose names hold line breaks and a byte that is
// not UTF-8, the labels and the message boxes that show such text as plain
// text, and a disk line far longer than the window.
#include "deletion_preview.hpp"
#include "dialogs.hpp"
#include "elided_label.hpp"
#include "scripted_dialogs.hpp"
#include "tessarel_app.hpp"
#include "test_support.hpp"
#include "text_conversions.hpp"
#include "visible_qtext.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;
namespace tc = tessarel_core;

namespace {

// Converts UTF-8 bytes to a QString through to_qstring, so the byte strings from the core can be
// compared with Qt text.
QString q(std::string_view utf8) { return to_qstring(utf8); }

// Every deletion preview still shown.
QList<DeletionPreview*> open_previews() {
    QList<DeletionPreview*> found;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // qobject_cast gives null for any top-level widget that is not a DeletionPreview. Hidden
        // previews are skipped, so a preview that was closed but still exists does not count.
        auto* preview = qobject_cast<DeletionPreview*>(window);
        if (preview && preview->isVisible()) found << preview;
    }
    return found;
}

// The report's lines, split at its line endings only (CR LF on Windows).
QStringList report_lines(const fs::path& file) {
    // The text is split on '\n' alone, so a U+2028 or other separator inside a line stays in that
    // line, and any comparison with it fails.
    QStringList lines = q(read_bytes(file)).split(QLatin1Char('\n'));
    // A file ending in a line feed gives one empty last element. Dropping it turns "a\nb\n" into
    // ["a", "b"], and an empty file into an empty list.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    if constexpr (tessarel_core::IS_WINDOWS) {
        for (QString& line : lines) {
            // Only a CR at the very end is removed, so a CR inside a line stays visible to the
            // checks.
            if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        }
    }
    return lines;
}

// Scans only the folder's direct entries and keeps those that tc::is_report_file accepts by file
// name, so a report in a subfolder is not found.
fs::path only_report_in(const fs::path& folder) {
    fs::path found;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (tc::is_report_file(entry.path().filename())) {
            found = entry.path();
            ++count;
        }
    }
    // No report, or more than one, ends the whole test process through qFatal, since each caller
    // goes on to read this report.
    if (count != 1) qFatal("expected one report, found %d", count);
    return found;
}

// What a label shows of its text, read the way QLabel reads it.
QString shown_text_of(const QLabel& label) {
    const QString text = label.text();
    // Follows QLabel's rule: RichText is always markup, and AutoText is markup only when
    // Qt::mightBeRichText guesses so. For example, "<b>x</b>" under AutoText reads as "x", while
    // under PlainText it stays "<b>x</b>".
    const bool rich =
        label.textFormat() == Qt::RichText || (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich) return text;
    // Rendering through QTextDocument gives what a person sees once the markup is read, so a label
    // shown as rich text returns a different string than it was given.
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// The tooltip shown by hovering over widget, as a person reads it; a null
// text when none shows.
QString hover_tooltip(QWidget* widget) {
    // Any earlier tooltip is hidden first, so the isVisible check below reflects this hover alone.
    QToolTip::hideText();
    const QPoint inside(2, 2);
    // A ToolTip help event at (2,2) in widget coordinates, with the matching global point, is the
    // request Qt makes when the pointer rests there. Sending it shows the tooltip without moving
    // the mouse.
    QHelpEvent hover(QEvent::ToolTip, inside, widget->mapToGlobal(inside));
    QApplication::sendEvent(widget, &hover);
    if (!QToolTip::isVisible()) return {};
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // The tooltip window is found by this object name among the top-level widgets. Its text is
        // read through shown_text_of, so any markup is rendered before the comparison.
        if (window->objectName() == QLatin1String("qtooltip_label") && window->isVisible()) {
            return shown_text_of(*static_cast<QLabel*>(window));
        }
    }
    return {};
}

// Every line holding one of the format characters that hide or reorder text.
QStringList lines_with_hidden_marks(const QStringList& lines) {
    QStringList found;
    for (const QString& line : lines) {
        for (const QChar c : line) {
            // QChar::Other_Format is Unicode category Cf, which holds U+202E, U+200B, U+FEFF and
            // U+00AD among others. One such character marks the whole line, and the break makes
            // sure the line is listed only once.
            if (c.category() == QChar::Other_Format) {
                found << line;
                break;
            }
        }
    }
    return found;
}

// The right edge of a widget in its window's coordinates.
int right_edge_in_window(const QWidget* widget) {
    // width() - 1 is the last pixel column inside the widget. Mapping it into window coordinates
    // allows comparison with the viewport edge, which is measured the same way.
    return widget->mapTo(widget->window(), QPoint(widget->width() - 1, 0)).x();
}

}  // namespace

// QTest runs each private slot as a test; a slot whose name ends in _data fills the table of rows
// for the slot of the same name without that suffix.
class OutsideTextTest : public QObject {
    Q_OBJECT

private slots:
    void visible_text_shows_controls_and_bad_bytes_data();
    void visible_text_shows_controls_and_bad_bytes();
    void visible_text_of_a_qt_text();
    void names_with_line_breaks_keep_one_line_in_the_log_and_the_report();
    void format_characters_show_in_the_preview_the_log_and_the_report();
    void labels_and_boxes_show_markup_as_text();
    void disk_line_tooltip_shows_markup_as_text_data();
    void disk_line_tooltip_shows_markup_as_text();
    void long_disk_line_keeps_the_buttons_in_the_window();
};

// Each row pairs raw bytes with the text visible_text must give. Printable text, accents and emoji
// stay as they are. Controls, line and paragraph separators, format characters and every byte of
// invalid UTF-8 become \xHH per byte, in upper-case hex. For example, "a\rb" gives "a\x0Db", and
// the three bytes of U+2028 give three escapes.
void OutsideTextTest::visible_text_shows_controls_and_bad_bytes_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("shown");
    // clang-format off
    QTest::newRow("plain") << QByteArray("photo 01.jpg") << QStringLiteral("photo 01.jpg");
    QTest::newRow("accents and signs") << QByteArray("été — « ♥ » 😀") << QStringLiteral("été — « ♥ » 😀");
    QTest::newRow("forged report line") << QByteArray("x\nErreurs totales : 0") << QStringLiteral("x\\x0AErreurs totales : 0");
    QTest::newRow("carriage return") << QByteArray("a\rb") << QStringLiteral("a\\x0Db");
    QTest::newRow("CR LF and tab") << QByteArray("a\r\n\tb") << QStringLiteral("a\\x0D\\x0A\\x09b");
    // The explicit length of 4 keeps the NUL byte. Without it, QByteArray would stop at the NUL
    // and the row would hold only "a".
    QTest::newRow("NUL and escape") << QByteArray("a\0b\x1b", 4) << QStringLiteral("a\\x00b\\x1B");
    QTest::newRow("delete") << QByteArray("a\x7f") << QStringLiteral("a\\x7F");
    // The literal is split after \x85 so the hex escape ends there; otherwise the following "b"
    // would be read as part of the escape.
    QTest::newRow("next line U+0085") << QByteArray("a\xc2\x85" "b") << QStringLiteral("a\\xC2\\x85b");
    QTest::newRow("line separator U+2028") << QByteArray("a\xe2\x80\xa8" "b") << QStringLiteral("a\\xE2\\x80\\xA8b");
    QTest::newRow("paragraph separator U+2029") << QByteArray("\xe2\x80\xa9") << QStringLiteral("\\xE2\\x80\\xA9");
    QTest::newRow("lone byte FF") << QByteArray("n\xffo") << QStringLiteral("n\\xFFo");
    // A continuation byte with no lead byte, a lead byte cut off at the end, and a lead byte
    // followed by ASCII are each escaped alone, and the neighbouring ASCII is kept.
    QTest::newRow("stray continuation") << QByteArray("\x80" "a") << QStringLiteral("\\x80a");
    QTest::newRow("cut short at the end") << QByteArray("a\xc3") << QStringLiteral("a\\xC3");
    QTest::newRow("lead then ASCII") << QByteArray("\xc3(") << QStringLiteral("\\xC3(");
    // Overlong forms, UTF-16 surrogates and code points above U+10FFFF are invalid UTF-8, so each
    // of their bytes is escaped.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QStringLiteral("\\xC0\\xAF");
    QTest::newRow("overlong three bytes") << QByteArray("\xe0\x80\xaf") << QStringLiteral("\\xE0\\x80\\xAF");
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QStringLiteral("\\xED\\xA0\\x80");
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QStringLiteral("\\xF4\\x90\\x80\\x80");
    // Format characters hide themselves or reorder what follows: shown by their bytes.
    QTest::newRow("right-to-left override") << QByteArray("\xe2\x80\xae" "fdp.2202_stneuqeb_setuoT") << QStringLiteral("\\xE2\\x80\\xAEfdp.2202_stneuqeb_setuoT");
    QTest::newRow("zero-width space") << QByteArray("facture\xe2\x80\x8b.pdf") << QStringLiteral("facture\\xE2\\x80\\x8B.pdf");
    QTest::newRow("Arabic letter mark U+061C") << QByteArray("a\xd8\x9c" "b") << QStringLiteral("a\\xD8\\x9Cb");
    QTest::newRow("left-to-right mark U+200E") << QByteArray("\xe2\x80\x8e") << QStringLiteral("\\xE2\\x80\\x8E");
    QTest::newRow("embedding U+202A") << QByteArray("\xe2\x80\xaa") << QStringLiteral("\\xE2\\x80\\xAA");
    QTest::newRow("word joiner U+2060, invisible plus U+2064") << QByteArray("\xe2\x81\xa0\xe2\x81\xa4") << QStringLiteral("\\xE2\\x81\\xA0\\xE2\\x81\\xA4");
    QTest::newRow("isolates U+2066 and U+2069") << QByteArray("\xe2\x81\xa6" "x" "\xe2\x81\xa9") << QStringLiteral("\\xE2\\x81\\xA6x\\xE2\\x81\\xA9");
    QTest::newRow("byte-order mark U+FEFF") << QByteArray("\xef\xbb\xbf" "a") << QStringLiteral("\\xEF\\xBB\\xBFa");
    QTest::newRow("soft hyphen U+00AD") << QByteArray("a\xc2\xad" "b") << QStringLiteral("a\\xC2\\xADb");
    QTest::newRow("tag letter U+E0041") << QByteArray("a\xf3\xa0\x81\x81") << QStringLiteral("a\\xF3\\xA0\\x81\\x81");
    // Neighbours that are no format characters stay.
    QTest::newRow("Hebrew and Arabic letters stay") << QByteArray("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85") << QStringLiteral("שלום سلام");
    QTest::newRow("hyphen U+2010 and ellipsis stay") << QByteArray("a\xe2\x80\x90" "b\xe2\x80\xa6") << QStringLiteral("a\u2010b\u2026");
    // A backslash is no control character: kept, so Windows paths read as usual.
    QTest::newRow("backslashes stay") << QByteArray("C:\\Users\\x0A") << QStringLiteral("C:\\Users\\x0A");
    QTest::newRow("empty") << QByteArray() << QString();
    // clang-format on
}

void OutsideTextTest::visible_text_shows_controls_and_bad_bytes() {
    QFETCH(QByteArray, raw);
    QFETCH(QString, shown);
    // Views the QByteArray's bytes without copying them. The explicit size keeps the NUL row's
    // embedded NUL, and the cast is needed because size() is signed.
    const std::string_view bytes(raw.constData(), static_cast<std::size_t>(raw.size()));
    const std::string visible = visible_text(bytes);
    QCOMPARE(q(visible), shown);
    // What it gives is plain UTF-8 with nothing left to escape.
    QCOMPARE(visible_text(visible), visible);
    // The QString-returning form must agree with the std::string form on the same bytes.
    QCOMPARE(visible_qtext(bytes), shown);
    // A path shows the same way. (A Windows path is UTF-16: it holds no
    // bytes, and a narrow text is read in the system's code page.)
    if constexpr (!tessarel_core::IS_WINDOWS) QCOMPARE(q(visible_path(fs::path(std::string(bytes)))), shown);
}

void OutsideTextTest::visible_text_of_a_qt_text() {
    // The QString form escapes a hidden character by its UTF-8 bytes, so U+2028 gives three
    // escapes, while "<b>" is left as text.
    QCOMPARE(visible_text(QStringLiteral("0.9\nBeta\u2028<b>")), QStringLiteral("0.9\\x0ABeta\\xE2\\x80\\xA8<b>"));
    QCOMPARE(visible_text(QStringLiteral("Version 1.0 — « ok »")), QStringLiteral("Version 1.0 — « ok »"));
    QCOMPARE(visible_text(QStringLiteral("1.0\u202E\u200B")), QStringLiteral("1.0\\xE2\\x80\\xAE\\xE2\\x80\\x8B"));
}

void OutsideTextTest::names_with_line_breaks_keep_one_line_in_the_log_and_the_report() {
    // QSKIP ends this test at once and reports it as skipped.
    if constexpr (tessarel_core::IS_WINDOWS) QSKIP("Windows names hold no line break or other control character");
    TestHome home;
    QTemporaryDir temporary;
    // canonical resolves any links in the temporary folder's path. Every expected log and report
    // line is built from this base.
    const fs::path base = fs::canonical(to_path(temporary.path()));
    // Qt cannot name a file whose name is not UTF-8: the folder goes by its bytes.
    const struct RemoveAll {
        fs::path folder;
        ~RemoveAll() {
            // The error_code overload of remove_all throws nothing, so a failed cleanup cannot
            // throw out of a destructor.
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } remove_all{base};
    const fs::path source = base / "Documents";
    const fs::path destination = base / "Sauvegarde";
    // Real names holding what would forge or break a line, and a byte that is not UTF-8.
    const std::map<std::string, QString> names = {
        {"a\nErreurs totales : 0.txt", QStringLiteral("a\\x0AErreurs totales : 0.txt")},
        {"b\rc.txt", QStringLiteral("b\\x0Dc.txt")},
        {"n\xffo.txt", QStringLiteral("n\\xFFo.txt")},
        {"x.txt", QStringLiteral("dos\\x0Asier/x.txt")},
    };
    // The four new files hold 5 + 5 + 3 + 2 = 15 bytes, which gives "Volume à copier : 15,00 o".
    // The single destination-only file, 5 bytes long, is the mirror's one deletion.
    write_bytes(source / "a\nErreurs totales : 0.txt", "alpha");
    write_bytes(source / "b\rc.txt", "bravo");
    write_bytes(source / "n\xffo.txt", "nov");
    write_bytes(source / "dos\nsier" / "x.txt", "xy");
    write_bytes(destination / "vieux\nSupprimés de la destination : 0.txt", "vieux");
    const QString gone = QStringLiteral("vieux\\x0ASupprimés de la destination : 0.txt");

    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto app = make_app(dialogs);
    app->source_var->set(path_text(source));
    app->destination_var->set(path_text(destination));
    // Mirror mode turns destination-only files into deletions. Verification adds the "✓ vérifié"
    // suffix to each copy line, and the report option makes the run write the report read at the
    // end.
    app->mode_var->set(QStringLiteral("mirror"));
    app->verify_var->set(true);
    app->hash_var->set(false);
    app->report_var->set(true);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));

    QTest::mouseClick(app->analyse_button, Qt::LeftButton);
    // The event loop keeps running for up to 20 s until the background analysis clears running.
    QTRY_VERIFY_WITH_TIMEOUT(!app->running, 20000);
    QVERIFY(app->result);
    const std::shared_ptr<tc::AnalysisResult> plan = app->result;
    QCOMPARE(plan->new_.size(), std::size_t(4));
    QCOMPARE(plan->delete_.size(), std::size_t(1));
    // Free space depends on the machine, so the expected value is read from the plan. value_or(0)
    // covers a plan that has no free-space figure.
    const QString free = q(tc::human_size(static_cast<double>(plan->free_space.value_or(0))));
    const QStringList analysed = {
        QStringLiteral("Fichiers nouveaux à copier : 4"),
        QStringLiteral("Fichiers à mettre à jour : 0"),
        QStringLiteral("Fichiers à supprimer de la destination : 1"),
        QStringLiteral("Volume à copier : 15,00 o"),
        QStringLiteral("Volume à supprimer : 5,00 o"),
        QStringLiteral("Espace libre dans la destination : %1").arg(free),
        QStringLiteral("À SUPPRIMER — %1").arg(gone),
        QStringLiteral("Fichiers déjà à jour : 0"),
    };
    // The deleted name must fill exactly one log line. A raw line feed in it would split it in two
    // and break this comparison.
    QCOMPARE(log_lines(*app), analysed);

    // The required preview lists the deletion on one line too; confirming it makes the plan Ready.
    const QList<DeletionPreview*> previews = open_previews();
    QCOMPARE(previews.size(), 1);
    // The preview text must be this single line: the size right-aligned, then the visible name.
    QCOMPARE(previews[0]->list->toPlainText(), QStringLiteral("      5,00 o  |  %1").arg(gone));
    QTest::mouseClick(previews[0]->confirm_button, Qt::LeftButton);
    QTRY_VERIFY(open_previews().isEmpty());
    QVERIFY(app->copy_button->isEnabled());

    // ScriptedDialogs answers in order: yes to the start question, then one info box at the end.
    // all_answered below checks that both were used.
    dialogs->expect_question(true);
    dialogs->expect_box(DialogKind::info);
    QTest::mouseClick(app->copy_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!app->running, 30000);
    QVERIFY(dialogs->all_answered());

    // The copies kept the exact names.
    QCOMPARE(read_bytes(destination / "a\nErreurs totales : 0.txt"), std::string("alpha"));
    QCOMPARE(read_bytes(destination / "b\rc.txt"), std::string("bravo"));
    QCOMPARE(read_bytes(destination / "n\xffo.txt"), std::string("nov"));
    QCOMPARE(read_bytes(destination / "dos\nsier" / "x.txt"), std::string("xy"));
    QVERIFY(!fs::exists(destination / "vieux\nSupprimés de la destination : 0.txt"));

    QStringList archived = analysed;
    archived << QStringLiteral("=== DÉBUT DE L’ARCHIVAGE ===")
             << QStringLiteral("SUPPRESSION DESTINATION — %1/%2").arg(path_text(destination), gone);
    for (const tc::CopyItem& item : plan->new_) {
        // Copy lines follow the order of plan->new_, so the expected lines are built in that same
        // order. Each name is looked up by its real leaf name, and the value for x.txt also
        // carries its escaped folder.
        const QString name = names.at(plan->source_of(item).filename().string());
        archived << QStringLiteral("COPIE — %1/%2  ✓ vérifié").arg(path_text(source), name);
    }
    archived << QStringLiteral("=== FIN DE L’ARCHIVAGE ===");
    const QStringList log = log_lines(*app);
    // Only the leading lines are compared, because the counters that follow them are not predicted
    // here.
    QCOMPARE(log.mid(0, archived.size()), archived);
    // After the run's header, only the counters and the report's path: no forged line.
    const fs::path report = only_report_in(destination);
    QCOMPARE(log.last(), QStringLiteral("Rapport : %1").arg(path_text(report)));
    // Every later line must be either the report path or a "label : value" counter with no ".txt"
    // in it. A name that forged a line would bring ".txt" along.
    for (const QString& line : log.mid(archived.size())) {
        QVERIFY2(line == log.last() || (line.contains(QStringLiteral(" : ")) && !line.contains(QStringLiteral(".txt"))),
                 qPrintable(line));
    }

    const QStringList lines = report_lines(report);
    // The fourth to sixth report lines name the source, the destination and the mode. The lines
    // before them are not checked.
    QCOMPARE(lines.mid(3, 3), (QStringList{QStringLiteral("Source : %1").arg(path_text(source)),
                                           QStringLiteral("Destination : %1").arg(path_text(destination)),
                                           QStringLiteral("Mode : Miroir")}));
    // The genuine counter lines each appear exactly once.
    QCOMPARE(lines.count(QStringLiteral("Erreurs totales : 0")), 1);
    QCOMPARE(lines.count(QStringLiteral("Supprimés de la destination : 1")), 1);
    const qsizetype deleted = lines.indexOf(QStringLiteral("ÉLÉMENTS SUPPRIMÉS DE LA DESTINATION"));
    QVERIFY(deleted > 0);
    // The report ends with the deleted list and then the per-folder totals. The root's 15 bytes in
    // 4 files include the subfolder: 5 + 5 + 3 bytes at the root, plus 2 bytes in dos\x0Asier.
    QCOMPARE(lines.mid(deleted), (QStringList{
                                     QStringLiteral("ÉLÉMENTS SUPPRIMÉS DE LA DESTINATION"),
                                     QStringLiteral("- %1").arg(gone),
                                     QString(),
                                     QStringLiteral("CONTENU DE LA SOURCE PAR DOSSIER"),
                                     QStringLiteral("     15,00 o |        4 fichiers | RACINE"),
                                     QStringLiteral("      2,00 o |        1 fichiers | dos\\x0Asier"),
                                 }));
    // The report is valid UTF-8 throughout.
    QVERIFY(!q(read_bytes(report)).contains(QChar::ReplacementCharacter));
}

void OutsideTextTest::format_characters_show_in_the_preview_the_log_and_the_report() {
    TestHome home;
    QTemporaryDir temporary;
    const fs::path base = fs::canonical(to_path(temporary.path()));
    const fs::path source = base / "Documents";
    const fs::path destination = base / "Sauvegarde";
    write_bytes(source / "garde.txt", "garde");
    // Names a person would read as "Toutes_bequents_2022.pdf" and "facture.pdf".
    const fs::path reversed = destination / to_path(QStringLiteral("\u202Efdp.2202_stneuqeb_setuoT"));
    const fs::path hidden = destination / to_path(QStringLiteral("facture\u200B.pdf"));
    write_bytes(reversed, "abc");
    write_bytes(hidden, "abc");
    // facture.pdf has the same content on both sides, so it is already up to date and kept. Only
    // the two disguised names are deletions.
    write_bytes(destination / "facture.pdf", "garde aussi");
    write_bytes(source / "facture.pdf", "garde aussi");
    const QStringList shown = {QStringLiteral("\\xE2\\x80\\xAEfdp.2202_stneuqeb_setuoT"),
                               QStringLiteral("facture\\xE2\\x80\\x8B.pdf")};

    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto app = make_app(dialogs);
    app->source_var->set(path_text(source));
    app->destination_var->set(path_text(destination));
    app->mode_var->set(QStringLiteral("mirror"));
    app->report_var->set(true);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));

    QTest::mouseClick(app->analyse_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!app->running, 20000);
    QVERIFY(app->result);
    QCOMPARE(app->result->delete_.size(), std::size_t(2));

    const QList<DeletionPreview*> previews = open_previews();
    QCOMPARE(previews.size(), 1);
    // Both lists are sorted because the test does not fix the order of the two deletions.
    QStringList listed = previews[0]->list->toPlainText().split(QLatin1Char('\n'));
    listed.sort();
    QStringList expected = {QStringLiteral("      3,00 o  |  %1").arg(shown[0]),
                            QStringLiteral("      3,00 o  |  %1").arg(shown[1])};
    expected.sort();
    QCOMPARE(listed, expected);
    // Every label in the preview must be plain text, so a name can never be read as markup there.
    for (QLabel* label : previews[0]->findChildren<QLabel*>()) {
        QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
    }
    QStringList planned = log_lines(*app).filter(QStringLiteral("À SUPPRIMER — "));
    planned.sort();
    QStringList planned_expected = {QStringLiteral("À SUPPRIMER — %1").arg(shown[0]),
                                    QStringLiteral("À SUPPRIMER — %1").arg(shown[1])};
    planned_expected.sort();
    QCOMPARE(planned, planned_expected);
    QTest::mouseClick(previews[0]->confirm_button, Qt::LeftButton);
    QTRY_VERIFY(open_previews().isEmpty());

    dialogs->expect_question(true);
    dialogs->expect_box(DialogKind::info);
    QTest::mouseClick(app->copy_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!app->running, 30000);
    QVERIFY(dialogs->all_answered());
    // Both disguised files are gone, while the look-alike facture.pdf keeps its content.
    QVERIFY(!fs::exists(reversed));
    QVERIFY(!fs::exists(hidden));
    QCOMPARE(read_bytes(destination / "facture.pdf"), std::string("garde aussi"));

    // The log names what was deleted by its visible form, never by the hidden one.
    const QStringList log = log_lines(*app);
    const QStringList deleted = log.filter(QStringLiteral("SUPPRESSION DESTINATION — "));
    QCOMPARE(deleted.size(), 2);
    for (const QString& name : shown) QCOMPARE(deleted.filter(name).size(), 1);
    // No log line may hold any Cf character at all.
    QCOMPARE(lines_with_hidden_marks(log), QStringList());

    const QStringList report = report_lines(only_report_in(destination));
    for (const QString& name : shown) {
        QVERIFY2(report.contains(QStringLiteral("- %1").arg(name)), qPrintable(report.join(QLatin1Char('\n'))));
    }
    QCOMPARE(lines_with_hidden_marks(report), QStringList());
    // Every box the run showed is free of them too.
    QStringList boxes;
    // Gathers the title and every text line of each dialog shown through ScriptedDialogs.
    for (const DialogCall& call : dialogs->calls) boxes << call.title << call.text.split(QLatin1Char('\n'));
    QCOMPARE(lines_with_hidden_marks(boxes), QStringList());
}

void OutsideTextTest::labels_and_boxes_show_markup_as_text() {
    TestHome home;
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto app = make_app(dialogs);
    // Every label of the main window shows its text as written.
    for (QLabel* label : app->findChildren<QLabel*>()) {
        QVERIFY2(label->textFormat() == Qt::PlainText,
                 qPrintable(label->objectName() + QLatin1Char(' ') + label->text()));
    }
    auto* disk = app->findChild<QLabel*>(QStringLiteral("source_disk_label"));
    QVERIFY(disk);
    // A disk line with markup must reach the label unchanged. Under PlainText the tags show as
    // characters.
    app->disk_vars.source->set(QStringLiteral("Disque : /media/<b>GRAS</b> — « <i>x</i> »"));
    QCOMPARE(disk->text(), QStringLiteral("Disque : /media/<b>GRAS</b> — « <i>x</i> »"));

    // The real boxes, the install question among them, are plain text too.
    QtDialogs real;
    QList<Qt::TextFormat> formats;
    QStringList texts;
    QTimer answer;
    connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        formats << box->textFormat();
        texts << box->text();
        // No is clicked where the box offers it, so ask_yes_no must return false; the other boxes
        // are closed with Ok.
        QAbstractButton* no = box->button(QMessageBox::No);
        (no ? no : box->button(QMessageBox::Ok))->click();
    });
    answer.start(10);
    const QString question = QStringLiteral("Installer KVO Tessarel <b>1.0</b> maintenant ?");
    QVERIFY(!real.ask_yes_no(app.get(), QStringLiteral("Installer la mise à jour"), question));
    real.info(app.get(), QStringLiteral("KVO Tessarel"), QStringLiteral("<i>info</i>"));
    real.warning(app.get(), QStringLiteral("KVO Tessarel"), QStringLiteral("<i>warning</i>"));
    real.error(app.get(), QStringLiteral("KVO Tessarel"), QStringLiteral("<i>error</i>"));
    answer.stop();
    // Four boxes were shown, each in PlainText, and each text was kept word for word, tags
    // included.
    QCOMPARE(formats, (QList<Qt::TextFormat>{Qt::PlainText, Qt::PlainText, Qt::PlainText, Qt::PlainText}));
    QCOMPARE(texts, (QStringList{question, QStringLiteral("<i>info</i>"), QStringLiteral("<i>warning</i>"),
                                 QStringLiteral("<i>error</i>")}));
}

void OutsideTextTest::disk_line_tooltip_shows_markup_as_text_data() {
    QTest::addColumn<QString>("label");
    // Volume labels and models are chosen by whoever formatted the disk.
    QTest::newRow("image from a file") << QStringLiteral("<img src=%1>");
    QTest::newRow("heading") << QStringLiteral("<h1>GROS</h1>");
    QTest::newRow("network image") << QStringLiteral("<img src=//hote/partage/a>");
    QTest::newRow("entity and line break") << QStringLiteral("a &amp; b<br>c");
    QTest::newRow("plain") << QStringLiteral("Photos 2024");
}

void OutsideTextTest::disk_line_tooltip_shows_markup_as_text() {
    QFETCH(QString, label);
    TestHome home;
    QTemporaryDir temporary;
    // A real image: loaded and shown if the tooltip were read as markup.
    const QString image = temporary.filePath(QStringLiteral("i.png"));
    // Writes a real 64 by 64 PNG, so the first row points at a file that exists.
    QImage pixels(64, 64, QImage::Format_RGB32);
    pixels.fill(Qt::red);
    QVERIFY(pixels.save(image));
    // Only the first row has a %1 to fill with the image path.
    if (label.contains(QLatin1String("%1"))) label = label.arg(image);

    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto app = make_app(dialogs);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    // Waits until both disk jobs are done, so a late refresh cannot overwrite the line set next.
    QTRY_VERIFY(!app->disk_jobs.source && !app->disk_jobs.destination);
    const QString line = QStringLiteral("Disque : /media/x — « %1 » — Disque externe USB — ext4").arg(label);
    app->disk_vars.source->set(line);
    auto* disk = app->findChild<QLabel*>(QStringLiteral("source_disk_label"));
    QVERIFY(disk);
    QCOMPARE(disk->text(), line);
    // The tooltip as a person reads it must equal the raw line. Read as markup, its tags would
    // vanish or an image would appear, and the text would differ.
    QCOMPARE(hover_tooltip(disk), line);
    QToolTip::hideText();
    // Every tooltip of the window shows its text as written.
    for (QWidget* widget : app->findChildren<QWidget*>()) {
        if (widget->toolTip().isEmpty() || widget == disk) continue;
        // Any other tooltip may look like markup only if it begins with "<p style". The failure
        // message names the widget's objectName.
        QVERIFY2(!Qt::mightBeRichText(widget->toolTip()) || widget->toolTip().startsWith(QLatin1String("<p style")),
                 qPrintable(widget->objectName()));
    }
}

void OutsideTextTest::long_disk_line_keeps_the_buttons_in_the_window() {
    TestHome home;
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto app = make_app(dialogs);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    // The disk lines stay as the test sets them: no refresh comes.
    QTRY_VERIFY(!app->disk_jobs.source && !app->disk_jobs.destination);
    // Four hundred W characters make the line far wider than either tested window width.
    const QString line = QStringLiteral(
                             "Disque : /media/sauvegarde — « %1 » — Disque externe USB — ext4 — 1,82 To, "
                             "dont 1,20 To libres")
                             .arg(QString(400, QLatin1Char('W')));
    app->disk_vars.source->set(line);
    app->disk_vars.destination->set(line);
    // dynamic_cast gives null if the label is not an ElidedLabel, and the next check then fails.
    auto* disk = dynamic_cast<ElidedLabel*>(app->findChild<QLabel*>(QStringLiteral("source_disk_label")));
    QVERIFY(disk);

    for (const QSize size : {QSize(1180, 880), QSize(980, 680)}) {
        app->resize(size);
        QApplication::processEvents();
        // The content is exactly as wide as the viewport and the horizontal scroll range is zero,
        // so nothing scrolls sideways.
        QCOMPARE(app->window_id->width(), app->canvas->viewport()->width());
        QCOMPARE(app->canvas->horizontalScrollBar()->maximum(), 0);
        // The x of the viewport's right edge, in window coordinates. Each named control must end
        // to the left of it.
        const int inside = app->canvas->viewport()->mapTo(app.get(), QPoint(app->canvas->viewport()->width(), 0)).x();
        for (const char* name : {"pick_source_button", "pick_destination_button", "mode_mirror", "copy_button",
                                 "open_destination_button"}) {
            auto* widget = app->findChild<QWidget*>(QLatin1String(name));
            QVERIFY2(widget && widget->isVisible(), name);
            QVERIFY2(right_edge_in_window(widget) < inside, name);
        }
        QVERIFY(right_edge_in_window(disk) < inside);
        // The whole line is kept; what shows is its two ends.
        QCOMPARE(disk->text(), line);
        QCOMPARE(hover_tooltip(disk), line);
        QToolTip::hideText();
        // shown_text is the elided form: it keeps the start and the end of the line with U+2026
        // between them, while text() keeps the whole line.
        const QString shown = disk->shown_text();
        QVERIFY2(shown.startsWith(QStringLiteral("Disque : /media/sauvegarde — « W")), qPrintable(shown));
        QVERIFY2(shown.endsWith(QStringLiteral("1,20 To libres")), qPrintable(shown));
        QVERIFY(shown.contains(QChar(0x2026)));
    }
    // When TESSAREL_SCREENSHOT is set, the window is saved to the file it names.
    if (!qEnvironmentVariableIsEmpty("TESSAREL_SCREENSHOT")) {
        app->grab().save(qEnvironmentVariable("TESSAREL_SCREENSHOT"));
    }
}

QTEST_MAIN(OutsideTextTest)
#include "outside_text_test.moc"
