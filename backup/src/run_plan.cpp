// The plan as the archiving run reads it, its progress throttle and clock.
#include "archiving_run.hpp"

#include <chrono>
#include <utility>

namespace fs = std::filesystem;
using tessarel_core::CopyItem;

// Steady-clock seconds as a double; only differences between calls mean anything, and they are not
// affected by changes to the wall clock.
double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

PlannedCopies::PlannedCopies(const tessarel_core::AnalysisResult& plan, const std::set<fs::path>& skipped)
    : plan_(plan), filtered_(!skipped.empty()) {
    // Unfiltered, an index maps straight onto new_ followed by update.
    if (!filtered_) return;
    const std::size_t count = plan.new_.size() + plan.update.size();
    for (std::size_t index = 0; index < count; ++index) {
        const CopyItem& item = index < plan.new_.size() ? plan.new_[index] : plan.update[index - plan.new_.size()];
        // With 3 new files and 2 updates, skipping the second new file leaves kept_ as {0, 2, 3,
        // 4}.
        if (skipped.count(plan.source_of(item)) == 0) kept_.push_back(index);
    }
}

const CopyItem& PlannedCopies::operator[](std::size_t index) const {
    // When filtered, the index is a position in kept_, so index 1 above reaches the third new
    // file.
    if (filtered_) index = kept_[index];
    return index < plan_.new_.size() ? plan_.new_[index] : plan_.update[index - plan_.new_.size()];
}

bool same_folder(const fs::path& first, const fs::path& second) {
    return tessarel_core::RelPathSet::key_of(first) == tessarel_core::RelPathSet::key_of(second);
}

ProgressThrottle::ProgressThrottle(std::function<double()> clock) : clock_(std::move(clock)) {}

bool ProgressThrottle::due(bool force) {
    const double now = clock_();
    // Due when forced, on the first call, or once strictly more than PROGRESS_INTERVAL has passed
    // since the last due call.
    if (!force && last_ && !(now - *last_ > PROGRESS_INTERVAL)) return false;
    last_ = now;
    return true;
}
