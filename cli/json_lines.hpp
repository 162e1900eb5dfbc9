// The --json output: one JSON object a line, for a program that watches the
// run. Progress objects while the run goes on, then one summary object last.
// Texts that are not valid UTF-8 (a Linux file name) have their bad bytes
// replaced by U+FFFD, so that every line parses. Pure; any thread.
#pragma once

#include "progress_line.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessarel_cli {

// {"type":"progress","percent":…,"bytes_done":…,"bytes_total":…,"files_done":…,
//  "files_total":…,"bytes_per_second":…,"remaining_seconds":…|null,"current":…}
std::string progress_json(const ProgressFigures& figures, std::int64_t done_files, std::int64_t total_files);

// What the summary object reports.
struct RunSummary {
    std::string command;  // "archive" or "mirror"
    std::string source, destination;
    bool dry_run = false;
    int exit_code = 0;
    std::string outcome;  // one word: "done", "warnings", "errors", "cancelled", "safety_stop", "unavailable"
    std::string message;  // why the run stopped early, when it did; empty otherwise
    // The analysis.
    std::int64_t new_files = 0, updated_files = 0, deletions = 0, up_to_date = 0;
    std::int64_t copy_bytes = 0, delete_bytes = 0;
    std::optional<std::uint64_t> free_space;
    std::vector<std::string> warnings;
    // The run, when there was one.
    bool archived = false;
    std::int64_t copied = 0, deleted = 0, verified = 0, verify_failed = 0, failed = 0, skipped = 0;
    bool cancelled = false;
    std::optional<std::string> report;
    std::vector<std::string> errors;
};

std::string summary_json(const RunSummary& summary);

// One run that kept versions, for `tessarel versions --json`:
// {"type":"versions_run","run":…,"date":"YYYY-MM-DD HH:MM:SS","files":…,"bytes":…}
std::string version_run_json(const std::string& run, const std::string& date, std::int64_t files, std::int64_t bytes);

}  // namespace tessarel_cli
