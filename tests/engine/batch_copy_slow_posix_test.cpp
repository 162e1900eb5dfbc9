// batch_copy on a destination that writes slowly and takes long to force a
// file to disk (a USB 2 stick, a network share), played by the fault-injection
// seam: a cancel is answered once the system call under way returns, never
// after the rest of the batch, and the forcing of a batch reports its progress
// on the calling thread at least once a second.
#include "copy_fixture.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace tessarel_core;
using namespace copy_fixture;
namespace fault = tessarel_core::detail::fault;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

using Status = CopyOutcome::Status;

// Every call of the slow operations (fsync, writes of the temporary files,
// their writing out to the device) takes its time, the seam's observer
// sleeping before the call; the calls started are counted, and a test can
// wait for the n-th call of an operation to start.
class SlowDevice {
public:
    struct Delay {
        fault::Op op;
        milliseconds delay;
    };
    explicit SlowDevice(std::vector<Delay> delays) {
        fault::set_observer([this, delays](fault::Op op, int number) {
            for (const Delay& slow : delays) {
                if (slow.op != op) continue;
                {
                    std::lock_guard lock(mutex_);
                    started_calls_[op] = number;
                }
                started_.notify_all();
                std::this_thread::sleep_for(slow.delay);
            }
        });
    }
    ~SlowDevice() { fault::set_observer(nullptr); }

    // Waits until the `nth` call of `op` (one of the slow ones) has started.
    void wait_for(fault::Op op, int nth) {
        std::unique_lock lock(mutex_);
        started_.wait(lock, [&] { return started_calls_[op] >= nth; });
    }
    int started(fault::Op op) {
        std::lock_guard lock(mutex_);
        return started_calls_[op];
    }

private:
    FaultScope faults_;
    std::mutex mutex_;
    std::condition_variable started_;
    std::map<fault::Op, int> started_calls_;
};

// Files of the given sizes, each over an old copy of its own.
struct Files {
    TempFolder folder;
    std::vector<CopyTask> items;

    explicit Files(const std::vector<std::size_t>& sizes) {
        fs::create_directories(folder / "src");
        fs::create_directories(folder / "dst");
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const std::string name = "f" + std::to_string(i) + ".bin";
            write_file(folder / "src" / name, new_bytes(i, sizes[i]));
            write_file(folder / "dst" / name, old_bytes(i));
            items.push_back({folder / "src" / name, folder / "dst" / name, static_cast<std::int64_t>(sizes[i])});
        }
    }
    static std::string new_bytes(std::size_t i, std::size_t size) {
        return pattern_bytes(size, static_cast<unsigned>(i + 1));
    }
    static std::string old_bytes(std::size_t i) { return pattern_bytes(300 + i, static_cast<unsigned>(100 + i)); }

    // The first `copied` files hold their new bytes whole, the others their
    // old ones, and no temporary file is left.
    void expect_placed(std::size_t copied) const {
        for (std::size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE("file " + std::to_string(i));
            const std::string expected =
                i < copied ? new_bytes(i, static_cast<std::size_t>(items[i].size)) : old_bytes(i);
            EXPECT_EQ(read_file(items[i].destination), expected);
        }
        EXPECT_EQ(temporary_files(folder / "dst"), std::vector<std::string>());
    }
};

// `count` sizes of `size`, the first one `first` when given.
std::vector<std::size_t> sizes_of(std::size_t count, std::size_t size, std::size_t first = 0) {
    std::vector<std::size_t> sizes(count, size);
    if (first != 0) sizes.front() = first;
    return sizes;
}

constexpr milliseconds SLOW_CALL{300};

}  // namespace

TEST(BatchCopySlowDevice, CancelIsAnsweredOnceTheCallUnderWayReturns) {
    // 50 files of 1000 bytes (the first one of 6 MiB, copied alone, in the
    // last case). The flag is set from another thread in the middle of the
    // n-th slow call; the time from there to batch_copy's return is bounded
    // by that call, not by the calls left (49 fsyncs of 300 ms, for the
    // first case).
    struct Case {
        const char* name;
        std::size_t max_files;
        std::size_t first_size;  // 0: as the others
        fault::Op op;            // the slow call, the flag set in its n-th one
        int nth;
        std::size_t copied;  // the first files, put in place; the next one is reported cancelled
    };
    std::vector<Case> cases = {
        {"during an fsync of the only batch", 256, 0, fault::Op::fsync, 1, 0},
        {"during an fsync of a batch forced aside, the one before it placed", 4, 0, fault::Op::fsync, 6, 4},
        {"during a write", 256, 0, fault::Op::write, 3, 0},
    };
#ifdef __linux__
    cases.push_back({"during the writing out of the batch's content", 256, 0, fault::Op::write_out, 2, 0});
    cases.push_back(
        {"during the writing out of a large file copied alone", 256, 6 * 1024 * 1024, fault::Op::write_out, 1, 0});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Files files(sizes_of(50, 1000, c.first_size));
        SlowDevice device({{c.op, SLOW_CALL}});
        CancelFlag flag;
        Clock::time_point requested;
        std::thread canceller([&] {
            device.wait_for(c.op, c.nth);
            std::this_thread::sleep_for(SLOW_CALL / 6);  // well inside the call
            requested = Clock::now();
            flag.set();
        });
        std::vector<Status> statuses;
        BatchOptions options;
        options.max_files = c.max_files;
        options.large_file = 1024 * 1024;
        const Clock::time_point started = Clock::now();
        batch_copy(
            files.items,
            [&](const CopyOutcome& outcome) {
                statuses.push_back(outcome.status);
                return true;
            },
            {}, &flag, options);
        const Clock::time_point ended = Clock::now();
        canceller.join();
        const auto latency = std::chrono::duration_cast<milliseconds>(ended - requested);
        std::cout << "[ latency ] " << c.name << ": " << latency.count() << " ms from the request to the return ("
                  << std::chrono::duration_cast<milliseconds>(ended - started).count() << " ms in all, "
                  << device.started(c.op) << " slow calls started)\n";

        // What is left of the slow call under way, and the deletion of the
        // batch's temporary files: far less than a second slow call.
        EXPECT_LT(latency, SLOW_CALL * 2);
        std::vector<Status> expected(c.copied, Status::copied);
        expected.push_back(Status::cancelled);
        EXPECT_EQ(statuses, expected);
        files.expect_placed(c.copied);
    }
}

TEST(BatchCopySlowDevice, TheForcingOfABatchTellsItsProgressAtLeastOnceASecond) {
    // Five files of one batch, forced in 1.5 s of slow calls, told on the
    // calling thread.
    constexpr std::size_t COUNT = 5;
    constexpr std::size_t SIZE = 5000;
    struct Case {
        const char* name;
        fault::Op op;
        milliseconds delay;
        bool bytes_before_files;  // the bytes move before the files forced
    };
    std::vector<Case> cases = {{"slow fsyncs", fault::Op::fsync, SLOW_CALL, false}};
#ifdef __linux__
    // Each file's writing out started, then waited for: ten calls.
    cases.push_back({"a slow writing out", fault::Op::write_out, SLOW_CALL / 2, true});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Files files(sizes_of(COUNT, SIZE));
        SlowDevice device({{c.op, c.delay}});
        struct Tick {
            Clock::time_point at;
            ForcingProgress progress;
        };
        std::vector<Tick> ticks;
        const std::thread::id caller = std::this_thread::get_id();
        BatchOptions options;
        options.on_forcing = [&](const ForcingProgress& progress) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            ticks.push_back({Clock::now(), progress});
        };
        std::size_t reported = 0;
        batch_copy(
            files.items,
            [&](const CopyOutcome& outcome) {
                EXPECT_EQ(outcome.status, Status::copied);
                ++reported;
                return true;
            },
            {}, nullptr, options);
        EXPECT_EQ(reported, COUNT);
        files.expect_placed(COUNT);

        ASSERT_FALSE(ticks.empty());
        EXPECT_EQ(ticks.back().progress.files, COUNT);
        EXPECT_EQ(ticks.back().progress.bytes, COUNT * SIZE);
        // The forcing took its 1.5 s, told all along: no two ticks are a
        // second apart, and the counts never go back.
        EXPECT_GE(ticks.back().at - ticks.front().at, SLOW_CALL * 3);
        bool bytes_moved_first = false;
        for (std::size_t k = 1; k < ticks.size(); ++k) {
            SCOPED_TRACE("tick " + std::to_string(k));
            const ForcingProgress& now = ticks[k].progress;
            EXPECT_LT(ticks[k].at - ticks[k - 1].at, std::chrono::seconds(1));
            EXPECT_GE(now.files, ticks[k - 1].progress.files);
            EXPECT_GE(now.bytes, ticks[k - 1].progress.bytes);
            EXPECT_EQ(now.batch_files, COUNT);
            EXPECT_EQ(now.batch_bytes, COUNT * SIZE);
            if (now.files == 0 && now.bytes > 0 && now.bytes < now.batch_bytes) bytes_moved_first = true;
        }
        if (c.bytes_before_files) {
            EXPECT_TRUE(bytes_moved_first) << "the bytes written out move the progress";
        }
    }
}
