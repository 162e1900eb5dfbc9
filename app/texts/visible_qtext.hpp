// The visible form of outside text in Qt's texts: see visible_text.hpp for
// the rule. Pure functions; any thread.
#pragma once

#include <visible_text.hpp>

#include <QString>

#include <string_view>

// visible_text for a text already held by Qt (it is valid Unicode, so only
// the control and format characters change).
QString visible_text(const QString& text);

// visible_text as a QString, for putting into a widget or a box.
QString visible_qtext(std::string_view utf8);

// A tooltip that shows text exactly as written. Qt guesses the format of a
// tooltip (Qt::mightBeRichText) and has no plain-text switch for it, so the
// text is escaped and wrapped in a paragraph that keeps its spaces and lines:
// a label "<img src=/dev/zero>" shows as those characters and loads nothing.
QString plain_tooltip(const QString& text);
