// The main window's place on the screen and the run's place in the window:
// the window opens no larger than the screen's available area and where the
// person last left it, the run's summary, alerts, progress bar and status
// line are scrolled into view when a run starts and ends, and the archiving
// percentage shows in the title and on the taskbar button. Plain rules here;
// the TessarelApp methods that apply them live in window_fit.cpp. UI thread.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

// The window's client size on a screen whose available area is available:
// wanted, cut down to the available area less the frame's allowance (the
// title bar and borders the window manager adds). Never below 1×1.
QSize fitted_size(QSize wanted, QSize available, QSize frame_allowance = {});

// The minimum size: wanted, giving way where the available area is smaller.
QSize fitted_minimum(QSize wanted, QSize available, QSize frame_allowance = {});

// The scroll value that shows the span [top, bottom) of a page in a view of
// height view: unchanged when the span is already visible; the whole span
// when it fits; else its end, which holds the progress bar and status line.
int scroll_to_show(int value, int view, int top, int bottom);

// "42 % — KVO Tessarel" while an archiving run shows 42 %; the window's
// usual title otherwise.
QString run_window_title(std::optional<int> percent);
