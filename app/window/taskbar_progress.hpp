// The archiving run's progress on the window's taskbar button. On Windows
// through the shell's taskbar interface; elsewhere the title alone shows it
// and this does nothing. UI thread.
#pragma once

#include <optional>

class QWidget;

// percent from 0 to 100 shows a bar on the button of window's top-level
// window; no value takes it away. Failures of the shell are ignored.
void show_taskbar_progress(QWidget* window, std::optional<int> percent);
