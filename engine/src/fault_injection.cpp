/*
 * Keeps a per-operation call counter, the planned codes by call number and an optional observer,
 * all under one mutex. The arming functions write them and switch active on, which on_call() reads
 * before calling on_call_slow(). There each call gets its number and planned code, and the
 * observer sees it outside the lock.
 */
#include "fault_injection.hpp"

#include <array>
#include <map>
#include <mutex>

namespace tessarel_core::detail::fault {

std::atomic<bool> active{false};

namespace {

constexpr auto OP_COUNT = static_cast<std::size_t>(Op::count_);

struct State {
    std::mutex mutex;
    std::array<int, OP_COUNT> calls{};
    std::array<std::map<int, int>, OP_COUNT> planned{};  // call number -> errno, or ALTER
    std::function<void(Op, int)> observer;
};

State& state() {
    // Built on first use (thread-safe by C++ rules) and kept for the whole process.
    static State instance;
    return instance;
}

}  // namespace

void reset() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.calls.fill(0);
    for (auto& planned : s.planned) planned.clear();
    s.observer = nullptr;
    // Counting stays on once used: a test may read calls() without arming.
    active.store(true, std::memory_order_relaxed);
}

void fail_nth(Op op, int nth, int code) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto index = static_cast<std::size_t>(op);
    // nth counts from the calls already seen: after 3 calls, nth 2 plans the 5th call; planning
    // the same call again replaces its code.
    s.planned[index][s.calls[index] + nth] = code;
    active.store(true, std::memory_order_relaxed);
}

void alter_nth_write(int nth) { fail_nth(Op::write, nth, ALTER); }

int calls(Op op) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.calls[static_cast<std::size_t>(op)];
}

void set_observer(std::function<void(Op, int)> observer) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.observer = std::move(observer);
    active.store(true, std::memory_order_relaxed);
}

int on_call_slow(Op op) {
    State& s = state();
    std::function<void(Op, int)> observer;
    int number = 0;
    int code = 0;
    {
        std::lock_guard lock(s.mutex);
        const auto index = static_cast<std::size_t>(op);
        number = ++s.calls[index];
        // The counter only grows until reset(), so each planned entry matches a single call.
        if (auto found = s.planned[index].find(number); found != s.planned[index].end()) code = found->second;
        observer = s.observer;
    }
    // Outside the lock: the observer may look at the file system or read calls().
    if (observer) observer(op, number);
    return code;
}

}  // namespace tessarel_core::detail::fault
