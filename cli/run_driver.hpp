// The run layer's workers driven from the command line's main thread, as
// the backup and the restore both drive them: each worker on a thread of
// its own, its events shown as they come (notices and progress on the
// progress line, log lines, errors on standard error), then the end-of-run
// lines, the summary's figures and the exit code. Main thread only.
#pragma once

#include "exit_codes.hpp"
#include "json_lines.hpp"
#include "run_output.hpp"

#include <run_events.hpp>
#include <tessarel_core.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tessarel_cli {

// A worker's body, given its channel.
using Work = std::function<void(const WorkerChannel&)>;

// Runs `work` on a thread of its own with a fresh channel, and hands each
// event it posts to `on_event` on this thread until `on_event` says the
// run has ended; `tick` runs between two looks at the queue.
void drive(const Work& work, const std::shared_ptr<tessarel_core::CancelFlag>& cancel,
           const std::function<bool(UiEvent&)>& on_event, const std::function<void()>& tick = {});

// The summary's one word for an exit code.
std::string outcome_word(ExitCode code);

// A run stopped before it began: each line of `message` on standard error,
// the message in the summary. Returns `code`.
ExitCode stop_run(RunOutput& out, RunSummary& summary, ExitCode code, const std::string& message);

// A command's end: the exit code and its word in the summary, the progress
// line closed, the summary written. Returns the process's exit value.
int end_command(ExitCode code, RunOutput& out, RunSummary& summary);

// What an analysis worker ended with: its plan, or the failure that ended
// it; neither when it was cancelled (its lines and the summary say so).
struct DrivenAnalysis {
    std::shared_ptr<tessarel_core::AnalysisResult> plan;
    std::optional<std::string> fatal;
};
std::optional<DrivenAnalysis> drive_analysis(const Work& work, RunOutput& out,
                                             const std::shared_ptr<tessarel_core::CancelFlag>& cancel,
                                             RunSummary& summary);

// The two folders' disks as the analysis found them.
struct Disks {
    std::optional<tessarel_core::VolumeInfo> source, destination;
    std::string filesystem;  // the destination's, "" when unknown
};

// What the window's on_analysed shows: the summary, the log block, the
// files too large for the destination, the links left out, the warnings;
// the space needed and whether it suffices are set on the plan, the
// analysis's figures in the summary. A run keeping versions frees nothing
// while it lasts: its need is counted so (keeping_versions). A restore
// (restoring) reads a backup back: the warning that source and destination
// share a disk, which is about a backup's protection, is not given.
Disks show_analysis(tessarel_core::AnalysisResult& plan, const std::filesystem::path& source,
                    const std::filesystem::path& destination, RunOutput& out, RunSummary& summary,
                    bool keeping_versions = false, bool restoring = false);

// The source paths of the files that the destination's file system cannot
// hold: the run leaves them aside, as the window lets the person choose to.
std::set<std::filesystem::path> oversized_sources(const tessarel_core::AnalysisResult& plan,
                                                  const std::string& filesystem);

// Drives an archiving worker: `heading` when it begins, its log lines and
// progress, then the end-of-run lines and the final box's heading; the run's
// figures in the summary. Returns the exit code of how it ended. A restore
// (restore_target given: the folder restored into) ends with the restore
// window's lines and box instead of the archiving's.
ExitCode drive_archiving(const Work& work, const std::string& heading, RunOutput& out,
                         const std::shared_ptr<tessarel_core::CancelFlag>& cancel, RunSummary& summary,
                         const std::filesystem::path* restore_target = nullptr);

}  // namespace tessarel_cli
