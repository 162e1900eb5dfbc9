// The analysis with its clock made replaceable, so tests can drive the
// notice throttle without sleeping, and its sharing of work tunable.
#pragma once

#include "tessarel_core.hpp"

#include "destination_rules.hpp"
#include "notice.hpp"

#include <atomic>
#include <cstddef>
#include <optional>

namespace tessarel_core::detail {

// How analyse() shares the source walk's metadata reads with its helper
// thread. Tests change it to compare with a walk on one thread and to make
// both threads share even small folders.
struct AnalysisTuning {
    bool helper_thread = true;                         // false: every read on the calling thread
    std::size_t window = 1024;                         // file entries read ahead at most, per folder at a time
    std::size_t min_shared = 16;                       // a window of fewer file entries stays on the calling thread
    bool helper_first = false;                         // the helper reads the last entry of each shared window first
    std::atomic<std::size_t>* helper_reads = nullptr;  // counts the entries read by the helper
    // The destination's rules, when a test sets them instead of the file system.
    std::optional<DestinationRules> rules;
    // How dates decide an update (analyse's own parameter).
    DateRule dates = DateRule::newer_source;
};

// analyse(), reading the time of each notice from `clock`.
std::optional<AnalysisResult> analyse_with_clock(const fs::path& source, const fs::path& destination, bool mirror,
                                                 const std::function<void(const std::string&)>& progress,
                                                 const CancelFlag* cancelled, MonotonicClock clock,
                                                 const AnalysisTuning& tuning = {});

}  // namespace tessarel_core::detail
