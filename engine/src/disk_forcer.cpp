/*
 * Forces each batch on one helper thread, created by the first start() and reused, or on the
 * caller's thread when none can be created. start() hands the batch over under mutex_, and serve()
 * takes it to finish(), which stores force()'s result or exception for wait(). Meanwhile force()
 * publishes progress through progress_ and changed_. The destructor sets abandoned_ so that
 * force() stops between its calls, then ends serve().
 */
#include "disk_forcer.hpp"

#include <system_error>
#include <utility>

namespace tessarel_core::detail {

DiskForcer::~DiskForcer() {
    // Set before quit_ and the join, so that a batch under way stops at its next check instead of
    // running to its end.
    abandoned_.store(true, std::memory_order_release);
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void DiskForcer::start(std::vector<File*> files, std::vector<std::uint64_t> bytes, fs::path folder) {
    ForcingProgress progress;
    progress.batch_files = files.size();
    for (const std::uint64_t count : bytes) progress.batch_bytes += count;
    // After one failed thread creation, no_thread_ stays set, and every later batch runs on the
    // caller's thread.
    if (!thread_.joinable() && !no_thread_) {
        try {
            thread_ = std::thread([this] { serve(); });
        } catch (const std::system_error&) {
            no_thread_ = true;
        }
    }
    {
        std::lock_guard lock(mutex_);
        bytes_ = std::move(bytes);
        progress_ = progress;
        changed_ = false;
        told_at_ = std::chrono::steady_clock::now();
        busy_ = true;
        done_ = false;
        // Without a thread the batch is not handed over: the local vectors go to finish() below,
        // so done_ is already set when start() returns and wait() does not block.
        if (!no_thread_) {
            files_ = std::move(files);
            folder_ = std::move(folder);
        }
    }
    if (!no_thread_) {
        wake_.notify_all();
        return;
    }
    // No thread to be had: forced here and now.
    finish(files, folder);
}

std::optional<ForcingProgress> DiskForcer::due() {
    std::lock_guard lock(mutex_);
    if (!busy_) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    if (!changed_ && now - told_at_ < FORCING_TICK) return std::nullopt;
    changed_ = false;
    told_at_ = now;
    return progress_;
}

std::vector<std::exception_ptr> DiskForcer::wait(const std::function<void(const ForcingProgress&)>& tick) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!tick) {
            wake_.wait(lock, [this] { return done_; });
            break;
        }
        // Wakes on completion, on a counted file, or once FORCING_TICK has passed since the last
        // report; a timeout falls through and reports the progress even when it is unchanged.
        wake_.wait_until(lock, told_at_ + FORCING_TICK, [this] { return done_ || changed_; });
        if (done_) break;
        changed_ = false;
        told_at_ = std::chrono::steady_clock::now();
        const ForcingProgress progress = progress_;
        lock.unlock();
        tick(progress);
        lock.lock();
    }
    busy_ = false;
    const ForcingProgress last = progress_;
    std::vector<std::exception_ptr> result = std::move(result_);
    std::exception_ptr failure = std::exchange(failure_, nullptr);
    lock.unlock();
    // A failure of the whole forcing is rethrown before the final tick, so the caller gets either
    // the exception or the last progress with the results.
    if (failure) std::rethrow_exception(failure);
    if (tick) tick(last);
    return result;
}

void DiskForcer::finish(std::span<File* const> files, const fs::path& folder) {
    std::vector<std::exception_ptr> result;
    std::exception_ptr failure;
    try {
        result = force(files, folder);
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
        failure_ = failure;
        done_ = true;
    }
    wake_.notify_all();
}

std::vector<std::exception_ptr> DiskForcer::force(std::span<File* const> files, const fs::path& folder) {
    const auto cancelled_all = [&] {
        return std::vector<std::exception_ptr>(files.size(), std::make_exception_ptr(Cancelled()));
    };
    // Each file's bytes are counted only once: write_out_files reports the file first, and
    // sync_files reports it again with synced set. Where the write out returns at once, the bytes
    // are counted at the fsync.
    std::vector<bool> counted(files.size(), false);
    // Counts file `index` as on the device: its bytes once, and itself
    // once its fsync ended.
    const auto count = [&](std::size_t index, bool synced) {
        {
            std::lock_guard lock(mutex_);
            if (!counted[index]) progress_.bytes += bytes_[index];
            counted[index] = true;
            if (synced) ++progress_.files;
            changed_ = true;
        }
        wake_.notify_all();
    };
    const auto stop = [this] { return stopped(); };
    if (stopped()) return cancelled_all();
    std::vector<std::uint64_t> sizes;
    {
        std::lock_guard lock(mutex_);
        sizes = bytes_;
    }
    write_out_files(files, sizes, WRITE_OUT_WINDOW, {stop, [&](std::size_t index) { count(index, false); }});
    if (stopped()) return cancelled_all();
    if (!folder.empty()) sync_file_system(folder);
    return sync_files(files, {stop, [&](std::size_t index) { count(index, true); }});
}

void DiskForcer::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // A batch runs only once start() has filled files_; the clear() below leaves files_ empty
        // so that the same batch is not served twice.
        wake_.wait(lock, [this] { return quit_ || (busy_ && !done_ && !files_.empty()); });
        if (quit_) return;
        std::vector<File*> files = std::move(files_);
        files_.clear();
        fs::path folder = std::move(folder_);
        lock.unlock();
        finish(files, folder);
        lock.lock();
    }
}

}  // namespace tessarel_core::detail
