// The processing log pane: its look and its first two lines.
#pragma once

#include <QString>

class QPlainTextEdit;
class QWidget;

// "KVO Tessarel Standard Edition — Version 0.8 Beta — construction 4\nPrêt.\n"
QString initial_log_text();
// The read-only pane (object name "log"), 9 text lines high, word-wrapped,
// monospaced, holding the initial text. Its text always ends with a line
// break, so the pane holds blockCount() − 1 lines.
QPlainTextEdit* create_log_pane(QWidget* parent);
// The number of lines the pane holds.
int log_line_count(const QPlainTextEdit* pane);
