// The command line from its arguments to its exit code: reads the
// arguments, runs the backup, listing or restore they ask for and says
// how it ended.
#pragma once

namespace tessarel_cli {

// The whole program; returns the exit code. Blocking; the main thread.
int cli_main(int argc, char** argv);

}  // namespace tessarel_cli
