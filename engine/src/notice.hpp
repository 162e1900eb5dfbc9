// Progress notices: counts with grouped digits, and the throttle that passes
// at most one notice every 0.2 s so a walk of a million files does not flood
// the event queue.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace tessarel_core::detail {

// Seconds on a monotonic clock. Tests replace it to drive the throttle.
using MonotonicClock = std::function<double()>;
// The steady clock of the platform.
double steady_seconds();

// A count with its digits grouped by threes, separated by one ordinary
// space: 7, 999, 1 000, 1 234 567.
std::string group_digits(std::int64_t count);

// Passes a notice to the callback when it is forced, or when more than
// 0.2 s (strictly) have passed since the last notice that was passed on; the
// first notice always passes. One throttle per run, used by one thread.
class NoticeThrottle {
public:
    static constexpr double INTERVAL = 0.2;

    NoticeThrottle(std::function<void(const std::string&)> callback, MonotonicClock clock)
        : callback_(std::move(callback)), clock_(std::move(clock)) {}

    // Builds the text only when the notice passes. Whatever the callback
    // throws reaches the caller.
    template <class MakeText>
    void notice(MakeText&& make_text, bool forced = false) {
        if (!callback_) return;
        double now = clock_();
        if (!forced && last_ && !(now - *last_ > INTERVAL)) return;
        last_ = now;
        callback_(make_text());
    }

private:
    std::function<void(const std::string&)> callback_;
    MonotonicClock clock_;
    std::optional<double> last_;
};

}  // namespace tessarel_core::detail
