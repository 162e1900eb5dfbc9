/*
 * Builds each --json line as an nlohmann::json object and dumps it without indentation, so each
 * object is a single line. A progress object carries the progress line's figures plus the file
 * counts. The summary nests the analysis counts under "analysis" and the run's counters under
 * "run", which is null when nothing was archived. Its errors come last. A version listing gets its
 * own small object per run.
 */
#include "json_lines.hpp"

#include <nlohmann/json.hpp>

namespace tessarel_cli {
namespace {

using nlohmann::json;

// Indent -1 gives a compact dump with no newlines. ensure_ascii false keeps UTF-8 bytes as they
// are. The replace handler writes U+FFFD for invalid bytes instead of throwing.
std::string one_line(const json& object) { return object.dump(-1, ' ', false, json::error_handler_t::replace); }

// An unknown remaining time is written as null rather than as a number.
json optional_value(const std::optional<double>& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

std::string progress_json(const ProgressFigures& figures, std::int64_t done_files, std::int64_t total_files) {
    json object = {
        {"type", "progress"},
        {"percent", figures.percent},
        {"bytes_done", figures.done_bytes},
        {"bytes_total", figures.total_bytes},
        {"files_done", done_files},
        {"files_total", total_files},
        {"bytes_per_second", figures.bytes_per_second},
        {"remaining_seconds", optional_value(figures.remaining_seconds)},
        {"current", figures.current},
    };
    return one_line(object);
}

std::string summary_json(const RunSummary& summary) {
    json object = {
        {"type", "summary"},
        {"command", summary.command},
        {"source", summary.source},
        {"destination", summary.destination},
        {"dry_run", summary.dry_run},
        {"exit_code", summary.exit_code},
        {"outcome", summary.outcome},
        {"message", summary.message},
        {"analysis",
         {
             {"new", summary.new_files},
             {"update", summary.updated_files},
             {"delete", summary.deletions},
             {"same", summary.up_to_date},
             {"copy_bytes", summary.copy_bytes},
             {"delete_bytes", summary.delete_bytes},
             {"free_space", summary.free_space ? json(*summary.free_space) : json(nullptr)},
             {"warnings", summary.warnings},
         }},
    };
    if (summary.archived) {
        object["run"] = {
            {"copied", summary.copied},       {"deleted", summary.deleted},
            {"verified", summary.verified},   {"verify_failed", summary.verify_failed},
            {"failed", summary.failed},       {"skipped", summary.skipped},
            {"cancelled", summary.cancelled}, {"report", summary.report ? json(*summary.report) : json(nullptr)},
        };
    } else {
        // Without a run the key is still written, as null, so a reader finds "run" in every
        // summary.
        object["run"] = nullptr;
    }
    object["errors"] = summary.errors;
    return one_line(object);
}

std::string version_run_json(const std::string& run, const std::string& date, std::int64_t files, std::int64_t bytes) {
    const json object = {
        {"type", "versions_run"}, {"run", run}, {"date", date}, {"files", files}, {"bytes", bytes},
    };
    return one_line(object);
}

}  // namespace tessarel_cli
