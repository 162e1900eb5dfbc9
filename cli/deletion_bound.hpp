// The bound on a mirror's deletions. Nobody reviews the deletions of a run
// started by the system's scheduler, so the command line deletes only under
// a bound given explicitly: a number of files, or a share of the files the
// destination holds. Without one the bound is 0. Above it, the run deletes
// and copies nothing. Pure; any thread.
#pragma once

#include <tessarel_core.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessarel_cli {

struct DeletionBound {
    std::int64_t value = 0;
    bool percent = false;  // value is a share in % of the destination's files
    friend bool operator==(const DeletionBound&, const DeletionBound&) = default;
};

// "N" or "N%" (N a whole number, at most 100 for a share); no value otherwise.
std::optional<DeletionBound> parse_deletion_bound(std::string_view text);

// The files the destination held at the analysis, as the plan counts them:
// those up to date, those to update and those to delete.
std::int64_t destination_files(const tessarel_core::AnalysisResult& plan);

// The deletions a bound allows on a destination of `destination_files`
// files: a share is rounded down. No bound allows none.
std::int64_t allowed_deletions(const std::optional<DeletionBound>& bound, std::int64_t destination_files);

enum class DeletionVerdict {
    allowed,     // archive mode, or the planned deletions are within the bound
    over_bound,  // more deletions than the bound allows
    withheld,    // mirror, and the source root listed nothing or could not be read
};

// The verdict on a plan. The withheld case is a stop even though the plan
// deletes nothing: copying into a mirror of a source that seems empty or
// unreadable would mean the source is not what it should be.
DeletionVerdict judge_deletions(const tessarel_core::AnalysisResult& plan, const std::optional<DeletionBound>& bound);

// The line that says why the run stopped; empty for allowed.
std::string deletion_stop_text(const tessarel_core::AnalysisResult& plan, const std::optional<DeletionBound>& bound);

}  // namespace tessarel_cli
