// The archiving run: its checks and questions on the UI thread, the worker
// that deletes, copies and verifies, and the display of its progress and end.
#include "tessarel_app.hpp"

#include "analysis_rules.hpp"
#include "app_constants.hpp"
#include "archiving_seams.hpp"
#include "archiving_texts.hpp"
#include "run_roots.hpp"
#include "text_conversions.hpp"
#include "visible_text.hpp"

#include <QProgressBar>

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
namespace tc = tessarel_core;

ArchivingSeams& archiving_seams() {
    static ArchivingSeams seams;
    return seams;
}

namespace {

// The destination folders whose entries a run changed (a file renamed into
// place or deleted, a folder created), to be forced to disk before the run
// says it is done; and the folders known to exist, so that each is looked at
// once.
class TouchedFolders {
public:
    // A file was renamed into folder, or deleted from it.
    void changed(const fs::path& folder) { changed_.insert(folder); }

    // Creates folder below root and its missing ancestors, top down, never
    // through a link below root; the parent of each folder created counts as
    // changed. Throws std::filesystem::filesystem_error.
    void create_below(const tc::HeldRoot& root, const fs::path& folder) {
        if (existing_.count(folder) != 0) return;
        for (const fs::path& made : tc::create_destination_dirs(root, folder)) changed_.insert(made.parent_path());
        existing_.insert(folder);
    }

    const std::set<fs::path>& changed() const { return changed_; }

private:
    std::set<fs::path> changed_;
    std::set<fs::path> existing_;
};

// The source's folders relative to the destination root, shallowest first
// (ties by name), each in the source's own spelling.
std::vector<fs::path> source_folders(const tc::AnalysisResult& result) {
    std::vector<std::pair<std::size_t, fs::path>> folders;
    for (const fs::path& relative : result.source_dirs.paths()) {
        if (relative == ".") continue;
        const auto depth = static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
        folders.emplace_back(depth, relative);
    }
    std::sort(folders.begin(), folders.end());
    std::vector<fs::path> ordered;
    ordered.reserve(folders.size());
    for (auto& [depth, relative] : folders) ordered.push_back(std::move(relative));
    return ordered;
}

}  // namespace

// ------------------------------------------------------------- UI thread

void TessarelApp::start_copy() {
    if (!result || running) return;
    const auto folders = paths();
    if (!folders) return;
    const auto& [source, destination] = *folders;
    const QString title = to_qstring(APP);

    // A plan is only ever applied to the folders it was made for.
    if (!same_folder(source, result->analysed_source) || !same_folder(destination, result->analysed_destination)) {
        invalidate();
        set_busy(false);
        dialogs().error(
            this, title,
            QStringLiteral(
                "Les dossiers ont changé depuis l’analyse : relancez l’analyse avant de lancer l’archivage."));
        return;
    }
    if (!result->space_ok.value_or(true)) {
        // clang-format off
        dialogs().error(this, title, QStringLiteral("Espace insuffisant dans la destination. Libérez de l’espace ou choisissez une autre destination, puis relancez l’analyse."));
        // clang-format on
        return;
    }

    // The two roots as the analysis found them, held from now to the end of
    // the run: a disk unmounted since (its bare mount point left in its
    // place) or a folder replaced is refused, never written into.
    RunRoots roots;
    try {
        roots = hold_roots(*result, source, destination);
    } catch (const fs::filesystem_error& failure) {
        invalidate();
        set_busy(false);
        dialogs().error(this, title, roots_changed_text(failure.path1(), failure_reason(failure)));
        return;
    }

    std::shared_ptr<const tc::VolumeInfo> disk = disk_info.destination;
    if (!disk) {
        if (auto measured = tc::volume_info(destination)) disk = std::make_shared<const tc::VolumeInfo>(*measured);
    }
    const std::string filesystem = disk ? disk->filesystem : std::string();
    const QString filesystem_text = visible_qtext(filesystem);

    // Each list scanned where it lies: a copy of the whole plan here would
    // hold the window up for as long as the plan is large.
    std::vector<tc::CopyItem> oversized = tc::oversized_for_filesystem(filesystem, result->new_);
    for (tc::CopyItem& item : tc::oversized_for_filesystem(filesystem, result->update))
        oversized.push_back(std::move(item));
    std::set<fs::path> skipped;
    if (!oversized.empty()) {
        if (!dialogs().ask_yes_no(this, title, oversize_question(filesystem_text, oversized))) return;
        for (const tc::CopyItem& item : oversized) skipped.insert(result->source_of(item));
    }
    if (!dialogs().ask_yes_no(this, title, copy_confirmation(*result, source, destination, skipped.size(), filesystem_text))) return;
    // The questions were modal: the pump may have run meanwhile.
    if (!result || running) return;

    cancel_event->clear();
    set_busy(true, QStringLiteral("copy"));
    progress->setRange(0, 1);
    progress->setValue(0);
    copy_started = monotonic_seconds();
    destination_disk_record->store(disk_info.destination);

    CopyRun run;
    run.source = source;
    run.destination = destination;
    run.result = result;
    run.mirror = result->mirror;
    run.verify_after_copy = verify_var->get();
    run.check_hash = hash_var->get();
    run.write_report = report_var->get();
    run.skipped = std::move(skipped);
    run.destination_disk = destination_disk_record;
    run.roots = std::move(roots);
    try {
        if (archiving_seams().before_worker_start) archiving_seams().before_worker_start();
        // Detached: closing the window ends the program without waiting for it.
        std::thread(&TessarelApp::copy_worker, channel(), std::move(run)).detach();
    } catch (const std::system_error&) {
        // Without a worker the run would stay busy for ever.
        on_fatal(FatalEvent{"archivage", failure_trace("start_copy", std::current_exception())});
    }
}

void TessarelApp::on_begin(const BeginEvent& event) {
    const ProgressScale scale = progress_scale(0, event.total_bytes);
    progress->setRange(0, scale.maximum);
    progress->setValue(0);
    progress_percent_var->set(QStringLiteral("0 %"));
    show_progress_in_title(0);
    write_log(QStringLiteral("=== DÉBUT DE L’ARCHIVAGE ==="));
    status_var->set(begin_status(event.copies, event.deletions, event.total_bytes));
    const double now = monotonic_seconds();
    remaining_time.emplace(event.copies + event.deletions, event.total_bytes, now);
    last_progress = ProgressEvent{0, event.total_bytes, 0, event.copies + event.deletions};
    last_status_at = now;
}

void TessarelApp::on_progress(std::int64_t done_bytes, std::int64_t total_bytes, std::int64_t done_files,
                              std::int64_t total_files) {
    const ProgressScale scale = progress_scale(done_bytes, total_bytes);
    progress->setRange(0, scale.maximum);
    progress->setValue(scale.value);
    const std::int64_t percent = progress_percent(done_bytes, total_bytes, done_files, total_files);
    progress_percent_var->set(QStringLiteral("%1 %").arg(percent));
    show_progress_in_title(static_cast<int>(std::min<std::int64_t>(percent, 1000000)));
    last_progress = ProgressEvent{done_bytes, total_bytes, done_files, total_files};
    show_copy_status();
    // Keeps the record the report reads in step with the disk line.
    destination_disk_record->store(disk_info.destination);
}

void TessarelApp::show_copy_status() {
    const double now = monotonic_seconds();
    const ProgressEvent& p = last_progress;
    std::optional<double> remaining;
    if (remaining_time) {
        remaining_time->update(now, p.done_files, p.done_bytes);
        remaining = remaining_time->seconds();
    }
    status_var->set(with_remaining_time(
        progress_status(p.done_bytes, p.total_bytes, p.done_files, p.total_files, now - copy_started), remaining));
    last_status_at = now;
}

void TessarelApp::on_done(const CopyStats& stats, bool checked_standard, bool checked_hash,
                          const std::optional<fs::path>& report_path) {
    remaining_time.reset();
    write_lines(end_of_run_lines(stats, checked_standard, checked_hash, report_path));
    result.reset();
    set_busy(false);
    if (stats.disk_gone != GoneSide::none) {
        summary_var->set(disk_gone_summary(stats));
        status_var->set(QStringLiteral("Prêt."));
        dialogs().error(this, to_qstring(APP), disk_gone_box(stats, counters_text(stats)));
        return;
    }
    summary_var->set(stats.cancelled
                         ? QStringLiteral("Archivage annulé : relancez l’analyse pour reprendre.")
                         : QStringLiteral("Archivage terminé. Relancez l’analyse pour une nouvelle sauvegarde."));
    status_var->set(QStringLiteral("Prêt."));

    QString counters = counters_text(stats);
    const FinalBox box = final_box(stats, counters);
    const QString title = to_qstring(APP);
    if (box.warning) {
        // The report names every failure: the box opens it at a click.
        if (stats.failed != 0 && report_path) {
            if (dialogs().warning_with_action(this, title, box.text, QStringLiteral("Ouvrir le rapport"))) {
                open_report(*report_path);
            }
            return;
        }
        dialogs().warning(this, title, box.text);
        return;
    }
    // Saturates: a count already at the largest integer stays there.
    const std::int64_t before = read_successful_backups(config_data);
    const std::int64_t count = before < std::numeric_limits<std::int64_t>::max() ? before + 1 : before;
    config_data["successful_backups"] = count;
    save_config(config_data);
    if (contribution_due(count, donation_url())) counters += contribution_sentence();
    dialogs().info(this, title, final_box(stats, counters).text);
}

void TessarelApp::open_report(const fs::path& report_path) {
    try {
        dialogs().open_with_system(report_path);
    } catch (const std::system_error& failure) {
        dialogs().error(this, to_qstring(APP),
                        QStringLiteral("Impossible d’ouvrir le rapport :\n%1")
                            .arg(visible_text(QString::fromLocal8Bit(failure.code().message()))));
    }
}

// ---------------------------------------------------------- worker thread

void TessarelApp::copy_worker(WorkerChannel channel, CopyRun run) {
    try {
        _copy_worker(channel, run);
    } catch (...) {
        channel.events->put(
            FatalEvent{"archivage", failure_trace("TessarelApp::copy_worker", std::current_exception())});
    }
}

void TessarelApp::_copy_worker(const WorkerChannel& channel, const CopyRun& run) {
    const ArchivingSeams seams = archiving_seams();
    EventQueue& events = *channel.events;
    const tc::CancelFlag* cancel = channel.cancel_event.get();
    const tc::AnalysisResult& plan = *run.result;
    const auto post_line = [&events](std::string line) { events.put(LogEvent{std::move(line)}); };

    TouchedFolders touched;
    // The roots held since the run was accepted (or held here, as the plan
    // recorded them): every operation of the run acts below them, never
    // through their paths again. The destination is made below the folder
    // the analysis found, when it did not exist yet. A failure here is no
    // file's: it ends the run.
    const RunRoots roots = run.roots ? *run.roots : hold_roots(plan, run.source, run.destination);
    const fs::path root = plan_destination_root(plan, run.destination);
    std::vector<fs::path> made;
    const std::shared_ptr<const tc::HeldRoot> held = destination_root(roots, root, made);
    for (const fs::path& folder : made) touched.changed(folder.parent_path());
    DiskWatch watch(roots.source, held);

    // The plan's items read where they lie: a plan of many files is large,
    // and each file's full paths are made only when its turn comes.
    const PlannedCopies operations(plan, run.skipped);
    const std::vector<tc::DeleteItem> no_deletion;
    const std::vector<tc::DeleteItem>& deletions = run.mirror ? plan.delete_ : no_deletion;

    std::int64_t total_bytes = 0;
    for (std::size_t index = 0; index < operations.size(); ++index) total_bytes += operations[index].size;
    const auto total_files = static_cast<std::int64_t>(operations.size() + deletions.size());
    CopyStats stats;
    stats.skipped = static_cast<std::int64_t>(run.skipped.size());
    // What the analysis could not read is missing from the plan: the run is
    // not complete, whatever happens to the files it holds.
    stats.failed = static_cast<std::int64_t>(plan.errors.size());
    for (const std::string& error : plan.errors) stats.error_lines.push_back(analysis_error_line(error));
    // A failure's line goes to the log and, whole, to the report's list.
    const auto post_error = [&](std::string line) {
        stats.error_lines.push_back(line);
        post_line(std::move(line));
    };
    std::int64_t bytes = 0;
    // The recorded sizes of the files put in place: a cancel abandons the
    // files written and not yet renamed, which the last progress leaves out.
    std::int64_t placed_bytes = 0;
    std::int64_t files = 0;
    // The files of the batch being forced to disk that are there already,
    // not yet reported: "fichier {current}" moves on while a slow device
    // takes the batch, and each tick of the forcing posts the progress again.
    std::int64_t forced_files = 0;
    ProgressThrottle throttle;
    const auto report_progress = [&](bool force = false) {
        if (throttle.due(force)) events.put(ProgressEvent{bytes, total_bytes, files + forced_files, total_files});
    };
    const auto on_bytes = [&](std::uint64_t count) {
        bytes += static_cast<std::int64_t>(count);
        report_progress();
        if (seams.on_bytes) seams.on_bytes(count);
    };

    events.put(BeginEvent{static_cast<std::int64_t>(operations.size()), static_cast<std::int64_t>(deletions.size()),
                          total_bytes});

    // Leftovers of interrupted copies: whatever happens to them is no news.
    for (const fs::path& stale : plan.stale) {
        try {
            tc::remove_destination_file(*held, stale);
            touched.changed(stale.parent_path());
        } catch (const fs::filesystem_error&) {
        }
    }

    for (const tc::DeleteItem& item : deletions) {
        if (cancel->is_set()) {
            stats.cancelled = true;
            break;
        }
        // A file already gone is a failure too: the run did not delete it. A
        // folder found in its place, or a link on its way, stays.
        const fs::path target = plan.destination_of(item);
        std::error_code error;
        try {
            tc::remove_destination_file(*held, target);
        } catch (const fs::filesystem_error& failure) {
            error = failure.code();
        }
        if (error) {
            if (watch.failed(error, GoneSide::destination) != GoneSide::none) break;
            ++stats.failed;
            post_error(deletion_error_line(target, failure_reason(std::system_error(error))));
        } else {
            ++stats.deleted;
            stats.deleted_paths.push_back(target);
            touched.changed(target.parent_path());
            post_line(deletion_line(target));
            if (seams.after_delete) seams.after_delete(target);
        }
        ++files;
        report_progress();
        if (!error && watch.succeeded() != GoneSide::none) break;
    }

    if (!stats.cancelled && watch.gone() == GoneSide::none) {
        for (const fs::path& relative : source_folders(plan)) {
            try {
                touched.create_below(*held, root / relative);
            } catch (const fs::filesystem_error&) {
                // The copies into it fail one by one and say why.
            }
        }
    }

    // The copies go through batch_copy: the small files are written by
    // batches, forced to disk together and renamed one by one in the plan's
    // order, each file's outcome arriving before the next rename, so the
    // lines, counters and progress are those of one safe copy after another.
    if (!stats.cancelled && watch.gone() == GoneSide::none) {
        // batch_copy would make a missing folder itself, unseen by the
        // forcing to disk at the end of the run. The files of one folder
        // follow each other in the plan: each folder is made once in a row.
        std::optional<std::string_view> last_folder;
        for (std::size_t index = 0; index < operations.size(); ++index) {
            const std::string& relative = operations[index].relative;
            const std::size_t cut = relative.rfind(static_cast<char>(fs::path::preferred_separator));
            const std::string_view folder =
                cut == std::string::npos ? std::string_view() : std::string_view(relative).substr(0, cut);
            if (last_folder == folder) continue;
            last_folder = folder;
            try {
                touched.create_below(*held, folder.empty() ? root : tc::join_relative(root, folder));
            } catch (const fs::filesystem_error&) {
                // The copies into it fail one by one and say why.
            }
        }
    }
    const auto on_file = [&](const tc::CopyOutcome& outcome) {
        // Counted from here on as a file reported.
        if (forced_files > 0) --forced_files;
        const tc::CopyTask item = plan.task_of(operations[outcome.index]);
        if (outcome.status == tc::CopyOutcome::Status::cancelled) {
            stats.cancelled = true;
            post_line(copy_cancelled_line(item.source));
            return false;
        }
        if (outcome.status == tc::CopyOutcome::Status::failed) {
            try {
                std::rethrow_exception(outcome.error);
            } catch (const std::system_error& failure) {
                // Anything else is no file's failure and ends the run.
                const auto* named = dynamic_cast<const fs::filesystem_error*>(&failure);
                const GoneSide side =
                    named != nullptr && named->path1() == item.source ? GoneSide::source : GoneSide::destination;
                // Once a root no longer answers, this file and those after
                // it are counted as not reached, not listed one by one.
                if (watch.failed(failure.code(), side) != GoneSide::none) return false;
                ++stats.failed;
                post_error(copy_error_line(item.source, failure_reason(failure)));
            }
        } else {
            ++stats.copied;
            placed_bytes += item.size;
            touched.changed(item.destination.parent_path());
            if (seams.after_copy) seams.after_copy(item);
            std::string line = copy_line(item.source, false);
            if (run.verify_after_copy) {
                try {
                    const auto [ok, reason] = tc::verify_copy(item.source, item.destination, outcome.digest, cancel);
                    ++stats.verified;
                    if (ok) {
                        line = copy_line(item.source, true);
                    } else {
                        ++stats.verify_failed;
                        ++stats.failed;
                        line = verification_error_line(item.source, reason);
                        stats.error_lines.push_back(line);
                        // A check that could not be made because a disk is
                        // gone says so, then stops the run.
                        if (watch.probe() != GoneSide::none) {
                            post_line(std::move(line));
                            ++files;
                            return false;
                        }
                    }
                } catch (const tc::Cancelled&) {
                    stats.cancelled = true;
                    post_line(copy_cancelled_line(item.source));
                    return false;
                }
            }
            post_line(std::move(line));
        }
        ++files;
        report_progress();
        return outcome.status != tc::CopyOutcome::Status::copied || watch.succeeded() == GoneSide::none;
    };
    if (!stats.cancelled && watch.gone() == GoneSide::none && !operations.empty()) {
        if (cancel->is_set()) {
            stats.cancelled = true;
        } else {
            tc::BatchOptions options = seams.batch_options.value_or(tc::BatchOptions{});
            options.want_hash = run.verify_after_copy && run.check_hash;
            // Each file placed in its folder opened from the analysed
            // destination without following a link: a folder swapped for a
            // link since the analysis fails its files, writes nothing elsewhere.
            options.held_destination = held;
            options.held_source = roots.source;
            options.on_forcing = [&](const tc::ForcingProgress& forcing) {
                forced_files = static_cast<std::int64_t>(forcing.files);
                report_progress();
            };
            tc::batch_copy(
                operations.size(), [&](std::size_t index) { return plan.task_of(operations[index]); }, on_file,
                on_bytes, cancel, options);
            // A cancel leaves the batch forced to disk unreported.
            forced_files = 0;
        }
    }

    if (watch.gone() != GoneSide::none) {
        // One line says it all; the files the run did not reach are counted.
        stats.disk_gone = watch.gone();
        stats.gone_root = watch.gone() == GoneSide::source ? roots.source->path() : root;
        stats.gone_reason = watch.reason();
        stats.not_reached = total_files - files;
        ++stats.failed;
        post_error(disk_gone_line(stats));
    }

    for (const fs::path& source : run.skipped) post_line(skipped_line(source));

    // The run makes folders private; each gets its source folder's mode once
    // its content is in place, the deepest first. A cancelled run leaves
    // them private, and so does a run whose disk stopped answering.
    if (!stats.cancelled && stats.disk_gone == GoneSide::none) {
        const std::vector<fs::path> folders = source_folders(plan);
        for (auto relative = folders.rbegin(); relative != folders.rend(); ++relative) {
            const fs::path source = plan.source_root / *relative;
            try {
                tc::copy_folder_mode(source, root, root / *relative);
            } catch (const fs::filesystem_error& failure) {
                ++stats.failed;
                post_error(copy_error_line(source, failure_reason(failure)));
            }
        }
    }

    // The renames and deletions reach the device before the run says it is
    // done: once the box reports no error, a power cut loses nothing.
    // A destination gone takes no sync: its stop line said it all.
    for (const fs::path& folder : touched.changed()) {
        if (stats.disk_gone == GoneSide::destination) break;
        try {
            if (seams.before_sync) seams.before_sync(folder);
            // Every folder touched lies at or below the folder held.
            tc::sync_folder(*roots.destination, folder);
        } catch (const std::system_error& failure) {
            ++stats.failed;
            post_error(folder_sync_error_line(folder, failure_reason(failure)));
        }
    }

    // A source that gave nothing to compare with removes no folder either;
    // nor does a run whose disk stopped answering.
    if (run.mirror && !stats.cancelled && stats.disk_gone == GoneSide::none &&
        plan.deletions_withheld == tc::DeletionsWithheld::no)
        tc::remove_empty_dirs(*held, plan.source_dirs);

    if (stats.cancelled) bytes = placed_bytes;
    report_progress(true);

    std::optional<fs::path> report_path;
    // The report is written by its path: only while that path still leads to
    // the destination held, never into what a disk gone left in its place.
    if (run.write_report && stats.disk_gone != GoneSide::destination && watch.probe() == GoneSide::destination) {
        stats.disk_gone = GoneSide::destination;
        stats.gone_root = root;
        stats.gone_reason = watch.reason();
        ++stats.failed;
        post_error(disk_gone_line(stats));
    }
    if (run.write_report && stats.disk_gone != GoneSide::destination) {
        try {
            report_path = write_report(run, stats, run.destination_disk ? run.destination_disk->load() : nullptr);
        } catch (const std::system_error& failure) {
            // A report asked for and missing is a failure of the run.
            ++stats.failed;
            stats.report_error = failure_reason(failure);
            post_line(report_error_line(*stats.report_error));
        }
    }

    events.put(DoneEvent{std::move(stats), run.verify_after_copy, run.check_hash, std::move(report_path)});
}
