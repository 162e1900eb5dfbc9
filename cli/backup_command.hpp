// The backup the command line asks for, from its folders to its exit code,
// in the window's order and with the window's texts: the folders checked as
// the window checks them, the analysis and its summary, warnings and planned
// deletions, the safety and space checks, then (not with --dry-run) the
// destination's lock, the archiving run of the run layer with its log lines
// and progress, and the end-of-run lines. Nothing here asks a question: what
// the window would ask is decided by the command line's options and rules.
#pragma once

#include "arguments.hpp"
#include "run_output.hpp"

#include <tessarel_core.hpp>

namespace tessarel_cli {

// The program name the destination's lock records for a command-line run.
inline constexpr const char* LOCK_PROGRAM = "tessarel (ligne de commande)";

// Runs the backup; returns the exit code. `cancel` is the flag the stop
// requests set. Blocking; the main thread.
int run_backup(const CliOptions& options, RunOutput& out, tessarel_core::CancelFlag& cancel);

}  // namespace tessarel_cli
