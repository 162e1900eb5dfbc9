#include "backup_command.hpp"

#include "console.hpp"
#include "deletion_bound.hpp"
#include "exit_codes.hpp"

#include <analysis_rules.hpp>
#include <analysis_worker.hpp>
#include <archiving_run.hpp>
#include <archiving_texts.hpp>
#include <destination_lock.hpp>
#include <mirror_warnings.hpp>
#include <remaining_time.hpp>
#include <run_events.hpp>
#include <run_lines.hpp>
#include <run_roots.hpp>
#include <tessarel_core.hpp>
#include <text_conversions.hpp>
#include <visible_text.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace tessarel_cli {
namespace {

namespace fs = std::filesystem;
namespace tc = tessarel_core;

// How often the main thread looks at the run's events.
constexpr auto POLL = std::chrono::milliseconds(50);
// The progress line is shown again at least this often, so that the time
// remaining ticks while nothing else moves.
constexpr double TICK = 1.0;

std::vector<std::string> utf8_lines(const QStringList& lines) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(lines.size()));
    for (const QString& line : lines) out.push_back(to_utf8(line));
    return out;
}

struct Folders {
    fs::path source, destination;
};

// The folders as the window's `paths` checks them, with its refusal texts.
std::variant<Folders, std::string> check_folders(const CliOptions& options) {
    const QString source_text = path_text(path_of_argument(options.source));
    const QString destination_text = path_text(path_of_argument(options.destination));
    std::error_code error;
    if (source_text.isEmpty() || !fs::is_directory(tc::ext(to_path(source_text)), error))
        return std::string("Choisissez un dossier source valide.");
    if (destination_text.isEmpty()) return std::string("Choisissez un dossier de destination.");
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

// Runs `work` on a thread of its own with a fresh channel, and hands each
// event it posts to `on_event` on this thread until `on_event` says the
// run has ended; `tick` runs between two looks at the queue.
void drive(const std::function<void(const WorkerChannel&)>& work, const std::shared_ptr<tc::CancelFlag>& cancel,
           const std::function<bool(UiEvent&)>& on_event, const std::function<void()>& tick = {}) {
    WorkerChannel channel{std::make_shared<EventQueue>(), cancel};
    std::thread worker([&work, channel] { work(channel); });
    bool ended = false;
    while (!ended) {
        bool any = false;
        while (auto event = channel.events->try_get()) {
            any = true;
            if (on_event(*event)) {
                ended = true;
                break;
            }
        }
        if (ended) break;
        if (tick) tick();
        if (!any) std::this_thread::sleep_for(POLL);
    }
    worker.join();
}

std::string outcome_word(ExitCode code) {
    switch (code) {
        case ExitCode::done:
            return "done";
        case ExitCode::warnings:
            return "warnings";
        case ExitCode::errors:
            return "errors";
        case ExitCode::cancelled:
            return "cancelled";
        case ExitCode::safety_stop:
            return "safety_stop";
        case ExitCode::unavailable:
            return "unavailable";
        case ExitCode::usage:
            break;
    }
    return "usage";
}

// The part of a final box's text before its counters.
std::string box_heading(const QString& text, const QString& counters) {
    const qsizetype at = text.indexOf(counters);
    return to_utf8((at >= 0 ? text.left(at) : text).trimmed());
}

class BackupCommand {
public:
    BackupCommand(const CliOptions& options, RunOutput& out, tc::CancelFlag& cancel)
        : options_(options), out_(out), cancel_(&cancel, [](tc::CancelFlag*) {}) {
        summary_.command = options.command == Command::mirror ? "mirror" : "archive";
        summary_.source = options.source;
        summary_.destination = options.destination;
        summary_.dry_run = options.dry_run;
    }

    int run() {
        const ExitCode code = steps();
        summary_.exit_code = exit_value(code);
        summary_.outcome = outcome_word(code);
        out_.finish();
        out_.summary(summary_);
        return exit_value(code);
    }

private:
    ExitCode stop(ExitCode code, const std::string& message) {
        summary_.message = message;
        for (const QString& line : to_qstring(message).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            out_.error(to_utf8(line));
        return code;
    }

    ExitCode steps() {
        const auto checked = check_folders(options_);
        if (const auto* refusal = std::get_if<std::string>(&checked)) return stop(ExitCode::unavailable, *refusal);
        folders_ = std::get<Folders>(checked);
        tc::keep_awake(true);
        const ExitCode code = analyse_and_archive();
        tc::keep_awake(false);
        return code;
    }

    ExitCode analyse_and_archive() {
        if (!analyse()) return ExitCode::cancelled;
        if (fatal_) return stop(ExitCode::unavailable, *fatal_);
        AnalysisResult_& plan = *plan_;
        show_analysis(plan);

        if (const std::string why = deletion_stop_text(plan, options_.max_deletions); !why.empty())
            return stop(ExitCode::safety_stop, why);
        if (!plan.space_ok.value_or(true)) {
            const std::uint64_t free = plan.free_space.value_or(0);
            return stop(ExitCode::unavailable,
                        to_utf8(space_status_text(plan.needed_bytes, free)) + "\n" + to_utf8(space_log_line()));
        }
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
        bool cancelled = false;
        const bool mirror = options_.command == Command::mirror;
        const fs::path source = folders_.source, destination = folders_.destination;
        drive([&](const WorkerChannel& channel) { analysis_worker(channel, source, destination, mirror); }, cancel_,
              [&](UiEvent& event) {
                  if (auto* status = std::get_if<StatusEvent>(&event)) {
                      out_.status(status->message);
                      return false;
                  }
                  if (auto* analysed = std::get_if<AnalysedEvent>(&event)) {
                      plan_ = std::move(analysed->result);
                      return true;
                  }
                  if (std::holds_alternative<AnalysisCancelledEvent>(event)) {
                      cancelled = true;
                      return true;
                  }
                  if (auto* fatal = std::get_if<FatalEvent>(&event)) {
                      fatal_ = fatal->details;
                      return true;
                  }
                  return false;
              });
        out_.finish();
        if (cancelled || (!plan_ && !fatal_)) {
            out_.log("=== ANALYSE ANNULÉE — aucune copie ni suppression n’a été effectuée ===");
            summary_.message = "Analyse annulée : aucun fichier n’a été modifié.";
            return false;
        }
        return true;
    }

    // What the window's on_analysed shows: the summary, the log block, the
    // files too large for the destination, the links left out, the warnings.
    void show_analysis(tc::AnalysisResult& plan) {
        source_disk_ = tc::volume_info(folders_.source);
        destination_disk_ = tc::volume_info(folders_.destination);
        filesystem_ = destination_disk_ ? destination_disk_->filesystem : std::string();
        plan.needed_bytes = space_needed_bytes(plan, filesystem_);
        plan.space_ok = space_suffices(plan.free_space, plan.needed_bytes);

        out_.log(to_utf8(analysis_summary(plan)));
        out_.log(utf8_lines(analysis_log_lines(plan)));
        out_.log(utf8_lines(oversized_log_lines(plan, filesystem_)));
        for (const fs::path& link : plan.skipped_links) out_.log("LIEN IGNORÉ — " + visible_path(link));
        const QStringList alerts =
            mirror_warnings(plan, plan.analysed_destination, destination_disk_ ? &*destination_disk_ : nullptr) +
            analysis_alert_texts(plan, source_disk_, destination_disk_);
        summary_.warnings = utf8_lines(alerts);
        out_.log(summary_.warnings);

        summary_.new_files = static_cast<std::int64_t>(plan.new_.size());
        summary_.updated_files = static_cast<std::int64_t>(plan.update.size());
        summary_.deletions = static_cast<std::int64_t>(plan.delete_.size());
        summary_.up_to_date = plan.same;
        summary_.copy_bytes = plan.copy_bytes;
        summary_.delete_bytes = plan.delete_bytes;
        summary_.free_space = plan.free_space;
        for (const std::string& error : plan.errors) summary_.errors.push_back(analysis_error_line(error));
    }

    ExitCode archive(const tc::AnalysisResult& plan) {
        // The destination's lock, before anything is touched there. A
        // destination that does not exist yet is made by the run, which
        // takes the lock as soon as it has made it.
        std::shared_ptr<tessarel_backup::DestinationLock> lock;
        std::error_code error;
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
            const bool changed = reason == tc::ROOT_CHANGED_REASON;
            return stop(changed ? ExitCode::safety_stop : ExitCode::unavailable,
                        to_utf8(roots_changed_text(failure.path1(), reason)));
        }

        // The files a FAT-family destination cannot hold are left aside, as
        // the window's question lets the person choose to; each is said.
        std::vector<tc::CopyItem> oversized = tc::oversized_for_filesystem(filesystem_, plan.new_);
        for (tc::CopyItem& item : tc::oversized_for_filesystem(filesystem_, plan.update))
            oversized.push_back(std::move(item));
        std::set<fs::path> skipped;
        for (const tc::CopyItem& item : oversized) skipped.insert(plan.source_of(item));

        auto disk = std::make_shared<SharedVolumeRecord>();
        if (destination_disk_) disk->store(std::make_shared<const tc::VolumeInfo>(*destination_disk_));
        CopyRun run;
        run.source = folders_.source;
        run.destination = folders_.destination;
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
        return carry_out(run);
    }

    ExitCode carry_out(const CopyRun& run) {
        std::optional<tessarel_backup::RemainingTime> remaining;
        ProgressEvent last;
        bool any_progress = false;
        double last_shown = 0.0;
        std::string current;
        std::optional<DoneEvent> done;
        std::optional<std::string> fatal;
        const double started = monotonic_seconds();

        const auto show = [&] {
            const double now = monotonic_seconds();
            ProgressFigures figures;
            figures.percent = progress_percent(last.done_bytes, last.total_bytes, last.done_files, last.total_files);
            figures.done_bytes = last.done_bytes;
            figures.total_bytes = last.total_bytes;
            figures.bytes_per_second = static_cast<double>(last.done_bytes) / std::max(now - started, 0.001);
            if (remaining) {
                remaining->update(now, last.done_files, last.done_bytes);
                figures.remaining_seconds = remaining->seconds();
            }
            figures.current = current;
            out_.progress(figures, last.done_files, last.total_files);
            last_shown = now;
        };

        drive([&run](const WorkerChannel& channel) { archiving_worker(channel, run); }, cancel_,
              [&](UiEvent& event) {
                  if (auto* begin = std::get_if<BeginEvent>(&event)) {
                      out_.log("=== DÉBUT DE L’ARCHIVAGE ===");
                      out_.log(to_utf8(begin_status(begin->copies, begin->deletions, begin->total_bytes)));
                      remaining.emplace(begin->copies + begin->deletions, begin->total_bytes, monotonic_seconds());
                      last = ProgressEvent{0, begin->total_bytes, 0, begin->copies + begin->deletions};
                      return false;
                  }
                  if (auto* progress = std::get_if<ProgressEvent>(&event)) {
                      last = *progress;
                      any_progress = true;
                      show();
                      return false;
                  }
                  if (auto* log = std::get_if<LogEvent>(&event)) {
                      out_.log(log->line);
                      current = file_of_line(log->line);
                      return false;
                  }
                  if (auto* finished = std::get_if<DoneEvent>(&event)) {
                      done = std::move(*finished);
                      return true;
                  }
                  if (auto* failure = std::get_if<FatalEvent>(&event)) {
                      fatal = failure->details;
                      return true;
                  }
                  return false;
              },
              [&] {
                  if (any_progress && monotonic_seconds() - last_shown >= TICK) show();
              });
        out_.finish();

        if (fatal) {
            // An unexpected failure ended the run: what it did before stays,
            // and the run is not complete.
            out_.error("ERREUR — l’archivage s’est arrêté sur une erreur inattendue :");
            for (const QString& line : to_qstring(*fatal).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                out_.error("ERREUR — " + to_utf8(line));
            summary_.message = *fatal;
            return ExitCode::errors;
        }
        return finish(*done);
    }

    // The file a log line names, for the progress line: the text after the
    // first " — ", without the verification mark or the reason.
    static std::string file_of_line(const std::string& line) {
        const std::string dash = " — ";
        const std::size_t at = line.find(dash);
        if (at == std::string::npos) return {};
        std::string file = line.substr(at + dash.size());
        for (const std::string end : {std::string("  ✓"), std::string(" : "), std::string(" (")}) {
            if (const std::size_t cut = file.find(end); cut != std::string::npos) file.resize(cut);
        }
        return file;
    }

    ExitCode finish(const DoneEvent& done) {
        const CopyStats& stats = done.stats;
        if (stats.refused) return stop(ExitCode::unavailable, *stats.refused);
        out_.log(utf8_lines(end_of_run_lines(stats, done.verify_after_copy, done.check_hash, done.report_path)));
        // The heading of the window's final box closes the output; the
        // error lines have gone to standard error one by one already.
        const QString counters = counters_text(stats);
        const QString box =
            stats.disk_gone != GoneSide::none ? disk_gone_box(stats, counters) : final_box(stats, counters).text;
        for (const QString& line : to_qstring(box_heading(box, counters)).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            out_.log(to_utf8(line));

        summary_.archived = true;
        summary_.copied = stats.copied;
        summary_.deleted = stats.deleted;
        summary_.verified = stats.verified;
        summary_.verify_failed = stats.verify_failed;
        summary_.failed = stats.failed;
        summary_.skipped = stats.skipped;
        summary_.cancelled = stats.cancelled;
        if (done.report_path) summary_.report = visible_path(*done.report_path);
        summary_.errors = stats.error_lines;

        RunEnd end;
        end.unavailable = stats.disk_gone != GoneSide::none;
        end.cancelled = stats.cancelled;
        end.failed = stats.failed;
        end.warnings = stats.skipped;
        return exit_code_for(end);
    }

    const CliOptions& options_;
    RunOutput& out_;
    // The flag belongs to the caller: shared here without ownership, as the
    // channel wants it.
    std::shared_ptr<tc::CancelFlag> cancel_;
    RunSummary summary_;
    Folders folders_;
    std::shared_ptr<tc::AnalysisResult> plan_;
    std::optional<std::string> fatal_;
    std::optional<tc::VolumeInfo> source_disk_, destination_disk_;
    std::string filesystem_;
};

}  // namespace

int run_backup(const CliOptions& options, RunOutput& out, tessarel_core::CancelFlag& cancel) {
    return BackupCommand(options, out, cancel).run();
}

}  // namespace tessarel_cli
