#include "taskbar_progress.hpp"

// Desktops outside Windows have no common taskbar progress: the window title
// carries the percentage.
void show_taskbar_progress(QWidget*, std::optional<int>) {}
