/*
 * Runs the archive and mirror commands without any question, through the same analysis and
 * archiving workers as the window. BackupCommand checks the two folders and keeps the machine
 * awake. It then drives the analysis and shows its plan, stopping for the deletion bound, for lack
 * of space or for --dry-run. Only after that does it take the destination's lock, hold the roots
 * and hand a CopyRun to the archiving worker. Every step reports through the shared RunOutput and
 * RunSummary, and each early stop becomes an ExitCode that end_command turns into the process's
 * result; run_backup builds one object per call.
 */
#include "backup_command.hpp"

#include "console.hpp"
#include "deletion_bound.hpp"
#include "exit_codes.hpp"
#include "run_driver.hpp"

#include <analysis_rules.hpp>
#include <analysis_worker.hpp>
#include <archiving_run.hpp>
#include <archiving_texts.hpp>
#include <destination_lock.hpp>
#include <kept_versions.hpp>
#include <run_events.hpp>
#include <run_lines.hpp>
#include <run_roots.hpp>
#include <tessarel_core.hpp>
#include <text_conversions.hpp>
#include <visible_text.hpp>

#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace tessarel_cli {
namespace {

namespace fs = std::filesystem;
namespace tc = tessarel_core;

struct Folders {
    fs::path source, destination;
};

// The folders as the window's `paths` checks them, with its refusal texts.
std::variant<Folders, std::string> check_folders(const CliOptions& options) {
    const QString source_text = path_text(path_of_argument(options.source));
    const QString destination_text = path_text(path_of_argument(options.destination));
    std::error_code error;
    // The error_code overload does not throw: a path that cannot be examined counts as not a
    // folder and is refused like a missing one.
    if (source_text.isEmpty() || !fs::is_directory(tc::ext(to_path(source_text)), error))
        return std::string("Choisissez un dossier source valide.");
    if (destination_text.isEmpty()) return std::string("Choisissez un dossier de destination.");
    // Unlike the source, the destination need not exist yet; archive later makes the lock optional
    // for a destination that is not there.
    Folders folders{resolve_folder(source_text), resolve_folder(destination_text)};
    if (!destination_is_usable(folders.destination)) return std::string("Choisissez un dossier de destination.");
    // is_inside counts a folder as inside itself: the first test also
    // refuses the same folder twice.
    if (tc::is_inside(folders.destination, folders.source) || tc::is_inside(folders.source, folders.destination)) {
        return std::string(
            "La source et la destination doivent être deux dossiers séparés : aucun des deux ne peut se trouver à "
            "l’intérieur de l’autre.");
    }
    return folders;
}

class BackupCommand {
public:
    BackupCommand(const CliOptions& options, RunOutput& out, tc::CancelFlag& cancel)
        : options_(options), out_(out), cancel_(&cancel, [](tc::CancelFlag*) {}) {
        // The summary is filled before any check, so even an early refusal reports the command and
        // the folders as they were typed.
        summary_.command = options.command == Command::mirror ? "mirror" : "archive";
        summary_.source = options.source;
        summary_.destination = options.destination;
        summary_.dry_run = options.dry_run;
    }

    int run() { return end_command(steps(), out_, summary_); }

private:
    ExitCode stop(ExitCode code, const std::string& message) { return stop_run(out_, summary_, code, message); }

    ExitCode steps() {
        const auto checked = check_folders(options_);
        if (const auto* refusal = std::get_if<std::string>(&checked)) return stop(ExitCode::unavailable, *refusal);
        folders_ = std::get<Folders>(checked);
        // Keeping awake covers only the analysis and the run, not the folder check. Every return
        // from analyse_and_archive comes back through the next lines.
        tc::keep_awake(true);
        const ExitCode code = analyse_and_archive();
        tc::keep_awake(false);
        return code;
    }

    ExitCode analyse_and_archive() {
        // A cancelled analysis sets neither plan_ nor fatal_, so cancellation must be tested
        // before fatal_ is read.
        if (!analyse()) return ExitCode::cancelled;
        if (fatal_) return stop(ExitCode::unavailable, *fatal_);
        AnalysisResult_& plan = *plan_;
        show_analysis(plan);

        // The deletion bound comes before the space check, so a mirror over its bound stops with
        // safety_stop even when space is also short; nothing has been written yet.
        if (const std::string why = deletion_stop_text(plan, options_.max_deletions); !why.empty())
            return stop(ExitCode::safety_stop, why);
        // An unknown result (no value) counts as enough space; when the free space is unknown, 0
        // is shown.
        if (!plan.space_ok.value_or(true)) {
            const std::uint64_t free = plan.free_space.value_or(0);
            return stop(ExitCode::unavailable,
                        to_utf8(space_status_text(plan.needed_bytes, free)) + "\n" + to_utf8(space_log_line()));
        }
        // A dry run returns only after the bound and space checks, so its code is 0, or 4 or 5
        // when the real run would have stopped before starting.
        if (options_.dry_run) {
            out_.log("=== SIMULATION (--dry-run) : rien n’a été copié ni supprimé ===");
            return ExitCode::done;
        }
        return archive(plan);
    }

    using AnalysisResult_ = tc::AnalysisResult;

    // The window's analysis worker, its notices on the progress line.
    // False when it was cancelled.
    bool analyse() {
        const bool mirror = options_.command == Command::mirror;
        const fs::path source = folders_.source, destination = folders_.destination;
        const std::optional<DrivenAnalysis> analysed =
            drive_analysis([&](const WorkerChannel& channel) { analysis_worker(channel, source, destination, mirror); },
                           out_, cancel_, summary_);
        if (!analysed) return false;
        plan_ = analysed->plan;
        fatal_ = analysed->fatal;
        return true;
    }

    void show_analysis(tc::AnalysisResult& plan) {
        disks_ = tessarel_cli::show_analysis(plan, folders_.source, folders_.destination, out_, summary_,
                                             options_.versions_days.has_value());
    }

    ExitCode archive(const tc::AnalysisResult& plan) {
        // The destination's lock, before anything is touched there. A
        // destination that does not exist yet is made by the run, which
        // takes the lock as soon as it has made it.
        std::shared_ptr<tessarel_backup::DestinationLock> lock;
        std::error_code error;
        // The error_code overload again: a destination that cannot be examined is treated as
        // absent, and no lock is taken here.
        if (fs::is_directory(tc::ext(folders_.destination), error)) {
            try {
                lock = std::make_shared<tessarel_backup::DestinationLock>(
                    tessarel_backup::DestinationLock::acquire(tc::ext(folders_.destination), LOCK_PROGRAM));
            } catch (const tessarel_backup::LockRefused& refused) {
                return stop(ExitCode::unavailable, tessarel_backup::lock_refused_text(refused.holder()));
            } catch (const fs::filesystem_error& failure) {
                return stop(ExitCode::unavailable, visible_path(failure.path1()) + " : " + failure_reason(failure));
            }
        }

        RunRoots roots;
        try {
            roots = hold_roots(plan, folders_.source, folders_.destination);
        } catch (const fs::filesystem_error& failure) {
            const std::string reason = failure_reason(failure);
            // Comparing the reason text decides the code: a root that changed since the analysis
            // is a safety stop (4), any other failure is unavailable (5).
            const bool changed = reason == tc::ROOT_CHANGED_REASON;
            return stop(changed ? ExitCode::safety_stop : ExitCode::unavailable,
                        to_utf8(roots_changed_text(failure.path1(), reason)));
        }

        // The files a FAT-family destination cannot hold are left aside, as
        // the window's question lets the person choose to; each is said.
        std::set<fs::path> skipped = oversized_sources(plan, disks_.filesystem);

        // The record starts empty when the analysis found no destination volume information.
        auto disk = std::make_shared<SharedVolumeRecord>();
        if (disks_.destination) disk->store(std::make_shared<const tc::VolumeInfo>(*disks_.destination));
        CopyRun run;
        run.source = folders_.source;
        run.destination = folders_.destination;
        // The run shares plan_ itself, the same object that plan refers to.
        run.result = plan_;
        run.mirror = plan.mirror;
        run.verify_after_copy = options_.verify;
        run.check_hash = options_.sha256;
        run.write_report = options_.report;
        run.skipped = std::move(skipped);
        run.destination_disk = disk;
        run.roots = std::move(roots);
        run.lock = std::move(lock);
        run.lock_owner = LOCK_PROGRAM;
        if (options_.versions_days) {
            // Named by the run's local start, as the report is.
            run.versions_run =
                tessarel_backup::versions_run_name(tessarel_backup::detail::local_time(std::time(nullptr)));
            run.versions_days = *options_.versions_days;
        }
        // The worker lambda holds run by reference; run lives in this frame until drive_archiving
        // returns.
        return drive_archiving([&run](const WorkerChannel& channel) { archiving_worker(channel, run); },
                               "=== DÉBUT DE L’ARCHIVAGE ===", out_, cancel_, summary_);
    }

    // A reference to the caller's options, which must outlive the command; run_backup keeps them
    // alive for the whole call.
    const CliOptions& options_;
    RunOutput& out_;
    // The flag belongs to the caller: shared here without ownership, as the
    // channel wants it.
    std::shared_ptr<tc::CancelFlag> cancel_;
    RunSummary summary_;
    Folders folders_;
    std::shared_ptr<tc::AnalysisResult> plan_;
    std::optional<std::string> fatal_;
    Disks disks_;
};

}  // namespace

// A temporary command is built for this one call and runs to its end before the call returns.
int run_backup(const CliOptions& options, RunOutput& out, tessarel_core::CancelFlag& cancel) {
    return BackupCommand(options, out, cancel).run();
}

}  // namespace tessarel_cli
