/*
 * Drives the run layer's work from the main thread. drive starts the work on a worker thread and
 * polls its event queue. It hands each event to a callback until one reports the end, then joins
 * the worker. drive_analysis and drive_archiving are two such loops: the first collects the plan
 * or a fatal detail, the second collects the final stats while keeping the progress line current.
 * show_analysis logs the plan and fills the summary. finish turns the stats into end lines and an
 * exit code. stop_run and end_command close a command with its message, outcome word and summary
 * object.
 */
#include "run_driver.hpp"

#include <analysis_rules.hpp>
#include <archiving_run.hpp>
#include <archiving_texts.hpp>
#include <mirror_warnings.hpp>
#include <remaining_time.hpp>
#include <restore_texts.hpp>
#include <run_lines.hpp>
#include <text_conversions.hpp>
#include <visible_text.hpp>

#include <chrono>
#include <thread>
#include <utility>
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

// The part of a final box's text before its counters.
std::string box_heading(const QString& text, const QString& counters) {
    // When the counters are not found in the box, the whole box text is kept, trimmed.
    const qsizetype at = text.indexOf(counters);
    return to_utf8((at >= 0 ? text.left(at) : text).trimmed());
}

// The file a log line names, for the progress line: the text after the
// first " — ", without the verification mark or the reason.
std::string file_of_line(const std::string& line) {
    const std::string dash = " — ";
    const std::size_t at = line.find(dash);
    // A line without the dash gives an empty name, which clears the file from the progress line.
    if (at == std::string::npos) return {};
    std::string file = line.substr(at + dash.size());
    // Each end marker cuts at its first occurrence, in turn. For example, "X — dir/a.jpg : reason"
    // gives "dir/a.jpg".
    for (const std::string& end : {std::string("  ✓"), std::string(" : "), std::string(" (")}) {
        if (const std::size_t cut = file.find(end); cut != std::string::npos) file.resize(cut);
    }
    return file;
}

ExitCode finish(const DoneEvent& done, RunOutput& out, RunSummary& summary, const fs::path* restore_target) {
    const CopyStats& stats = done.stats;
    // A refused run ends here as unavailable with the refusal text. No end lines are logged and no
    // run counters go into the summary.
    if (stats.refused) return stop_run(out, summary, ExitCode::unavailable, *stats.refused);
    // The heading of the window's final box closes the output (the restore
    // window's for a restore); the error lines have gone to standard error
    // one by one already.
    QString counters;
    QString box;
    if (restore_target != nullptr) {
        out.log(utf8_lines(restore_end_lines(stats)));
        counters = restore_counters_text(stats);
        box = restore_end_box(stats, *restore_target).text;
    } else {
        out.log(utf8_lines(end_of_run_lines(stats, done.verify_after_copy, done.check_hash, done.report_path)));
        counters = counters_text(stats);
        // When a disk went away during the run, its box replaces the usual final box.
        box = stats.disk_gone != GoneSide::none ? disk_gone_box(stats, counters) : final_box(stats, counters).text;
    }
    // Only the box's heading is logged, one log line for each non-empty line of it. Its counters
    // are left out.
    for (const QString& line : to_qstring(box_heading(box, counters)).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        out.log(to_utf8(line));

    summary.archived = true;
    summary.copied = stats.copied;
    summary.deleted = stats.deleted;
    summary.verified = stats.verified;
    summary.verify_failed = stats.verify_failed;
    summary.failed = stats.failed;
    summary.skipped = stats.skipped;
    summary.cancelled = stats.cancelled;
    if (done.report_path) summary.report = visible_path(*done.report_path);
    summary.errors = stats.error_lines;

    RunEnd end;
    // A vanished disk makes the end unavailable (5), which exit_code_for ranks above cancelled and
    // errors. Skipped files count only as warnings.
    end.unavailable = stats.disk_gone != GoneSide::none;
    end.cancelled = stats.cancelled;
    end.failed = stats.failed;
    end.warnings = stats.skipped;
    return exit_code_for(end);
}

}  // namespace

void drive(const Work& work, const std::shared_ptr<tc::CancelFlag>& cancel,
           const std::function<bool(UiEvent&)>& on_event, const std::function<void()>& tick) {
    // The channel pairs a fresh queue with the shared cancel flag, and the worker gets its own
    // copy of it. work is captured by reference, which holds because the worker is joined before
    // drive returns.
    WorkerChannel channel{std::make_shared<EventQueue>(), cancel};
    std::thread worker([&work, channel] { work(channel); });
    bool ended = false;
    while (!ended) {
        bool any = false;
        // Every queued event is drained before the tick runs. Once an event ends the loop, any
        // events still queued are never read.
        while (auto event = channel.events->try_get()) {
            any = true;
            if (on_event(*event)) {
                ended = true;
                break;
            }
        }
        if (ended) break;
        if (tick) tick();
        // Sleeps 50 ms only after a pass that found no event, so a busy worker's events are not
        // delayed. The tick runs on every pass.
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
    // usage, and any value outside the listed ones, give "usage".
    return "usage";
}

ExitCode stop_run(RunOutput& out, RunSummary& summary, ExitCode code, const std::string& message) {
    // The message is kept whole in the summary, while stderr gets one error line for each
    // non-empty line of it.
    summary.message = message;
    for (const QString& line : to_qstring(message).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        out.error(to_utf8(line));
    return code;
}

int end_command(ExitCode code, RunOutput& out, RunSummary& summary) {
    // The code and its word go into the summary before the summary object is written. The same
    // number is returned as the exit value.
    summary.exit_code = exit_value(code);
    summary.outcome = outcome_word(code);
    out.finish();
    out.summary(summary);
    return exit_value(code);
}

std::optional<DrivenAnalysis> drive_analysis(const Work& work, RunOutput& out,
                                             const std::shared_ptr<tc::CancelFlag>& cancel, RunSummary& summary) {
    DrivenAnalysis analysed;
    bool cancelled = false;
    // Status events only update the notice. An analysed, cancelled or fatal event ends the loop.
    // Any other event is ignored.
    drive(work, cancel, [&](UiEvent& event) {
        if (auto* status = std::get_if<StatusEvent>(&event)) {
            out.status(status->message);
            return false;
        }
        if (auto* done = std::get_if<AnalysedEvent>(&event)) {
            analysed.plan = std::move(done->result);
            return true;
        }
        if (std::holds_alternative<AnalysisCancelledEvent>(event)) {
            cancelled = true;
            return true;
        }
        if (auto* fatal = std::get_if<FatalEvent>(&event)) {
            analysed.fatal = fatal->details;
            return true;
        }
        return false;
    });
    out.finish();
    // A cancel, or an end with neither a plan nor a fatal detail, counts as a cancelled analysis.
    // The summary gets the message and the caller gets no value.
    if (cancelled || (!analysed.plan && !analysed.fatal)) {
        out.log("=== ANALYSE ANNULÉE — aucune copie ni suppression n’a été effectuée ===");
        summary.message = "Analyse annulée : aucun fichier n’a été modifié.";
        return std::nullopt;
    }
    return analysed;
}

Disks show_analysis(tc::AnalysisResult& plan, const fs::path& source, const fs::path& destination, RunOutput& out,
                    RunSummary& summary, bool keeping_versions, bool restoring) {
    Disks disks;
    disks.source = tc::volume_info(source);
    disks.destination = tc::volume_info(destination);
    disks.filesystem = disks.destination ? disks.destination->filesystem : std::string();
    // needed_bytes and space_ok are set here, before anything is logged. They depend on the
    // destination's filesystem, which is empty when its volume info is unknown, and on whether
    // versions are kept.
    plan.needed_bytes = space_needed_bytes(plan, disks.filesystem, keeping_versions);
    plan.space_ok = space_suffices(plan.free_space, plan.needed_bytes);

    out.log(to_utf8(analysis_summary(plan)));
    out.log(utf8_lines(analysis_log_lines(plan)));
    out.log(utf8_lines(oversized_log_lines(plan, disks.filesystem)));
    for (const fs::path& link : plan.skipped_links) out.log("LIEN IGNORÉ — " + visible_path(link));
    const QStringList alerts =
        mirror_warnings(plan, plan.analysed_destination, disks.destination ? &*disks.destination : nullptr) +
        analysis_alert_texts(plan, restoring ? std::nullopt : disks.source, disks.destination);
    // The alerts become the summary's warnings and are also logged.
    summary.warnings = utf8_lines(alerts);
    out.log(summary.warnings);

    summary.new_files = static_cast<std::int64_t>(plan.new_.size());
    summary.updated_files = static_cast<std::int64_t>(plan.update.size());
    summary.deletions = static_cast<std::int64_t>(plan.delete_.size());
    summary.up_to_date = plan.same;
    summary.copy_bytes = plan.copy_bytes;
    summary.delete_bytes = plan.delete_bytes;
    summary.free_space = plan.free_space;
    // Each analysis read error becomes an error line in the summary only. Nothing is printed here.
    for (const std::string& error : plan.errors) summary.errors.push_back(analysis_error_line(error));
    return disks;
}

// The source paths of new and updated files that are too large for the destination's filesystem.
// The set merges any duplicates.
std::set<fs::path> oversized_sources(const tc::AnalysisResult& plan, const std::string& filesystem) {
    std::set<fs::path> skipped;
    for (const tc::CopyItem& item : tc::oversized_for_filesystem(filesystem, plan.new_))
        skipped.insert(plan.source_of(item));
    for (const tc::CopyItem& item : tc::oversized_for_filesystem(filesystem, plan.update))
        skipped.insert(plan.source_of(item));
    return skipped;
}

ExitCode drive_archiving(const Work& work, const std::string& heading, RunOutput& out,
                         const std::shared_ptr<tc::CancelFlag>& cancel, RunSummary& summary,
                         const fs::path* restore_target) {
    std::optional<tessarel_backup::RemainingTime> remaining;
    ProgressEvent last;
    bool any_progress = false;
    double last_shown = 0.0;
    std::string current;
    std::optional<DoneEvent> done;
    std::optional<std::string> fatal;
    const double started = monotonic_seconds();

    // Rebuilds the figures from the last event. Speed is bytes done over the time since
    // drive_archiving began, with that time floored at 1 ms so an early show never divides by
    // zero. For example, 50,000,000 bytes after 10 s gives 5,000,000 bytes per second.
    const auto show = [&] {
        const double now = monotonic_seconds();
        ProgressFigures figures;
        figures.percent = progress_percent(last.done_bytes, last.total_bytes, last.done_files, last.total_files);
        figures.done_bytes = last.done_bytes;
        figures.total_bytes = last.total_bytes;
        figures.bytes_per_second = static_cast<double>(last.done_bytes) / std::max(now - started, 0.001);
        if (remaining) {
            // The estimate exists only after a BeginEvent. Before one, the figures carry no
            // remaining time.
            remaining->update(now, last.done_files, last.done_bytes);
            figures.remaining_seconds = remaining->seconds();
        }
        figures.current = current;
        out.progress(figures, last.done_files, last.total_files);
        last_shown = now;
    };

    drive(
        work, cancel,
        [&](UiEvent& event) {
            if (auto* begin = std::get_if<BeginEvent>(&event)) {
                out.log(heading);
                out.log(to_utf8(begin_status(begin->copies, begin->deletions, begin->total_bytes)));
                // The estimate and the last figures both start from the begin counts, with copies
                // plus deletions as the file total. A tick cannot show them until a first progress
                // event arrives.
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
                // A worker's line is one line, whatever names it holds, as
                // the window's log shows it.
                const std::string line = visible_text(log->line);
                out.log(line);
                // Each log line replaces the current file. A line without " — " clears it.
                current = file_of_line(line);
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
            // Shows again only after a first progress event and at least one second after the last
            // show, so the remaining time moves during a long file.
            if (any_progress && monotonic_seconds() - last_shown >= TICK) show();
        });
    out.finish();

    // A fatal event ends the run without a DoneEvent, so finish is never reached and the exit is
    // errors (2).
    if (fatal) {
        // An unexpected failure ended the run: what it did before stays,
        // and the run is not complete.
        out.error("ERREUR — l’archivage s’est arrêté sur une erreur inattendue :");
        for (const QString& line : to_qstring(*fatal).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            out.error("ERREUR — " + to_utf8(line));
        summary.message = *fatal;
        return ExitCode::errors;
    }
    // Reaching this point means the loop ended on a DoneEvent, the only other event that returns
    // true, so done holds a value.
    return finish(*done, out, summary, restore_target);
}

}  // namespace tessarel_cli
