// The command line's arguments: the command, the two folders and the
// options, read into CliOptions, or the one line that says what is wrong.
// Pure text; any thread.
#pragma once

#include "deletion_bound.hpp"

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tessarel_cli {

// archive and mirror back up; versions lists the versions a destination
// keeps, restore brings them back.
enum class Command { archive, mirror, versions, restore };

struct CliOptions {
    bool help = false;  // --help: print the help and do nothing else
    Command command = Command::archive;
    std::string source;       // as given, UTF-8 (the engine's text on Windows)
    std::string destination;  // as given; for versions and restore, the destination that keeps the versions
    bool verify = true;       // --no-verify turns it off
    bool sha256 = false;
    bool report = true;  // --no-report turns it off
    bool dry_run = false;
    bool json = false;
    // Mirror only; none means a bound of 0: nothing is deleted.
    std::optional<DeletionBound> max_deletions;
    // archive and mirror: --versions N keeps what the run replaces or
    // deletes for N days (1 to 3650); none: versions off.
    std::optional<int> versions_days;
    // restore: --run, the run whose versions are restored; the paths chosen
    // in it (none: all of it); --to, the folder restored into; --overwrite,
    // files already there may be replaced.
    std::string run;
    std::vector<std::string> paths;
    std::string target;
    bool overwrite = false;
};

// The longest a run keeps its versions, in days (ten years).
inline constexpr int MAX_VERSIONS_DAYS = 3650;

// What is wrong with the arguments, as one line (without the program's name).
struct ArgumentError {
    std::string message;
};

// Reads the arguments after the program's name. Options may come before,
// between or after the folders, as --name or, for those that take a value
// (--max-deletions, --versions, --run, --to), as --name VALUE or
// --name=VALUE; "--" ends the options (a folder whose name begins with
// "-"). --help wins over anything else.
std::variant<CliOptions, ArgumentError> parse_arguments(std::span<const std::string> arguments);

// The text of --help: usage, options and exit codes.
std::string help_text();

}  // namespace tessarel_cli
