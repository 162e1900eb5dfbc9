/*
 * Routes a run's text to the standard streams: log lines to standard output, lines starting with
 * either error word to standard error, and progress as a redrawn terminal line or as JSON objects.
 * Log, error and summary output first empty the progress line, so their text never lands inside
 * it.
 */
#include "run_output.hpp"

#include "console.hpp"

#include <cstdio>

namespace tessarel_cli {

bool is_error_line(std::string_view line) { return line.starts_with("ERREUR") || line.starts_with("ARRÊT"); }

// With --json, terminal_ stays false, so status and progress never draw the terminal line.
RunOutput::RunOutput(bool json, bool terminal) : json_(json), terminal_(terminal && !json), line_(stdout) {}

void RunOutput::log(std::string_view line) {
    line_.clear();
    // This is tested before the --json return, so error lines reach standard error in every mode.
    if (is_error_line(line)) {
        error(line);
        return;
    }
    if (json_) return;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

void RunOutput::log(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) log(line);
    std::fflush(stdout);
}

void RunOutput::error(std::string_view line) {
    line_.clear();
    // Standard output is flushed first, so earlier lines appear before the error when both streams
    // share a console.
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void RunOutput::status(const std::string& text) {
    if (!terminal_) return;
    line_.show(fitted_line(text, terminal_width()));
}

void RunOutput::progress(const ProgressFigures& figures, std::int64_t done_files, std::int64_t total_files) {
    if (json_) {
        const std::string line = progress_json(figures, done_files, total_files) + "\n";
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    } else if (terminal_) {
        line_.show(progress_line(figures, terminal_width()));
    }
}

void RunOutput::summary(const RunSummary& summary) {
    if (!json_) return;
    line_.clear();
    const std::string line = summary_json(summary) + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

void RunOutput::finish() {
    line_.clear();
    std::fflush(stdout);
}

}  // namespace tessarel_cli
