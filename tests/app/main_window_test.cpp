// The main window: construction, named widgets and initial texts, header
// images and their fallback, navigation, the wheel rule, the folder pickers,
// "Ouvrir la destination", and the controls that drop the analysis.
#include "scripted_dialogs.hpp"
#include "tessarel_app.hpp"
#include "test_support.hpp"
#include "text_conversions.hpp"
#include "theme.hpp"
#include "window_layout.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The summary text expected once a setting change has dropped the analysis; tests reset the
// summary to NO_ANALYSIS first, so that invalidation shows as a change.
const QString INVALIDATED = QStringLiteral("Paramètre modifié : relancez l’analyse.");
const QString NO_ANALYSIS = QStringLiteral("Aucune analyse effectuée.");

// Looks a descendant up by object name. A missing one aborts the whole run through qFatal instead
// of returning null, so callers dereference the result directly.
template <class T>
T* child(const TessarelApp& app, const char* name) {
    T* found = app.findChild<T*>(QLatin1String(name));
    if (!found) qFatal("no widget named %s", name);
    return found;
}

// Sends a wheel event to whatever lies at the widget's centre, as the
// system would for a pointer there: marked spontaneous, so that a widget that
// ignores it passes it on to its parents.
void wheel_over(QWidget* target, int delta) {
    const QPoint local = target->rect().center();
    const QPoint global = target->mapToGlobal(local);
    // Takes the topmost widget at that screen point, which may be a child of the target or a
    // different window altogether; the other-window test relies on this.
    QWidget* under = QApplication::widgetAt(global);
    QVERIFY2(under, "no widget under the pointer");
    // Only the angle delta is set, vertically; there is no pixel delta. The position is given in
    // the receiving widget's own coordinates.
    QWheelEvent event(under->mapFromGlobal(global), global, QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::sendEvent(under, &event);
}

// Copies the named images of the source tree's assets/ into the program folder.
void install_images(const TestHome& home, std::initializer_list<const char*> names) {
    // The assets folder is made first because copy_file does not create its destination directory.
    fs::create_directories(home.program_dir() / "assets");
    for (const char* name : names) {
        fs::copy_file(fs::path(TESSAREL_SOURCE_ASSETS) / name, home.program_dir() / "assets" / name,
                      fs::copy_options::overwrite_existing);
    }
}

}  // namespace

// No app is kept as a member. Each test calls make_app itself, so it can first prepare the home,
// for example a config file or images, that construction reads.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void construction_sets_the_window_and_its_texts();
    void every_named_widget_exists();
    void timers_are_armed_and_watchers_follow_restoring();
    void header_shows_images_or_the_text_data();
    void header_shows_images_or_the_text();
    void icon_is_loaded_or_silently_skipped();
    void navigation_keeps_home_active();
    void interface_symbols_have_glyphs();
    void wheel_steps_add_up();
    void wheel_scrolls_the_page_by_units_data();
    void wheel_scrolls_the_page_by_units();
    void wheel_over_the_log_leaves_the_page();
    void wheel_over_another_window_leaves_the_page();
    void narrowing_never_scrolls_sideways();
    void pickers_write_a_normalised_path_and_invalidate();
    void cancelled_picker_changes_nothing();
    void open_destination_refuses_what_does_not_exist_data();
    void open_destination_refuses_what_does_not_exist();
    void open_destination_opens_or_reports();
    void keys_in_a_folder_field_invalidate();
    void mode_choice_invalidates_even_when_unchanged();
    void chosen_mode_stays_chosen_when_clicked_again();
    void report_option_leaves_the_analysis();
    void verification_option_drives_the_hash_option();
    void invalidate_does_nothing_while_running();

private:
    std::unique_ptr<TestHome> home_;
    std::shared_ptr<ScriptedDialogs> dialogs_;
};

void MainWindowTest::init() {
    home_ = std::make_unique<TestHome>();
    dialogs_ = std::make_shared<ScriptedDialogs>();
}

void MainWindowTest::cleanup() {
    // Fails any test that queued a dialog answer which was never used, before the home is dropped.
    QVERIFY2(dialogs_->all_answered(), "an expected box never came");
    home_.reset();
}

void MainWindowTest::construction_sets_the_window_and_its_texts() {
    auto app = make_app(dialogs_);
    QCOMPARE(app->windowTitle(), QStringLiteral("KVO Tessarel — Standard Edition — Version 0.8 Beta"));
    // 1180×880 and at least 980×680, each cut down to the screen's available
    // area where it is smaller (the offscreen screen is 800×800): the whole
    // frame fits once shown.
    const QRect available = app->screen()->availableGeometry();
    // Checked before showing: the requested size is already cut down to at most 1180×880.
    QVERIFY(app->width() <= 1180 && app->height() <= 880);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    // QTRY_VERIFY polls, because the window system may settle the frame geometry after exposure.
    QTRY_VERIFY(available.contains(app->frameGeometry()));
    QVERIFY(app->minimumWidth() <= std::min(980, available.width()));
    QVERIFY(app->minimumHeight() <= std::min(680, available.height()));
    QCOMPARE(app->summary_var->get(), NO_ANALYSIS);
    QCOMPARE(app->alerts_var->get(), QString());
    QCOMPARE(app->status_var->get(), QStringLiteral("Prêt à analyser une nouvelle sauvegarde."));
    QCOMPARE(app->progress_percent_var->get(), QStringLiteral("0 %"));
    QCOMPARE(app->disk_vars.source->get(), QString());
    QCOMPARE(app->disk_vars.destination->get(), QString());
    QVERIFY(!app->disk_info.source && !app->disk_info.destination);
    QVERIFY(!app->result);
    // No run, phase or reviewed deletions yet, and no copy start time.
    QVERIFY(!app->deletions_reviewed && !app->running && !app->phase);
    QCOMPARE(app->copy_started, 0.0);
    // The cancel event exists from construction and starts unset.
    QVERIFY(app->cancel_event && !app->cancel_event->is_set());
    QVERIFY(app->events && app->events->size() == 0);

    // The labels show their values.
    QCOMPARE(child<QLabel>(*app, "summary_label")->text(), NO_ANALYSIS);
    QCOMPARE(child<QLabel>(*app, "status_label")->text(), app->status_var->get());
    QCOMPARE(child<QLabel>(*app, "progress_percent_label")->text(), QStringLiteral("0 %"));
    QCOMPARE(child<QLabel>(*app, "copyright_label")->text().isEmpty(), false);
    // The label follows its variable live, not only its value at construction.
    app->summary_var->set(QStringLiteral("autre"));
    QCOMPARE(child<QLabel>(*app, "summary_label")->text(), QStringLiteral("autre"));

    // The buttons in their first state.
    QCOMPARE(app->analyse_button->text(), QStringLiteral("⌕  ANALYSER"));
    QVERIFY(app->analyse_button->isEnabled());
    QCOMPARE(app->cancel_button->text(), QStringLiteral("Annuler"));
    QVERIFY(!app->cancel_button->isEnabled());
    QCOMPARE(app->deletions_button->text(), QStringLiteral("Voir les suppressions"));
    QVERIFY(!app->deletions_button->isEnabled());
    QCOMPARE(app->copy_button->text(), QStringLiteral("LANCER L’ARCHIVAGE"));
    QVERIFY(!app->copy_button->isEnabled());
    QCOMPARE(child<QPushButton>(*app, "open_destination_button")->text(), QStringLiteral("Ouvrir la destination"));
    QVERIFY(child<QPushButton>(*app, "open_destination_button")->isEnabled());
    QCOMPARE(app->progress->value(), 0);
    // A maximum of 1 with a value of 0 shows an empty bar.
    QCOMPARE(app->progress->maximum(), 1);
    QCOMPARE(app->canvas->verticalScrollBar()->value(), 0);
}

void MainWindowTest::every_named_widget_exists() {
    auto app = make_app(dialogs_);
    const char* names[] = {"analyse_button",
                           "cancel_button",
                           "deletions_button",
                           "copy_button",
                           "verify_check",
                           "hash_check",
                           "progress",
                           "log",
                           "canvas",
                           "source_entry",
                           "destination_entry",
                           "mode_archive",
                           "mode_mirror",
                           "report_check",
                           "summary_label",
                           "alerts_label",
                           "status_label",
                           "progress_percent_label",
                           "source_disk_label",
                           "destination_disk_label",
                           "nav_home",
                           "nav_guide",
                           "nav_feedback",
                           "nav_about",
                           "nav_support"};
    // The widget name is the failure message, so a missing widget is reported by name.
    for (const char* name : names) QVERIFY2(app->findChild<QWidget*>(QLatin1String(name)), name);
    // The widgets found by name are the very ones exposed as members.
    QCOMPARE(app->findChild<QWidget*>(QStringLiteral("canvas")), static_cast<QWidget*>(app->canvas));
    QCOMPARE(app->findChild<QWidget*>(QStringLiteral("log")), static_cast<QWidget*>(app->log));
}

void MainWindowTest::timers_are_armed_and_watchers_follow_restoring() {
    // The config is written before construction, so the app starts with these folders; typing X
    // later yields "/restauréx".
    write_bytes(home_->where().CONFIG, R"({"source": "/restauré", "destination": "/ailleurs"})");
    auto app = make_app(dialogs_, true);
    QTimer* pump = child<QTimer>(*app, "pump_timer");
    QVERIFY(pump->isActive() && pump->isSingleShot());
    QCOMPARE(pump->interval(), 100);
    QTimer* notice = child<QTimer>(*app, "notice_timer");
    QVERIFY(notice->isActive() && notice->isSingleShot());
    QCOMPARE(notice->interval(), 700);
    // Stopped so that the notice does not fire during the rest of this test.
    notice->stop();
    // Restoring did not go through the watchers: the first refreshes are the 50 ms ones.
    for (QTimer* job : {app->disk_jobs.source.data(), app->disk_jobs.destination.data()}) {
        QVERIFY(job && job->isActive() && job->isSingleShot());
        QCOMPARE(job->interval(), 50);
    }
    // Every later write goes through them, with the 500 ms delay.
    QTest::keyClick(child<QLineEdit>(*app, "source_entry"), Qt::Key_X);
    QCOMPARE(app->source_var->get(), QStringLiteral("/restauréx"));
    QCOMPARE(app->disk_jobs.source->interval(), 500);
    QCOMPARE(app->disk_jobs.destination->interval(), 50);
    app->destination_var->set(QStringLiteral("/ailleurs"));  // a write of the same text still counts
    QCOMPARE(app->disk_jobs.destination->interval(), 500);
    // Polls until both job handles test false, that is, once both delayed refreshes are gone.
    QTRY_VERIFY(!app->disk_jobs.source && !app->disk_jobs.destination);
}

// Rows pair the images installed with the named header labels expected from left to right. A
// missing image leaves the brand text in its place, so with the emblem missing the order is
// wordmark, then brand_text.
void MainWindowTest::header_shows_images_or_the_text_data() {
    QTest::addColumn<QStringList>("images");
    QTest::addColumn<QStringList>("shown");
    const QString wordmark = QStringLiteral("tessarel_wordmark.png");
    const QString emblem = QStringLiteral("tessarel_mirror_emblem.png");
    QTest::newRow("both") << QStringList{wordmark, emblem} << QStringList{"wordmark", "emblem"};
    QTest::newRow("emblem missing") << QStringList{wordmark} << QStringList{"wordmark", "brand_text"};
    QTest::newRow("wordmark missing") << QStringList{emblem} << QStringList{"emblem", "brand_text"};
    QTest::newRow("none") << QStringList{} << QStringList{"brand_text"};
}

void MainWindowTest::header_shows_images_or_the_text() {
    QFETCH(QStringList, images);
    QFETCH(QStringList, shown);
    for (const QString& image : images) {
        // The Latin-1 copy is held in name so that constData() stays valid through the call.
        const QByteArray name = image.toLatin1();
        install_images(*home_, {name.constData()});
    }
    auto app = make_app(dialogs_);
    QWidget* header = child<QWidget>(*app, "header");
    QStringList found;
    // Shown at full size so that the header is laid out and label positions are meaningful.
    app->resize(1180, 880);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    // The named labels of the bar, left to right.
    QList<QLabel*> brand_labels = header->findChildren<QLabel*>();
    // Sorts by x position in header coordinates; labels with no object name are skipped below.
    std::sort(brand_labels.begin(), brand_labels.end(), [header](QLabel* a, QLabel* b) {
        return a->mapTo(header, QPoint()).x() < b->mapTo(header, QPoint()).x();
    });
    for (QLabel* label : brand_labels) {
        if (!label->objectName().isEmpty()) found << label->objectName();
    }
    QCOMPARE(found, shown);
    if (shown.contains(QStringLiteral("brand_text"))) {
        QCOMPARE(child<QLabel>(*app, "brand_text")->text(), QStringLiteral("KVO Tessarel"));
    }
    // The logo pixmap is null exactly when the wordmark image was not installed.
    QCOMPARE(app->logo_photo.isNull(), !images.contains(QStringLiteral("tessarel_wordmark.png")));
}

// Three cases run in turn: no assets folder, an icon file holding text, and a real icon. None of
// them may raise a box.
void MainWindowTest::icon_is_loaded_or_silently_skipped() {
    {
        // No assets folder at all: no box, the system's icon.
        auto app = make_app(dialogs_);
        // With no icon file, the window icon is either null or the application-wide one.
        QVERIFY(app->windowIcon().isNull() || app->windowIcon().cacheKey() == QApplication::windowIcon().cacheKey());
    }
    write_bytes(home_->program_dir() / "assets" / "tessarel.ico", "not an icon");
    {
        auto app = make_app(dialogs_);
        // An unreadable icon file is skipped with no dialog at all.
        QVERIFY(dialogs_->calls.isEmpty());
    }
    install_images(*home_, {"tessarel.ico"});
    auto app = make_app(dialogs_);
    QVERIFY(!app->windowIcon().isNull());
    QVERIFY(!app->windowIcon().availableSizes().isEmpty());
    QVERIFY(!QApplication::windowIcon().isNull());
}

void MainWindowTest::navigation_keeps_home_active() {
    auto app = make_app(dialogs_);
    // The small size gives the page a scroll range, so returning to 0 is observable.
    app->resize(980, 680);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    QScrollBar* page = app->canvas->verticalScrollBar();
    QVERIFY(page->maximum() > 0);
    page->setValue(page->maximum());
    // The press, not the release, runs the action.
    QTest::mousePress(child<QWidget>(*app, "nav_home"), Qt::LeftButton);
    QCOMPARE(page->value(), 0);
    QTest::mouseRelease(child<QWidget>(*app, "nav_home"), Qt::LeftButton);
    // Pressing on the item's word also counts.
    page->setValue(page->maximum());
    // Finds the label inside the home item whose text is "Accueil".
    QLabel* word = nullptr;
    for (QLabel* label : child<QWidget>(*app, "nav_home")->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("Accueil")) word = label;
    }
    QVERIFY(word);
    QTest::mousePress(word, Qt::LeftButton);
    QCOMPARE(page->value(), 0);
    QVERIFY(word->font().bold());
    QVERIFY(word->styleSheet().contains(to_qstring(palette::gold)));
    // With no guide and no online-services file, "Guide" and "Donner mon
    // avis" show their information boxes; the other two open windows.
    dialogs_->expect_box(DialogKind::info);
    dialogs_->expect_box(DialogKind::info);
    for (const char* other : {"nav_guide", "nav_feedback", "nav_about", "nav_support"}) {
        QTest::mousePress(child<QWidget>(*app, other), Qt::LeftButton);
        for (QLabel* label : child<QWidget>(*app, other)->findChildren<QLabel*>()) {
            QVERIFY(!label->font().bold());
        }
    }
    // Whatever item was used, "Accueil" stays the lit one.
    QVERIFY(word->styleSheet().contains(to_qstring(palette::gold)));
    QVERIFY(dialogs_->all_answered());
    // The about window is closed here because it is a top-level window.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String("about_window")) window->close();
    }
}

// Every symbol the interface uses must have a glyph in each of the four fonts. The failure message
// names the font family and the code point as four zero-padded hex digits.
void MainWindowTest::interface_symbols_have_glyphs() {
    const QString symbols = QStringLiteral("⌕⌂▤✎ⓘ♥⛔⚠ℹ✓«»’—…•éèàçÉ");
    for (const QFont& font : {ui_font(9), ui_font(10, true), symbol_font(20), mono_font(9)}) {
        const QFontMetrics metrics(font);
        for (const char32_t symbol : symbols.toUcs4()) {
            QVERIFY2(
                metrics.inFontUcs4(symbol),
                qPrintable(QStringLiteral("%1 lacks U+%2").arg(font.family()).arg(symbol, 4, 16, QLatin1Char('0'))));
        }
    }
}

// Positive deltas, the wheel turned away, scroll up. Each full 120 moves one PAGE_SCROLL_UNIT, and
// anything less than one notch, such as 60 or -119, moves nothing.
void MainWindowTest::wheel_scrolls_the_page_by_units_data() {
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("units");
    QTest::newRow("60: under one notch") << 60 << 0;
    QTest::newRow("240: two notches away") << 240 << -2;
    QTest::newRow("-360: three notches toward") << -360 << 3;
    QTest::newRow("-119") << -119 << 0;
    QTest::newRow("0") << 0 << 0;
}

void MainWindowTest::wheel_steps_add_up() {
    // Whole notches only, with the sign flipped: -250 is 2 notches, since 250/120 rounds down to
    // 2, toward the end of the page.
    QCOMPARE(wheel_steps(120), -1);
    QCOMPARE(wheel_steps(-250), 2);
    // A touchpad's small deltas add up; a change of direction starts afresh.
    WheelSteps stream;
    QCOMPARE(stream.steps_for(60), 0);
    QCOMPARE(stream.steps_for(60), -1);
    QCOMPARE(stream.steps_for(90), 0);
    QCOMPARE(stream.steps_for(-100), 0);
    QCOMPARE(stream.steps_for(-20), 1);
    QCOMPARE(stream.steps_for(-360), 3);
    QCOMPARE(stream.steps_for(250), -2);
}

void MainWindowTest::wheel_scrolls_the_page_by_units() {
    QFETCH(int, delta);
    QFETCH(int, units);
    auto app = make_app(dialogs_);
    app->resize(980, 680);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    QScrollBar* page = app->canvas->verticalScrollBar();
    // Starting three units down with more than six units of range leaves room for three units
    // either way.
    QVERIFY(page->maximum() > 6 * PAGE_SCROLL_UNIT);
    page->setValue(3 * PAGE_SCROLL_UNIT);
    // The wheel is sent over a radio button, and the page is expected to move.
    wheel_over(child<QRadioButton>(*app, "mode_mirror"), delta);
    QCOMPARE(page->value(), 3 * PAGE_SCROLL_UNIT + units * PAGE_SCROLL_UNIT);
}

void MainWindowTest::wheel_over_the_log_leaves_the_page() {
    auto app = make_app(dialogs_);
    app->resize(1180, 880);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    QStringList lines;
    for (int i = 0; i < 200; ++i) lines << QStringLiteral("ligne %1").arg(i);
    // 200 lines give the log its own scroll range; writing leaves it at its end.
    app->write_lines(lines);
    QScrollBar* page = app->canvas->verticalScrollBar();
    QVERIFY(page->maximum() > 20);
    const int page_at = page->maximum() - 10;  // room to move either way, the log in view
    page->setValue(page_at);
    QScrollBar* log_bar = app->log->verticalScrollBar();
    QCOMPARE(log_bar->value(), log_bar->maximum());
    // At either end of the log the wheel has nothing to scroll there; it must
    // not reach the page either.
    wheel_over(app->log->viewport(), -120);
    QCOMPARE(page->value(), page_at);
    log_bar->setValue(0);
    wheel_over(app->log->viewport(), 120);
    QCOMPARE(page->value(), page_at);
    QCOMPARE(log_bar->value(), 0);
    // In between, the log scrolls itself.
    log_bar->setValue(log_bar->maximum());
    // From the bottom, a turn away scrolls the log up and leaves the page where it was.
    wheel_over(app->log->viewport(), 120);
    QVERIFY(log_bar->value() < log_bar->maximum());
    QCOMPARE(page->value(), page_at);
}

void MainWindowTest::wheel_over_another_window_leaves_the_page() {
    auto app = make_app(dialogs_);
    app->resize(980, 680);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    QScrollBar* page = app->canvas->verticalScrollBar();
    page->setValue(PAGE_SCROLL_UNIT * 2);
    QWidget other;
    // The second window is placed over the main window, with the label filling it.
    other.setGeometry(app->geometry().left() + 100, app->geometry().top() + 100, 300, 200);
    auto* inside = new QLabel(QStringLiteral("À propos"), &other);
    inside->setGeometry(0, 0, 300, 200);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    // The pointer is over the other window, above the main window's page.
    QCOMPARE(QApplication::widgetAt(inside->mapToGlobal(inside->rect().center())), static_cast<QWidget*>(inside));
    wheel_over(inside, 240);
    wheel_over(inside, -240);
    QCOMPARE(page->value(), PAGE_SCROLL_UNIT * 2);
}

// At both sizes, the page content matches the viewport width and has no horizontal range. Every
// visible descendant ends inside the page and is no narrower than its minimum size hint, unless
// that hint is invalid.
void MainWindowTest::narrowing_never_scrolls_sideways() {
    auto app = make_app(dialogs_);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    for (const QSize size : {QSize(1180, 880), QSize(980, 680)}) {
        app->resize(size);
        // Lets the resize and its layout pass run before measuring.
        QApplication::processEvents();
        QCOMPARE(app->window_id->width(), app->canvas->viewport()->width());
        QCOMPARE(app->canvas->horizontalScrollBar()->maximum(), 0);
        // Nothing inside is cut at the right edge.
        for (QWidget* widget : app->window_id->findChildren<QWidget*>()) {
            if (!widget->isVisible()) continue;
            const QRect on_page(widget->mapTo(app->window_id, QPoint()), widget->size());
            QVERIFY2(on_page.right() < app->window_id->width(), qPrintable(widget->objectName()));
            QVERIFY2(widget->width() >= widget->minimumSizeHint().width() || !widget->minimumSizeHint().isValid(),
                     qPrintable(widget->objectName() + QStringLiteral(" is squeezed")));
        }
    }
}

void MainWindowTest::pickers_write_a_normalised_path_and_invalidate() {
    auto app = make_app(dialogs_);
    // The answer holds a doubled slash, "." and "..", which normalise to /tmp/sauvegardes/Été
    // before native separators are applied.
    dialogs_->expect_folder(QStringLiteral("/tmp//sauvegardes/./photos/../Été"));
    app->pick_source();
    QCOMPARE(dialogs_->calls.last().title, QStringLiteral("Choisir le dossier source"));
    const QString expected = QDir::toNativeSeparators(QStringLiteral("/tmp/sauvegardes/Été"));
    QCOMPARE(app->source_var->get(), expected);
    QCOMPARE(child<QLineEdit>(*app, "source_entry")->text(), expected);
    QCOMPARE(app->summary_var->get(), INVALIDATED);
    // The 500 ms delay shows the pick went through the field watchers.
    QCOMPARE(app->disk_jobs.source->interval(), 500);

    app->summary_var->set(NO_ANALYSIS);
    // A fresh result and summary make the second pick's invalidation observable.
    app->result = std::make_shared<tessarel_core::AnalysisResult>();
    dialogs_->expect_folder(QStringLiteral("/media/clé/"));
    QTest::mouseClick(child<QPushButton>(*app, "pick_destination_button"), Qt::LeftButton);
    QCOMPARE(dialogs_->calls.last().title, QStringLiteral("Choisir le dossier de destination"));
    // The trailing slash is removed: "/media/clé/" becomes "/media/clé".
    QCOMPARE(app->destination_var->get(), QDir::toNativeSeparators(QStringLiteral("/media/clé")));
    QCOMPARE(app->summary_var->get(), INVALIDATED);
    QVERIFY(!app->result);
    QCOMPARE(app->disk_jobs.destination->interval(), 500);
}

void MainWindowTest::cancelled_picker_changes_nothing() {
    auto app = make_app(dialogs_);
    app->source_var->set(QStringLiteral("/avant"));
    app->summary_var->set(NO_ANALYSIS);
    // No folder is the cancelled answer; neither the field nor the summary may change.
    dialogs_->expect_folder(std::nullopt);
    QTest::mouseClick(child<QPushButton>(*app, "pick_source_button"), Qt::LeftButton);
    QCOMPARE(app->source_var->get(), QStringLiteral("/avant"));
    QCOMPARE(app->summary_var->get(), NO_ANALYSIS);
}

// Empty, spaces only, and a path that does not exist all give the same error box.
void MainWindowTest::open_destination_refuses_what_does_not_exist_data() {
    QTest::addColumn<QString>("field");
    QTest::newRow("empty") << QString();
    QTest::newRow("spaces") << QStringLiteral("   ");
    QTest::newRow("missing folder") << QStringLiteral("/n’existe/pas/encore");
}

void MainWindowTest::open_destination_refuses_what_does_not_exist() {
    QFETCH(QString, field);
    auto app = make_app(dialogs_);
    app->destination_var->set(field);
    // Also while a run is going on.
    app->set_busy(true, QStringLiteral("copy"));
    dialogs_->expect_box(DialogKind::error);
    QTest::mouseClick(child<QPushButton>(*app, "open_destination_button"), Qt::LeftButton);
    // Exactly one dialog: the error, and no attempt to open.
    QCOMPARE(dialogs_->calls.size(), 1);
    QCOMPARE(dialogs_->calls[0].title, QStringLiteral("KVO Tessarel"));
    QCOMPARE(dialogs_->calls[0].text, QStringLiteral("La destination n’existe pas encore."));
}

void MainWindowTest::open_destination_opens_or_reports() {
    auto app = make_app(dialogs_);
    const fs::path folder = home_->settings_parent() / "Archives d’été";
    fs::create_directories(folder);
    // The surrounding spaces are trimmed, so the path handed to open is the bare folder.
    app->destination_var->set(QStringLiteral("  ") + path_text(folder) + QStringLiteral(" "));
    dialogs_->expect_open();
    app->open_destination();
    QCOMPARE(dialogs_->calls.last().kind, DialogKind::open);
    QCOMPARE(dialogs_->calls.last().text, path_text(folder));

    // Opening now fails with permission denied; the box carries the system's message for that
    // error.
    dialogs_->expect_open(std::make_error_code(std::errc::permission_denied));
    dialogs_->expect_box(DialogKind::error);
    app->open_destination();
    QCOMPARE(dialogs_->calls.last().title, QStringLiteral("KVO Tessarel"));
    QCOMPARE(dialogs_->calls.last().text,
             QStringLiteral("Impossible d’ouvrir la destination :\n%1")
                 .arg(QString::fromStdString(std::make_error_code(std::errc::permission_denied).message())));
}

void MainWindowTest::keys_in_a_folder_field_invalidate() {
    auto app = make_app(dialogs_);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    for (const char* name : {"source_entry", "destination_entry"}) {
        app->summary_var->set(NO_ANALYSIS);
        app->result = std::make_shared<tessarel_core::AnalysisResult>();
        // The key moves the cursor and changes no text, yet it still invalidates: any key in the
        // field counts.
        QTest::keyClick(child<QLineEdit>(*app, name), Qt::Key_Left);  // changes no text
        QCOMPARE(app->summary_var->get(), INVALIDATED);
        QVERIFY(!app->result);
    }
    // The field starts empty, so the variable holds exactly the typed text.
    QTest::keyClicks(child<QLineEdit>(*app, "destination_entry"), QStringLiteral("/mnt/x"));
    QCOMPARE(app->destination_var->get(), QStringLiteral("/mnt/x"));
}

void MainWindowTest::mode_choice_invalidates_even_when_unchanged() {
    auto app = make_app(dialogs_);
    QRadioButton* archive = child<QRadioButton>(*app, "mode_archive");
    QVERIFY(archive->isChecked());
    // The archive mode is already chosen, but clicking it again still invalidates.
    QTest::mouseClick(archive, Qt::LeftButton);
    QCOMPARE(app->summary_var->get(), INVALIDATED);
    QCOMPARE(app->mode_var->get(), QStringLiteral("archive"));
    app->summary_var->set(NO_ANALYSIS);
    QTest::mouseClick(child<QRadioButton>(*app, "mode_mirror"), Qt::LeftButton);
    QCOMPARE(app->mode_var->get(), QStringLiteral("mirror"));
    QVERIFY(!archive->isChecked());
    QCOMPARE(app->summary_var->get(), INVALIDATED);
}

void MainWindowTest::chosen_mode_stays_chosen_when_clicked_again() {
    auto app = make_app(dialogs_);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    QRadioButton* archive = child<QRadioButton>(*app, "mode_archive");
    QRadioButton* mirror = child<QRadioButton>(*app, "mode_mirror");
    // Each click, of the chosen mode or of the other; the mode then shown
    // chosen, and the one in force, are always the same.
    const struct {
        QRadioButton* clicked;
        const char* mode;
    } clicks[] = {
        {archive, "archive"}, {archive, "archive"}, {mirror, "mirror"}, {mirror, "mirror"}, {archive, "archive"}};
    for (const auto& click : clicks) {
        app->summary_var->set(NO_ANALYSIS);
        QTest::mouseClick(click.clicked, Qt::LeftButton);
        QCOMPARE(app->mode_var->get(), QLatin1String(click.mode));
        QCOMPARE(archive->isChecked(), click.clicked == archive);
        QCOMPARE(mirror->isChecked(), click.clicked == mirror);
        QCOMPARE(app->summary_var->get(), INVALIDATED);
    }
    // A stored mode that matches neither choice still shows neither.
    app->mode_var->set(QStringLiteral("Miroir"));
    QVERIFY(!archive->isChecked() && !mirror->isChecked());
    app->mode_var->set(QStringLiteral("mirror"));
    QVERIFY(!archive->isChecked() && mirror->isChecked());
}

void MainWindowTest::report_option_leaves_the_analysis() {
    auto app = make_app(dialogs_);
    app->result = std::make_shared<tessarel_core::AnalysisResult>();
    // With a result and not busy, the copy button becomes enabled.
    app->set_busy(false);
    QVERIFY(app->copy_button->isEnabled());
    QCheckBox* report = child<QCheckBox>(*app, "report_check");
    QTest::mouseClick(report, Qt::LeftButton);
    QVERIFY(!app->report_var->get());
    // Two clicks restore the option, and the result, the copy button and the summary stay as they
    // were, unlike the other options.
    QTest::mouseClick(report, Qt::LeftButton);
    QVERIFY(app->report_var->get());
    QVERIFY(app->result);
    QVERIFY(app->copy_button->isEnabled());
    QCOMPARE(app->summary_var->get(), NO_ANALYSIS);
}

void MainWindowTest::verification_option_drives_the_hash_option() {
    auto app = make_app(dialogs_);
    // The hash option starts unchecked, so one click turns it on and invalidates.
    QTest::mouseClick(app->hash_check, Qt::LeftButton);
    QVERIFY(app->hash_var->get());
    QCOMPARE(app->summary_var->get(), INVALIDATED);
    app->summary_var->set(NO_ANALYSIS);

    // Turning verification off also clears and disables the hash option.
    QTest::mouseClick(app->verify_check, Qt::LeftButton);
    QVERIFY(!app->verify_var->get());
    QVERIFY(!app->hash_var->get());
    QVERIFY(!app->hash_check->isChecked());
    QVERIFY(!app->hash_check->isEnabled());
    QCOMPARE(app->summary_var->get(), INVALIDATED);

    // Turning verification back on enables the hash option again but does not check it.
    QTest::mouseClick(app->verify_check, Qt::LeftButton);
    QVERIFY(app->verify_var->get());
    QVERIFY(app->hash_check->isEnabled());
    QVERIFY(!app->hash_check->isChecked());
}

void MainWindowTest::invalidate_does_nothing_while_running() {
    auto app = make_app(dialogs_);
    app->result = std::make_shared<tessarel_core::AnalysisResult>();
    // Busy with a copy, the cancel button is labelled for archiving.
    app->set_busy(true, QStringLiteral("copy"));
    QCOMPARE(app->cancel_button->text(), QStringLiteral("Annuler l’archivage"));
    app->summary_var->set(QStringLiteral("en cours"));
    // A mode click while running keeps the result and leaves the summary untouched.
    QTest::mouseClick(child<QRadioButton>(*app, "mode_mirror"), Qt::LeftButton);
    QVERIFY(app->result);
    QCOMPARE(app->summary_var->get(), QStringLiteral("en cours"));
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
