#include "remaining_time.hpp"

#include <algorithm>
#include <cmath>

namespace tessarel_backup {
namespace {

constexpr double MIB = 1024.0 * 1024.0;
// Older measures lose half their weight in about this many seconds.
constexpr double FIT_MEMORY = 30.0;
// The shown figure closes most of its gap to the fitted one in this time.
constexpr double SMOOTHING = 8.0;
// No progress for longer than this is a stall: the figure holds.
constexpr double STALL = 2.0;
constexpr double SHOW_AFTER_SECONDS = 5.0;
constexpr double SHOW_AFTER_FRACTION = 0.05;
// Weak starting guesses, which the first real measures outweigh: a few
// milliseconds a file, 100 MiB/s.
constexpr double PRIOR_PER_FILE = 0.002;
constexpr double PRIOR_PER_MIB = 0.01;
constexpr double PRIOR_FILE_WEIGHT = 1.0;
constexpr double PRIOR_MIB_WEIGHT = 0.01;

}  // namespace

RemainingTime::RemainingTime(std::int64_t total_files, std::int64_t total_bytes, double now)
    : total_files_(std::max<std::int64_t>(total_files, 0)),
      total_bytes_(std::max<std::int64_t>(total_bytes, 0)),
      start_(now),
      last_sample_(now),
      now_(now),
      per_file_(PRIOR_PER_FILE),
      per_mib_(PRIOR_PER_MIB),
      shown_at_(now) {}

void RemainingTime::fit() {
    const double a = s_ff_ + PRIOR_FILE_WEIGHT;
    const double b = s_fb_;
    const double d = s_bb_ + PRIOR_MIB_WEIGHT;
    const double r1 = s_ft_ + PRIOR_FILE_WEIGHT * PRIOR_PER_FILE;
    const double r2 = s_bt_ + PRIOR_MIB_WEIGHT * PRIOR_PER_MIB;
    const double det = a * d - b * b;
    double c = det > 0 ? (r1 * d - b * r2) / det : PRIOR_PER_FILE;
    double u = det > 0 ? (a * r2 - b * r1) / det : PRIOR_PER_MIB;
    // Neither cost can be negative: where the joint fit says so, the other
    // one alone explains the times.
    if (c < 0) {
        c = 0;
        u = r2 / d;
    } else if (u < 0) {
        u = 0;
        c = r1 / a;
    }
    per_file_ = std::max(c, 0.0);
    per_mib_ = std::max(u, 0.0);
}

void RemainingTime::update(double now, std::int64_t done_files, std::int64_t done_bytes) {
    if (now < now_) now = now_;
    const double previous_now = now_;
    now_ = now;
    const std::int64_t df = done_files - files_;
    const std::int64_t db = done_bytes - bytes_;
    const bool progressed = df > 0 || db > 0;
    const double stalled_since = last_sample_ + STALL;

    if (progressed) {
        const double dt = now - last_sample_;
        const double keep = std::exp(-dt / FIT_MEMORY);
        const double f = static_cast<double>(std::max<std::int64_t>(df, 0));
        const double m = static_cast<double>(std::max<std::int64_t>(db, 0)) / MIB;
        s_ff_ = s_ff_ * keep + f * f;
        s_fb_ = s_fb_ * keep + f * m;
        s_bb_ = s_bb_ * keep + m * m;
        s_ft_ = s_ft_ * keep + f * dt;
        s_bt_ = s_bt_ * keep + m * dt;
        files_ = std::max(files_, done_files);
        bytes_ = std::max(bytes_, done_bytes);
        last_sample_ = now;
        fit();
    }

    const double left_files = static_cast<double>(std::max<std::int64_t>(total_files_ - files_, 0));
    const double left_mib = static_cast<double>(std::max<std::int64_t>(total_bytes_ - bytes_, 0)) / MIB;
    const double fitted = per_file_ * left_files + per_mib_ * left_mib;

    if (!shown_) {
        const double whole =
            per_file_ * static_cast<double>(total_files_) + per_mib_ * static_cast<double>(total_bytes_) / MIB;
        const double done = whole - fitted;
        const bool worked = files_ > 0 || bytes_ > 0;
        const bool long_enough = now - start_ >= SHOW_AFTER_SECONDS;
        const bool far_enough = whole > 0 && done / whole >= SHOW_AFTER_FRACTION;
        if (worked && (long_enough || far_enough)) {
            shown_ = fitted;
            shown_at_ = now;
        }
        return;
    }

    // The clock runs only while work comes in: the time of a stall is not
    // counted down, whether ticks came during it or not.
    const double counted_until = std::min(now, std::max(stalled_since, previous_now));
    const double ticked = std::max(counted_until - previous_now, 0.0);
    const double elapsed = now - shown_at_;
    double value = *shown_ - ticked;
    if (progressed) {
        const double pull = 1.0 - std::exp(-std::max(elapsed, 0.0) / SMOOTHING);
        value += pull * (fitted - value);
    }
    if (files_ >= total_files_ && bytes_ >= total_bytes_) value = 0.0;
    shown_ = std::max(value, 0.0);
    shown_at_ = now;
}

std::optional<double> RemainingTime::seconds() const { return shown_; }

std::string remaining_duration_text(double seconds) {
    if (!(seconds >= 59.5)) return "moins d’une minute";
    const long long minutes = std::llround(seconds / 60.0);
    if (minutes < 60) return "environ " + std::to_string(minutes) + " min";
    // Past an hour, people count in five minutes.
    const long long rounded = (minutes + 2) / 5 * 5;
    const long long hours = rounded / 60;
    const long long rest = rounded % 60;
    if (rest == 0) return "environ " + std::to_string(hours) + " h";
    return "environ " + std::to_string(hours) + " h " + std::to_string(rest) + " min";
}

std::string remaining_time_text(double seconds) {
    if (!(seconds >= 59.5)) return "moins d’une minute restante";
    return remaining_duration_text(seconds) + " restantes";
}

}  // namespace tessarel_backup
