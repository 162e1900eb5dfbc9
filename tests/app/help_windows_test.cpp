// The guide, the feedback form, the conditions of use, the About window and
// the support window: their fallbacks when the online-services file is
// empty or refused, the owners of their boxes, their contents, the About
// window's wheel rule, and the support window's one-at-a-time rule.
#include "help_windows.hpp"
#include "app_constants.hpp"
#include "scripted_dialogs.hpp"
#include "tessarel_app.hpp"
#include "test_support.hpp"
#include "text_conversions.hpp"
#include "window_layout.hpp"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Info box from open_guide when no guide file sits beside the program and no accepted guide
// address is configured.
const QString INTERIM_GUIDE = QStringLiteral(
    "Le guide utilisateur de cette version est en cours de préparation.\n\nEn attendant :\n1. Choisissez la source et "
    "la destination.\n2. Sélectionnez Archive ou Miroir.\n3. Cliquez sur Analyser.\n4. Vérifiez les suppressions "
    "éventuelles, puis lancez l’archivage.");
// Info box from open_feedback when the feedback address is missing or refused.
const QString FEEDBACK_FALLBACK = QStringLiteral(
    "Le questionnaire n’est pas disponible pour le moment.\n\nVous pouvez écrire à Morvane Labs depuis "
    "morvane.example.");
// Shown both when the conditions file is missing and when opening it fails.
const QString CONDITIONS_FALLBACK = QStringLiteral(
    "Le fichier des conditions d’utilisation est introuvable.\n\nRéinstallez Tessarel depuis morvane.example pour le "
    "récupérer.");
// Label the About and support windows show in place of the contribution button when no accepted
// payment link is configured.
const QString PENDING = QStringLiteral("Contribution bientôt disponible.");
// Paragraph shared by the About window and the support window, compared whole in both.
const QString SUPPORT = QStringLiteral(
    "Tessarel est un logiciel gratuit, sans licence, sans clé d’activation, sans compte ni adresse e-mail à fournir. "
    "Vos dossiers ne sont jamais envoyés à Morvane Ombrelle.\n\nSi cette application vous est utile et que vous "
    "souhaitez encourager la poursuite du développement des applications Morvane Labs, vous pouvez apporter une "
    "contribution libre via le bouton ci-dessous. Chaque don, quel qu’en soit le montant, m’aide concrètement à "
    "consacrer du temps à leur amélioration et à la création de nouveaux outils.\n\nJe vous remercie sincèrement "
    "pour votre soutien.");

// The scripted boxes, with the window that owns each one.
class OwnerRecorder final : public Dialogs {
public:
    // Forwards every call to the script after appending its parent to owners, so a test can check
    // which window each box belongs to while the script supplies the answers.
    explicit OwnerRecorder(std::shared_ptr<ScriptedDialogs> script) : script_(std::move(script)) {}
    void info(QWidget* parent, const QString& title, const QString& text) override {
        owners << parent;
        script_->info(parent, title, text);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override {
        owners << parent;
        script_->warning(parent, title, text);
    }
    void error(QWidget* parent, const QString& title, const QString& text) override {
        owners << parent;
        script_->error(parent, title, text);
    }
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override {
        owners << parent;
        return script_->ask_yes_no(parent, title, text);
    }
    std::optional<QString> pick_folder(QWidget* parent, const QString& title) override {
        owners << parent;
        return script_->pick_folder(parent, title);
    }
    // Opening an address or a file takes no parent, so nullptr is recorded; owners still gains one
    // entry per forwarded call.
    bool open_url(const QUrl& url) override {
        owners << nullptr;
        return script_->open_url(url);
    }
    void open_with_system(const fs::path& path) override {
        owners << nullptr;
        script_->open_with_system(path);
    }

    // Parents in call order, one per call made through this wrapper.
    QList<QWidget*> owners;

private:
    std::shared_ptr<ScriptedDialogs> script_;
};

// Text of every label under the window, in findChildren order; only used for membership checks,
// not for order.
QStringList label_texts(const QWidget* window) {
    QStringList texts;
    for (const QLabel* label : window->findChildren<QLabel*>()) texts << label->text();
    return texts;
}

// Hidden widgets are skipped, so a closed About window still awaiting deletion is not counted.
QList<QWidget*> top_level(const char* name) {
    QList<QWidget*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String(name) && widget->isVisible()) found << widget;
    }
    return found;
}

// A wheel event at the widget's centre, as the system sends it.
void wheel_over(QWidget* target, int delta) {
    // The centre is mapped to screen coordinates and widgetAt finds the deepest widget there, so
    // the event reaches the child a real wheel turn would hit, not the target itself.
    const QPoint global = target->mapToGlobal(target->rect().center());
    QWidget* under = QApplication::widgetAt(global);
    QVERIFY2(under, "no widget under the pointer");
    // No pixel delta, only a vertical angle delta; in Qt 120 is one notch and a negative value
    // scrolls down.
    QWheelEvent event(under->mapFromGlobal(global), global, QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // Marked spontaneous so the event is treated as input from the system rather than as one the
    // program sent itself.
    QSpontaneKeyEvent::setSpontaneous(&event);
    // sendEvent delivers at once, so the scroll bar's new value can be checked on the next line.
    QApplication::sendEvent(under, &event);
}

}  // namespace

// init gives each test a fresh home, a fresh script and a fresh window, so online files and boxes
// from one test never reach another.
class HelpWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void shipped_online_file_gives_every_fallback();
    void guide_address_data();
    void guide_address();
    void guide_present_opens_or_reports();
    void feedback_address_data();
    void feedback_address();
    void conditions_present_missing_or_failing();
    void conditions_box_from_the_about_window_is_owned_by_it();
    void contribution_link_data();
    void contribution_link();
    void online_file_edited_while_running();

    void about_window_shows_its_page();
    void about_buttons_call_their_actions();
    void about_opens_a_new_window_each_time();
    void about_wheel_scrolls_its_page_only();

    void support_window_is_one_at_a_time();
    void support_window_shows_its_page();

private:
    // Writes the online-services file with only the keys given; absent keys count as unset. The
    // file is read again at each use, as online_file_edited_while_running shows.
    void online(const nlohmann::json& record) const {
        write_bytes(home_->program_dir() / "services_en_ligne.json", record.dump());
    }
    // show_about makes a new window each time, so the new one is found by comparing the top-level
    // widgets before and after; qFatal stops the whole run if none appears.
    QWidget* open_about() {
        const QWidgetList before = QApplication::topLevelWidgets();
        app_->show_about();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!before.contains(widget) && widget->objectName() == QLatin1String("about_window")) return widget;
        }
        qFatal("no About window");
    }

    std::unique_ptr<TestHome> home_;
    std::shared_ptr<ScriptedDialogs> script_;
    std::shared_ptr<OwnerRecorder> dialogs_;
    std::unique_ptr<TessarelApp> app_;
};

// The app gets the recording wrapper so every box is both answered and attributed; the notice
// timer is stopped so its timeout cannot run in the middle of a test.
void HelpWindowsTest::init() {
    home_ = std::make_unique<TestHome>();
    script_ = std::make_shared<ScriptedDialogs>();
    dialogs_ = std::make_shared<OwnerRecorder>(script_);
    app_ = std::make_unique<TessarelApp>(dialogs_);
    app_->findChild<QTimer*>(QStringLiteral("notice_timer"))->stop();
}

// About windows have no parent and so do not go with the app; they are closed first. Deferred
// deletions are flushed before the home goes, so no window outlives the files it was built from.
void HelpWindowsTest::cleanup() {
    for (QWidget* about : top_level("about_window")) about->close();
    QVERIFY2(script_->all_answered(), "an expected box never came");
    app_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    home_.reset();
}

// The shipped file is used as it is delivered, so this test follows any change made to that file.
void HelpWindowsTest::shipped_online_file_gives_every_fallback() {
    // The file as delivered: four empty keys.
    fs::copy_file(fs::path(TESSAREL_SOURCE_ASSETS) / ".." / "docs" / "services_en_ligne.json",
                  home_->program_dir() / "services_en_ligne.json");
    // Two info boxes queued, consumed in order by the guide call and then the feedback call.
    script_->expect_box(DialogKind::info);
    script_->expect_box(DialogKind::info);
    app_->open_guide();
    app_->open_feedback();
    QCOMPARE(script_->calls[0].title, QStringLiteral("Guide utilisateur"));
    QCOMPARE(script_->calls[0].text, INTERIM_GUIDE);
    QCOMPARE(script_->calls[1].title, QStringLiteral("Donner mon avis"));
    QCOMPARE(script_->calls[1].text, FEEDBACK_FALLBACK);
    // Both fallback boxes belong to the main window.
    QCOMPARE(dialogs_->owners, (QList<QWidget*>{app_.get(), app_.get()}));

    QWidget* about = open_about();
    QVERIFY(label_texts(about).contains(PENDING));
    // The button is absent from the window, not merely hidden.
    QVERIFY(!about->findChild<QPushButton*>(QStringLiteral("donation_button")));
    app_->show_support();
    QVERIFY(label_texts(app_->support_window).contains(PENDING));
    QVERIFY(!app_->support_window->findChild<QPushButton*>(QStringLiteral("donation_button")));

    // No file at all: the same fallbacks.
    fs::remove(home_->program_dir() / "services_en_ligne.json");
    // The file is gone now; the guide still falls back to the same interim text.
    script_->expect_box(DialogKind::info);
    app_->open_guide();
    QCOMPARE(script_->calls.last().text, INTERIM_GUIDE);
}

// Only an https address in lower case is offered, after whitespace around it is trimmed; plain
// http, a scheme in capitals and an empty value all fall back.
void HelpWindowsTest::guide_address_data() {
    QTest::addColumn<QString>("guide_url");
    QTest::addColumn<bool>("offered");
    QTest::newRow("https") << "https://www.morvane.example/guide.pdf" << true;
    QTest::newRow("https with spaces around") << "  https://www.morvane.example/guide.pdf\n" << true;
    QTest::newRow("plain http") << "http://www.morvane.example/guide.pdf" << false;
    QTest::newRow("HTTPS in capitals") << "HTTPS://www.morvane.example/guide.pdf" << false;
    QTest::newRow("empty") << "" << false;
}

void HelpWindowsTest::guide_address() {
    QFETCH(QString, guide_url);
    QFETCH(bool, offered);
    online({{"guide_url", to_utf8(guide_url)}});
    if (!offered) {
        script_->expect_box(DialogKind::info);
        app_->open_guide();
        QCOMPARE(script_->calls[0].text, INTERIM_GUIDE);
        return;
    }
    // Declined: nothing opens. Accepted: the browser gets the address.
    script_->expect_question(false);
    app_->open_guide();
    QCOMPARE(script_->calls.size(), 1);
    QCOMPARE(script_->calls[0].title, QStringLiteral("Guide utilisateur"));
    QCOMPARE(script_->calls[0].text,
             QStringLiteral("Le guide n’est pas présent sur cet ordinateur.\n\nVoulez-vous l’ouvrir depuis "
                            "morvane.example ?"));
    script_->expect_question(true);
    script_->expect_url();
    // Accepted this time: the address goes to the browser without the spaces of the second row.
    app_->open_guide();
    QCOMPARE(script_->calls.last().text, QStringLiteral("https://www.morvane.example/guide.pdf"));
    // The question box belongs to the main window.
    QCOMPARE(dialogs_->owners.first(), app_.get());
}

void HelpWindowsTest::guide_present_opens_or_reports() {
    // The guide beside the program wins over any address.
    online({{"guide_url", "https://www.morvane.example/guide.pdf"}});
    // The file only has to exist beside the program; it then wins over the configured address.
    write_bytes(home_->program_dir() / "Guide_Utilisateur_KVO_Tessarel.pdf", "%PDF-1.4\n");
    script_->expect_open();
    app_->open_guide();
    QCOMPARE(script_->calls[0].text, path_text(home_->program_dir() / "Guide_Utilisateur_KVO_Tessarel.pdf"));

    // No application for PDF files: the platform's message, in the box.
    const std::error_code failure = std::make_error_code(std::errc::operation_not_supported);
    // The scripted opener fails with this error code; the box text embeds its message, converted
    // from the local 8-bit encoding.
    script_->expect_open(failure);
    script_->expect_box(DialogKind::error);
    app_->open_guide();
    QCOMPARE(script_->calls.last().title, QStringLiteral("KVO Tessarel"));
    QCOMPARE(script_->calls.last().text,
             QStringLiteral("Impossible d’ouvrir le guide :\n%1\n\nUn lecteur de PDF est nécessaire.")
                 .arg(QString::fromLocal8Bit(failure.message())));
    QCOMPARE(dialogs_->owners.last(), app_.get());
}

// The scheme is compared without regard to case, but the host must match exactly; a port, user
// information, plain http, another host or a malformed address all give the fallback.
void HelpWindowsTest::feedback_address_data() {
    QTest::addColumn<QString>("feedback_form_url");
    QTest::addColumn<bool>("opened");
    QTest::newRow("Google Forms") << "https://docs.google.com/forms/d/e/abc/viewform" << true;
    QTest::newRow("scheme in capitals") << "HTTPS://forms.gle/abc" << true;
    QTest::newRow("host in capitals") << "https://Forms.gle/abc" << false;
    QTest::newRow("port") << "https://forms.gle:443/abc" << false;
    QTest::newRow("user information") << "https://me@forms.gle/abc" << false;
    QTest::newRow("plain http") << "http://forms.gle/abc" << false;
    QTest::newRow("other host") << "https://morvane.example/avis" << false;
    QTest::newRow("unclosed bracket") << "https://[forms.gle/abc" << false;
    QTest::newRow("empty") << "" << false;
}

void HelpWindowsTest::feedback_address() {
    QFETCH(QString, feedback_form_url);
    QFETCH(bool, opened);
    online({{"feedback_form_url", to_utf8(feedback_form_url)}});
    if (opened) {
        script_->expect_url();
    } else {
        script_->expect_box(DialogKind::info);
    }
    app_->open_feedback();
    if (opened) {
        // Compared as QUrl values, so the address passed on matches the configured one after
        // QUrl's own normalisation.
        QCOMPARE(QUrl(script_->calls[0].text), QUrl(feedback_form_url));
    } else {
        QCOMPARE(script_->calls[0].title, QStringLiteral("Donner mon avis"));
        QCOMPARE(script_->calls[0].text, FEEDBACK_FALLBACK);
    }
}

// Three cases in turn: missing file gives the fallback, a present file is opened by path, and a
// present file that fails to open gives the same fallback.
void HelpWindowsTest::conditions_present_missing_or_failing() {
    script_->expect_box(DialogKind::info);
    app_->open_conditions();
    QCOMPARE(script_->calls[0].title, QStringLiteral("Conditions d’utilisation"));
    QCOMPARE(script_->calls[0].text, CONDITIONS_FALLBACK);
    QCOMPARE(dialogs_->owners[0], app_.get());

    write_bytes(home_->program_dir() / "CONDITIONS_UTILISATION.txt", "Conditions\n");
    script_->expect_open();
    app_->open_conditions();
    QCOMPARE(script_->calls[1].text, path_text(home_->program_dir() / "CONDITIONS_UTILISATION.txt"));

    // Present but not openable: the same box as for a missing file.
    script_->expect_open(std::make_error_code(std::errc::permission_denied));
    // After a failed open the same fallback box follows.
    script_->expect_box(DialogKind::info);
    app_->open_conditions();
    QCOMPARE(script_->calls.last().text, CONDITIONS_FALLBACK);
}

// The conditions box raised from the About window belongs to that window, while the feedback box
// raised from it belongs to the main window.
void HelpWindowsTest::conditions_box_from_the_about_window_is_owned_by_it() {
    QWidget* about = open_about();
    script_->expect_box(DialogKind::info);
    about->findChild<QPushButton*>(QStringLiteral("conditions_button"))->click();
    QCOMPARE(script_->calls[0].text, CONDITIONS_FALLBACK);
    QCOMPARE(dialogs_->owners[0], about);
    // The feedback box from the About window belongs to the main window.
    script_->expect_box(DialogKind::info);
    about->findChild<QPushButton*>(QStringLiteral("feedback_button"))->click();
    QCOMPARE(dialogs_->owners[1], app_.get());
}

// Accepted only with https, on the payment host and with a path after it; surrounding spaces are
// trimmed.
void HelpWindowsTest::contribution_link_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("button");
    QTest::newRow("payment link") << "https://buy.stripe.com/test_abc" << true;
    QTest::newRow("spaces around") << " https://buy.stripe.com/test_abc " << true;
    QTest::newRow("no https") << "buy.stripe.com/test_abc" << false;
    QTest::newRow("plain http") << "http://buy.stripe.com/test_abc" << false;
    QTest::newRow("other site") << "https://morvane.example/don" << false;
    QTest::newRow("domain without slash") << "https://buy.stripe.com" << false;
}

void HelpWindowsTest::contribution_link() {
    QFETCH(QString, link);
    QFETCH(bool, button);
    online({{"stripe_payment_link", to_utf8(link)}});
    QWidget* about = open_about();
    app_->show_support();
    // Both windows are built from the same file, so both must agree on whether the button is
    // shown.
    for (QWidget* window : {about, static_cast<QWidget*>(app_->support_window)}) {
        auto* donate = window->findChild<QPushButton*>(QStringLiteral("donation_button"));
        QCOMPARE(donate != nullptr, button);
        // The pending text appears exactly when there is no button.
        QCOMPARE(label_texts(window).contains(PENDING), !button);
        if (!donate) continue;
        QCOMPARE(donate->text(), QStringLiteral("Faire une contribution libre ↗"));
        QCOMPARE(donate->property("button_style").toString(), QStringLiteral("Primary"));
        script_->expect_url();
        donate->click();
        // The link opened is the trimmed one.
        QCOMPARE(script_->calls.last().text, link.trimmed());
    }
}

// The file is read when a window is built; a window already open is not rebuilt, so before keeps
// lacking the button.
void HelpWindowsTest::online_file_edited_while_running() {
    QWidget* before = open_about();
    QVERIFY(!before->findChild<QPushButton*>(QStringLiteral("donation_button")));
    online({{"stripe_payment_link", "https://buy.stripe.com/new"}});
    QWidget* after = open_about();
    QVERIFY(after->findChild<QPushButton*>(QStringLiteral("donation_button")));
    // A window already built keeps what it showed.
    QVERIFY(!before->findChild<QPushButton*>(QStringLiteral("donation_button")));
}

// A parentless, non-modal top-level window with its own size, minimum and dark background.
void HelpWindowsTest::about_window_shows_its_page() {
    QWidget* about = open_about();
    QCOMPARE(about->windowTitle(), QStringLiteral("À propos — KVO Tessarel"));
    QCOMPARE(about->size(), QSize(590, 720));
    QCOMPARE(about->minimumSize(), QSize(500, 540));
    QVERIFY(about->isWindow());
    QVERIFY(!about->parentWidget());
    QVERIFY(!about->isModal());
    QCOMPARE(about->palette().color(QPalette::Window), QColor(QStringLiteral("#10161a")));

    // Every text, in its order from the top.
    const QStringList expected = {
        QStringLiteral("KVO Tessarel"),
        QStringLiteral("Standard Edition — Version 0.8 Beta | by Morvane Labs"),
        QStringLiteral("À propos"),
        QStringLiteral("KVO Tessarel analyse vos dossiers, prépare une sauvegarde prudente et vérifie les fichiers "
                       "copiés. La source n’est jamais modifiée. Tous les traitements sont réalisés localement sur "
                       "votre ordinateur."),
        QStringLiteral("Votre avis compte"),
        QStringLiteral("Vous testez une version bêta. Quelques minutes de votre temps aident directement à améliorer "
                       "Tessarel."),
        QStringLiteral("Donner mon avis ↗"),
        QStringLiteral("Guide et conditions"),
        QStringLiteral("Guide utilisateur"),
        QStringLiteral("Conditions d’utilisation"),
        QStringLiteral("Mises à jour"),
        QStringLiteral("Aucune vérification effectuée."),
        QStringLiteral("Vérifier les mises à jour"),
        QStringLiteral("Mettre à jour maintenant"),
        QStringLiteral("Morvane Ombrelle / Morvane Labs"),
        QStringLiteral("Visiter Morvane Ombrelle / Morvane Labs ↗"),
        QStringLiteral("Soutenir Morvane Labs"),
        SUPPORT,
        PENDING,
        to_qstring(COPYRIGHT),
    };
    QWidget* content = about->findChild<QWidget*>(QStringLiteral("about_content"));
    QVERIFY(content);
    // Shown and processed so the layout has placed every widget before positions are read.
    about->show();
    QApplication::processEvents();
    QList<std::pair<int, QString>> shown;
    for (QWidget* widget : content->findChildren<QWidget*>()) {
        const QPoint at = widget->mapTo(content, QPoint(0, 0));
        // The key y·10000 + x sorts top to bottom, then left to right on a row: a button at (22,
        // 400) gives 4000022 and one at (200, 400) gives 4000200, so the first comes first.
        if (const auto* label = qobject_cast<QLabel*>(widget)) shown.append({at.y() * 10000 + at.x(), label->text()});
        if (const auto* button = qobject_cast<QPushButton*>(widget)) {
            shown.append({at.y() * 10000 + at.x(), button->text()});
        }
    }
    std::sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList in_order;
    for (const auto& item : shown) in_order << item.second;
    QCOMPARE(in_order, expected);

    // Everything sits at the left edge, inside the 22-pixel margin.
    for (QWidget* widget : content->findChildren<QWidget*>()) {
        if (qobject_cast<QLabel*>(widget) || qobject_cast<QPushButton*>(widget)) {
            // Skipped because it sits to the right of the guide button on the same row, as the
            // expected order shows.
            if (widget->objectName() == QLatin1String("conditions_button")) continue;
            QCOMPARE(widget->mapTo(content, QPoint(0, 0)).x(), 22);
        }
    }
    auto* update_now = about->findChild<QPushButton*>(QStringLiteral("update_now_button"));
    // Disabled until a check has found something to install.
    QVERIFY(!update_now->isEnabled());
    QCOMPARE(update_now->property("button_style").toString(), QStringLiteral("Primary"));
    QCOMPARE(about->findChild<QPushButton*>(QStringLiteral("check_updates_button"))->property("button_style"),
             QVariant(QStringLiteral("Secondary")));
    QCOMPARE(about->findChild<QPushButton*>(QStringLiteral("feedback_button"))->property("button_style"),
             QVariant(QStringLiteral("Primary")));
    // Paragraphs wrap at 535 pixels at most.
    for (QLabel* label : content->findChildren<QLabel*>()) {
        // Only wrapping labels are bounded; single-line labels are left out of this check.
        if (label->wordWrap()) QVERIFY(label->width() <= 535);
    }
    auto* canvas = about->findChild<QScrollArea*>(QStringLiteral("about_canvas"));
    // A vertical bar always, a horizontal one never, and the content as wide as the viewport, so
    // the page never scrolls sideways.
    QCOMPARE(canvas->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(canvas->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(content->width(), canvas->viewport()->width());
}

void HelpWindowsTest::about_buttons_call_their_actions() {
    QWidget* about = open_about();
    script_->expect_box(DialogKind::info);  // the guide's interim instructions
    about->findChild<QPushButton*>(QStringLiteral("guide_button"))->click();
    QCOMPARE(script_->calls.last().text, INTERIM_GUIDE);
    script_->expect_url();
    about->findChild<QPushButton*>(QStringLiteral("publisher_button"))->click();
    QCOMPARE(script_->calls.last().text, QStringLiteral("https://www.morvane.example/"));
    // The check without an address: the status says so, no box.
    about->findChild<QPushButton*>(QStringLiteral("check_updates_button"))->click();
    QCOMPARE(about->findChild<QLabel*>(QStringLiteral("about_status_label"))->text(),
             QStringLiteral("Vérification indisponible : adresse du manifeste non configurée."));
    QCOMPARE(script_->calls.size(), 2);
}

void HelpWindowsTest::about_opens_a_new_window_each_time() {
    QWidget* first = open_about();
    QWidget* second = open_about();
    QVERIFY(first != second);
    QCOMPARE(top_level("about_window").size(), 2);
    // Each has its own update section.
    first->findChild<QPushButton*>(QStringLiteral("check_updates_button"))->click();
    QCOMPARE(second->findChild<QLabel*>(QStringLiteral("about_status_label"))->text(),
             QStringLiteral("Aucune vérification effectuée."));
    // Closing one leaves the other.
    QPointer<QWidget> closed(first);
    first->close();
    // The window is deleted after closing; QPointer turns null once it is, which QTRY_VERIFY waits
    // for.
    QTRY_VERIFY(closed.isNull());
    QCOMPARE(top_level("about_window").size(), 1);
}

void HelpWindowsTest::about_wheel_scrolls_its_page_only() {
    app_->show();
    QWidget* about = open_about();
    // At its minimum size the page is taller than the window, so the steps below are not clamped
    // at either end.
    about->resize(500, 540);
    QApplication::processEvents();
    auto* canvas = about->findChild<QScrollArea*>(QStringLiteral("about_canvas"));
    QScrollBar* bar = canvas->verticalScrollBar();
    QVERIFY2(bar->maximum() > 3 * PAGE_SCROLL_UNIT, "the page should be taller than the window");
    QScrollBar* page = app_->canvas->verticalScrollBar();
    const int page_before = page->value();

    // Over a button, a label and the scroll bar alike: no widget is excluded.
    auto* button = about->findChild<QPushButton*>(QStringLiteral("feedback_button"));
    // −240 is two notches down, so two units; the +120 below brings it back one unit, and −120
    // over the bar itself adds one again.
    wheel_over(button, -240);
    QCOMPARE(bar->value(), 2 * PAGE_SCROLL_UNIT);
    wheel_over(about->findChild<QLabel*>(QStringLiteral("about_status_label")), 120);
    QCOMPARE(bar->value(), PAGE_SCROLL_UNIT);
    wheel_over(bar, -120);
    QCOMPARE(bar->value(), 2 * PAGE_SCROLL_UNIT);
    // Half a notch gives no step.
    wheel_over(about->findChild<QLabel*>(QStringLiteral("about_status_label")), 60);
    QCOMPARE(bar->value(), 2 * PAGE_SCROLL_UNIT);
    // The main window's page never moved.
    QCOMPARE(page->value(), page_before);
}

// show_support keeps at most one support window: it reuses an open one, brings a minimised one
// back, and builds a new one once the old one is closed, even before that one is deleted.
void HelpWindowsTest::support_window_is_one_at_a_time() {
    app_->show();
    QVERIFY(!app_->support_window);
    app_->show_support();
    QPointer<QWidget> first = app_->support_window;
    QVERIFY(first);
    QVERIFY(first->isVisible());

    // Asked again: the same window, no second one.
    app_->show_support();
    QCOMPARE(app_->support_window.data(), first.data());
    // The support window is a child of the main window, so findChildren counts it.
    QCOMPARE(app_->findChildren<QWidget*>(QStringLiteral("support_window")).size(), 1);
    // Minimised, it comes back.
    first->showMinimized();
    app_->show_support();
    QVERIFY(!first->isMinimized());
    QCOMPARE(app_->support_window.data(), first.data());

    // Closed with "Fermer": gone; the next use builds a new one.
    first->findChild<QPushButton*>(QStringLiteral("close_button"))->click();
    QTRY_VERIFY(first.isNull());
    app_->show_support();
    QVERIFY(app_->support_window);
    QCOMPARE(app_->findChildren<QWidget*>(QStringLiteral("support_window")).size(), 1);
    // Closed by the frame and asked again before its deletion: a new one.
    QPointer<QWidget> second = app_->support_window;
    second->close();
    // The frame-closed window still exists, yet a new one is built, so a closing window is never
    // reused.
    app_->show_support();
    QVERIFY(app_->support_window.data() != second.data());
    QVERIFY(app_->support_window->isVisible());
}

void HelpWindowsTest::support_window_shows_its_page() {
    online({{"stripe_payment_link", "https://buy.stripe.com/x"}});
    app_->show_support();
    QWidget* window = app_->support_window;
    QCOMPARE(window->windowTitle(), QStringLiteral("Soutenir Morvane Labs — KVO Tessarel"));
    QCOMPARE(window->size(), QSize(560, 470));
    // 480 × 420 at least; taller where this system's fonts need it, so that
    // no line of the text is cut at the smallest size.
    QCOMPARE(window->minimumWidth(), 480);
    // Only a lower bound on height, since the fonts of the system running the test can make it
    // taller.
    QVERIFY(window->minimumHeight() >= 420);
    // Parented to the main window but shown as its own dialog window, and not modal.
    QCOMPARE(window->parentWidget(), app_.get());
    QVERIFY(window->isWindow());
    QCOMPARE(window->windowType(), Qt::Dialog);
    QVERIFY(!window->isModal());
    QCOMPARE(window->palette().color(QPalette::Window), QColor(QStringLiteral("#141a1e")));

    auto* heart = window->findChild<QLabel*>(QStringLiteral("support_heart"));
    QCOMPARE(heart->text(), QStringLiteral("♥"));
    QCOMPARE(heart->font().pointSize(), 30);
    auto* title = window->findChild<QLabel*>(QStringLiteral("support_title"));
    QCOMPARE(title->text(), QStringLiteral("Soutenir Morvane Labs"));
    QVERIFY(title->font().bold());
    auto* text = window->findChild<QLabel*>(QStringLiteral("support_paragraph"));
    QCOMPARE(text->text(), SUPPORT);
    QVERIFY(text->wordWrap());
    QVERIFY(text->maximumWidth() <= 500);

    // Top to bottom: heart, title, text, contribution button, then the
    // bottom bar with "Fermer" at its right.
    QApplication::processEvents();
    auto* donate = window->findChild<QPushButton*>(QStringLiteral("donation_button"));
    auto* close = window->findChild<QPushButton*>(QStringLiteral("close_button"));
    // Vertical position in the window's own coordinates, so widgets in different layouts compare
    // directly.
    const auto y = [window](QWidget* w) { return w->mapTo(window, QPoint(0, 0)).y(); };
    QVERIFY(y(heart) < y(title));
    QVERIFY(y(title) < y(text));
    QVERIFY(y(text) < y(donate));
    QVERIFY(y(donate) < y(close));
    QCOMPARE(heart->mapTo(window, QPoint(0, 0)).x(), 26);
    QCOMPARE(donate->mapTo(window, QPoint(0, 0)).x(), 26);
    // The right edge of the close button sits 26 pixels from the window's right edge, matching the
    // 26-pixel left margin.
    QCOMPARE(close->mapTo(window, QPoint(close->width(), 0)).x(), window->width() - 26);
    QCOMPARE(close->text(), QStringLiteral("Fermer"));

    window->resize(window->minimumSize());
    QApplication::processEvents();
    // At the smallest size the paragraph still gets at least the height its wrapped text needs,
    // and the contribution button still ends above the bottom bar.
    QVERIFY(text->height() >= text->heightForWidth(text->width()));
    QVERIFY(y(donate) + donate->height() <= y(close));
}

QTEST_MAIN(HelpWindowsTest)
#include "help_windows_test.moc"
