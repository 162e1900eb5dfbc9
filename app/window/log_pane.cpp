#include "log_pane.hpp"

#include "app_constants.hpp"
#include "tessarel_app.hpp"
#include "text_conversions.hpp"
#include "theme.hpp"

#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

QString initial_log_text() {
    return QStringLiteral("%1 Standard Edition — Version %2 — construction %3\nPrêt.\n")
        .arg(to_qstring(APP), to_qstring(APP_VERSION), to_qstring(APP_BUILD));
}

QPlainTextEdit* create_log_pane(QWidget* parent) {
    auto* pane = new QPlainTextEdit(parent);
    pane->setObjectName(QStringLiteral("log"));
    pane->setFont(mono_font(9));
    pane->setFrameShape(QFrame::NoFrame);
    pane->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    pane->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pane->setUndoRedoEnabled(false);  // a long run would otherwise keep every line twice
    pane->document()->setDocumentMargin(8);
    const int nine_lines = QFontMetrics(pane->font()).lineSpacing() * 9 + 2 * 8 + 4;
    pane->setMinimumHeight(nine_lines);
    pane->setPlainText(initial_log_text());
    // Read-only for the user at all times; the program writes through cursors.
    pane->setReadOnly(true);
    pane->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return pane;
}

int log_line_count(const QPlainTextEdit* pane) {
    // The block after the final line break is empty and is not a line.
    return pane->document()->blockCount() - 1;
}

void TessarelApp::write_lines(const QStringList& lines) {
    if (lines.isEmpty()) return;
    QString text = lines.join(QLatin1Char('\n'));
    // A CR LF or a lone CR is one line break, as in the texts of Windows messages.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.append(QLatin1Char('\n'));

    QTextDocument* document = log->document();
    QTextCursor cursor(document);
    // One edit: one insertion and at most one trimming, laid out once. The
    // cursor is placed by position, never moved block by block: each step of
    // a move lays out the block it leaves, which would shape thousands of
    // lines only to delete them.
    cursor.beginEditBlock();
    cursor.setPosition(document->characterCount() - 1);
    cursor.insertText(text);
    const int excess = log_line_count(log) - LOG_MAX_LINES;
    if (excess > 0) {
        cursor.setPosition(0);
        cursor.setPosition(document->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.endEditBlock();

    QScrollBar* bar = log->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void TessarelApp::write_log(const QString& line) { write_lines(QStringList{line}); }

void TessarelApp::clear_log() { log->clear(); }
