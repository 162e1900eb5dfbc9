// One helper thread that a single call (an analysis) keeps for its whole
// length and hands small pieces of work to, one at a time.
//
// The thread is started on the first task, from the thread that owns the
// helper, so it runs with that thread's identity and rights (on Linux,
// capabilities are per thread and a new thread takes its creator's). The
// owner's destructor stops and joins it: no helper outlives its call.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tessarel_core::detail {

class HelperThread {
public:
    // A piece of work for the helper. It must not throw: the helper has
    // nowhere to send an exception.
    class Task {
    public:
        virtual void run() noexcept = 0;

    protected:
        ~Task() = default;
    };

    HelperThread() = default;
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;
    ~HelperThread();

    // Hands `task` to the helper, which runs it once, unless withdraw() comes
    // first. One task at a time: the previous one must have been withdrawn.
    // Returns false when no helper thread could be started; the caller then
    // does the work alone.
    bool post(Task& task) noexcept;
    // Takes the task back if the helper has not started it, else waits until
    // it is finished. After this the helper no longer touches the task.
    void withdraw() noexcept;

private:
    void loop() noexcept;

    std::mutex mutex_;
    std::condition_variable wake_;  // a task was posted, or the helper must end
    std::condition_variable idle_;  // the helper finished a task
    Task* pending_ = nullptr;       // posted, not yet taken
    bool running_ = false;          // the helper runs a task
    bool quit_ = false;
    bool failed_ = false;  // the thread could not be started
    std::thread thread_;
};

}  // namespace tessarel_core::detail
