// The processing log pane: initial lines, the 5000-line cap, line counting,
// scrolling to the end, and read-only for the user.
#include "log_pane.hpp"
#include "app_constants.hpp"
#include "scripted_dialogs.hpp"
#include "tessarel_app.hpp"
#include "test_support.hpp"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

namespace {

// Builds the strings "ligne first" through "ligne last", both ends included; numbered(4999, 5000)
// gives two lines, and a first above last gives an empty list.
QStringList numbered(int first, int last) {
    QStringList lines;
    for (int i = first; i <= last; ++i) lines << QStringLiteral("ligne %1").arg(i);
    return lines;
}

}  // namespace

// Each slot gets a new home, dialog script and app from init(), so no test sees the log contents
// another test left behind.
class LogPaneTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void starts_with_its_two_lines();
    void keeps_the_newest_lines_data();
    void keeps_the_newest_lines();
    void counts_lines_within_texts();
    void an_empty_list_changes_nothing();
    void every_write_shows_the_end();
    void the_user_cannot_type_but_can_copy();
    void clear_empties_the_pane();

private:
    std::unique_ptr<TestHome> home_;
    std::shared_ptr<ScriptedDialogs> dialogs_;
    // The window under test; the tests reach the log pane through its log member and write through
    // write_lines, write_log and clear_log.
    std::unique_ptr<TessarelApp> app_;
};

void LogPaneTest::init() {
    home_ = std::make_unique<TestHome>();
    dialogs_ = std::make_shared<ScriptedDialogs>();
    app_ = make_app(dialogs_);
}

// Destroys the app before the home, the reverse of the order init() built them in.
void LogPaneTest::cleanup() {
    app_.reset();
    home_.reset();
}

// The initial text ends with a line break, yet the pane counts two lines and not three: a trailing
// break does not open an empty last line.
void LogPaneTest::starts_with_its_two_lines() {
    QCOMPARE(initial_log_text(),
             QStringLiteral("KVO Tessarel Standard Edition — Version 0.8 Beta — construction 4\nPrêt.\n"));
    QCOMPARE(log_lines(*app_), (QStringList{QStringLiteral("KVO Tessarel Standard Edition — Version 0.8 Beta — "
                                                           "construction 4"),
                                            QStringLiteral("Prêt.")}));
    QCOMPARE(log_line_count(app_->log), 2);
    QCOMPARE(app_->log->objectName(), QStringLiteral("log"));
}

// Each row gives present, the lines already there, then written, the lines added by one write,
// then kept_from, the first number expected to survive the 5000-line cap. For example 4999 + 2
// makes 5001 lines, so one is dropped and "ligne 2" is first; 0 + 6000 drops 1000, leaving 1001 to
// 6000.
void LogPaneTest::keeps_the_newest_lines_data() {
    QTest::addColumn<int>("present");
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("kept_from");
    QTest::newRow("6000 into an empty pane") << 0 << 6000 << 1001;
    QTest::newRow("4999 + 2") << 4999 << 2 << 2;
    QTest::newRow("exactly 5000 after the write") << 4998 << 2 << 1;
    QTest::newRow("5000 + 1") << 5000 << 1 << 2;
}

void LogPaneTest::keeps_the_newest_lines() {
    QFETCH(int, present);
    QFETCH(int, written);
    QFETCH(int, kept_from);
    // Clearing removes the two initial lines, so the cap arithmetic in the data rows counts only
    // numbered lines.
    app_->clear_log();
    if (present) app_->write_lines(numbered(1, present));
    // The spy is attached after the pre-fill, so it counts only the write being measured.
    QSignalSpy edits(app_->log->document(), &QTextDocument::contentsChange);
    app_->write_lines(numbered(present + 1, present + written));
    QCOMPARE(edits.size(), 1);  // one insertion and its trimming, in one edit
    const QStringList lines = log_lines(*app_);
    QCOMPARE(lines, numbered(kept_from, present + written));
    QVERIFY(lines.size() <= LOG_MAX_LINES);
    // The pane's own line counter must agree with the lines actually left after trimming.
    QCOMPARE(log_line_count(app_->log), lines.size());
}

void LogPaneTest::counts_lines_within_texts() {
    app_->clear_log();
    // One list element that holds a line break still counts as two lines.
    app_->write_lines({QStringLiteral("a\nb")});
    QCOMPARE(log_line_count(app_->log), 2);
    // An empty text still adds one empty line, taking the count from 2 to 3.
    app_->write_log(QString());
    QCOMPARE(log_line_count(app_->log), 3);
    app_->write_log(QStringLiteral("c\r\nd"));  // a Windows line break is one break
    QCOMPARE(log_lines(*app_), (QStringList{"a", "b", "", "c", "d"}));
}

// The log is moved to 10, away from its end, so a write that scrolled to the end would be seen.
// The window is shown first so the scroll bar has a real range.
void LogPaneTest::an_empty_list_changes_nothing() {
    app_->write_lines(numbered(1, 300));
    app_->resize(1180, 880);
    app_->show();
    QVERIFY(QTest::qWaitForWindowExposed(app_.get()));
    QScrollBar* bar = app_->log->verticalScrollBar();
    bar->setValue(10);
    const QString before = app_->log->toPlainText();
    QSignalSpy edits(app_->log->document(), &QTextDocument::contentsChange);
    app_->write_lines({});
    QCOMPARE(edits.size(), 0);
    QCOMPARE(app_->log->toPlainText(), before);
    QCOMPARE(bar->value(), 10);
}

// The window is shown at full size before writing, so that 300 lines overflow the pane; otherwise
// value == maximum would hold trivially at 0.
void LogPaneTest::every_write_shows_the_end() {
    app_->resize(1180, 880);
    app_->show();
    QVERIFY(QTest::qWaitForWindowExposed(app_.get()));
    app_->write_lines(numbered(1, 300));
    QScrollBar* bar = app_->log->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    // Also after the user scrolled back.
    bar->setValue(0);
    app_->write_log(QStringLiteral("dernière"));
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(bar->maximum() > 0);
}

// Typing, Backspace and Return must leave the text as it was, while Ctrl+A selection and copy
// still work.
void LogPaneTest::the_user_cannot_type_but_can_copy() {
    app_->show();
    QVERIFY(QTest::qWaitForWindowExposed(app_.get()));
    QVERIFY(app_->log->isReadOnly());
    const QString before = app_->log->toPlainText();
    app_->log->setFocus();
    QTest::keyClicks(app_->log, QStringLiteral("saisie"));
    QTest::keyClick(app_->log, Qt::Key_Backspace);
    QTest::keyClick(app_->log, Qt::Key_Return);
    QCOMPARE(app_->log->toPlainText(), before);
    QTest::keyClick(app_->log, Qt::Key_A, Qt::ControlModifier);
    QVERIFY(app_->log->textCursor().hasSelection());
    app_->log->copy();
    // "KVO Tessarel" is 12 characters, the start of the first initial line.
    QCOMPARE(QApplication::clipboard()->text().left(12), QStringLiteral("KVO Tessarel"));
    // Writing goes on while the user holds a selection.
    app_->write_log(QStringLiteral("suite"));
    QCOMPARE(log_lines(*app_).last(), QStringLiteral("suite"));
}

// After clearing, the list is empty rather than one empty line, and the next write becomes the
// first line with no blank line before it.
void LogPaneTest::clear_empties_the_pane() {
    app_->write_lines(numbered(1, 10));
    app_->clear_log();
    QCOMPARE(log_line_count(app_->log), 0);
    QCOMPARE(log_lines(*app_), QStringList());
    app_->write_log(QStringLiteral("première"));
    QCOMPARE(log_lines(*app_), QStringList{QStringLiteral("première")});
}

QTEST_MAIN(LogPaneTest)
#include "log_pane_test.moc"
