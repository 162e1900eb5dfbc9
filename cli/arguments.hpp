// The command line's arguments: the command, the two folders and the
// options, read into CliOptions, or the one line that says what is wrong.
// Pure text; any thread.
#pragma once

#include "deletion_bound.hpp"

#include <optional>
#include <span>
#include <string>
#include <variant>

namespace tessarel_cli {

enum class Command { archive, mirror };

struct CliOptions {
    bool help = false;  // --help: print the help and do nothing else
    Command command = Command::archive;
    std::string source;       // as given, UTF-8 (the engine's text on Windows)
    std::string destination;  // as given
    bool verify = true;       // --no-verify turns it off
    bool sha256 = false;
    bool report = true;  // --no-report turns it off
    bool dry_run = false;
    bool json = false;
    // Mirror only; none means a bound of 0: nothing is deleted.
    std::optional<DeletionBound> max_deletions;
};

// What is wrong with the arguments, as one line (without the program's name).
struct ArgumentError {
    std::string message;
};

// Reads the arguments after the program's name. Options may come before,
// between or after the folders, as --name or, for --max-deletions, as
// --max-deletions=N; "--" ends the options (a folder whose name begins with
// "-"). --help wins over anything else.
std::variant<CliOptions, ArgumentError> parse_arguments(std::span<const std::string> arguments);

// The text of --help: usage, options and exit codes.
std::string help_text();

}  // namespace tessarel_cli
