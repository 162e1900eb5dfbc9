#include "console.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

namespace tessarel_cli {

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

std::size_t terminal_width() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        const long value = std::strtol(columns, nullptr, 10);
        if (value > 0 && value < 10000) return static_cast<std::size_t>(value);
    }
    return 80;
}

void prepare_console() {}

std::vector<std::string> command_line_texts(int argc, char** argv) {
    std::vector<std::string> texts;
    for (int i = 1; i < argc; ++i) texts.emplace_back(argv[i]);
    return texts;
}

// The bytes of the argument are the path's own: a name that is not valid
// UTF-8 still reaches its file.
std::filesystem::path path_of_argument(const std::string& text) { return std::filesystem::path(text); }

}  // namespace tessarel_cli
