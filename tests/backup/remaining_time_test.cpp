// The time-remaining model on recorded progress: runs replayed at the pace a
// real disk gives, with the progress measures a run posts (every 0.15 s) and
// the clock ticks of a status line (every second).

#include "remaining_time.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace {

using tessarel_backup::RemainingTime;

constexpr double MIB = 1024.0 * 1024.0;

struct Shown {
    double time;
    double truth;  // the seconds the replayed run really had left
    std::optional<double> estimate;
};

// Replays a run: progress(t) gives the files and bytes done at time t, for t
// from 0 to duration; a measure every 0.15 s and a reading every second.
std::vector<Shown> replay(std::int64_t total_files, std::int64_t total_bytes, double duration,
                          const std::function<std::pair<std::int64_t, std::int64_t>(double)>& progress) {
    RemainingTime model(total_files, total_bytes, 0.0);
    std::vector<Shown> shown;
    double next_reading = 1.0;
    for (double t = 0.15; t < duration; t += 0.15) {
        const auto [files, bytes] = progress(t);
        model.update(t, files, bytes);
        if (t >= next_reading) {
            shown.push_back({t, duration - t, model.seconds()});
            next_reading += 1.0;
        }
    }
    return shown;
}

// After the estimate first shows, from the given share of the run on, it
// stays within the given relative error of the truth, and from one reading
// to the next it moves like a clock: down by about a second, never a leap.
void expect_clock_like(const std::vector<Shown>& shown, double duration, double from_share, double tolerance) {
    std::optional<double> previous;
    int readings = 0;
    for (const Shown& s : shown) {
        if (!s.estimate) {
            EXPECT_FALSE(previous) << "the estimate disappeared at " << s.time;
            continue;
        }
        if (s.time >= from_share * duration && s.truth > 30) {
            EXPECT_NEAR(*s.estimate, s.truth, tolerance * s.truth) << "at " << s.time << " s";
            ++readings;
        }
        if (previous) {
            const double step = *previous - *s.estimate;
            EXPECT_GT(step, -3.0) << "jumped up at " << s.time << " s";
            EXPECT_LT(step, 5.0) << "jumped down at " << s.time << " s";
        }
        previous = s.estimate;
    }
    EXPECT_GT(readings, 10);
}

TEST(RemainingTime, ManySmallFilesAreEstimatedByTheirCostPerFile) {
    // 40,000 files of 8 KiB: 9 ms a file and 60 MiB/s, so the time is mostly
    // the cost per file, which bytes over throughput alone would miss.
    const std::int64_t files = 40'000;
    const double size = 8 * 1024;
    const double per_file = 0.009 + size / (60 * MIB);
    const double duration = files * per_file;
    const auto shown = replay(files, static_cast<std::int64_t>(files * size), duration, [&](double t) {
        const auto done = static_cast<std::int64_t>(t / per_file);
        return std::pair{done, static_cast<std::int64_t>(done * size)};
    });
    expect_clock_like(shown, duration, 0.1, 0.1);
}

TEST(RemainingTime, OneLargeFileIsEstimatedByItsThroughput) {
    const std::int64_t bytes = 6LL * 1024 * 1024 * 1024;
    const double rate = 45 * MIB;
    const double duration = static_cast<double>(bytes) / rate;
    const auto shown = replay(1, bytes, duration, [&](double t) {
        // 4 MiB chunks, as the copy reports them.
        const auto chunks = static_cast<std::int64_t>(t * rate / (4 * MIB));
        return std::pair{std::int64_t{0}, std::min<std::int64_t>(chunks * 4 * 1024 * 1024, bytes)};
    });
    expect_clock_like(shown, duration, 0.05, 0.1);
}

TEST(RemainingTime, MixedRunFollowsTheChangeOfPace) {
    // 2,000 small files, then one file of 3 GiB: the figure ends right.
    const double small_each = 0.01;
    const double small_time = 2'000 * small_each;
    const double rate = 80 * MIB;
    const std::int64_t large = 3LL * 1024 * 1024 * 1024;
    const double duration = small_time + static_cast<double>(large) / rate;
    const std::int64_t total_bytes = 2'000 * 4096 + large;
    const auto shown = replay(2'001, total_bytes, duration, [&](double t) {
        if (t < small_time) {
            const auto done = static_cast<std::int64_t>(t / small_each);
            return std::pair{done, done * 4096};
        }
        const auto written = static_cast<std::int64_t>((t - small_time) * rate);
        return std::pair{std::int64_t{2'000}, 2'000 * 4096 + std::min(written, large)};
    });
    ASSERT_FALSE(shown.empty());
    for (const Shown& s : shown) {
        if (s.time > small_time + 60 && s.truth > 30) {
            ASSERT_TRUE(s.estimate);
            EXPECT_NEAR(*s.estimate, s.truth, 0.15 * s.truth) << "at " << s.time << " s";
        }
    }
}

TEST(RemainingTime, AStallHoldsTheFigureInsteadOfCountingToZero) {
    RemainingTime model(1'000, 1'000 * 100'000, 0.0);
    double t = 0;
    std::int64_t files = 0;
    // 10 s at 10 files a second: 100 s left.
    for (; t < 10.0; t += 0.15) {
        files = static_cast<std::int64_t>(t * 10);
        model.update(t, files, files * 100'000);
    }
    ASSERT_TRUE(model.seconds());
    const double before = *model.seconds();
    // A 300 s stall (a disk asleep, a slow forcing), read every second.
    for (double stall = 1; stall <= 300; stall += 1) model.update(t + stall, files, files * 100'000);
    ASSERT_TRUE(model.seconds());
    EXPECT_GE(*model.seconds(), before - 3.0);
    // Work comes again at the old pace: the slow stretch made the run slower,
    // and the figure says so.
    t += 300;
    for (double end = t + 5; t < end; t += 0.15) {
        ++files;
        model.update(t, files, files * 100'000);
    }
    EXPECT_GT(*model.seconds(), before);
}

TEST(RemainingTime, ShownOnlyAfterFiveSecondsOrFivePercent) {
    {
        RemainingTime model(100, 0, 0.0);
        model.update(1.0, 1, 0);
        EXPECT_FALSE(model.seconds()) << "1 % after 1 s";
        model.update(2.0, 6, 0);
        EXPECT_TRUE(model.seconds()) << "6 % after 2 s";
    }
    {
        RemainingTime model(1'000, 0, 0.0);
        model.update(4.0, 10, 0);
        EXPECT_FALSE(model.seconds()) << "1 % after 4 s";
        model.update(5.5, 12, 0);
        EXPECT_TRUE(model.seconds()) << "1.2 % after 5.5 s";
    }
    {
        RemainingTime model(1'000, 0, 0.0);
        model.update(30.0, 0, 0);
        EXPECT_FALSE(model.seconds()) << "nothing done at all";
    }
}

TEST(RemainingTime, ADoneRunHasNothingLeft) {
    RemainingTime model(10, 1'000, 0.0);
    for (int i = 1; i <= 10; ++i) model.update(i, i, i * 100);
    ASSERT_TRUE(model.seconds());
    EXPECT_EQ(*model.seconds(), 0.0);
}

TEST(RemainingTime, SaidAsPeopleSayIt) {
    const struct {
        double seconds;
        const char* duration;
        const char* status;
    } cases[] = {
        {0, "moins d’une minute", "moins d’une minute restante"},
        {59, "moins d’une minute", "moins d’une minute restante"},
        {60, "environ 1 min", "environ 1 min restantes"},
        {89, "environ 1 min", "environ 1 min restantes"},
        {91, "environ 2 min", "environ 2 min restantes"},
        {4 * 60 + 10, "environ 4 min", "environ 4 min restantes"},
        {59 * 60 + 20, "environ 59 min", "environ 59 min restantes"},
        {59 * 60 + 40, "environ 1 h", "environ 1 h restantes"},
        {80 * 60, "environ 1 h 20 min", "environ 1 h 20 min restantes"},
        {83 * 60, "environ 1 h 25 min", "environ 1 h 25 min restantes"},
        {3 * 3600 + 60, "environ 3 h", "environ 3 h restantes"},
        {std::nan(""), "moins d’une minute", "moins d’une minute restante"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tessarel_backup::remaining_duration_text(c.seconds), c.duration) << c.seconds;
        EXPECT_EQ(tessarel_backup::remaining_time_text(c.seconds), c.status) << c.seconds;
    }
}

}  // namespace
