// The exit codes of the command line and the rule that picks one from how a
// run ended. A scheduler (cron, a systemd timer, the Windows Task Scheduler)
// sees only this number, so each says plainly what happened. Pure; any thread.
#pragma once

#include <cstdint>

namespace tessarel_cli {

enum class ExitCode : int {
    done = 0,         // all done, or nothing to do
    warnings = 1,     // done, with warnings (files left aside)
    errors = 2,       // done, with errors: a file not copied, not verified or not deleted
    cancelled = 3,    // Ctrl+C or a stop from the system; the destination stays intact
    safety_stop = 4,  // deletion bound crossed, source empty or unreadable in a mirror,
                      // destination changed since the analysis: nothing done
    unavailable = 5,  // source or destination unavailable or refused (lock held by another run,
                      // space lacking, a disk gone during the run)
    usage = 64,       // wrong arguments
};

// How a run ended, as far as the exit code cares.
struct RunEnd {
    bool unavailable = false;  // refused before it began, or a root stopped answering during it
    bool safety_stop = false;
    bool cancelled = false;
    std::int64_t failed = 0;    // failed deletions, copies, verifications, analysis reads, report
    std::int64_t warnings = 0;  // files left aside (too large for the destination)
};

// The first that applies: unavailable, safety stop, cancelled, errors, warnings, done.
ExitCode exit_code_for(const RunEnd& end);

constexpr int exit_value(ExitCode code) { return static_cast<int>(code); }

}  // namespace tessarel_cli
