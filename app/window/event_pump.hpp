// The event pump's plain logic: one pass over the queue, and the texts of the
// "fatal" handling. TessarelApp::poll_events runs the pass on its timer.
#pragma once

#include <run_events.hpp>

#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>

// Events taken in one pass at most, so a flood of log lines never freezes the window.
inline constexpr std::size_t PUMP_MAX_EVENTS = 5000;
// Delay between the end of a pass and the next pass, in milliseconds.
inline constexpr int PUMP_INTERVAL_MS = 100;

// Where one pass delivers what it takes.
struct PumpHandlers {
    std::function<void(const QStringList&)> write_lines;      // one run of consecutive log lines
    std::function<void(const ProgressEvent&)> show_progress;  // the latest progress of a stretch
    std::function<void(UiEvent&&)> dispatch;                  // every other event
};

// One pass: takes up to max_events without waiting. Consecutive "log" lines
// go out in one write_lines call; of the "progress" events of a stretch only
// the latest is shown; before any other event, the pending lines are written
// and the pending progress shown, then the event is dispatched. At the end of
// the pass the same flush happens. Returns the number of events taken. An
// exception from a handler stops the pass and propagates; the events after it
// stay in the queue. UI thread.
std::size_t drain_events(EventQueue& queue, std::size_t max_events, const PumpHandlers& handlers);

// The log header of a failure: "=== ERREUR INATTENDUE PENDANT L’ANALYSE ===".
QString fatal_log_header(const QString& phase);
// The last count lines of a trace, surrounding white space removed first.
QStringList last_trace_lines(const QString& details, int count = 6);
// The text of the error box of a failure, with the phase word as it came.
QString fatal_box_text(const QString& phase);
