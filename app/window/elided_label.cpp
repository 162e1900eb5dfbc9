/*
 * Draws a plain-text, single-line QLabel whose painted text is elided in the middle to fit its
 * present contents width, while text() keeps the full string.
 */
#include "elided_label.hpp"

#include <QPainter>
#include <QStyle>

#include <algorithm>

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

QString ElidedLabel::shown_text() const {
    // The margin is taken off both sides, and the width is clamped at zero so the elision never
    // gets a negative width.
    const int width = contentsRect().width() - 2 * margin();
    // Both ends tell most: where the disk is mounted, and its size and free space.
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, std::max(width, 0));
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    // Paints shown_text() in place of QLabel's own painting, so the text is cut to fit and never
    // wraps.
    style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shown_text(), foregroundRole());
}
