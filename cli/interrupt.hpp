// Ctrl+C and the system's requests to stop (SIGINT, SIGTERM, SIGHUP; on
// Windows Ctrl+C, Ctrl+Break and the console's closing, a log-off or a
// shutdown) set the run's cancel flag, as the window's cancel button does:
// the run stops at its next check, the file being copied is abandoned and
// the destination stays intact. A second request ends the program at once
// with the exit code of a cancelled run; its temporary file is then a
// leftover that the next run deletes, and the lock goes with the process.
#pragma once

#include <tessarel_core.hpp>

namespace tessarel_cli {

// Routes the requests to `flag`, which must outlive the program's run.
// Call once, from the main thread, before the run starts.
void install_interrupt_handlers(tessarel_core::CancelFlag& flag);

// Tells the handlers that the run has ended and the program is about to exit
// (on Windows, a console being closed waits for this, within the few seconds
// the system grants).
void interrupt_run_finished();

}  // namespace tessarel_cli
