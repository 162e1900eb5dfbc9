#include "helper_thread.hpp"

namespace tessarel_core::detail {

HelperThread::~HelperThread() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        pending_ = nullptr;
    }
    wake_.notify_one();
    thread_.join();
}

bool HelperThread::post(Task& task) noexcept {
    if (failed_) return false;
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { loop(); });
        } catch (...) {
            // No thread to be had (a process at its limit): the owner does
            // the work alone, as fast as it did without a helper.
            failed_ = true;
            return false;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = &task;
    }
    wake_.notify_one();
    return true;
}

void HelperThread::withdraw() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    pending_ = nullptr;
    idle_.wait(lock, [this] { return !running_; });
}

void HelperThread::loop() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || pending_ != nullptr; });
        if (quit_) return;
        Task* task = pending_;
        pending_ = nullptr;
        running_ = true;
        lock.unlock();
        task->run();
        lock.lock();
        running_ = false;
        idle_.notify_all();
    }
}

}  // namespace tessarel_core::detail
