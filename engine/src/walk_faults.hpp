// Test-only seam of the directory walk: makes the listings of the folders
// below a given folder report every entry's kind as unknown (as network and
// FUSE file systems do), and makes the metadata reads of entries of a given
// name fail with a chosen error, so that a test can give the analysis an
// entry that it can tell neither as a file nor as a folder. Unused, it costs
// one relaxed atomic load per listing and per metadata read. Tests arm it
// from one thread before a walk; the state is process-wide and read under a
// lock by the walk's threads.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tessarel_core::detail::walk_fault {

// Listings of `folder` and of every folder below it (by path text) give
// every entry the unknown kind.
void hide_kinds_below(const std::filesystem::path& folder);
// Every metadata read of an entry named `name`, in any folder, fails with
// `error`.
void fail_reads_of(std::string name, std::error_code error);
// Forgets everything armed.
void reset();

extern std::atomic<bool> active;

// The walk's hooks.
bool kinds_hidden_slow(const std::filesystem::path& folder);
inline bool kinds_hidden(const std::filesystem::path& folder) {
    return active.load(std::memory_order_relaxed) && kinds_hidden_slow(folder);
}
std::error_code read_failure_slow(std::string_view name);
inline std::error_code read_failure(std::string_view name) {
    if (!active.load(std::memory_order_relaxed)) return {};
    return read_failure_slow(name);
}

}  // namespace tessarel_core::detail::walk_fault
