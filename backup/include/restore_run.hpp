// Bringing kept versions back, as the window and the command line both do
// it: the folders checked, the analysis of the run's folder of versions
// against the folder chosen to restore into (an Archive, cut down to the
// paths chosen), then the archiving run of that plan, with its temporary
// files, verification and log lines, no report and no versions of its own.
// A front end asks before a restore replaces files (replaced_files).
#pragma once

#include "analysis_worker.hpp"
#include "archiving_run.hpp"
#include "destination_lock.hpp"
#include "run_events.hpp"

#include <tessarel_core.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessarel_backup {

struct RestoreRequest {
    std::filesystem::path destination;  // the backup's destination, which holds the versions
    std::string run;                    // the run's folder name ("YYYY-MM-DD_HH-MM-SS")
    // Paths relative to the run's folder, each a file or a folder and all
    // it holds; none: the whole run.
    std::vector<std::filesystem::path> chosen;
    std::filesystem::path target;  // the folder restored into; made when missing
};

// Why a restore cannot be made, as its refusal says it.
enum class RestoreRefusal {
    none,
    bad_request,  // a run name of another form, a chosen path that leads out of the run's folder
    unavailable,  // the destination, the run or a chosen path not there; a target that cannot be one
};
struct RestoreCheck {
    RestoreRefusal refusal = RestoreRefusal::none;
    std::string text;  // the refusal's text; empty when none
};

// Checks the request before anything is read: the run's name, the chosen
// paths (each must lie in the run's folder, reached without a link), the
// destination and the target (not a file, never inside the folder of
// versions). Reads the file system; any thread; never throws.
RestoreCheck check_restore(const RestoreRequest& request);

// The folder a restore reads: the run's folder of versions. Throws
// std::invalid_argument for a bad run name.
std::filesystem::path restore_source(const RestoreRequest& request);

// The analysis of a restore: analysis_worker from the run's folder into
// the target, in Archive mode, its plan cut down to the chosen paths
// (restrict_restore_plan) before it is posted. Worker thread, blocking.
void restore_analysis_worker(WorkerChannel channel, RestoreRequest request);

// The target's files that the plan would replace (its updates), full paths
// as the plan makes them, in its order: what a front end asks about first.
std::vector<std::filesystem::path> replaced_files(const tessarel_core::AnalysisResult& plan);

// A restore ready to run.
struct PreparedRestore {
    CopyRun run;
    // The lock of the destination that holds the versions, held until the
    // restore's worker ends: a run's retention there never removes versions
    // being read.
    std::shared_ptr<DestinationLock> versions_lock;
};

// Takes the lock of the versions' destination, then that of the target
// (a target the analysis found missing is locked by the run once made;
// a target that is the destination itself shares its lock), holds the two
// roots as the analysis saw them, and sets the run: Archive, verification
// on, no report, no versions kept. Throws LockRefused, and
// std::filesystem::filesystem_error for a lock file that cannot be made or a
// root that changed since the analysis (its reason ROOT_CHANGED_REASON).
PreparedRestore prepare_restore(const RestoreRequest& request,
                                std::shared_ptr<const tessarel_core::AnalysisResult> plan, std::string_view owner);

// The restore's worker: archiving_worker on the prepared run (its events,
// its "done" or "fatal"), then the versions' lock released.
void restore_worker(WorkerChannel channel, PreparedRestore restore);

}  // namespace tessarel_backup
