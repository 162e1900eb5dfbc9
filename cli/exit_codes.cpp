/*
 * Checks the end's fields from most to least severe and returns the first that applies, so a
 * cancelled run with failed files still exits with cancelled (3).
 */
#include "exit_codes.hpp"

namespace tessarel_cli {

ExitCode exit_code_for(const RunEnd& end) {
    if (end.unavailable) return ExitCode::unavailable;
    if (end.safety_stop) return ExitCode::safety_stop;
    if (end.cancelled) return ExitCode::cancelled;
    if (end.failed > 0) return ExitCode::errors;
    if (end.warnings > 0) return ExitCode::warnings;
    return ExitCode::done;
}

}  // namespace tessarel_cli
