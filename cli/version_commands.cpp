/*
 * Implements the `versions` and `restore` commands. run_versions reads the kept runs at a
 * destination and prints one text line or one JSON object for each. run_restore builds a
 * RestoreCommand whose steps resolve the arguments into a RestoreRequest, check it, and drive the
 * analysis worker. The command then stops on files it would replace, on missing space or on a dry
 * run, and otherwise prepares the restore and drives the restore worker. end_command receives
 * whichever exit code the steps give and writes the summary.
 */
#include "version_commands.hpp"

#include "backup_command.hpp"
#include "console.hpp"
#include "exit_codes.hpp"
#include "json_lines.hpp"
#include "run_driver.hpp"

#include <analysis_rules.hpp>
#include <archiving_texts.hpp>
#include <destination_lock.hpp>
#include <restore_run.hpp>
#include <restore_texts.hpp>
#include <run_lines.hpp>
#include <text_conversions.hpp>
#include <version_store.hpp>
#include <visible_text.hpp>

#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarel_cli {
namespace {

namespace fs = std::filesystem;
namespace tc = tessarel_core;
namespace tb = tessarel_backup;

// A folder argument as the window resolves a field's text.
fs::path resolved(const std::string& argument) { return resolve_folder(path_text(path_of_argument(argument))); }

std::string quoted(const fs::path& path) { return "« " + visible_path(path) + " »"; }

// The local date and time a run's folder name tells, "YYYY-MM-DD HH:MM:SS".
std::string run_date(std::time_t start) {
    const std::tm local = tb::detail::local_time(start);
    char text[32];
    // The format always gives 19 characters for a four-digit year, which fits the 32-byte buffer;
    // strftime's length is used rather than the terminator.
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, length);
}

class RestoreCommand {
public:
    RestoreCommand(const CliOptions& options, RunOutput& out, tc::CancelFlag& cancel)
        : options_(options), out_(out), cancel_(&cancel, [](tc::CancelFlag*) {}) {
        // These fields are filled before steps() runs, so a run stopped on its first check still
        // reports its command, target and dry-run flag.
        summary_.command = "restore";
        summary_.destination = options.target;
        summary_.dry_run = options.dry_run;
    }

    int run() { return end_command(steps(), out_, summary_); }

private:
    ExitCode stop(ExitCode code, const std::string& message) { return stop_run(out_, summary_, code, message); }

    ExitCode steps() {
        request_.destination = resolved(options_.destination);
        request_.run = options_.run;
        // The chosen paths go through path_of_argument only, while the destination and target are
        // resolved as folders.
        for (const std::string& path : options_.paths) request_.chosen.push_back(path_of_argument(path));
        request_.target = resolved(options_.target);
        const tb::RestoreCheck check = tb::check_restore(request_);
        // A malformed request maps to the usage code; every other refusal maps to unavailable.
        if (check.refusal == tb::RestoreRefusal::bad_request) return stop(ExitCode::usage, check.text);
        if (check.refusal != tb::RestoreRefusal::none) return stop(ExitCode::unavailable, check.text);
        if (!destination_is_usable(request_.target))
            return stop(ExitCode::unavailable, "Choisissez un dossier de restauration valide.");
        source_ = tb::restore_source(request_);
        summary_.source = tc::disp(source_);
        // keep_awake(false) is called once analyse_and_restore returns, whatever code it gives.
        tc::keep_awake(true);
        const ExitCode code = analyse_and_restore();
        tc::keep_awake(false);
        return code;
    }

    ExitCode analyse_and_restore() {
        // The worker lambda captures this local copy by reference, not the member request_.
        const tb::RestoreRequest request = request_;
        const std::optional<DrivenAnalysis> analysed =
            drive_analysis([&request](const WorkerChannel& channel) { tb::restore_analysis_worker(channel, request); },
                           out_, cancel_, summary_);
        // An empty result is taken as cancellation; a plan is then used only when no fatal text
        // came back.
        if (!analysed) return ExitCode::cancelled;
        if (analysed->fatal) return stop(ExitCode::unavailable, *analysed->fatal);
        tc::AnalysisResult& plan = *analysed->plan;
        // The last two arguments mean not keeping versions and restoring, so the same-disk warning
        // is left out.
        const Disks disks = show_analysis(plan, source_, request_.target, out_, summary_, false, true);

        // The command line cannot ask: files that the restore would replace
        // stop it, named one by one, unless --overwrite says to replace them.
        const std::vector<fs::path> replaced = tb::replaced_files(plan);
        // Without --overwrite, each file that would be replaced gets its own ARRÊT line, then one
        // summary message. For example, 3 such files give three lines and then "3 fichier(s)…"
        // with the safety_stop code.
        if (!replaced.empty() && !options_.overwrite) {
            for (const fs::path& file : replaced)
                out_.error("ARRÊT — " + visible_path(file) + " : déjà présent dans le dossier de restauration");
            return stop(ExitCode::safety_stop,
                        "Restauration arrêtée : " + std::to_string(replaced.size()) +
                            " fichier(s) déjà présent(s) dans " + quoted(request_.target) +
                            " seraient remplacés. Rien n’a été restauré ; --overwrite les remplace par leur version "
                            "conservée.");
        }
        // An unknown space_ok counts as enough; an unknown free space is shown as 0.
        if (!plan.space_ok.value_or(true)) {
            const std::uint64_t free = plan.free_space.value_or(0);
            return stop(ExitCode::unavailable,
                        to_utf8(space_status_text(plan.needed_bytes, free)) + "\n" + to_utf8(space_log_line()));
        }
        // The dry run ends after every check but before prepare_restore, so neither preparation
        // nor the worker runs.
        if (options_.dry_run) {
            out_.log("=== SIMULATION (--dry-run) : rien n’a été copié ni supprimé ===");
            return ExitCode::done;
        }

        tb::PreparedRestore prepared;
        try {
            // A refused lock maps to unavailable with its holder's text. A changed root maps to
            // safety_stop. Any other filesystem error maps to unavailable with its path and
            // reason.
            prepared = tb::prepare_restore(request_, analysed->plan, LOCK_PROGRAM);
        } catch (const tb::LockRefused& refused) {
            return stop(ExitCode::unavailable, tb::lock_refused_text(refused.holder()));
        } catch (const fs::filesystem_error& failure) {
            const std::string reason = failure_reason(failure);
            if (reason == tc::ROOT_CHANGED_REASON)
                return stop(ExitCode::safety_stop, to_utf8(roots_changed_text(failure.path1(), reason)));
            return stop(ExitCode::unavailable, visible_path(failure.path1()) + " : " + reason);
        }
        CopyRun& run = prepared.run;
        run.check_hash = options_.sha256;
        // The files a FAT-family target cannot hold are left aside, each said.
        run.skipped = oversized_sources(plan, disks.filesystem);
        // The shared record starts with the destination volume the analysis found, and stays empty
        // when the analysis found none.
        auto disk = std::make_shared<SharedVolumeRecord>();
        if (disks.destination) disk->store(std::make_shared<const tc::VolumeInfo>(*disks.destination));
        run.destination_disk = disk;
        // prepared is captured by reference and moved inside the worker. Passing the target makes
        // drive_archiving end with the restore's lines and box.
        return drive_archiving(
            [&prepared](const WorkerChannel& channel) { tb::restore_worker(channel, std::move(prepared)); },
            to_utf8(restore_begin_line(request_.run, request_.target)), out_, cancel_, summary_, &request_.target);
    }

    const CliOptions& options_;
    RunOutput& out_;
    // The flag belongs to the caller: shared here without ownership, as the
    // channel wants it.
    std::shared_ptr<tc::CancelFlag> cancel_;
    RunSummary summary_;
    tb::RestoreRequest request_;
    fs::path source_;
};

}  // namespace

int run_versions(const CliOptions& options, RunOutput& out) {
    const fs::path destination = resolved(options.destination);
    std::error_code error;
    // The error_code form turns a failed check into a plain not-found message instead of an
    // exception.
    if (!fs::is_directory(tc::ext(destination), error)) {
        out.error("Le dossier de destination " + quoted(destination) + " est introuvable.");
        return exit_value(ExitCode::unavailable);
    }
    std::vector<tb::VersionRun> runs;
    try {
        runs = tb::list_version_runs(destination);
    } catch (const fs::filesystem_error& failure) {
        out.error("ERREUR — " + visible_path(failure.path1()) + " : " + failure_reason(failure));
        return exit_value(ExitCode::unavailable);
    }
    for (const tb::VersionRun& run : runs) {
        if (options.json) {
            // JSON objects are written straight to standard output because RunOutput::log writes
            // nothing under --json.
            const std::string line = version_run_json(run.name, run_date(run.start), run.files, run.bytes) + "\n";
            std::fputs(line.c_str(), stdout);
        } else {
            out.log(run.name + " — " + std::to_string(run.files) + " fichier(s) — " +
                    tc::human_size(static_cast<double>(run.bytes)));
        }
    }
    // With --json an empty list prints nothing at all.
    if (runs.empty() && !options.json)
        out.log("Aucune version conservée dans " + quoted(tb::versions_folder(destination)) + ".");
    // The JSON lines bypass RunOutput, so this flush makes them complete before the process
    // returns.
    std::fflush(stdout);
    return exit_value(ExitCode::done);
}

int run_restore(const CliOptions& options, RunOutput& out, tc::CancelFlag& cancel) {
    return RestoreCommand(options, out, cancel).run();
}

}  // namespace tessarel_cli
