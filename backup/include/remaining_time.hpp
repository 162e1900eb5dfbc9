#pragma once

// The time a running archiving still needs, as the status line shows it.
//
// The model: each file costs a fixed time (opening, forcing to disk, the
// rename) and each byte the inverse of the throughput. Both are fitted by
// least squares on the progress seen so far, older stretches counting less,
// so that a run of many small files and a run of one large file are both
// estimated from what they really cost. The shown figure counts down like a
// clock between two measures and drifts toward the fitted one, so it neither
// jumps nor freezes. While nothing moves for a few seconds the figure holds
// instead of counting down to zero; once work comes again, the slow stretch
// enters the fit and the figure rises if the run turned out slower.
//
// Not thread-safe: one owner feeds it and reads it (the UI thread, or the
// command line's main thread).

#include <cstdint>
#include <optional>
#include <string>

namespace tessarel_backup {

class RemainingTime {
public:
    // The run's totals, fixed at its start; now is the run's start on the
    // caller's monotonic clock, in seconds.
    RemainingTime(std::int64_t total_files, std::int64_t total_bytes, double now);

    // Records the work done so far; call with each progress measure, and
    // may be called with unchanged counts (a clock tick).
    void update(double now, std::int64_t done_files, std::int64_t done_bytes);

    // Seconds still needed, or no value while the figure would mean nothing:
    // before about 5 % of the work or 5 seconds, and before any work at all.
    [[nodiscard]] std::optional<double> seconds() const;

private:
    void fit();

    std::int64_t total_files_;
    std::int64_t total_bytes_;
    double start_;
    double last_sample_ = 0.0;  // time of the last measure that showed progress
    double now_ = 0.0;
    std::int64_t files_ = 0;
    std::int64_t bytes_ = 0;

    // Decayed sums of the least-squares fit of dt = c * dfiles + u * dbytes,
    // with bytes counted in MiB to keep the sums well scaled.
    double s_ff_ = 0, s_fb_ = 0, s_bb_ = 0, s_ft_ = 0, s_bt_ = 0;
    double per_file_ = 0.0;  // c, seconds a file
    double per_mib_ = 0.0;   // u, seconds a MiB

    std::optional<double> shown_;
    double shown_at_ = 0.0;
};

// The figure as people say it: "moins d’une minute", "environ 4 min",
// "environ 1 h 20 min", "environ 3 h".
std::string remaining_duration_text(double seconds);

// The status line's addition: "environ 4 min restantes", "moins d’une minute restante".
std::string remaining_time_text(double seconds);

}  // namespace tessarel_backup
