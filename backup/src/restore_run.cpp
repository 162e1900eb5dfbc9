// A restore of kept versions through the run layer: the request checked,
// the analysis cut down to what was chosen, the locks and roots taken, and
// the archiving run that copies the files back.
#include "restore_run.hpp"

#include "kept_versions.hpp"
#include "run_lines.hpp"
#include "run_roots.hpp"
#include "version_store.hpp"
#include "version_store_platform.hpp"
#include "visible_text.hpp"

#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;
namespace tc = tessarel_core;

namespace tessarel_backup {
namespace {

using detail::OwnEntry;

// own_entry looks at the entry itself, not at a link's target; any filesystem error, including
// absence, gives no kind, which callers read as not there.
std::optional<OwnEntry::Kind> kind_of(const fs::path& path) {
    try {
        return detail::own_entry(tc::ext(path)).kind;
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
}

RestoreCheck refused(RestoreRefusal refusal, std::string text) { return {refusal, std::move(text)}; }

// Wraps the visible form of the path in French quotation marks for the refusal texts.
std::string quoted(const fs::path& path) { return "« " + visible_path(path) + " »"; }

// The chosen path below the run's folder, reached one component at a time
// without following a link; false when it is not there.
bool chosen_is_there(const fs::path& run_folder, const fs::path& chosen) {
    fs::path path = run_folder;
    // Normalising makes "a/./b" and "a/x/../b" walk as a/b; a leading ".." has already been
    // refused by check_restore.
    const fs::path normal = chosen.lexically_normal();
    for (auto part = normal.begin(); part != normal.end(); ++part) {
        if (part->empty() || *part == ".") continue;
        path /= *part;
        const std::optional<OwnEntry::Kind> kind = kind_of(path);
        if (!kind) return false;
        // A non-folder met before the last name means the path runs through a file or a link, so
        // it is not there.
        if (std::next(part) != normal.end() && *kind != OwnEntry::Kind::folder) {
            // Only a trailing separator may follow the last name.
            if (std::next(part)->empty() && std::next(std::next(part)) == normal.end()) continue;
            return false;
        }
    }
    return true;
}

}  // namespace

// The checks run in order: run name, shape of each chosen path, destination, versions and run
// folders, presence of each chosen path, then the target. The first one that fails gives the
// refusal, and an empty RestoreCheck means the restore may go ahead.
RestoreCheck check_restore(const RestoreRequest& request) {
    if (!versions_run_start(request.run)) {
        return refused(RestoreRefusal::bad_request,
                       "« " + visible_text(request.run) +
                           " » n’est pas le nom d’une sauvegarde de versions (de la forme AAAA-MM-JJ_HH-MM-SS).");
    }
    for (const fs::path& chosen : request.chosen) {
        const fs::path normal = chosen.lexically_normal();
        // Refuses a path that is empty, carries a root, or leads out of the run's folder through a
        // leading "..".
        if (chosen.empty() || chosen.has_root_name() || chosen.has_root_directory() ||
            (!normal.empty() && *normal.begin() == "..")) {
            return refused(RestoreRefusal::bad_request, "Le chemin " + quoted(chosen) +
                                                            " doit désigner un fichier ou un dossier de la sauvegarde "
                                                            "de versions, relativement à son dossier.");
        }
    }
    if (kind_of(request.destination) != OwnEntry::Kind::folder) {
        // A link to a folder chosen as the destination is that folder.
        std::error_code error;
        if (!fs::is_directory(tc::ext(request.destination), error))
            return refused(RestoreRefusal::unavailable,
                           "Le dossier de destination " + quoted(request.destination) + " est introuvable.");
    }
    // This follows the run-name check above, since version_run_folder throws invalid_argument for
    // any other name.
    const fs::path run_folder = version_run_folder(request.destination, request.run);
    // Both folders must be real folders, not links, unlike the destination, which may be reached
    // through one.
    if (kind_of(versions_folder(request.destination)) != OwnEntry::Kind::folder ||
        kind_of(run_folder) != OwnEntry::Kind::folder) {
        return refused(RestoreRefusal::unavailable, "Aucune sauvegarde de versions « " + request.run + " » dans " +
                                                        quoted(versions_folder(request.destination)) + ".");
    }
    for (const fs::path& chosen : request.chosen) {
        if (!chosen_is_there(run_folder, chosen)) {
            return refused(RestoreRefusal::unavailable, "Le chemin " + quoted(chosen) +
                                                            " ne se trouve pas dans la sauvegarde de versions « " +
                                                            request.run + " ».");
        }
    }
    std::error_code error;
    const fs::path target = tc::ext(request.target);
    // A target that does not exist yet passes; only an empty target or an existing non-folder is
    // refused.
    if (request.target.empty() || (fs::exists(target, error) && !fs::is_directory(target, error)))
        return refused(RestoreRefusal::unavailable, "Choisissez un dossier de restauration valide.");
    // The folder of versions is the program's own: nothing is restored into it.
    if (tc::is_inside(request.target, versions_folder(request.destination))) {
        return refused(RestoreRefusal::unavailable,
                       "Le dossier de restauration ne peut pas se trouver dans le dossier des versions " +
                           quoted(versions_folder(request.destination)) + ".");
    }
    return {};
}

fs::path restore_source(const RestoreRequest& request) { return version_run_folder(request.destination, request.run); }

void restore_analysis_worker(WorkerChannel channel, RestoreRequest request) {
    fs::path source;
    try {
        // A throw here, such as for a bad run name, becomes a FatalEvent tagged "analyse" on the
        // channel instead of leaving the worker.
        source = restore_source(request);
    } catch (...) {
        channel.events->put(FatalEvent{"analyse", failure_trace("restore_analysis_worker", std::current_exception())});
        return;
    }
    const std::vector<fs::path> chosen = std::move(request.chosen);
    // The hook given to shaped_analysis_worker replaces the plan with restrict_restore_plan's cut
    // of it, so only the chosen paths remain.
    shaped_analysis_worker(std::move(channel), std::move(source), std::move(request.target), false,
                           [&chosen](tc::AnalysisResult& plan) { plan = restrict_restore_plan(plan, chosen); });
}

// These are the target files the plan's updates will overwrite; new files are not counted.
std::vector<fs::path> replaced_files(const tc::AnalysisResult& plan) {
    std::vector<fs::path> replaced;
    replaced.reserve(plan.update.size());
    for (const tc::CopyItem& item : plan.update) replaced.push_back(plan.destination_of(item));
    return replaced;
}

PreparedRestore prepare_restore(const RestoreRequest& request, std::shared_ptr<const tc::AnalysisResult> plan,
                                std::string_view owner) {
    PreparedRestore restore;
    // The backup destination is locked before its run folder is used as the source of the copy.
    restore.versions_lock =
        std::make_shared<DestinationLock>(DestinationLock::acquire(tc::ext(request.destination), owner));
    const fs::path source = restore_source(request);
    CopyRun& run = restore.run;
    run.source = source;
    run.destination = request.target;
    const std::optional<tc::FileIdentity> target = tc::file_identity(tc::ext(request.target));
    std::error_code error;
    // A target with the same file identity as the destination shares its lock, so the same folder
    // is not locked twice.
    if (target && target == tc::file_identity(tc::ext(request.destination))) {
        // Restored into the backup itself: one lock for both.
        run.lock = restore.versions_lock;
    } else if (fs::is_directory(tc::ext(request.target), error)) {
        run.lock = std::make_shared<DestinationLock>(DestinationLock::acquire(tc::ext(request.target), owner));
    }
    run.lock_owner = std::string(owner);
    run.roots = hold_roots(*plan, source, request.target);
    run.result = std::move(plan);
    // A restore only adds and overwrites: no mirroring, no deletions, every copy verified, no
    // report and no versions kept of the files it replaces.
    run.mirror = false;
    run.verify_after_copy = true;
    run.write_report = false;
    run.versions_run.reset();
    run.versions_days = 0;
    return restore;
}

void restore_worker(WorkerChannel channel, PreparedRestore restore) {
    archiving_worker(std::move(channel), std::move(restore.run));
    // The versions lock is released only after archiving_worker returns, so the backup stays
    // locked for the whole copy; run.lock may share it.
    restore.versions_lock.reset();
}

}  // namespace tessarel_backup
