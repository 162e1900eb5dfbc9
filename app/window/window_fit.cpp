#include "window_fit.hpp"

#include "app_constants.hpp"
#include "settings_store.hpp"
#include "taskbar_progress.hpp"
#include "tessarel_app.hpp"
#include "text_conversions.hpp"

#include <QByteArray>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace {

// The window's size and place as the person left them, kept in the settings.
constexpr const char* GEOMETRY_KEY = "window_geometry";
// Time after the last move or resize before the place is saved.
constexpr int GEOMETRY_SAVE_DELAY_MS = 1000;

// The usual size and minimum of the main window.
constexpr QSize WANTED_SIZE(1180, 880);
constexpr QSize WANTED_MINIMUM(980, 680);

// The screen the window is on, else the primary one; null without any.
QScreen* screen_of(const QWidget* window) {
    if (QScreen* own = window->screen()) return own;
    return QGuiApplication::primaryScreen();
}

// What the window manager adds around the client area; known once shown.
QSize frame_allowance(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    return {std::max(0, frame.width() - client.width()), std::max(0, frame.height() - client.height())};
}

}  // namespace

QSize fitted_size(QSize wanted, QSize available, QSize allowance) {
    return {std::max(1, std::min(wanted.width(), available.width() - allowance.width())),
            std::max(1, std::min(wanted.height(), available.height() - allowance.height()))};
}

QSize fitted_minimum(QSize wanted, QSize available, QSize allowance) {
    return fitted_size(wanted, available, allowance);
}

int scroll_to_show(int value, int view, int top, int bottom) {
    if (bottom - top > view) return bottom - view;
    if (top < value) return top;
    if (bottom > value + view) return bottom - view;
    return value;
}

QString run_window_title(std::optional<int> percent) {
    if (percent) return QStringLiteral("%1 % — %2").arg(*percent).arg(to_qstring(APP));
    return QStringLiteral("%1 — Standard Edition — Version %2").arg(to_qstring(APP), to_qstring(APP_VERSION));
}

void TessarelApp::fit_to_screen() {
    QScreen* screen = screen_of(this);
    const QRect available =
        screen ? screen->availableGeometry() : QRect(0, 0, WANTED_SIZE.width(), WANTED_SIZE.height());
    setMinimumSize(fitted_minimum(WANTED_MINIMUM, available.size()));

    // The place the person left the window in, when Qt can still show it on
    // one of today's screens (it moves a window whose screen is gone).
    const auto saved = config_data.find(GEOMETRY_KEY);
    if (saved != config_data.end() && saved->is_string()) {
        const QByteArray state = QByteArray::fromBase64(QByteArray::fromStdString(saved->get<std::string>()));
        if (!state.isEmpty() && restoreGeometry(state)) {
            QScreen* now_on = screen_of(this);
            const QRect area = now_on ? now_on->availableGeometry() : available;
            setMinimumSize(fitted_minimum(WANTED_MINIMUM, area.size()));
            if (!isMaximized() && !isFullScreen()) {
                const QSize size = fitted_size(this->size(), area.size());
                if (size != this->size()) resize(size);
            }
            geometry_restored_ = true;
            return;
        }
    }
    const QSize size = fitted_size(WANTED_SIZE, available.size());
    resize(size);
    move(available.left() + (available.width() - size.width()) / 2,
         available.top() + (available.height() - size.height()) / 2);
}

void TessarelApp::fit_frame_to_screen() {
    // Once shown, the frame is known: the title bar must stay on the screen.
    if (isMaximized() || isFullScreen()) return;
    QScreen* screen = screen_of(this);
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    const QSize allowance = frame_allowance(this);
    setMinimumSize(fitted_minimum(WANTED_MINIMUM, available.size(), allowance));
    const QSize size = fitted_size(this->size(), available.size(), allowance);
    if (size != this->size()) resize(size);
    QRect frame = frameGeometry();
    QPoint corner = frame.topLeft();
    if (frame.right() > available.right()) corner.setX(available.right() - frame.width() + 1);
    if (frame.bottom() > available.bottom()) corner.setY(available.bottom() - frame.height() + 1);
    corner.setX(std::max(corner.x(), available.left()));
    corner.setY(std::max(corner.y(), available.top()));
    if (corner != frame.topLeft()) move(corner);
}

void TessarelApp::remember_geometry() {
    if (geometry_timer_) geometry_timer_->stop();
    config_data[GEOMETRY_KEY] = saveGeometry().toBase64().toStdString();
    save_config(config_data);
}

void TessarelApp::geometry_changed() {
    // Only a window the person sees and moves is worth remembering.
    if (!isVisible()) return;
    if (!geometry_timer_) {
        geometry_timer_ = new QTimer(this);
        geometry_timer_->setObjectName(QStringLiteral("geometry_timer"));
        geometry_timer_->setSingleShot(true);
        connect(geometry_timer_, &QTimer::timeout, this, &TessarelApp::remember_geometry);
    }
    geometry_timer_->start(GEOMETRY_SAVE_DELAY_MS);
}

void TessarelApp::keep_run_in_view() {
    if (!canvas || !window_id) return;
    auto* section = window_id->findChild<QWidget*>(QStringLiteral("run_section"));
    if (!section) return;
    // The texts just written may have changed the page's height.
    if (window_id->layout()) window_id->layout()->activate();
    const int top = section->mapTo(window_id, QPoint(0, 0)).y();
    const int bottom = top + section->height();
    QScrollBar* bar = canvas->verticalScrollBar();
    bar->setValue(scroll_to_show(bar->value(), canvas->viewport()->height(), top, bottom));
}

void TessarelApp::show_progress_in_title(std::optional<int> percent) {
    setWindowTitle(run_window_title(percent));
    show_taskbar_progress(this, percent);
}

void TessarelApp::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    geometry_changed();
}

void TessarelApp::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    geometry_changed();
}

void TessarelApp::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (first_shown_) return;
    first_shown_ = true;
    // The page itself stays at its top: the folders come first.
    QTimer::singleShot(0, this, [this] {
        if (!geometry_restored_) fit_frame_to_screen();
    });
}

void TessarelApp::closeEvent(QCloseEvent* event) {
    // A place changed in the last second is saved before the program ends.
    if (geometry_timer_ && geometry_timer_->isActive()) remember_geometry();
    QMainWindow::closeEvent(event);
}
