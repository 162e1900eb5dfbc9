// The progress line of a terminal: one line rewritten in place while a run
// goes on, with the percentage, the bytes done and in all, the speed, the
// time remaining and the current file, fitted to the terminal's width.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace tessarel_cli {

struct ProgressFigures {
    std::int64_t percent = 0;
    std::int64_t done_bytes = 0;
    std::int64_t total_bytes = 0;
    double bytes_per_second = 0.0;
    std::optional<double> remaining_seconds;
    std::string current;  // the file being worked on, readable form; may be empty
};

// Columns a UTF-8 text takes: one per character (the line holds French text
// and paths; wide characters are rare enough to be let through).
std::size_t columns_of(std::string_view text);

// The line for a terminal of `width` columns: it takes at most width - 1 of
// them, so that the cursor never wraps. When it does not fit, the current
// file is shortened from its start ("…/2024/IMG_0001.jpg"), then left out,
// then the time remaining, then the speed; last the line is cut. Pure.
std::string progress_line(const ProgressFigures& figures, std::size_t width);

// A text cut to width - 1 columns (an analysis notice on the progress line).
std::string fitted_line(std::string_view text, std::size_t width);

// Writes the progress line on a terminal: each show() rewrites it in place
// (carriage return, the text, spaces over what the previous one left);
// clear() empties it before other output and at the end. Not thread-safe:
// the main thread alone writes the output.
class ProgressLine {
public:
    explicit ProgressLine(std::FILE* out) : out_(out) {}
    void show(const std::string& line);
    void clear();
    [[nodiscard]] bool shown() const noexcept { return shown_columns_ > 0; }

private:
    std::FILE* out_;
    std::size_t shown_columns_ = 0;
};

}  // namespace tessarel_cli
