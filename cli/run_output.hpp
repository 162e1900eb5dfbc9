// Where the command line writes: the log lines on standard output, the
// errors on standard error (one line each), the progress line when standard
// output is a terminal, or, with --json, only JSON lines on standard output.
// Main thread only.
#pragma once

#include "json_lines.hpp"
#include "progress_line.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessarel_cli {

class RunOutput {
public:
    // json: --json. terminal: standard output is a terminal (the progress
    // line is shown then, and only then, and never with --json).
    RunOutput(bool json, bool terminal);

    // A line of the log: an error line (one that starts with "ERREUR" or
    // "ARRÊT") goes to standard error, any other to standard output (not
    // with --json).
    void log(std::string_view line);
    void log(const std::vector<std::string>& lines);
    // A line for standard error, whatever it says.
    void error(std::string_view line);
    // A notice of the analysis: on the progress line of a terminal only.
    void status(const std::string& text);
    // A measure of the run: the progress line on a terminal, a progress
    // object with --json, nothing otherwise.
    void progress(const ProgressFigures& figures, std::int64_t done_files, std::int64_t total_files);
    // The summary object with --json; nothing otherwise.
    void summary(const RunSummary& summary);
    // Empties the progress line; the output ends with a whole line.
    void finish();

    [[nodiscard]] bool json() const noexcept { return json_; }

private:
    bool json_;
    bool terminal_;
    ProgressLine line_;
};

// True for the lines that go to standard error.
bool is_error_line(std::string_view line);

}  // namespace tessarel_cli
