#include "window_widgets.hpp"

#include "text_conversions.hpp"
#include "theme.hpp"
#include "window_layout.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QEnterEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QWheelEvent>

#include <utility>

namespace {

QString qs(std::string_view text) { return to_qstring(text); }

// A navigation item of the header: symbol, word and underline bar. A button
// that Tab reaches and that bears the word as its accessible name; the
// action runs on the press of the left button (or of Space, or on Enter);
// the pointer over the item, or the keyboard focus on it, lights it gold.
class NavItem final : public QPushButton {
public:
    NavItem(QWidget* parent, const QString& symbol, const QString& word, std::function<void()> action, bool active)
        : QPushButton(parent), action_(std::move(action)), active_(active) {
        setStyleSheet(
            QStringLiteral("QPushButton { background: %1; border: none; padding: 0; }").arg(qs(colours::header)));
        setCursor(Qt::PointingHandCursor);
        // Reached by Tab; a click leaves the focus where it was, as before.
        setFocusPolicy(Qt::TabFocus);
        setAutoDefault(false);
        setAccessibleName(word);
        auto* layout = column(this, 16, 4, 16, 4);
        symbol_ = header_label(this, symbol, palette::text, symbol_font(20));
        word_ = header_label(this, word, palette::text, ui_font(11, active));
        symbol_->setAlignment(Qt::AlignCenter);
        word_->setAlignment(Qt::AlignCenter);
        // The symbol says nothing a screen reader should read out.
        symbol_->setAccessibleName(word);
        underline_ = new QFrame(this);
        underline_->setFixedHeight(3);
        layout->addWidget(symbol_);
        layout->addWidget(word_);
        layout->addSpacing(4);
        layout->addWidget(underline_);
        setMinimumSize(layout->minimumSize());
        connect(this, &QPushButton::pressed, this, [this] {
            if (action_) action_();
        });
        light(false);
    }

    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }

protected:
    void enterEvent(QEnterEvent* event) override {
        pointer_over_ = true;
        light(true);
        QPushButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        pointer_over_ = false;
        light(false);
        QPushButton::leaveEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
        QPushButton::mousePressEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override {
        QPushButton::focusInEvent(event);
        light(pointer_over_);
    }
    void focusOutEvent(QFocusEvent* event) override {
        QPushButton::focusOutEvent(event);
        light(pointer_over_);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->accept();
            if (action_) action_();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
    // The labels and the bar draw the item; a button's own look would cover them.
    void paintEvent(QPaintEvent*) override {}

private:
    void light(bool pointer_over) {
        const std::string_view colour = pointer_over || active_ ? palette::gold : palette::text;
        const QString sheet = QStringLiteral("background: %1; color: %2;").arg(qs(colours::header), qs(colour));
        symbol_->setStyleSheet(sheet);
        word_->setStyleSheet(sheet);
        // The keyboard's place shows as a gold underline; the active item has one always.
        const bool underlined = active_ || hasFocus();
        underline_->setStyleSheet(
            QStringLiteral("background: %1;").arg(qs(underlined ? palette::gold : colours::header)));
    }

    std::function<void()> action_;
    bool active_;
    bool pointer_over_ = false;
    QLabel* symbol_ = nullptr;
    QLabel* word_ = nullptr;
    QFrame* underline_ = nullptr;
};

// Calls an action on every key released in a folder field, whatever the key.
class KeyReleaseWatcher final : public QObject {
public:
    KeyReleaseWatcher(QObject* parent, std::function<void()> action) : QObject(parent), action_(std::move(action)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyRelease && !moves_focus_only(static_cast<QKeyEvent*>(event))) action_();
        return QObject::eventFilter(watched, event);
    }

private:
    // Tab and Shift+Tab only move the focus: their release lands in the
    // field they reach, which they do not change. So do the modifier keys
    // released after them.
    static bool moves_focus_only(const QKeyEvent* key) {
        switch (key->key()) {
            case Qt::Key_Tab:
            case Qt::Key_Backtab:
            case Qt::Key_Shift:
            case Qt::Key_Control:
            case Qt::Key_Alt:
            case Qt::Key_AltGr:
            case Qt::Key_Meta:
                return true;
            default:
                return false;
        }
    }

    std::function<void()> action_;
};

// The page's wheel rule, seen by the application for every wheel event.
class WheelRule final : public QObject {
public:
    WheelRule(QWidget* main_window, QScrollArea* page) : QObject(main_window), window_(main_window), page_(page) {}

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() != QEvent::Wheel || !receiver->isWidgetType()) return false;
        const auto* wheel = static_cast<QWheelEvent*>(event);
        QWidget* under = QApplication::widgetAt(wheel->globalPosition().toPoint());
        if (!under || under->window() != window_) return false;
        // A text area, combo box or list box scrolls on its own; the wheel
        // over it must not reach the page, also when it ignores it at its end.
        if (QWidget* own = self_scrolling(under)) {
            auto* target = static_cast<QWidget*>(receiver);
            return !(target == own || own->isAncestorOf(target));
        }
        const int steps = steps_.steps_for(wheel->angleDelta().y());
        if (steps != 0) {
            QScrollBar* bar = page_->verticalScrollBar();
            bar->setValue(bar->value() + steps * PAGE_SCROLL_UNIT);
        }
        // Handled: the canvas's own wheel handling would scroll it a second time.
        return true;
    }

private:
    QWidget* self_scrolling(QWidget* widget) const {
        for (QWidget* w = widget; w && w != window_; w = w->parentWidget()) {
            if (qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QComboBox*>(w) ||
                qobject_cast<QAbstractItemView*>(w)) {
                return w;
            }
        }
        return nullptr;
    }

    QWidget* window_;
    QScrollArea* page_;
    WheelSteps steps_;
};

}  // namespace

QVBoxLayout* column(QWidget* owner, int left, int top, int right, int bottom) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    return layout;
}

QLabel* header_label(QWidget* parent, const QString& text, std::string_view colour, const QFont& font) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setStyleSheet(QStringLiteral("background: %1; color: %2;").arg(qs(colours::header), qs(colour)));
    return l;
}

QPushButton* make_nav_item(QWidget* parent, const QString& symbol, const QString& word, std::function<void()> action,
                           bool active) {
    return new NavItem(parent, symbol, word, std::move(action), active);
}

QObject* make_key_release_watcher(QObject* parent, std::function<void()> action) {
    return new KeyReleaseWatcher(parent, std::move(action));
}

QObject* make_wheel_rule(QWidget* main_window, QScrollArea* page) { return new WheelRule(main_window, page); }
