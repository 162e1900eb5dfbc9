// The archiving run as the window starts it and shows it: its checks and
// questions on the UI thread, the display of its progress and its end. The
// run itself is the run layer's (archiving_run.hpp).
#include "tessarel_app.hpp"

#include "analysis_rules.hpp"
#include "app_constants.hpp"
#include "archiving_texts.hpp"
#include "text_conversions.hpp"
#include "visible_qtext.hpp"

#include <archiving_run.hpp>
#include <archiving_seams.hpp>
#include <kept_versions.hpp>
#include <run_roots.hpp>

#include <QProgressBar>

#include <algorithm>
#include <ctime>
#include <limits>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
namespace tc = tessarel_core;

namespace {

// The window's name in the lock it takes, as another run's refusal shows it.
constexpr std::string_view LOCK_OWNER = "KVO Tessarel";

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

    // One run per destination: a run of this window or of the command line
    // already on it refuses this one, which touches nothing. A destination
    // still to be made is locked by the worker once it has made it.
    std::shared_ptr<tessarel_backup::DestinationLock> lock;
    std::error_code missing;
    if (fs::is_directory(tc::ext(destination), missing)) {
        try {
            lock = std::make_shared<tessarel_backup::DestinationLock>(
                tessarel_backup::DestinationLock::acquire(tc::ext(destination), LOCK_OWNER));
        } catch (const tessarel_backup::LockRefused& refused) {
            dialogs().error(this, title, to_qstring(lock_refused_text(refused.holder())));
            return;
        } catch (const fs::filesystem_error& failure) {
            dialogs().error(this, title, lock_unavailable_text(failure.path1(), failure_reason(failure)));
            return;
        }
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
    const std::optional<int> versions_days = versions_kept_days();
    if (!dialogs().ask_yes_no(
            this, title,
            copy_confirmation(*result, source, destination, skipped.size(), filesystem_text, versions_days)))
        return;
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
    run.lock = std::move(lock);
    run.lock_owner = std::string(LOCK_OWNER);
    if (versions_days) {
        // The run's folder of versions is named by its local start.
        run.versions_run = tessarel_backup::versions_run_name(tessarel_backup::detail::local_time(std::time(nullptr)));
        run.versions_days = *versions_days;
    }
    try {
        if (archiving_seams().before_worker_start) archiving_seams().before_worker_start();
        // Detached: closing the window ends the program without waiting for it.
        std::thread(archiving_worker, channel(), std::move(run)).detach();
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
    if (stats.refused) {
        // Another run holds the destination: this one did nothing, and its
        // plan stays for when that run is over.
        set_busy(false);
        status_var->set(QStringLiteral("Prêt."));
        dialogs().error(this, to_qstring(APP), to_qstring(*stats.refused));
        return;
    }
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

