// DiskForcer: batch_copy's forcing to disk of a batch of temporary files, on
// a helper thread, stopped by the cancel flag between its system calls and
// followed by the copying thread.
#pragma once

#include "file_io.hpp"
#include "tessarel_core.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace tessarel_core::detail {

// Bytes of a batch being written out to the device at once, ahead of its
// fsyncs: enough to keep the device busy, few enough that a cancel waits
// little for them (two seconds on a device that writes 2 MiB/s).
inline constexpr std::uint64_t WRITE_OUT_WINDOW = 4 * 1024 * 1024;

// Forces the batches of a run to disk on a helper thread, one at a time,
// while the run's thread writes the next batch or waits, told how far the
// forcing has come. The content of the files is written out to the device
// range by range (where the platform can), each file's bytes counted when it
// is out; then one syncfs writes the metadata and commits the journal once,
// and the fsyncs, handed to the kernel together, find little left to do and
// still report each file's own error. No call starts once the cancel flag is
// set or the run is abandoned: the files not forced then fail with
// Cancelled, and the only wait left is for the call under way.
class DiskForcer {
public:
    explicit DiskForcer(const CancelFlag* cancelled) : cancelled_(cancelled) {}
    DiskForcer(const DiskForcer&) = delete;
    DiskForcer& operator=(const DiskForcer&) = delete;
    // Stops the batch in progress, if any, after its call under way, and
    // ends the thread.
    ~DiskForcer();

    // Starts forcing `files`, written with `bytes` bytes each, to disk,
    // `folder` naming their file system (empty: no pass over the whole file
    // system). The files stay open and untouched by the caller until wait()
    // returns.
    void start(std::vector<File*> files, std::vector<std::uint64_t> bytes, fs::path folder);

    // The progress of the batch under way when it is due: files forced since
    // it was last told, or FORCING_TICK gone by. None when no batch is under
    // way or none is due.
    std::optional<ForcingProgress> due();

    // Waits for the batch started last, telling `tick` (if any) its progress
    // at least every FORCING_TICK and once files are forced, and last when it
    // is over; returns each file's failure (null: on the device; Cancelled:
    // not forced). What `tick` throws passes on.
    std::vector<std::exception_ptr> wait(const std::function<void(const ForcingProgress&)>& tick);

private:
    bool stopped() const noexcept {
        return abandoned_.load(std::memory_order_acquire) || (cancelled_ != nullptr && cancelled_->is_set());
    }
    // Forces the files to disk and keeps the outcome for wait().
    void finish(std::span<File* const> files, const fs::path& folder);
    std::vector<std::exception_ptr> force(std::span<File* const> files, const fs::path& folder);
    void serve();

    const CancelFlag* const cancelled_;
    std::atomic<bool> abandoned_{false};
    std::thread thread_;
    bool no_thread_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool busy_ = false, done_ = false, quit_ = false;
    std::vector<File*> files_;
    std::vector<std::uint64_t> bytes_;
    fs::path folder_;
    ForcingProgress progress_;
    bool changed_ = false;  // files forced since the progress was last told
    std::chrono::steady_clock::time_point told_at_;
    std::vector<std::exception_ptr> result_;
    std::exception_ptr failure_;
};

}  // namespace tessarel_core::detail
