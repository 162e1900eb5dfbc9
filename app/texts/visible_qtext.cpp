// The visible form of outside text for the window: visible_text over Qt's
// texts, and tooltips that show text exactly as written.
#include "visible_qtext.hpp"

#include "text_conversions.hpp"

#include <QByteArray>

#include <cstddef>

QString visible_text(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return to_qstring(visible_text(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
}

QString visible_qtext(std::string_view utf8) { return to_qstring(visible_text(utf8)); }

QString plain_tooltip(const QString& text) {
    if (text.isEmpty()) return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
