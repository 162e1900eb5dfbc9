// The analysis with its clock made replaceable, so tests can drive the
// notice throttle without sleeping.
#pragma once

#include "tessarel_core.hpp"

#include "notice.hpp"

namespace tessarel_core::detail {

// analyse(), reading the time of each notice from `clock`.
std::optional<AnalysisResult> analyse_with_clock(const fs::path& source, const fs::path& destination, bool mirror,
                                                 const std::function<void(const std::string&)>& progress,
                                                 const CancelFlag* cancelled, MonotonicClock clock);

}  // namespace tessarel_core::detail
