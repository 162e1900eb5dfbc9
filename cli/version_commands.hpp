// The commands of kept versions: `versions` lists the runs that kept
// versions at a destination, `restore` brings kept files back through the
// run layer, with the archive command's copy, verification, log lines and
// exit codes. Nothing here asks a question: a restore that would replace
// files stops (code 4) unless --overwrite was given.
#pragma once

#include "arguments.hpp"
#include "run_output.hpp"

#include <tessarel_core.hpp>

namespace tessarel_cli {

// `tessarel versions DESTINATION`: one line a run (its name, files, size),
// or one JSON object a run with --json. Returns the exit code.
int run_versions(const CliOptions& options, RunOutput& out);

// `tessarel restore DESTINATION --run DATE [PATH…] --to FOLDER`. Returns the
// exit code. `cancel` is the flag the stop requests set. Blocking; the main
// thread.
int run_restore(const CliOptions& options, RunOutput& out, tessarel_core::CancelFlag& cancel);

}  // namespace tessarel_cli
