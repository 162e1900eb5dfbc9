/*
 * Keeps the walk's armed test faults in one process-wide state behind a mutex. hide_kinds_below
 * and fail_reads_of add to it and raise the active flag, and reset empties it and lowers the flag.
 * The slow lookups below are reached only through the header's inline hooks once active reads
 * true, so an unarmed walk never takes the lock. Arming from one thread before a walk starts is
 * what makes the relaxed flag enough.
 */
#include "walk_faults.hpp"

#include <map>
#include <mutex>
#include <vector>

namespace tessarel_core::detail::walk_fault {

std::atomic<bool> active{false};

namespace {

struct State {
    std::mutex mutex;
    std::vector<std::filesystem::path::string_type> hidden;  // folder texts
    // The transparent comparator lets find take the string_view the walk passes without building a
    // std::string per read.
    std::map<std::string, std::error_code, std::less<>> failing;
};

State& state() {
    static State instance;
    return instance;
}

bool is_separator(std::filesystem::path::value_type c) {
    return c == static_cast<std::filesystem::path::value_type>(std::filesystem::path::preferred_separator) ||
           c == static_cast<std::filesystem::path::value_type>('/');
}

}  // namespace

void hide_kinds_below(const std::filesystem::path& folder) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.hidden.push_back(folder.native());
    active.store(true, std::memory_order_relaxed);
}

void fail_reads_of(std::string name, std::error_code error) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.failing[std::move(name)] = error;
    active.store(true, std::memory_order_relaxed);
}

void reset() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.hidden.clear();
    s.failing.clear();
    active.store(false, std::memory_order_relaxed);
}

bool kinds_hidden_slow(const std::filesystem::path& folder) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto& text = folder.native();
    for (const auto& top : s.hidden) {
        // A hidden folder's text must be a prefix of the folder's text.
        if (text.compare(0, top.size(), top) != 0) continue;
        // The prefix must end at a separator or at the end of the text. With "/a/b" armed, "/a/b"
        // and "/a/b/c" match, but "/a/bc" does not.
        if (text.size() == top.size() || is_separator(text[top.size()])) return true;
    }
    return false;
}

std::error_code read_failure_slow(std::string_view name) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto found = s.failing.find(name);
    return found == s.failing.end() ? std::error_code() : found->second;
}

}  // namespace tessarel_core::detail::walk_fault
