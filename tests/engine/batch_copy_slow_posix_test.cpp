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

// Every fsync and every write of a temporary file takes its time, the
// seam's observer sleeping before the call; the calls started are counted,
// and a test can wait for the n-th call of an operation to start.
class SlowDevice {
public:
    SlowDevice(milliseconds sync, milliseconds write) {
        fault::set_observer([this, sync, write](fault::Op op, int number) {
            if (op != fault::Op::fsync && op != fault::Op::write) return;
            {
                std::lock_guard lock(mutex_);
                (op == fault::Op::fsync ? fsyncs_ : writes_) = number;
            }
            started_.notify_all();
            std::this_thread::sleep_for(op == fault::Op::fsync ? sync : write);
        });
    }
    ~SlowDevice() { fault::set_observer(nullptr); }

    // Waits until the `nth` call of `op` (fsync or write) has started.
    void wait_for(fault::Op op, int nth) {
        std::unique_lock lock(mutex_);
        started_.wait(lock, [&] { return (op == fault::Op::fsync ? fsyncs_ : writes_) >= nth; });
    }
    int fsyncs_started() {
        std::lock_guard lock(mutex_);
        return fsyncs_;
    }

private:
    FaultScope faults_;
    std::mutex mutex_;
    std::condition_variable started_;
    int fsyncs_ = 0, writes_ = 0;
};

// `count` small files, each over an old copy of its own.
struct SmallFiles {
    TempFolder folder;
    std::vector<CopyTask> items;

    explicit SmallFiles(std::size_t count, std::size_t size = 1000) {
        fs::create_directories(folder / "src");
        fs::create_directories(folder / "dst");
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = "f" + std::to_string(i) + ".bin";
            write_file(folder / "src" / name, new_bytes(i, size));
            write_file(folder / "dst" / name, old_bytes(i));
            items.push_back({folder / "src" / name, folder / "dst" / name, static_cast<std::int64_t>(size)});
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

constexpr milliseconds SLOW_CALL{300};

}  // namespace

TEST(BatchCopySlowDevice, CancelIsAnsweredOnceTheCallUnderWayReturns) {
    // 50 files of 1000 bytes. The flag is set from another thread in the
    // middle of the n-th slow call; the time from there to batch_copy's
    // return is bounded by that call, not by the calls left in the batch
    // (49 fsyncs of 300 ms, for the first case).
    struct Case {
        const char* name;
        std::size_t max_files;
        milliseconds sync, write;
        fault::Op op;  // the slow call the flag is set in
        int nth;
        std::vector<Status> expected;  // after the copied ones
        std::size_t copied;
    };
    const Case cases[] = {
        {"during the forcing of the only batch",
         256,
         SLOW_CALL,
         milliseconds(0),
         fault::Op::fsync,
         1,
         {Status::cancelled},
         0},
        {"during the forcing of a batch aside, the one before it placed",
         4,
         SLOW_CALL,
         milliseconds(0),
         fault::Op::fsync,
         6,
         {Status::cancelled},
         4},
        {"during a write", 256, milliseconds(0), SLOW_CALL, fault::Op::write, 3, {Status::cancelled}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallFiles files(50);
        SlowDevice device(c.sync, c.write);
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
                  << device.fsyncs_started() << " fsyncs started)\n";

        // What is left of the slow call under way, and the deletion of the
        // batch's temporary files: far less than a second slow call.
        EXPECT_LT(latency, SLOW_CALL * 2);
        std::vector<Status> expected(c.copied, Status::copied);
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(statuses, expected);
        files.expect_placed(c.copied);
    }
}

TEST(BatchCopySlowDevice, TheForcingOfABatchReportsItsProgressAtLeastOnceASecond) {
    // Five files of one batch, each fsync 300 ms: 1.5 s of forcing, told
    // on the calling thread.
    constexpr std::size_t COUNT = 5;
    constexpr std::size_t SIZE = 5000;
    SmallFiles files(COUNT, SIZE);
    SlowDevice device(SLOW_CALL, milliseconds(0));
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
    // The forcing took its 1.5 s, told all along: no two ticks are a second
    // apart, and the counts never go back.
    EXPECT_GE(ticks.back().at - ticks.front().at, SLOW_CALL * (COUNT - 2));
    for (std::size_t k = 1; k < ticks.size(); ++k) {
        SCOPED_TRACE("tick " + std::to_string(k));
        EXPECT_LT(ticks[k].at - ticks[k - 1].at, std::chrono::seconds(1));
        EXPECT_GE(ticks[k].progress.files, ticks[k - 1].progress.files);
        EXPECT_GE(ticks[k].progress.bytes, ticks[k - 1].progress.bytes);
        EXPECT_EQ(ticks[k].progress.batch_files, COUNT);
        EXPECT_EQ(ticks[k].progress.batch_bytes, COUNT * SIZE);
    }
}
