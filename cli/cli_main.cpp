#include "cli_main.hpp"

#include "arguments.hpp"
#include "console.hpp"
#include "exit_codes.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace tessarel_cli {

int cli_main(int argc, char** argv) {
    prepare_console();
    const std::vector<std::string> texts = command_line_texts(argc, argv);
    const auto parsed = parse_arguments(texts);
    if (const auto* error = std::get_if<ArgumentError>(&parsed)) {
        std::fprintf(stderr, "tessarel : %s (tessarel --help)\n", error->message.c_str());
        return exit_value(ExitCode::usage);
    }
    const CliOptions& options = std::get<CliOptions>(parsed);
    if (options.help) {
        std::fputs(help_text().c_str(), stdout);
        return exit_value(ExitCode::done);
    }
    return exit_value(ExitCode::done);
}

}  // namespace tessarel_cli
