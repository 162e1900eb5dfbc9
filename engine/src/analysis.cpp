#include "tessarel_core.hpp"

#include "analysis_internal.hpp"
#include "destination_names.hpp"
#include "file_io.hpp"
#include "helper_thread.hpp"
#include "name_case.hpp"
#include "notice.hpp"
#include "paths_detail.hpp"
#include "source_name_set.hpp"
#include "sys_error.hpp"
#include "tree_walk.hpp"
#include "walk.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace tessarel_core {

namespace detail {

namespace {

// Everything one call of analyse() gathers; nothing outlives the call.
struct Run {
    bool mirror = false;
    const CancelFlag* cancelled = nullptr;
    NoticeThrottle notices;
    AnalysisResult result;
    // Mirror mode only: the name of every listed source file, registered
    // before its metadata is read, and the source folders whose listing
    // failed. Archive mode keeps no names at all.
    SourceNameSet source_names;
    // What the destination's file system makes of names and times.
    DestinationRules rules;
    DateRule dates = DateRule::newer_source;
    std::int64_t new_bytes = 0, update_bytes = 0, update_growth = 0, largest_update = 0;
    // The space need counts a sparse file by the bytes it takes where the
    // destination keeps holes (its copy keeps them too): new_stored and
    // delete_stored are new_bytes and delete_bytes counted so.
    bool keeps_holes = false;
    std::int64_t new_stored = 0, delete_stored = 0, update_stored = 0;

    // What a file takes on the destination, or frees there.
    std::int64_t stored(const Metadata& file) const {
        return keeps_holes && file.allocated >= 0 && file.allocated < file.size ? file.allocated : file.size;
    }
    // What the source root's listing gave: its entries, or a failure. A
    // mirror of a root that gives nothing deletes nothing.
    std::int64_t root_entries = 0;
    bool root_failed = false;
    // The two roots: neither walk enters the other's root, however it is
    // reached (a bind mount, a junction, another spelling).
    std::optional<FileIdentity> source_identity, destination_identity;

    Run(bool mirror_mode, const std::function<void(const std::string&)>& progress, const CancelFlag* flag,
        MonotonicClock clock)
        : mirror(mirror_mode), cancelled(flag), notices(progress, std::move(clock)) {}

    bool is_cancelled() const { return cancelled != nullptr && cancelled->is_set(); }

    // The key of a relative folder path in source_names: folded as the
    // names are where the destination ignores letter case.
    std::string key(const fs::path& relative) const {
        std::string key = RelPathSet::key_of(relative);
        // On Windows the key is folded already, the same way.
        if (IS_WINDOWS || !source_names.folds_case()) return key;
        std::string scratch;
        const std::string_view folded = fold_case(key, scratch);
        return folded.data() == key.data() ? key : std::string(folded);
    }

    void error_line(const fs::path& path, std::string_view reason) {
        std::string line = disp(path);
        line += " : ";
        line += reason;
        result.errors.push_back(std::move(line));
    }

    // The walk's error handler: the folder that the failure names, or "?".
    void folder_error_line(const fs::filesystem_error& error) {
        std::string line = error.path1().empty() ? std::string("?") : disp(error.path1());
        line += " : ";
        line += failure_reason(error);
        result.errors.push_back(std::move(line));
    }
};

fs::path child_relative(const fs::path& parent, std::string_view name) {
    return parent == "." ? text_path(name) : join_name(parent, name);
}

constexpr char SEPARATOR = static_cast<char>(fs::path::preferred_separator);

// The relative text of the plan (see CopyItem) of `name` in the folder whose
// relative text followed by a separator is `prefix` (empty at the root).
std::string plan_relative(const std::string& prefix, std::string_view name) {
    std::string relative;
    relative.reserve(prefix.size() + name.size());
    relative.append(prefix).append(name);
    return relative;
}

std::string child_prefix(const std::string& parent_prefix, std::string_view name) {
    std::string prefix = plan_relative(parent_prefix, name);
    prefix += SEPARATOR;
    return prefix;
}

// The reason of the error line for a destination folder that is a link to a
// folder: below the destination root no link is followed, so the source
// folder of that name gets nothing planned.
constexpr std::string_view DESTINATION_LINK_REASON = "lien vers un dossier, non suivi dans la destination";

// The reasons of the error lines for a folder that is the other root of the
// backup, reached by another path: it is not walked, so the source is never
// copied into itself, and a mirror deletes nothing of the source.
constexpr std::string_view DESTINATION_INSIDE_REASON =
    "ce dossier est la destination elle-même (atteinte par un autre chemin) : il n’est pas parcouru";
constexpr std::string_view SOURCE_INSIDE_REASON =
    "ce dossier est la source elle-même (atteinte par un autre chemin) : il n’est pas parcouru";

// The reason of the error line for a file at the source's root that bears
// the name of the destination's lock: it cannot be copied there.
constexpr std::string_view LOCK_NAME_REASON =
    "nom réservé au verrou de KVO Tessarel à la racine de la destination : fichier non copié";

// The reason of the error line for an entry at the source's root that bears
// the name of the destination's versions folder: it cannot be backed up there.
constexpr std::string_view VERSIONS_NAME_REASON =
    "nom réservé aux versions conservées par KVO Tessarel à la racine de la destination : non copié";

// True when `folder` is the folder known by `identity`.
bool is_folder(const FolderHandle& folder, const std::optional<FileIdentity>& identity) {
    return identity && folder.identity() == identity;
}

// True when the entry `name` of `folder` is a link (or junction) that leads
// to a folder.
bool is_link_to_folder(const FolderHandle& folder, const char* name) {
    Metadata metadata;
    if (folder.stat(name, metadata, false) || metadata.type != FileType::link) return false;
    return !folder.stat(name, metadata, true) && metadata.type == FileType::folder;
}

// The source walk, which also looks up each file's destination counterpart
// through a lookup handle on the matching destination folder.
class SourceWalk {
public:
    // What stands in the destination at the folder's place: an open folder,
    // nothing, something that cannot be looked into, or (at or above it) a
    // link to a folder, which is not followed.
    enum class Counterpart { open, absent, failed, link };

    struct State {
        State* parent = nullptr;
        fs::path relative;
        std::string prefix;    // the relative text and a separator; empty at the root
        fs::path source;       // the source folder
        fs::path destination;  // the destination root joined with `relative`
        FolderHandle lookup;   // the destination folder, when it could be opened
        Counterpart counterpart = Counterpart::absent;
        std::error_code counterpart_error;
        // Files of the subtree whose metadata was read, added into the
        // parent when the subtree is done.
        std::int64_t bytes = 0, files = 0;
        std::ptrdiff_t total = -1;  // index in result.folders, once created
        // Entries that the destination refuses or takes for another one,
        // with the reason of their error line: nothing is planned for them.
        RefusedNames refused;
        // Archive mode: the destination folder's names of leftover form,
        // until the source folder's files show which of them it holds.
        std::vector<std::string> leftovers;
    };

    // What is read ahead of a source file besides its own metadata: its
    // destination counterpart's, when the source file is a regular file and
    // the destination folder could be looked into.
    struct Ahead {
        bool read = false;
        std::error_code error;
        Metadata metadata;
    };

    SourceWalk(Run& run, const fs::path& destination_root) : run_(run), destination_root_(destination_root) {}

    // The helper reads the destination copies through a lookup handle of
    // its own on the same destination folder.
    static std::error_code reopen_for_helper(const State& state, FolderHandle& out) noexcept {
        out.close();
        return state.counterpart == Counterpart::open ? state.lookup.reopen_for_lookup(out) : std::error_code();
    }

    // Called on the helper thread as well, with its own handle (null: the
    // calling thread's, in `state`); it changes nothing.
    static void read_ahead(const State& state, const FolderHandle* own, const char* name, const Probe& source,
                           Ahead& ahead) noexcept {
        if (source.error || source.metadata.type != FileType::regular) return;
        if (state.counterpart != Counterpart::open) return;
        ahead.error = (own != nullptr ? *own : state.lookup).stat(name, ahead.metadata, true);
        ahead.read = true;
    }

    // Archive mode has no destination walk: the source walk then lists each
    // destination folder it looks into for leftover temporary files.
    void list_leftovers(bool on) { list_leftovers_ = on; }

    bool cancelled() const { return run_.is_cancelled(); }

    void enter(State& state, State* parent, std::string_view name, const fs::path& path) {
        if (parent != nullptr && parent->parent == nullptr) ++run_.root_entries;
        state.parent = parent;
        state.source = path;
        state.bytes = state.files = 0;
        state.total = -1;
        state.counterpart_error.clear();
        state.lookup.close();
        state.leftovers.clear();
        if (parent == nullptr) {
            state.relative = ".";
            state.prefix.clear();
            state.destination = destination_root_;
            // The root may be a link: it is the folder that was chosen.
            look_up(state, FolderHandle::open_lookup(state.destination, state.lookup));
        } else {
            state.relative = child_relative(parent->relative, name);
            state.prefix = child_prefix(parent->prefix, name);
            state.destination = join_name(parent->destination, name);
            switch (parent->counterpart) {
                case Counterpart::open:
                    // Below KEEP_OPEN_DEPTH the parent gave its handle back.
                    if (parent->lookup.is_open()) {
                        look_up(state, parent->lookup.open_lookup_child(name.data(), state.lookup));
                        if (state.counterpart == Counterpart::failed && is_link_to_folder(parent->lookup, name.data()))
                            state.counterpart = Counterpart::link;
                    } else {
                        look_up(state, FolderHandle::open_lookup(state.destination, state.lookup, false));
                        if (state.counterpart == Counterpart::failed && is_link_to_folder_at(state.destination))
                            state.counterpart = Counterpart::link;
                    }
                    if (state.counterpart == Counterpart::link)
                        run_.error_line(state.destination, DESTINATION_LINK_REASON);
                    break;
                case Counterpart::absent:
                    state.counterpart = Counterpart::absent;
                    break;
                case Counterpart::failed:
                    // Whatever kept the parent from being looked into keeps
                    // every folder below it too.
                    state.counterpart = Counterpart::failed;
                    state.counterpart_error = parent->counterpart_error;
                    break;
                case Counterpart::link:
                    state.counterpart = Counterpart::link;
                    break;
            }
        }
        if (list_leftovers_ && state.counterpart == Counterpart::open) find_leftovers(state);
        run_.result.source_dirs.insert(state.relative);
        if (run_.mirror) run_.source_names.begin_folder(run_.key(state.relative));
    }

    void listed(State& state, const Listing& listing) { find_refused_names(listing, run_.rules, state.refused); }

    // A subfolder whose name the destination refuses, or takes for another
    // entry's, is not entered: one error line; in a mirror, the destination
    // folder of that name, if any, keeps everything it holds.
    bool skip_folder(State& state, std::string_view name) {
        if (state.parent == nullptr && name == VERSIONS_FOLDER_NAME) {
            // Its copy would land in the program's own folder of versions.
            run_.error_line(join_name(state.source, name), VERSIONS_NAME_REASON);
            return true;
        }
        if (state.refused.empty()) return false;
        const auto found = state.refused.find(std::string(name));
        if (found == state.refused.end()) return false;
        run_.error_line(join_name(state.source, name), found->second);
        if (run_.mirror) run_.source_names.protect(run_.key(child_relative(state.relative, name)));
        return true;
    }

    bool skip_folder(State* parent, std::string_view name, const FolderHandle& folder, const fs::path& path) {
        if (!is_folder(folder, run_.destination_identity)) return false;
        run_.error_line(path, DESTINATION_INSIDE_REASON);
        // Its destination counterpart is the destination's own folder: kept.
        if (run_.mirror) run_.source_names.mark_unlisted(run_.key(child_relative(parent->relative, name)));
        return true;
    }

    void folder_failed(State* parent, std::string_view name, const fs::filesystem_error& error) {
        run_.folder_error_line(error);
        if (parent == nullptr) {
            run_.root_failed = true;
        } else if (parent->parent == nullptr) {
            ++run_.root_entries;
        }
        if (run_.mirror) {
            fs::path relative = parent == nullptr ? fs::path(".") : child_relative(parent->relative, name);
            run_.source_names.mark_unlisted(run_.key(relative));
        }
    }

    void file(State& state, const FolderHandle& folder, const fs::path& folder_path, std::string_view name,
              const Probe& probe, const Ahead& ahead) {
        // Registered whether or not its metadata could be read: a source file
        // that cannot be read still keeps its destination copy from deletion.
        if (state.parent == nullptr) ++run_.root_entries;
        if (!state.leftovers.empty()) keep_source_name(state, name);
        if (run_.mirror) {
            run_.source_names.add(name);
            // Its kind is unknown too (the listing gave none and its metadata
            // could not be read): it may be a folder, so the destination
            // folder of its name is kept with everything below it.
            if (probe.kind_unread) run_.source_names.protect(run_.key(child_relative(state.relative, name)));
        }
        if (const auto found = state.refused.empty() ? state.refused.end() : state.refused.find(std::string(name));
            found != state.refused.end()) {
            run_.error_line(join_name(folder_path, name), found->second);
        } else if (state.parent == nullptr && name == VERSIONS_FOLDER_NAME) {
            run_.error_line(join_name(folder_path, name), VERSIONS_NAME_REASON);
        } else if (state.parent == nullptr && name == LOCK_FILE_NAME) {
            // The destination's root holds the lock of the run under that
            // name: a copy would land on it.
            run_.error_line(join_name(folder_path, name), LOCK_NAME_REASON);
        } else {
            examine(state, folder, folder_path, name, probe, ahead);
        }
        ++run_.result.scanned;
        run_.notices.notice(
            [this] { return "Analyse de la source : " + group_digits(run_.result.scanned) + " fichiers examinés…"; });
    }

    // A source link to a folder: listed, not entered, said in the log. Its
    // name is a source name, so a mirror keeps the destination entry of that
    // name and everything below it.
    void folder_link(State& state, const FolderHandle&, const fs::path& folder_path, std::string_view name) {
        run_.result.skipped_links.push_back(join_name(folder_path, name));
        if (state.parent == nullptr) ++run_.root_entries;
        if (!state.leftovers.empty()) keep_source_name(state, name);
        if (run_.mirror) {
            run_.source_names.add(name);
            run_.source_names.protect(run_.key(child_relative(state.relative, name)));
        }
    }

    void release(State& state) {
        state.lookup.close();
        stale_leftovers(state);
    }

    void leave(State& state, State* parent) {
        state.lookup.close();
        stale_leftovers(state);
        if (state.total < 0) return;
        run_.result.folders[static_cast<std::size_t>(state.total)].second = FolderTotal{state.bytes, state.files};
        if (parent != nullptr) {
            parent->bytes += state.bytes;
            parent->files += state.files;
        }
    }

private:
    // The temporary files that an interrupted copy left in the destination
    // folder of `state`; a folder that cannot be listed has none to offer.
    // A name that the source folder holds too is no leftover but the copy of
    // that source file: they are told apart once the folder's files are done.
    void find_leftovers(State& state) {
        try {
            const FolderHandle folder = state.lookup.reopen_for_listing(state.destination);
            folder.list(leftovers_, state.destination);
            leftovers_.sort_by_name();
        } catch (const fs::filesystem_error&) {
            return;
        }
        for (std::size_t i = 0; i < leftovers_.size(); ++i) {
            if (leftovers_.kind(i) != EntryKind::folder && is_temp_file(leftovers_.name(i)))
                state.leftovers.emplace_back(leftovers_.name(i));
        }
    }

    static void keep_source_name(State& state, std::string_view name) {
        // Such a name is all lower case: the two spellings are the same.
        if (!is_temp_file(name)) return;
        std::erase_if(state.leftovers, [name](const std::string& leftover) { return leftover == name; });
    }

    void stale_leftovers(State& state) {
        for (const std::string& name : state.leftovers) run_.result.stale.push_back(join_name(state.destination, name));
        state.leftovers.clear();
    }

    // The same test by full path, for folders below KEEP_OPEN_DEPTH.
    static bool is_link_to_folder_at(const fs::path& path) {
        FolderHandle parent;
        if (FolderHandle::open_lookup(path.parent_path(), parent)) return false;
        return detail::is_link_to_folder(parent, path_text(path.filename()).c_str());
    }

    static void look_up(State& state, std::error_code error) {
        if (!error) {
            state.counterpart = Counterpart::open;
        } else if (is_absent(error)) {
            state.counterpart = Counterpart::absent;
        } else {
            state.counterpart = Counterpart::failed;
            state.counterpart_error = error;
        }
    }

    void examine(State& state, const FolderHandle& folder, const fs::path& folder_path, std::string_view name,
                 const Probe& probe, const Ahead& ahead) {
        Metadata source;
        std::error_code error = probe.read ? probe.error : folder.stat(name.data(), source, true);
        if (probe.read) source = probe.metadata;
        if (error) {
            run_.error_line(join_name(folder_path, name), failure_reason(error));
            return;
        }
        if (source.type != FileType::regular) {
            // A FIFO, socket or device: never opened, nothing planned.
            run_.error_line(join_name(folder_path, name), SPECIAL_FILE_REASON);
            return;
        }
        count_in_folders(state, source.size);
        // Below a destination link to a folder nothing is planned: its one
        // error line says why.
        if (state.counterpart == Counterpart::link) return;

        Metadata copy;
        if (state.counterpart == Counterpart::open) {
            error = ahead.read ? ahead.error : state.lookup.stat(name.data(), copy, true);
            if (ahead.read) copy = ahead.metadata;
        } else {
            error = state.counterpart == Counterpart::absent
                        ? std::make_error_code(std::errc::no_such_file_or_directory)
                        : state.counterpart_error;
        }
        AnalysisResult& result = run_.result;
        if (error && is_absent(error)) {
            result.new_.push_back({plan_relative(state.prefix, name), source.size});
            run_.new_bytes += source.size;
            run_.new_stored += run_.stored(source);
        } else if (error) {
            run_.error_line(join_name(folder_path, name), failure_reason(error));
        } else if (source.size != copy.size ||
                   !copy_time_up_to_date(source.mtime, copy.mtime, run_.rules.local_times,
                                         run_.dates == DateRule::any_difference)) {
            result.update.push_back({plan_relative(state.prefix, name), source.size});
            run_.update_bytes += source.size;
            run_.update_growth += std::max<std::int64_t>(0, run_.stored(source) - run_.stored(copy));
            run_.largest_update = std::max(run_.largest_update, run_.stored(source));
            run_.update_stored += run_.stored(source);
        } else {
            ++result.same;
        }
    }

    // The file counts in its folder and in every folder above it; a folder's
    // pair is created, at the end of the order, by the first file below it,
    // deepest folder first.
    void count_in_folders(State& state, std::int64_t size) {
        for (State* folder = &state; folder != nullptr && folder->total < 0; folder = folder->parent) {
            folder->total = static_cast<std::ptrdiff_t>(run_.result.folders.size());
            run_.result.folders.emplace_back(folder->relative, FolderTotal{});
        }
        state.bytes += size;
        state.files += 1;
    }

    Run& run_;
    const fs::path& destination_root_;
    bool list_leftovers_ = false;
    Listing leftovers_;
};

// The mirror walk of the destination: leftover temporary files, and the
// files that the source does not have.
class DestinationWalk {
public:
    struct State {
        fs::path relative;
        std::string prefix;  // the relative text and a separator; empty at the root
        SourceNameSet::Coverage coverage = SourceNameSet::Coverage::absent;
        // A source folder at or above this one could not be listed: what it
        // holds is unknown, so nothing here may be deleted.
        bool protected_ = false;
    };

    explicit DestinationWalk(Run& run) : run_(run) {}

    bool cancelled() const { return run_.is_cancelled(); }

    void enter(State& state, State* parent, std::string_view name, const fs::path&) {
        state.relative = parent == nullptr ? fs::path(".") : child_relative(parent->relative, name);
        if (parent == nullptr) {
            state.prefix.clear();
        } else {
            state.prefix = child_prefix(parent->prefix, name);
        }
        if (parent != nullptr && parent->protected_) {
            state.protected_ = true;
            state.coverage = SourceNameSet::Coverage::unlisted;
        } else if (parent != nullptr && parent->coverage == SourceNameSet::Coverage::absent) {
            state.protected_ = false;
            state.coverage = SourceNameSet::Coverage::absent;
        } else {
            state.coverage = run_.source_names.lookup(run_.key(state.relative), names_);
            state.protected_ = state.coverage == SourceNameSet::Coverage::unlisted;
        }
        // Where the destination ignores letter case, a destination folder
        // that a source folder reaches under another spelling is that
        // folder: the tidy-up of empty folders must keep it by its own name.
        if (!IS_WINDOWS && run_.source_names.folds_case() && state.coverage != SourceNameSet::Coverage::absent)
            run_.result.source_dirs.insert(state.relative);
    }

    // The versions kept at the destination's root are the program's own:
    // never listed, never deleted, left out of the estimates.
    bool skip_folder(State& state, std::string_view name) {
        return state.prefix.empty() && state.relative == "." && name == VERSIONS_FOLDER_NAME;
    }

    bool skip_folder(State*, std::string_view, const FolderHandle& folder, const fs::path& path) {
        if (!is_folder(folder, run_.source_identity)) return false;
        run_.error_line(path, SOURCE_INSIDE_REASON);
        return true;
    }

    void folder_failed(State*, std::string_view, const fs::filesystem_error& error) { run_.folder_error_line(error); }

    void file(State& state, const FolderHandle& folder, const fs::path& folder_path, std::string_view name,
              const Probe& probe) {
        AnalysisResult& result = run_.result;
        // The lock of the run and the versions kept at the destination's
        // root are the program's own: never listed, never deleted.
        if (state.prefix.empty() && (name == LOCK_FILE_NAME || name == VERSIONS_FOLDER_NAME)) return;
        if (is_temp_file(name)) {
            // A name of leftover form that the source holds is the copy of
            // that source file; where the source could not be read it may be
            // one too, and stays.
            if (state.protected_) return;
            if (state.coverage != SourceNameSet::Coverage::listed || !names_.contains(name)) {
                result.stale.push_back(join_name(folder_path, name));
                return;
            }
        }

        bool in_source =
            state.protected_ || (state.coverage == SourceNameSet::Coverage::listed && names_.contains(name));
        if (state.protected_ && !is_report_name(name)) ++kept_unlisted_;
        if (!in_source && !is_report_name(name)) {
            Metadata metadata;
            std::error_code error = probe.read ? probe.error : folder.stat(name.data(), metadata, true);
            if (probe.read) metadata = probe.metadata;
            if (error) {
                run_.error_line(join_name(folder_path, name), failure_reason(error));
            } else {
                result.delete_.push_back({plan_relative(state.prefix, name), metadata.size});
                result.delete_bytes += metadata.size;
                run_.delete_stored += run_.stored(metadata);
            }
        }
        count();
    }

    // A destination link to a folder is never entered, so nothing below it is
    // deleted.
    void folder_link(State& state, const FolderHandle& folder, const fs::path& folder_path, std::string_view name) {
        consider_link(state, folder, folder_path, name);
    }

    void release(State&) {}
    void leave(State&, State*) {}

    // Destination files and links kept only because what the source holds
    // at their place could not be known.
    std::int64_t kept_unlisted() const noexcept { return kept_unlisted_; }

private:
    void count() {
        ++count_;
        run_.notices.notice(
            [this] { return "Contrôle de la destination : " + group_digits(count_) + " fichiers examinés…"; });
    }

    // A link is deleted as itself (unlinked, never what it leads to), and
    // only when the source has no entry of that name at all: where the
    // source has a folder of that name, the source walk said why nothing
    // is planned there.
    void consider_link(State& state, const FolderHandle& folder, const fs::path& folder_path, std::string_view name) {
        if (state.prefix.empty() && name == VERSIONS_FOLDER_NAME) return;
        if (state.protected_) {
            ++kept_unlisted_;
            return;
        }
        if (state.coverage == SourceNameSet::Coverage::listed && names_.contains(name)) return;
        if (state.coverage != SourceNameSet::Coverage::absent &&
            run_.source_names.has_folder(run_.key(child_relative(state.relative, name))))
            return;
        Metadata metadata;
        if (const std::error_code error = folder.stat(name.data(), metadata, false)) {
            run_.error_line(join_name(folder_path, name), failure_reason(error));
            return;
        }
        run_.result.delete_.push_back({plan_relative(state.prefix, name), metadata.size});
        run_.result.delete_bytes += metadata.size;
        run_.delete_stored += run_.stored(metadata);
    }

    Run& run_;
    FolderNames names_;  // the source names of the folder being walked
    std::int64_t count_ = 0;
    std::int64_t kept_unlisted_ = 0;
};

// A folder, or a link to one, that can be looked into.
bool is_existing_folder(const fs::path& path) {
    FolderHandle folder;
    return !FolderHandle::open_lookup(path, folder);
}

}  // namespace

std::optional<AnalysisResult> analyse_with_clock(const fs::path& source, const fs::path& destination, bool mirror,
                                                 const std::function<void(const std::string&)>& progress,
                                                 const CancelFlag* cancelled, MonotonicClock clock,
                                                 const AnalysisTuning& tuning) {
    const fs::path source_root = ext(source);
    const fs::path destination_root = ext(destination);
    Run run(mirror, progress, cancelled, std::move(clock));
    run.rules = tuning.rules ? *tuning.rules : destination_rules(destination);
    run.dates = tuning.dates;
    // Where the destination ignores letter case, a destination entry that a
    // source name reaches under another spelling is that source's copy.
    run.source_names.set_fold_case(run.rules.folds_case);
    run.result.source_root = source_root;
    run.result.destination_root = destination_root;
    run.keeps_holes = keeps_holes_at(destination_root);
    run.source_identity = file_identity(source_root);
    run.result.source_identity = run.source_identity;
    run.result.destination_anchor = nearest_existing(destination_root);
    run.result.destination_identity = file_identity(run.result.destination_anchor);
    if (run.result.destination_anchor == destination_root) run.destination_identity = run.result.destination_identity;

    // The source walk's metadata reads (two per file: the file and its
    // destination copy) are most of an analysis; a helper thread shares
    // them. It is joined when this function leaves, however it leaves.
    HelperThread helper;
    ReadAheadSettings settings;
    settings.helper = tuning.helper_thread ? &helper : nullptr;
    settings.window = tuning.window;
    settings.min_shared = tuning.min_shared;
    settings.helper_first = tuning.helper_first;
    settings.helper_reads = tuning.helper_reads;

    SourceWalk source_walk(run, destination_root);
    source_walk.list_leftovers(!mirror);
    if (!walk_tree(source_root, source_walk, settings)) return std::nullopt;

    if (mirror && is_existing_folder(destination_root)) {
        // A source root that lists nothing (an unplugged disk's empty mount
        // point, a network folder not connected) or cannot be listed says
        // nothing of what the destination should hold: nothing is deleted,
        // and the result says why when the destination holds files.
        const bool withhold = run.root_failed || run.root_entries == 0;
        if (withhold) run.source_names.mark_unlisted(RelPathSet::key_of("."));
        DestinationWalk destination_walk(run);
        if (!walk_tree(destination_root, destination_walk)) return std::nullopt;
        if (withhold && destination_walk.kept_unlisted() > 0) {
            run.result.deletions_withheld =
                run.root_failed ? DeletionsWithheld::source_unreadable : DeletionsWithheld::source_empty;
        }
    }
    // Mirror mode keeps the source names only for the destination walk.
    run.source_names = SourceNameSet();

    AnalysisResult& result = run.result;
    run.notices.notice(
        [&result] { return "Analyse terminée : " + group_digits(result.scanned) + " fichier(s) source examinés."; },
        true);
    result.copy_bytes = run.new_bytes + run.update_bytes;
    std::int64_t needed = run.new_stored + run.update_growth + run.largest_update - (mirror ? run.delete_stored : 0);
    result.needed_bytes = std::max<std::int64_t>(0, needed);
    result.needed_bytes_keeping_versions = run.new_stored + run.update_stored;
    return std::move(run.result);
}

}  // namespace detail

std::optional<AnalysisResult> analyse(const fs::path& source, const fs::path& destination, bool mirror,
                                      const std::function<void(const std::string&)>& progress,
                                      const CancelFlag* cancelled, DateRule dates) {
    detail::AnalysisTuning tuning;
    tuning.dates = dates;
    return detail::analyse_with_clock(source, destination, mirror, progress, cancelled, &detail::steady_seconds,
                                      tuning);
}

}  // namespace tessarel_core
