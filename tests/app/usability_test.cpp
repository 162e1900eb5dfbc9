// The main window's usability, offscreen, on the real window with real
// folders: its size and place on the screen, the percentage in the title,
// the Mirror warnings and the preview that says them first, the lists in
// name order, Tab through the window without losing the analysis, F1,
// accessible names, folder drops, the picker's start folder and Qt's
// French texts.
#include "deletion_preview.hpp"
#include "mirror_warnings.hpp"
#include "scripted_dialogs.hpp"
#include "tessarel_app.hpp"
#include "test_support.hpp"
#include "text_conversions.hpp"
#include "translations.hpp"
#include "window_fit.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace fs = std::filesystem;
namespace tc = tessarel_core;

namespace {

// A window over a source and a destination folder of its own.
struct Desk {
    // Members are built in declaration order, so the test home and the temporary folder exist
    // before the constructor body makes the window.
    TestHome home;
    QTemporaryDir temp;
    // The source and destination paths below depend on root, so they must stay declared after it
    // and after temp.
    fs::path root = to_path(QDir::toNativeSeparators(temp.path()));  // as Windows shows it
    fs::path source = root / "source";
    fs::path destination = root / "archives";
    // The window gets this scripted dialog object through make_app, and the test keeps it too:
    // tests queue answers with expect_open or expect_folder, then read calls and all_answered to
    // see what the window asked for.
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::unique_ptr<TessarelApp> app;

    // Both folders are created empty before the window is built; each test then writes its own
    // files into them.
    Desk() {
        fs::create_directories(source);
        fs::create_directories(destination);
        app = make_app(dialogs);
    }

    // Fills the three fields the analysis reads: true gives Mirror mode, false gives Archive mode,
    // with this desk's source and destination folders.
    void fields(bool mirror) {
        app->mode_var->set(mirror ? QStringLiteral("mirror") : QStringLiteral("archive"));
        app->source_var->set(path_text(source));
        app->destination_var->set(path_text(destination));
    }

    // Presses ANALYSER and waits for the end of the analysis.
    bool analyse() {
        // The click goes through the real button, so the same handler as a user's press runs.
        QTest::mouseClick(app->analyse_button, Qt::LeftButton);
        // The result is qWaitFor's answer: false after 30000 ms with running still set, so a stuck
        // analysis fails the QVERIFY around it instead of hanging.
        return QTest::qWaitFor([this] { return !app->running; }, 30000);
    }

    // The window's deletion preview, or nullptr when none is open, for example when the plan
    // deletes nothing.
    DeletionPreview* preview() const { return app->findChild<DeletionPreview*>(); }
};

// Takes the list by value and sorts the copy with QString's operator<, which compares UTF-16 code
// units; it is used to check that a list is already in that order.
QStringList sorted(QStringList list) {
    std::sort(list.begin(), list.end());
    return list;
}

// An empty string when Qt has no accessible interface for the widget, so a missing interface reads
// as an unnamed control.
QString accessible_name(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

}  // namespace

// QTest runs the private slots in declaration order, and each slot ending in _data supplies the
// rows for the slot of the same name.
class UsabilityTest : public QObject {
    Q_OBJECT
private slots:
    void fit_rules_data();
    void fit_rules();
    void window_fits_the_screen();
    void title_shows_the_percentage_during_a_run();
    void mirror_warnings_data();
    void mirror_warnings();
    void disk_root_is_recognised();
    void preview_says_the_warning_first_and_escape_closes_it();
    void preview_says_deleted_files_are_kept_data();
    void preview_says_deleted_files_are_kept();
    void versions_line_reads_as_one_sentence();
    void lists_in_name_order();
    void tab_through_the_window_keeps_the_analysis();
    void f1_opens_the_guide();
    void every_control_has_a_name();
    void folder_drop();
    void picker_opens_at_the_field_folder();
    void qt_texts_in_french();
};

// Rows for scroll_to_show(value, view, top, bottom): the current scroll value, the view's height
// and the item's span, giving the new scroll value.
void UsabilityTest::fit_rules_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("view");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("bottom");
    QTest::addColumn<int>("expected");
    // 200..400 already lies inside 100..600, so the value stays 100.
    QTest::newRow("already in view") << 100 << 500 << 200 << 400 << 100;
    // The item ends below the view: 800 − 500 = 300 brings its bottom edge to the view's bottom.
    QTest::newRow("below the view") << 0 << 500 << 600 << 800 << 300;
    // The item starts above the view at 700, so the value moves back to its top, 600.
    QTest::newRow("above the view") << 700 << 500 << 600 << 800 << 600;
    // A 400-pixel item in a 300-pixel view cannot show whole; its end wins: 1000 − 300 = 700.
    QTest::newRow("taller than the view: its end") << 0 << 300 << 600 << 1000 << 700;
}

// The fitted_size and fitted_minimum checks below do not depend on the row, so they run once per
// row with the same results.
void UsabilityTest::fit_rules() {
    QFETCH(int, value);
    QFETCH(int, view);
    QFETCH(int, top);
    QFETCH(int, bottom);
    QFETCH(int, expected);
    QCOMPARE(scroll_to_show(value, view, top, bottom), expected);
    // 1366×768 with a 40-pixel taskbar, a 30-pixel title bar.
    QCOMPARE(fitted_size(QSize(1180, 880), QSize(1366, 728), QSize(2, 32)), QSize(1180, 696));
    // The minimum height drops to 690 − 30 = 660, while the width of 980 fits and stays.
    QCOMPARE(fitted_minimum(QSize(980, 680), QSize(1280, 690), QSize(0, 30)), QSize(980, 660));
    // Without a frame size, and on a screen larger than the window, the wanted size comes back
    // unchanged.
    QCOMPARE(fitted_size(QSize(1180, 880), QSize(1920, 1040)), QSize(1180, 880));
}

// The frame and not only the client area must lie inside the available geometry, which leaves out
// the taskbar; the minimum size must fit too, or the user could not shrink the window onto the
// screen.
void UsabilityTest::window_fits_the_screen() {
    Desk desk;
    const QRect available = desk.app->screen()->availableGeometry();
    desk.app->show();
    QVERIFY(QTest::qWaitForWindowExposed(desk.app.get()));
    QVERIFY(available.contains(desk.app->frameGeometry()));
    QVERIFY(desk.app->minimumWidth() <= available.width() && desk.app->minimumHeight() <= available.height());

    // Its place is remembered between runs: screen_fit_xvfb, on a screen
    // larger than the window.
}

// Only the title's changes are checked here; no copy runs.
void UsabilityTest::title_shows_the_percentage_during_a_run() {
    Desk desk;
    const QString usual = desk.app->windowTitle();
    QCOMPARE(usual, QStringLiteral("KVO Tessarel — Standard Edition — Version 0.8 Beta"));
    desk.app->set_busy(true, QStringLiteral("copy"));
    // 42 done of 100 gives 42 %.
    desk.app->on_progress(42, 100, 0, 1);
    QCOMPARE(desk.app->windowTitle(), QStringLiteral("42 % — KVO Tessarel"));
    // With the first pair at zero, the test expects the second pair to give the percentage: 3 of 4
    // is 75 %.
    desk.app->on_progress(0, 0, 3, 4);
    QCOMPARE(desk.app->windowTitle(), QStringLiteral("75 % — KVO Tessarel"));
    // Leaving the busy state must bring back the usual title exactly.
    desk.app->set_busy(false);
    QCOMPARE(desk.app->windowTitle(), usual);
}

// Rows give the files of each side and the first alert line expected after a Mirror analysis.
void UsabilityTest::mirror_warnings_data() {
    QTest::addColumn<QStringList>("source_files");
    QTest::addColumn<QStringList>("destination_files");
    QTest::addColumn<QString>("warning");  // empty: none
    // Every file holds the same bytes, so a name found on both sides is a match and a
    // destination-only name is a deletion.
    const QStringList photos{"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
    // None of the 3 destination files matches: all 3 would go.
    QTest::newRow("a foreign destination")
        << photos << QStringList{"compta.ods", "lettre.odt", "notes.txt"}
        << QStringLiteral(
               "⛔ MIROIR : aucun fichier de la destination ne correspond à la source, et ses 3 fichier(s) "
               "seraient tous supprimés. Vérifiez que le dossier d’archives est bien le bon.");
    // Only a.jpg matches: 3 of 4 deleted is more than half.
    QTest::newRow("more than half")
        << photos << QStringList{"a.jpg", "x1", "x2", "x3"}
        << QStringLiteral(
               "⛔ MIROIR : 3 des 4 fichiers de la destination seraient supprimés, plus de la moitié. "
               "Vérifiez que le dossier d’archives est bien le bon.");
    // 2 of 4 deleted gives no warning, so the half rule needs strictly more than half.
    QTest::newRow("exactly half") << photos << QStringList{"a.jpg", "b.jpg", "x1", "x2"} << QString();
    QTest::newRow("no deletion") << photos << QStringList{"a.jpg"} << QString();
}

void UsabilityTest::mirror_warnings() {
    QFETCH(QStringList, source_files);
    QFETCH(QStringList, destination_files);
    QFETCH(QString, warning);
    Desk desk;
    for (const QString& name : source_files) write_bytes(desk.source / to_path(name), "photo");
    for (const QString& name : destination_files) write_bytes(desk.destination / to_path(name), "photo");
    desk.fields(true);
    QVERIFY(desk.analyse());
    // The warning must be the first line of the alerts, not only somewhere in them.
    const QStringList alerts = desk.app->alerts_var->get().split(QLatin1Char('\n'));
    if (warning.isEmpty()) {
        // For the quiet rows, no line may mention MIROIR; the message shows the whole alert text.
        QVERIFY2(!desk.app->alerts_var->get().contains(QStringLiteral("MIROIR")),
                 qPrintable(desk.app->alerts_var->get()));
    } else {
        QCOMPARE(alerts.first(), warning);
    }
    // The same plan in archive mode warns of nothing.
    tc::AnalysisResult archive = *desk.app->result;
    archive.mirror = false;
    // With no volume information and mirror set to false, the same counts must produce no warning
    // at all.
    QVERIFY(::mirror_warnings(archive, desk.destination, nullptr).isEmpty());
    // Only rows with deletions open a preview, so it is closed only when there is one.
    if (DeletionPreview* preview = desk.preview()) preview->close();
}

void UsabilityTest::disk_root_is_recognised() {
    tc::VolumeInfo disk;
    // A root path that is not the filesystem's own root, for the checks that pass volume
    // information.
    disk.root = tc::IS_WINDOWS ? "E:\\" : "/media/sauvegarde";
    // With no volume information, only the filesystem's own root counts as a disk root.
    QVERIFY(is_disk_root(tc::IS_WINDOWS ? fs::path("E:\\") : fs::path("/"), nullptr));
    // A trailing separator still matches the volume root.
    QVERIFY(is_disk_root(tc::IS_WINDOWS ? fs::path("E:\\") : fs::path("/media/sauvegarde/"), &disk));
    // A folder inside the volume is not its root.
    QVERIFY(!is_disk_root(tc::IS_WINDOWS ? fs::path("E:\\Archives") : fs::path("/media/sauvegarde/Archives"), &disk));

    // A Mirror onto a disk's root that holds other files warns, even when
    // most of its files match.
    tc::AnalysisResult plan;
    // 2 deletions against 100 matches would not trip the half rule, so the one warning must come
    // from the root check.
    plan.mirror = true;
    plan.same = 100;
    plan.delete_.resize(2);
    const QStringList warnings = ::mirror_warnings(plan, fs::path(disk.root), &disk);
    QCOMPARE(warnings.size(), 1);
    QVERIFY(warnings.first().startsWith(QStringLiteral("⛔ MIROIR SUR LA RACINE D’UN DISQUE")));
}

// One source file against two unrelated destination files makes every destination file a deletion,
// which gives the "aucun fichier" warning.
void UsabilityTest::preview_says_the_warning_first_and_escape_closes_it() {
    Desk desk;
    write_bytes(desk.source / "photo.jpg", "p");
    for (const char* name : {"budget.ods", "cv.odt"}) write_bytes(desk.destination / name, "x");
    desk.fields(true);
    QVERIFY(desk.analyse());
    DeletionPreview* preview = desk.preview();
    QVERIFY(preview);
    QVERIFY(preview->warning);
    QVERIFY(preview->warning->text().startsWith(QStringLiteral("⛔ MIROIR : aucun fichier")));
    // Said first: above the heading.
    QVERIFY(preview->warning->geometry().bottom() < preview->heading->geometry().top());
    QVERIFY(QTest::qWaitForWindowExposed(preview));
    // A QPointer becomes null once the preview is destroyed, so this shows that Escape destroys
    // the window and does not just hide it.
    QPointer<DeletionPreview> alive = preview;
    QTest::keyClick(preview->list, Qt::Key_Escape);
    // QTRY_VERIFY polls until the deletion has happened or QTRY's timeout runs out.
    QTRY_VERIFY(!alive);
    // Closing without confirming must leave the deletions unreviewed and the copy locked.
    QVERIFY(!desk.app->deletions_reviewed);
    QVERIFY(!desk.app->copy_button->isEnabled());
}

// The required preview of a Mirror's deletions says, with versions kept,
// where the deleted files go and for how long; off, that they go for good.
void UsabilityTest::preview_says_deleted_files_are_kept_data() {
    // Rows give whether versions are kept and a phrase the preview's instruction must contain.
    QTest::addColumn<bool>("keeping");
    QTest::addColumn<QString>("said");
    QTest::newRow("versions kept") << true
                                   << QStringLiteral(
                                          "Les fichiers supprimés seront conservés 14 jours dans le dossier "
                                          ".tessarel_versions de la destination.");
    QTest::newRow("versions off") << false << QStringLiteral("Ces suppressions sont définitives.");
}

// A matching photo plus one file found only in the destination gives exactly one deletion, enough
// to open the preview.
void UsabilityTest::preview_says_deleted_files_are_kept() {
    QFETCH(bool, keeping);
    QFETCH(QString, said);
    Desk desk;
    write_bytes(desk.source / "photo.jpg", "p");
    write_bytes(desk.destination / "photo.jpg", "p");
    write_bytes(desk.destination / "ancien.txt", "x");
    desk.fields(true);
    // Both settings are made before analysing; the 14 days must appear in the sentence when
    // versions are kept.
    desk.app->versions_var->set(keeping);
    desk.app->versions_days_spin->setValue(14);
    QVERIFY(desk.analyse());
    DeletionPreview* preview = desk.preview();
    QVERIFY(preview);
    QVERIFY2(preview->instruction->text().contains(said), qPrintable(preview->instruction->text()));
    // The versions folder is named only when versions are kept.
    QCOMPARE(preview->instruction->text().contains(QStringLiteral(".tessarel_versions")), keeping);
    preview->close();
}

// "Conserver les versions … pendant [90] jours": one line, in reading order,
// never cut, at the window's usual and smallest sizes; Tab goes from the
// check box to the number, which is skipped while the option is off.
void UsabilityTest::versions_line_reads_as_one_sentence() {
    // The window must be shown so that its layout gives the widgets real geometry.
    Desk desk;
    desk.app->show();
    QVERIFY(QTest::qWaitForWindowExposed(desk.app.get()));
    QCheckBox* check = desk.app->versions_check;
    QSpinBox* spin = desk.app->versions_days_spin;
    auto* word = desk.app->findChild<QLabel*>(QStringLiteral("versions_days_label"));
    QVERIFY(check && spin && word);
    QCOMPARE(word->text(), QStringLiteral("jours"));
    QCOMPARE(spin->value(), 90);
    // The usual size and the smallest size used in fit_rules.
    for (const QSize size : {QSize(1180, 880), QSize(980, 680)}) {
        desk.app->resize(size);
        // Lets the layout apply the resize before the geometry is read.
        QApplication::processEvents();
        const auto on_page = [&](const QWidget* widget) {
            // Maps each widget into window_id's coordinates so that widgets under different
            // parents can be compared.
            return QRect(widget->mapTo(desk.app->window_id, QPoint()), widget->size());
        };
        const QRect c = on_page(check), n = on_page(spin), w = on_page(word);
        // Left to right: check box, number, then the word "jours", with no overlap.
        QVERIFY(c.right() < n.left() && n.right() < w.left());
        // Each part's centre stays within 3 pixels of the check box's centre, so all three read as
        // one line.
        for (const QRect& part : {n, w}) QVERIFY(qAbs(part.center().y() - c.center().y()) <= 3);
        // The cast gives the initialiser list one element type; a widget narrower than its size
        // hint counts as cut.
        for (QWidget* widget : {static_cast<QWidget*>(check), static_cast<QWidget*>(spin), static_cast<QWidget*>(word)})
            QVERIFY2(widget->width() >= widget->sizeHint().width(), qPrintable(widget->objectName() + " is cut"));
        // The word must end inside the page, not beyond its right edge.
        QVERIFY(w.right() < desk.app->window_id->width());
    }
    // A screen reader hears the whole sentence with the current number on the check box.
    QCOMPARE(accessible_name(check),
             QStringLiteral("Conserver les versions remplacées ou supprimées pendant 90 jours"));
    QVERIFY(!accessible_name(spin).isEmpty());

    // Tab is sent to an active window, as a user's key would be.
    desk.app->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(desk.app.get()));
    check->setFocus(Qt::TabFocusReason);
    // The box starts unchecked here, so Tab must pass over the number; if it started checked, the
    // Space below would uncheck it and the last check would fail.
    QTest::keyClick(check, Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != spin);
    check->setFocus(Qt::TabFocusReason);
    // Space checks the box, which makes the number reachable by Tab.
    QTest::keyClick(check, Qt::Key_Space);
    QTest::keyClick(check, Qt::Key_Tab);
    QVERIFY(spin->hasFocus());
}

void UsabilityTest::lists_in_name_order() {
    Desk desk;
    // Numbered scans in mixed order, with accented and lower-case names mixed in.
    const QStringList names{"SCAN_0031.jpg", "SCAN_0014.jpg", "SCAN_0079.jpg", "SCAN_0002.jpg",
                            "SCAN_0050.jpg", "Été.jpg",       "alpha.jpg",     "Zèbre.jpg"};
    for (const QString& name : names) {
        // The same names under Scans in the source and under Vieux in the destination: in Mirror
        // mode each is both new and a deletion.
        write_bytes(desk.source / "Scans" / to_path(name), "s");
        write_bytes(desk.destination / "Vieux" / to_path(name), "v");
    }
    desk.fields(true);
    QVERIFY(desk.analyse());
    // Byte order of the UTF-8 names: capitals, small letters, then accented.
    const QStringList expected{"SCAN_0002.jpg", "SCAN_0014.jpg", "SCAN_0031.jpg", "SCAN_0050.jpg",
                               "SCAN_0079.jpg", "Zèbre.jpg",     "alpha.jpg",     "Été.jpg"};
    QStringList planned;
    // The plan's new files, by the file name of their source path.
    for (const tc::CopyItem& item : desk.app->result->new_)
        planned << to_qstring(tc::disp(desk.app->result->source_of(item).filename()));
    QCOMPARE(planned, expected);

    QStringList logged;
    for (const QString& line : log_lines(*desk.app)) {
        // Only the deletion lines of the log; section keeps the text after the last native
        // separator, which is the file name.
        if (line.startsWith(QStringLiteral("À SUPPRIMER — "))) logged << line.section(QDir::separator(), -1);
    }
    QCOMPARE(logged, expected);
    DeletionPreview* preview = desk.preview();
    QVERIFY(preview);
    // Waits until the confirm button is enabled before the list is read.
    QTRY_VERIFY(preview->confirm_button->isEnabled());
    QStringList listed;
    // One line per file in the preview; each keeps only its file name.
    for (const QString& line : preview->list->toPlainText().split(QLatin1Char('\n')))
        listed << line.section(QDir::separator(), -1);
    QCOMPARE(listed, expected);
    // The preview's list must also be in QString order, which agrees here with the byte order
    // above.
    QCOMPARE(sorted(listed), listed);
    preview->close();
}

// Archive mode with one file gives a result and enables the copy without opening any preview.
void UsabilityTest::tab_through_the_window_keeps_the_analysis() {
    Desk desk;
    write_bytes(desk.source / "a.txt", "a");
    desk.fields(false);
    desk.app->show();
    QVERIFY(QTest::qWaitForWindowExposed(desk.app.get()));
    QVERIFY(desk.analyse());
    QVERIFY(desk.app->copy_button->isEnabled());
    const QString summary = desk.app->summary_var->get();

    // Forward through the whole window and back, with the real key presses
    // and releases (the release lands in the widget that gets the focus).
    auto* source_entry = desk.app->findChild<QLineEdit*>(QStringLiteral("source_entry"));
    auto* destination_entry = desk.app->findChild<QLineEdit*>(QStringLiteral("destination_entry"));
    // Starts from the first header item so that visited begins with the order checked below.
    desk.app->findChild<QWidget*>(QStringLiteral("nav_home"))->setFocus();
    QStringList visited;
    // Records the focused widget's name before each Tab; the checks below read positions in this
    // list.
    for (int step = 0; step < 30; ++step) {
        QWidget* at = QApplication::focusWidget();
        QVERIFY(at);
        visited << at->objectName();
        QTest::keyPress(at, Qt::Key_Tab);
        // The press goes to the widget that has focus, and the release to the one that gets it, as
        // on a keyboard.
        QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Tab);
    }
    for (int step = 0; step < 30; ++step) {
        // Shift+Tab backwards the same number of times; moving focus alone must not count as a
        // change of settings.
        QTest::keyPress(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        // Shift is released last, as a real keyboard sends it.
        QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Shift);
    }
    // After 60 focus moves the analysis, its summary and the copy button must be unchanged.
    QVERIFY(desk.app->result);
    QCOMPARE(desk.app->summary_var->get(), summary);
    QVERIFY(desk.app->copy_button->isEnabled());

    // The order follows the screen: the header, the fields, the run's buttons left to right.
    const QStringList order{"nav_home",           "nav_guide",         "nav_feedback",
                            "nav_about",          "nav_support",       "source_entry",
                            "pick_source_button", "destination_entry", "pick_destination_button"};
    QCOMPARE(visited.mid(0, order.size()), order);
    const auto at = [&](const char* name) { return visited.indexOf(QLatin1String(name)); };
    // The run's buttons in screen order: analyse, open the destination, copy; the fields come
    // before them.
    QVERIFY(at("analyse_button") < at("open_destination_button"));
    QVERIFY(at("open_destination_button") < at("copy_button"));
    QVERIFY(at("pick_destination_button") < at("analyse_button"));

    // Typing and the arrow keys still drop it.
    source_entry->setFocus();
    // An arrow key in a field is enough to drop the result and ask for a new analysis.
    QTest::keyClick(source_entry, Qt::Key_Left);
    QVERIFY(!desk.app->result);
    QCOMPARE(desk.app->summary_var->get(), QStringLiteral("Paramètre modifié : relancez l’analyse."));
    (void)destination_entry;
}

void UsabilityTest::f1_opens_the_guide() {
    Desk desk;
    write_bytes(desk.home.program_dir() / "Guide_Utilisateur_KVO_Tessarel.pdf", "%PDF");
    desk.app->show();
    // The window is made active before keys are sent, so F1 reaches it as it would from a user.
    QVERIFY(QTest::qWaitForWindowActive(desk.app.get()));
    desk.dialogs->expect_open();
    // F1 on any control, here the analyse button, must open the guide through the scripted
    // dialogs.
    QTest::keyClick(desk.app->analyse_button, Qt::Key_F1);
    QVERIFY(desk.dialogs->all_answered());
    // The last open request names the guide file.
    QVERIFY(desk.dialogs->calls.last().text.endsWith(QStringLiteral("Guide_Utilisateur_KVO_Tessarel.pdf")));

    // The header items are buttons: Space on one runs its action.
    desk.dialogs->expect_open();
    auto* guide = desk.app->findChild<QAbstractButton*>(QStringLiteral("nav_guide"));
    QVERIFY(guide);
    QTest::keyClick(guide, Qt::Key_Space);
    QVERIFY(desk.dialogs->all_answered());
}

// Collects every child control without an accessible name and lists their object names on failure.
void UsabilityTest::every_control_has_a_name() {
    Desk desk;
    desk.app->show();
    QVERIFY(QTest::qWaitForWindowExposed(desk.app.get()));
    QStringList unnamed;
    for (QWidget* widget : desk.app->findChildren<QWidget*>()) {
        const auto* label = qobject_cast<QLabel*>(widget);
        // Buttons, fields, progress bars, text areas and labels showing an image count as
        // controls; text labels do not.
        const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                             qobject_cast<QProgressBar*>(widget) || qobject_cast<QPlainTextEdit*>(widget) ||
                             (label && !label->pixmap().isNull());
        if (control && accessible_name(widget).trimmed().isEmpty()) unnamed << widget->objectName();
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
    // Specific names a screen reader says for the progress bar, both folder fields and the About
    // item.
    QCOMPARE(accessible_name(desk.app->progress), QStringLiteral("Progression de l’archivage"));
    QCOMPARE(accessible_name(desk.app->findChild<QWidget*>(QStringLiteral("source_entry"))),
             QStringLiteral("Dossier source"));
    QCOMPARE(accessible_name(desk.app->findChild<QWidget*>(QStringLiteral("destination_entry"))),
             QStringLiteral("Dossier d’archives"));
    QCOMPARE(accessible_name(desk.app->findChild<QWidget*>(QStringLiteral("nav_about"))), QStringLiteral("À propos"));
}

void UsabilityTest::folder_drop() {
    Desk desk;
    write_bytes(desk.source / "a.txt", "a");
    desk.fields(false);
    QVERIFY(desk.analyse());
    // A result exists before the drops, so each refused drop can be shown to leave it alone.
    QVERIFY(desk.app->result);
    auto* entry = desk.app->findChild<QLineEdit*>(QStringLiteral("destination_entry"));
    const fs::path other = desk.root / "Autre disque";
    fs::create_directories(other);
    // A plain file in root, to be dropped where a folder is expected.
    write_bytes(desk.root / "fichier.txt", "f");

    // Sends a drag enter, then a drop, to the destination field; the answer is whether the field
    // accepted the drop.
    const auto drop = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        const QPoint at = entry->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(entry, &enter);
        // A refused enter ends the drag there, so no drop event is sent.
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(entry, &dropped);
        return dropped.isAccepted();
    };
    // Refused: a file, a web address, two folders; the field and the analysis stay.
    QVERIFY(!drop({QUrl::fromLocalFile(path_text(desk.root / "fichier.txt"))}));
    QVERIFY(!drop({QUrl(QStringLiteral("https://example.org/dossier"))}));
    // Two folders at once are refused even though each exists.
    QVERIFY(!drop({QUrl::fromLocalFile(path_text(other)), QUrl::fromLocalFile(path_text(desk.source))}));
    // After the refusals, the field and the analysis are unchanged.
    QCOMPARE(entry->text(), path_text(desk.destination));
    QVERIFY(desk.app->result);

    // A single existing folder is accepted and replaces the field's text.
    QVERIFY(drop({QUrl::fromLocalFile(path_text(other))}));
    QCOMPARE(entry->text(), path_text(other));
    QCOMPARE(desk.app->destination_var->get(), path_text(other));
    // Like typing, a dropped folder changes a setting and drops the analysis.
    QVERIFY(!desk.app->result);
    QCOMPARE(desk.app->summary_var->get(), QStringLiteral("Paramètre modifié : relancez l’analyse."));
}

void UsabilityTest::picker_opens_at_the_field_folder() {
    Desk desk;
    // Three cancelled pickers are queued, one for each pick below, so the fields keep their text.
    desk.fields(false);
    desk.dialogs->expect_folder(std::nullopt);
    desk.dialogs->expect_folder(std::nullopt);
    desk.dialogs->expect_folder(std::nullopt);
    desk.app->pick_source();
    // extra holds the folder the picker opens at: for an existing source, the folder itself.
    QCOMPARE(desk.dialogs->calls.last().extra, path_text(desk.source));
    // A destination not made yet: its nearest existing folder.
    desk.app->destination_var->set(path_text(desk.root / "nouveau" / "dossier"));
    desk.app->pick_destination();
    QCOMPARE(desk.dialogs->calls.last().extra, path_text(desk.root));
    desk.app->source_var->set(QString());
    // An empty field gives no start folder.
    desk.app->pick_source();
    QCOMPARE(desk.dialogs->calls.last().extra, QString());
    // All three queued answers were used, so each pick showed exactly one picker.
    QVERIFY(desk.dialogs->all_answered());
}

void UsabilityTest::qt_texts_in_french() {
    // Skipped rather than failed when Qt's French catalogues cannot be installed.
    if (!install_qt_french(*QCoreApplication::instance())) QSKIP("Qt's French translations are not installed");
    // The button texts of Qt's own dialogs, looked up in the QPlatformTheme context.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Oui"));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&No"), QStringLiteral("&Non"));
}

// QTEST_MAIN creates the application and runs the slots, and the moc include is required because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(UsabilityTest)
#include "usability_test.moc"
