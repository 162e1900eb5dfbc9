// The main window's own small widgets and event rules: the header's
// navigation items, the watcher of keys released in a folder field and the
// page's wheel rule; and the two layout helpers they share with the layout.
// UI thread.
#pragma once

#include <QString>

#include <functional>
#include <string_view>

class QFont;
class QLabel;
class QObject;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

// A column layout on owner with the given margins and no spacing.
QVBoxLayout* column(QWidget* owner, int left = 0, int top = 0, int right = 0, int bottom = 0);

// A plain-text label on the black header bar, in the given colour.
QLabel* header_label(QWidget* parent, const QString& text, std::string_view colour, const QFont& font);

// A navigation item of the header: symbol, word and underline bar, a button
// that Tab reaches, named by its word; action runs on a press of the left
// button, Space or Enter.
QPushButton* make_nav_item(QWidget* parent, const QString& symbol, const QString& word, std::function<void()> action,
                           bool active);

// An event filter that calls action on every key released in the field it
// watches, but for the keys that only move the focus (Tab, Shift+Tab and the
// modifiers released after them).
QObject* make_key_release_watcher(QObject* parent, std::function<void()> action);

// The page's wheel rule, an application-wide event filter owned by
// main_window: the wheel scrolls page by PAGE_SCROLL_UNIT steps, except over
// a widget that scrolls on its own.
QObject* make_wheel_rule(QWidget* main_window, QScrollArea* page);
