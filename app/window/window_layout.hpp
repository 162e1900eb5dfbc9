// Plain rules of the main window's layout: the wheel steps, the page's scroll
// unit and the form of a picked folder.
#pragma once

#include <QString>

// Height of one scroll unit of the page, in pixels.
inline constexpr int PAGE_SCROLL_UNIT = 48;

// Units to scroll for a wheel delta: minus the delta divided by 120,
// truncated toward zero. A notch away from the user (+120) gives −1 (up).
int wheel_steps(int delta) noexcept;

// The wheel steps of a stream of events. Each event alone scrolls as
// wheel_steps says; what a small delta leaves over is kept for the next event
// in the same direction, so that a touchpad's many small deltas still scroll.
class WheelSteps {
public:
    int steps_for(int delta) noexcept;

private:
    int pending_ = 0;
};

// A picked folder in the platform's form: native separators, repeated
// separators, "." parts and folder-then-".." pairs folded.
QString normalise_folder(const QString& folder);
