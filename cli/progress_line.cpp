/*
 * Fits the progress figures to a terminal line and writes that line in place. Widths count UTF-8
 * characters, one column per lead byte, and cuts fall only between whole characters. progress_line
 * tries, in order, the figures with the full file, the figures with the file's tail behind an
 * ellipsis, and then the figures alone, dropping trailing ones. ProgressLine remembers the columns
 * it last wrote, so a shorter line can blank what is left.
 */
#include "progress_line.hpp"

#include <remaining_time.hpp>
#include <tessarel_core.hpp>

#include <cstdio>
#include <vector>

namespace tessarel_cli {
namespace {

constexpr std::string_view SEPARATOR = " — ";
constexpr std::string_view ELLIPSIS = "…";
// A file name shorter than this says nothing: it is left out instead.
constexpr std::size_t SHORTEST_FILE = 12;

// Bytes of the form 10xxxxxx continue a UTF-8 character, and every other byte starts one.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The last `columns` characters of text.
std::string tail_columns(std::string_view text, std::size_t columns) {
    std::size_t start = text.size();
    std::size_t taken = 0;
    while (start > 0 && taken < columns) {
        --start;
        while (start > 0 && is_continuation(text[start])) --start;
        ++taken;
    }
    return std::string(text.substr(start));
}

// The first `columns` characters of text.
std::string head_columns(std::string_view text, std::size_t columns) {
    std::size_t end = 0;
    std::size_t taken = 0;
    while (end < text.size() && taken < columns) {
        ++end;
        while (end < text.size() && is_continuation(text[end])) ++end;
        ++taken;
    }
    return std::string(text.substr(0, end));
}

std::string joined(const std::vector<std::string>& parts) {
    std::string line;
    for (const std::string& part : parts) {
        if (!line.empty()) line += SEPARATOR;
        line += part;
    }
    return line;
}

}  // namespace

std::size_t columns_of(std::string_view text) {
    std::size_t columns = 0;
    for (const char c : text) {
        if (!is_continuation(c)) ++columns;
    }
    return columns;
}

std::string progress_line(const ProgressFigures& figures, std::size_t width) {
    // One column is always left free, so an 80-column terminal gets at most 79.
    const std::size_t room = width > 1 ? width - 1 : 0;
    std::vector<std::string> parts = {
        std::to_string(figures.percent) + " %",
        tessarel_core::human_size(static_cast<double>(figures.done_bytes)) + " / " +
            tessarel_core::human_size(static_cast<double>(figures.total_bytes)),
        tessarel_core::human_size(figures.bytes_per_second) + "/s",
    };
    if (figures.remaining_seconds) parts.push_back(tessarel_backup::remaining_time_text(*figures.remaining_seconds));

    const std::string figures_text = joined(parts);
    const std::size_t used = columns_of(figures_text);
    if (!figures.current.empty()) {
        const std::size_t separator = columns_of(SEPARATOR);
        const std::size_t file_columns = columns_of(figures.current);
        if (used + separator + file_columns <= room) return figures_text + std::string(SEPARATOR) + figures.current;
        // The tail is used only when at least 12 columns remain for it. With room 79, figures of
        // 50 columns and a 3-column separator, keep = 79 - 50 - 3 - 1 = 25 characters of the
        // file's end.
        if (used + separator + SHORTEST_FILE <= room) {
            const std::size_t keep = room - used - separator - columns_of(ELLIPSIS);
            return figures_text + std::string(SEPARATOR) + std::string(ELLIPSIS) + tail_columns(figures.current, keep);
        }
    }
    // Too narrow for the file: the least needed figures go first.
    while (parts.size() > 2 && columns_of(joined(parts)) > room) parts.pop_back();
    return head_columns(joined(parts), room);
}

std::string fitted_line(std::string_view text, std::size_t width) {
    return head_columns(text, width > 1 ? width - 1 : 0);
}

void ProgressLine::show(const std::string& line) {
    const std::size_t columns = columns_of(line);
    std::string text = "\r" + line;
    // A carriage return only moves the cursor back, so spaces cover whatever a longer previous
    // line left.
    if (columns < shown_columns_) text += std::string(shown_columns_ - columns, ' ');
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
    shown_columns_ = columns;
}

void ProgressLine::clear() {
    if (shown_columns_ == 0) return;
    const std::string text = "\r" + std::string(shown_columns_, ' ') + "\r";
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
    shown_columns_ = 0;
}

}  // namespace tessarel_cli
