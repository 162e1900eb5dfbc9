// A one-line label for outside text of any length, such as a disk line: it
// shows as much of its text as its width allows, eliding the middle with
// "…", and never asks for more width than its layout gives it, so a long
// volume label cannot push the window's buttons out of sight. text() stays
// the whole text. UI thread only.
#pragma once

#include <QLabel>

class ElidedLabel final : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // No width of its own: any width its layout gives it will do.
    QSize minimumSizeHint() const override;
    // The text as it shows at the label's present width.
    QString shown_text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
