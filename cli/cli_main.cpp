/*
 * Turns argc and argv into an exit code. The console is prepared, the arguments are read as UTF-8
 * and parsed, and a parse error or --help returns before any stop-request handler is installed.
 * Otherwise the handlers are bound to one cancel flag, the chosen command runs inside a catch for
 * standard exceptions, and the handlers are told the run has finished just before the code is
 * returned.
 */
#include "cli_main.hpp"

#include "arguments.hpp"
#include "backup_command.hpp"
#include "console.hpp"
#include "exit_codes.hpp"
#include "interrupt.hpp"
#include "run_output.hpp"
#include "version_commands.hpp"

#include <tessarel_core.hpp>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace tessarel_cli {

int cli_main(int argc, char** argv) {
    prepare_console();
    const std::vector<std::string> texts = command_line_texts(argc, argv);
    const auto parsed = parse_arguments(texts);
    // A parse error goes to stderr with a pointer to --help and ends with usage (64), before any
    // output object exists.
    if (const auto* error = std::get_if<ArgumentError>(&parsed)) {
        std::fprintf(stderr, "tessarel : %s (tessarel --help)\n", error->message.c_str());
        return exit_value(ExitCode::usage);
    }
    const CliOptions& options = std::get<CliOptions>(parsed);
    if (options.help) {
        std::fputs(help_text().c_str(), stdout);
        return exit_value(ExitCode::done);
    }
    // Static: the stop requests' handlers may still read it while the
    // program ends.
    static tessarel_core::CancelFlag cancel;
    install_interrupt_handlers(cancel);
    RunOutput out(options.json, is_terminal(stdout));
    // Stays errors (2) when a command throws, since the code is only replaced when a command
    // returns.
    int code = exit_value(ExitCode::errors);
    try {
        if (options.command == Command::versions) {
            code = run_versions(options, out);
        } else if (options.command == Command::restore) {
            code = run_restore(options, out, cancel);
        } else {
            code = run_backup(options, out, cancel);
        }
    } catch (const std::exception& failure) {
        out.error(std::string("ERREUR — erreur inattendue : ") + failure.what());
    }
    interrupt_run_finished();
    return code;
}

}  // namespace tessarel_cli
