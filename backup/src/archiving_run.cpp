// The archiving run's worker: deletes, makes the folders, copies and
// verifies, forces the destination's changes to disk, tidies up and writes
// the report, posting each step as an event.
#include "archiving_run.hpp"

#include "archiving_seams.hpp"
#include "kept_versions.hpp"
#include "run_lines.hpp"

#include <algorithm>
#include <limits>
#include <map>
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

// ---------------------------------------------------------- worker thread

void archiving_worker(WorkerChannel channel, CopyRun run) {
    try {
        run_archiving(channel, run);
    } catch (...) {
        // The lock first: the box about the failure may be followed at once
        // by another run on this destination.
        if (run.lock) run.lock->release();
        channel.events->put(FatalEvent{"archivage", failure_trace("archiving_worker", std::current_exception())});
    }
}

void run_archiving(const WorkerChannel& channel, const CopyRun& run) {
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
    // One run per destination: the front end took the lock of a destination
    // that existed; one made just now is locked here, before anything is
    // written into it. A refused run did nothing and says so.
    std::shared_ptr<tessarel_backup::DestinationLock> lock = run.lock;
    if (!lock && !run.lock_owner.empty()) {
        try {
            lock = std::make_shared<tessarel_backup::DestinationLock>(
                tessarel_backup::DestinationLock::acquire(root, run.lock_owner));
        } catch (const tessarel_backup::LockRefused& refused) {
            CopyStats stats;
            stats.refused = lock_refused_text(refused.holder());
            events.put(DoneEvent{std::move(stats), run.verify_after_copy, run.check_hash, std::nullopt});
            return;
        }
    }
    DiskWatch watch(roots.source, held);
    // Where the files that the run deletes or replaces go, when it keeps them.
    std::optional<tessarel_backup::KeptVersions> versions;
    if (run.versions_run) versions.emplace(held, held->path(), *run.versions_run);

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
    // The bytes known to be on the device: those of the files put in place,
    // and those of the batch being forced that its last tick counted; never
    // more than the bytes written, never going back. The progress counts a
    // file's bytes half when they are written and half once they are on the
    // device, so that the bar and "{done}" move on while a slow device takes
    // a batch, and reach the total when everything is in place.
    std::int64_t durable_bytes = 0;
    const auto mark_durable = [&](std::int64_t known) {
        durable_bytes = std::min(bytes, std::max(durable_bytes, known));
    };
    ProgressThrottle throttle;
    const auto report_progress = [&](bool force = false) {
        if (!throttle.due(force)) return;
        const std::int64_t shown = bytes / 2 + durable_bytes / 2 + (bytes % 2 + durable_bytes % 2) / 2;
        events.put(ProgressEvent{shown, total_bytes, files + forced_files, total_files});
    };
    const auto on_bytes = [&](std::uint64_t count) {
        bytes += static_cast<std::int64_t>(count);
        report_progress();
        if (seams.on_bytes) seams.on_bytes(count);
    };

    events.put(BeginEvent{static_cast<std::int64_t>(operations.size()), static_cast<std::int64_t>(deletions.size()),
                          total_bytes});

    // Versions kept longer than asked go first, oldest first: each removal
    // is one line, each failure one error of the run.
    if (versions && run.versions_days > 0) {
        const tessarel_backup::ExpiredVersions expired = tessarel_backup::remove_expired_versions(
            *held, held->path(), run.versions_days, std::chrono::system_clock::now());
        std::size_t next_error = 0;
        for (const std::string& line : expired.lines) {
            if (next_error < expired.error_lines.size() && line == expired.error_lines[next_error]) {
                ++next_error;
                ++stats.failed;
                post_error(line);
            } else {
                post_line(line);
            }
        }
    }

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
        std::optional<fs::path> kept;
        std::int64_t kept_bytes = 0;
        try {
            if (versions) {
                // Moved, not deleted: a file that cannot be moved stays.
                tessarel_backup::KeptVersions::Moved moved = versions->keep(target);
                for (const fs::path& folder : moved.changed_folders) touched.changed(folder);
                kept = std::move(moved.kept);
                kept_bytes = moved.bytes;
            } else {
                tc::remove_destination_file(*held, target);
            }
        } catch (const fs::filesystem_error& failure) {
            error = failure.code();
        }
        if (error) {
            if (watch.failed(error, GoneSide::destination) != GoneSide::none) break;
            ++stats.failed;
            const std::string reason = failure_reason(std::system_error(error));
            post_error(versions ? keep_error_line(target, reason) : deletion_error_line(target, reason));
        } else {
            ++stats.deleted;
            stats.deleted_paths.push_back(target);
            touched.changed(target.parent_path());
            if (kept) {
                ++stats.kept;
                stats.kept_bytes += kept_bytes;
            }
            post_line(kept ? kept_deletion_line(target, *kept) : deletion_line(target));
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
    // The old files that updates moved into the versions, by destination,
    // until their copies are reported; and the destinations whose old file
    // could not be moved (their copies were not put in place).
    std::map<fs::path, std::pair<fs::path, std::int64_t>> kept_copies;
    std::set<fs::path> keep_failures;
    const auto on_file = [&](const tc::CopyOutcome& outcome) {
        // Counted from here on as a file reported.
        if (forced_files > 0) --forced_files;
        const tc::CopyTask item = plan.task_of(operations[outcome.index]);
        if (outcome.status == tc::CopyOutcome::Status::cancelled) {
            stats.cancelled = true;
            post_line(copy_cancelled_line(item.source));
            return false;
        }
        std::optional<fs::path> kept;
        std::int64_t kept_bytes = 0;
        if (const auto found = kept_copies.find(item.destination); found != kept_copies.end()) {
            kept = std::move(found->second.first);
            kept_bytes = found->second.second;
            kept_copies.erase(found);
        }
        const bool keep_failed = keep_failures.erase(item.destination) != 0;
        if (outcome.status == tc::CopyOutcome::Status::failed && kept) {
            // The old file was kept and the copy not put in place: the old
            // file goes back where it was, if nothing took its place.
            try {
                versions->put_back(*kept, item.destination);
                kept.reset();
            } catch (const fs::filesystem_error&) {
                // It stays among the versions, where the error line says.
            }
        }
        if (outcome.status == tc::CopyOutcome::Status::failed) {
            if (kept) {
                // Left among the versions: counted with them.
                ++stats.kept;
                stats.kept_bytes += kept_bytes;
            }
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
                if (keep_failed) {
                    post_error(keep_error_line(item.destination, failure_reason(failure)));
                } else {
                    std::string line = copy_error_line(item.source, failure_reason(failure));
                    if (kept) line += kept_update_suffix(*kept);
                    post_error(std::move(line));
                }
            }
        } else {
            ++stats.copied;
            placed_bytes += item.size;
            mark_durable(placed_bytes);
            touched.changed(item.destination.parent_path());
            if (seams.after_copy) seams.after_copy(item);
            if (kept) {
                ++stats.kept;
                stats.kept_bytes += kept_bytes;
            }
            const std::string kept_text = kept ? kept_update_suffix(*kept) : std::string();
            std::string line = copy_line(item.source, false) + kept_text;
            if (run.verify_after_copy) {
                try {
                    const auto [ok, reason] = tc::verify_copy(item.source, item.destination, outcome.digest, cancel);
                    ++stats.verified;
                    if (ok) {
                        line = copy_line(item.source, true) + kept_text;
                    } else {
                        ++stats.verify_failed;
                        ++stats.failed;
                        line = verification_error_line(item.source, reason) + kept_text;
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
            if (versions) {
                // The old file leaves for the versions just before its copy
                // takes its name: a cut in between leaves the old bytes
                // kept and the new ones in their temporary file.
                options.before_replace = [&](const fs::path& destination) {
                    try {
                        tessarel_backup::KeptVersions::Moved moved = versions->keep(destination);
                        for (const fs::path& folder : moved.changed_folders) touched.changed(folder);
                        kept_copies[destination] = {std::move(moved.kept), moved.bytes};
                    } catch (const fs::filesystem_error& failure) {
                        // Nothing there: a new file, nothing to keep.
                        if (failure.code() == std::errc::no_such_file_or_directory) return;
                        keep_failures.insert(destination);
                        throw;
                    }
                };
            }
            options.on_forcing = [&](const tc::ForcingProgress& forcing) {
                forced_files = static_cast<std::int64_t>(forcing.files);
                mark_durable(placed_bytes + static_cast<std::int64_t>(forcing.bytes));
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

    // Every file written is in place by now, or failed and gone; a cancel
    // abandons the files written and not yet renamed.
    if (stats.cancelled) bytes = placed_bytes;
    durable_bytes = bytes;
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
            if (seams.before_report) seams.before_report();
            report_path = write_report(run, stats, run.destination_disk ? run.destination_disk->load() : nullptr);
        } catch (const std::system_error& failure) {
            // A report asked for and missing is a failure of the run.
            ++stats.failed;
            stats.report_error = failure_reason(failure);
            post_line(report_error_line(*stats.report_error));
        }
    }

    // Free before the run says it is done: the next run may follow at once.
    if (lock) lock->release();
    events.put(DoneEvent{std::move(stats), run.verify_after_copy, run.check_hash, std::move(report_path)});
}
