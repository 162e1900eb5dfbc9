// The controller's state on the real window: the four action buttons in
// every state, the controls that drop an analysis (and the one that does
// not), the verification options, and the cancel request with its question.
#include "scripted_dialogs.hpp"
#include "tessarel_app.hpp"
#include "test_support.hpp"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Summary text shown after a setting change drops the analysis.
const QString INVALIDATED = QStringLiteral("Paramètre modifié : relancez l’analyse.");
const QString NO_ANALYSIS = QStringLiteral("Aucune analyse effectuée.");
// Alerts text for source and destination on one physical disk. Tests set it up through
// hold_same_disk and expect it back after a drop.
const QString SAME_DISK_PANEL = QStringLiteral(
    "⚠ La source et la destination sont sur le même disque physique : une panne de ce disque ferait perdre l’original "
    "et la copie. Préférez un autre disque pour la destination.");
// Text of the question box asked before cancelling a copy.
const QString CANCEL_QUESTION = QStringLiteral(
    "Arrêter l’archivage en cours ?\n\nLe fichier en cours de copie est abandonné proprement : les fichiers déjà "
    "présents dans la destination restent intacts.");

template <class T>
T* child(const TessarelApp& app, const char* name) {
    // Looks the widget up by object name. qFatal stops the whole run on a missing name, so a test
    // never goes on with a null pointer.
    T* found = app.findChild<T*>(QLatin1String(name));
    if (!found) qFatal("no widget named %s", name);
    return found;
}

// A plan as an analysis leaves it: deletions planned or not, space enough or not.
std::shared_ptr<tessarel_core::AnalysisResult> plan(int deletions, bool space_ok = true) {
    auto result = std::make_shared<tessarel_core::AnalysisResult>();
    // Each planned deletion is named by its index, with size 1.
    for (int i = 0; i < deletions; ++i) result->delete_.push_back({std::to_string(i), 1});
    // Mirror mode is set only when deletions exist.
    result->mirror = deletions > 0;
    result->free_space = 1000;
    result->space_ok = space_ok;
    return result;
}

// The four buttons as "analyse cancel deletions copy" (0/1) and the cancel label.
QString buttons_of(const TessarelApp& app) {
    // Reads as flags then label. For example, "1011 Annuler" means analyse on, cancel off,
    // deletions on, copy on, with the idle cancel label.
    return QStringLiteral("%1%2%3%4 %5")
        .arg(int(app.analyse_button->isEnabled()))
        .arg(int(app.cancel_button->isEnabled()))
        .arg(int(app.deletions_button->isEnabled()))
        .arg(int(app.copy_button->isEnabled()))
        .arg(app.cancel_button->text());
}

// Two disk records of one volume, as the disk lines leave them.
void hold_same_disk(TessarelApp& app) {
    tessarel_core::VolumeInfo volume;
    volume.root = "/";
    // Both records share the same VolumeInfo and disk list {1}, so source and destination count as
    // one physical disk.
    volume.disks = {1};
    app.disk_info.source = std::make_shared<const tessarel_core::VolumeInfo>(volume);
    app.disk_info.destination = std::make_shared<const tessarel_core::VolumeInfo>(volume);
}

}  // namespace

class ControlsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function, giving it a fresh TestHome and a new script of dialog
    // answers.
    void init();
    void cleanup();

    void buttons_follow_every_state_data();
    void buttons_follow_every_state();
    void a_finished_run_leaves_both_plan_buttons_disabled();
    void setting_changes_drop_the_analysis_data();
    void setting_changes_drop_the_analysis();
    void nothing_is_dropped_while_running();
    void restored_verification_off_clears_the_hash_option();
    void cancel_during_analysis_asks_nothing();
    void cancel_during_copy_asks_first();
    void cancel_when_idle_does_nothing();

private:
    std::unique_ptr<TestHome> home_;
    std::shared_ptr<ScriptedDialogs> dialogs_;
};

void ControlsTest::init() {
    home_ = std::make_unique<TestHome>();
    dialogs_ = std::make_shared<ScriptedDialogs>();
}

void ControlsTest::cleanup() {
    // Fails the test if any scripted answer was never used, before the home is removed.
    QVERIFY2(dialogs_->all_answered(), "an expected box never came");
    home_.reset();
}

// The rows show these rules. Cancel is the only button on while running, and its label follows the
// phase. The deletions button follows planned deletions alone, whatever the space. Copy is on only
// with space and reviewed deletions: the "Space-blocked" row has both reviewed and no deletions,
// yet copy stays off.
void ControlsTest::buttons_follow_every_state_data() {
    QTest::addColumn<int>("deletions");
    QTest::addColumn<bool>("space_ok");
    QTest::addColumn<bool>("reviewed");
    QTest::addColumn<QString>("run");  // "" idle, "analysis" or "copy"
    QTest::addColumn<bool>("has_plan");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Idle") << 0 << true << false << "" << false << "1000 Annuler";
    QTest::newRow("Analysing") << 0 << true << false << "analysis" << false << "0100 Annuler l’analyse";
    QTest::newRow("Space-blocked") << 0 << false << true << "" << true << "1000 Annuler";
    QTest::newRow("Space-blocked, deletions") << 3 << false << false << "" << true << "1010 Annuler";
    QTest::newRow("Space-blocked, deletions confirmed") << 3 << false << true << "" << true << "1010 Annuler";
    QTest::newRow("Review pending") << 3 << true << false << "" << true << "1010 Annuler";
    QTest::newRow("Ready") << 0 << true << true << "" << true << "1001 Annuler";
    QTest::newRow("Ready, deletions confirmed") << 3 << true << true << "" << true << "1011 Annuler";
    QTest::newRow("Archiving") << 3 << true << true << "copy" << true << "0100 Annuler l’archivage";
}

void ControlsTest::buttons_follow_every_state() {
    QFETCH(int, deletions);
    QFETCH(bool, space_ok);
    QFETCH(bool, reviewed);
    QFETCH(QString, run);
    QFETCH(bool, has_plan);
    QFETCH(QString, expected);
    auto app = make_app(dialogs_);
    // Leave a state where every button differs, so each one is really set.
    app->result = plan(2);
    app->deletions_reviewed = true;
    app->set_busy(true, QStringLiteral("copy"));
    QCOMPARE(buttons_of(*app), QStringLiteral("0100 Annuler l’archivage"));
    app->set_busy(false);

    // Rows without a plan clear result to nullptr.
    app->result = has_plan ? plan(deletions, space_ok) : nullptr;
    app->deletions_reviewed = reviewed;
    if (run.isEmpty()) {
        app->set_busy(false);
    } else {
        app->set_busy(true, run);
    }
    QCOMPARE(buttons_of(*app), expected);
    QCOMPARE(app->running, !run.isEmpty());
    // phase holds the run name only while busy, and is empty otherwise.
    QCOMPARE(app->phase, run.isEmpty() ? std::optional<QString>() : std::optional<QString>(run));
    // The controller touches nothing else: every other control stays usable.
    for (const char* name :
         {"source_entry", "destination_entry", "pick_source_button", "pick_destination_button", "mode_archive",
          "mode_mirror", "report_check", "verify_check", "hash_check", "open_destination_button"}) {
        // The name is passed as the failure message, so a failing row tells which control was
        // disabled.
        QVERIFY2(child<QWidget>(*app, name)->isEnabled(), name);
    }
}

void ControlsTest::a_finished_run_leaves_both_plan_buttons_disabled() {
    auto app = make_app(dialogs_);
    app->result = plan(4);
    app->deletions_button->setText(QStringLiteral("Prévisualiser les suppressions (4)"));
    app->deletions_reviewed = true;
    app->set_busy(true, QStringLiteral("copy"));
    // The end of the run drops the plan, then leaves the busy state.
    app->result.reset();
    app->set_busy(false);
    QCOMPARE(buttons_of(*app), QStringLiteral("1000 Annuler"));
    // set_busy leaves the deletions button's text unchanged, still showing the old count.
    QCOMPARE(app->deletions_button->text(), QStringLiteral("Prévisualiser les suppressions (4)"));
}

void ControlsTest::setting_changes_drop_the_analysis_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("drops");
    QTest::newRow("the mode already chosen") << "mode_archive" << true;
    QTest::newRow("the other mode") << "mode_mirror" << true;
    QTest::newRow("SHA-256 option") << "hash_check" << true;
    QTest::newRow("verification option") << "verify_check" << true;
    QTest::newRow("arrow key in the source field") << "source_entry" << true;
    QTest::newRow("a letter in the destination field") << "destination_entry" << true;
    QTest::newRow("folder picked for the source") << "pick_source_button" << true;
    QTest::newRow("report option") << "report_check" << false;
}

// The state is ready with confirmed deletions. Each row then applies one real input to the named
// control. Every control except the report option drops the plan, the review and the analysis
// warnings.
void ControlsTest::setting_changes_drop_the_analysis() {
    QFETCH(QString, control);
    QFETCH(bool, drops);
    auto app = make_app(dialogs_);
    app->show();
    // The window must be shown before key and mouse clicks reach its widgets.
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    // Ready with confirmed deletions, the analysis warnings on the alerts line.
    hold_same_disk(*app);
    app->result = plan(2);
    app->deletions_reviewed = true;
    app->deletions_button->setText(QStringLiteral("Prévisualiser les suppressions (2)"));
    app->set_busy(false);
    app->alerts_var->set(QStringLiteral("avertissement de l’analyse"));
    // A known summary makes a drop visible as INVALIDATED replacing it.
    app->summary_var->set(NO_ANALYSIS);
    const QString ready = buttons_of(*app);
    QCOMPARE(ready, QStringLiteral("1011 Annuler"));

    // The QByteArray is kept in a variable so that constData stays valid during the lookup.
    const QByteArray name = control.toLatin1();
    QWidget* widget = child<QWidget>(*app, name.constData());
    if (control == QLatin1String("source_entry")) {
        // An arrow key does not edit the text, yet the row expects the analysis dropped all the
        // same.
        QTest::keyClick(widget, Qt::Key_Right);
    } else if (control == QLatin1String("destination_entry")) {
        QTest::keyClick(widget, Qt::Key_A);
    } else {
        // Clicking the pick button opens a folder dialog. Its answer, /tmp, is scripted before the
        // click.
        if (control == QLatin1String("pick_source_button")) dialogs_->expect_folder(QStringLiteral("/tmp"));
        QTest::mouseClick(widget, Qt::LeftButton);
    }

    if (drops) {
        QVERIFY(!app->result);
        QVERIFY(!app->deletions_reviewed);
        QCOMPARE(app->summary_var->get(), INVALIDATED);
        QCOMPARE(buttons_of(*app), QStringLiteral("1000 Annuler"));
        // A drop also resets the deletions button to its plain label, with no count.
        QCOMPARE(app->deletions_button->text(), QStringLiteral("Voir les suppressions"));
        // The disk warnings come back in place of the analysis warnings.
        QCOMPARE(app->alerts_var->get(), SAME_DISK_PANEL);
    } else {
        QVERIFY(app->result);
        QVERIFY(app->deletions_reviewed);
        QCOMPARE(app->summary_var->get(), NO_ANALYSIS);
        QCOMPARE(buttons_of(*app), ready);
        QCOMPARE(app->alerts_var->get(), QStringLiteral("avertissement de l’analyse"));
    }
}

void ControlsTest::nothing_is_dropped_while_running() {
    auto app = make_app(dialogs_);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    app->result = plan(2);
    app->deletions_reviewed = true;
    app->set_busy(true, QStringLiteral("copy"));
    app->summary_var->set(QStringLiteral("en cours"));
    // Each change is applied in turn while a copy runs. After every one, the plan, the review, the
    // summary and the busy buttons must be unchanged.
    const std::function<void()> changes[] = {
        [&] { QTest::mouseClick(child<QWidget>(*app, "mode_mirror"), Qt::LeftButton); },
        [&] { QTest::mouseClick(child<QWidget>(*app, "mode_archive"), Qt::LeftButton); },
        [&] { QTest::mouseClick(app->hash_check, Qt::LeftButton); },
        [&] { QTest::mouseClick(app->verify_check, Qt::LeftButton); },
        [&] { QTest::keyClick(child<QWidget>(*app, "source_entry"), Qt::Key_B); },
        [&] { QTest::keyClick(child<QWidget>(*app, "destination_entry"), Qt::Key_Left); },
        [&] {
            // The folder answer is scripted before pick_destination is called directly.
            dialogs_->expect_folder(QStringLiteral("/tmp"));
            app->pick_destination();
        },
    };
    for (const auto& change : changes) {
        change();
        QVERIFY(app->result);
        QVERIFY(app->deletions_reviewed);
        QCOMPARE(app->summary_var->get(), QStringLiteral("en cours"));
        QCOMPARE(buttons_of(*app), QStringLiteral("0100 Annuler l’archivage"));
    }
}

void ControlsTest::restored_verification_off_clears_the_hash_option() {
    // The config is written before make_app so that startup reads it. Verification off wins over
    // the stored SHA-256 option, which comes up unticked and disabled.
    write_bytes(home_->where().CONFIG, R"({"verify_after_copy": false, "hash_verify": true})");
    auto app = make_app(dialogs_);
    QVERIFY(!app->hash_var->get());
    QVERIFY(!app->hash_check->isChecked());
    QVERIFY(!app->hash_check->isEnabled());
    // Set up at start without dropping anything.
    QCOMPARE(app->summary_var->get(), NO_ANALYSIS);
    // Ticking the verification again frees the SHA-256 option, still unticked.
    QTest::mouseClick(app->verify_check, Qt::LeftButton);
    QVERIFY(app->hash_check->isEnabled());
    QVERIFY(!app->hash_var->get());
    // Unlike startup, this real click drops the analysis.
    QCOMPARE(app->summary_var->get(), INVALIDATED);
}

// During analysis the cancel button only sets the event and the status. No question box opens, and
// it can be pressed again.
void ControlsTest::cancel_during_analysis_asks_nothing() {
    auto app = make_app(dialogs_);
    app->set_busy(true, QStringLiteral("analysis"));
    app->status_var->set(QStringLiteral("Analyse : 120 fichiers"));
    QTest::mouseClick(app->cancel_button, Qt::LeftButton);
    QVERIFY(app->cancel_event->is_set());
    QCOMPARE(app->status_var->get(), QStringLiteral("Annulation demandée…"));
    QVERIFY(dialogs_->calls.isEmpty());
    // Only the run's last event changes the state; the button stays usable.
    QVERIFY(app->running);
    QVERIFY(app->cancel_button->isEnabled());
    app->status_var->set(QStringLiteral("Analyse : 300 fichiers"));
    QTest::mouseClick(app->cancel_button, Qt::LeftButton);
    QCOMPARE(app->status_var->get(), QStringLiteral("Annulation demandée…"));
}

// The first answer, no, leaves everything as it was. The second, yes, sets the event while the run
// and its buttons stay busy until the run ends.
void ControlsTest::cancel_during_copy_asks_first() {
    auto app = make_app(dialogs_);
    app->result = plan(0);
    app->set_busy(true, QStringLiteral("copy"));
    app->status_var->set(QStringLiteral("fichier 3 sur 10"));

    dialogs_->expect_question(false);
    QTest::mouseClick(app->cancel_button, Qt::LeftButton);
    QCOMPARE(dialogs_->calls.size(), 1);
    // The question box uses the window title.
    QCOMPARE(dialogs_->calls[0].title, QStringLiteral("KVO Tessarel"));
    QCOMPARE(dialogs_->calls[0].text, CANCEL_QUESTION);
    QVERIFY(!app->cancel_event->is_set());
    QCOMPARE(app->status_var->get(), QStringLiteral("fichier 3 sur 10"));
    QVERIFY(app->running);

    dialogs_->expect_question(true);
    QTest::mouseClick(app->cancel_button, Qt::LeftButton);
    QVERIFY(app->cancel_event->is_set());
    QCOMPARE(app->status_var->get(), QStringLiteral("Annulation demandée…"));
    QVERIFY(app->running);
    QCOMPARE(buttons_of(*app), QStringLiteral("0100 Annuler l’archivage"));
}

void ControlsTest::cancel_when_idle_does_nothing() {
    auto app = make_app(dialogs_);
    // With nothing running, cancel sets no event, asks nothing and leaves the starting status.
    app->cancel_operation();
    QVERIFY(!app->cancel_event->is_set());
    QCOMPARE(app->status_var->get(), QStringLiteral("Prêt à analyser une nouvelle sauvegarde."));
    QVERIFY(dialogs_->calls.isEmpty());
}

// QTEST_MAIN creates a full QApplication, which the real window's widgets need.
QTEST_MAIN(ControlsTest)
#include "controls_test.moc"
