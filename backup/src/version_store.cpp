// The versions a destination holds, read for bringing files back, and the
// plan of a restore cut down to what was chosen.
#include "version_store.hpp"

#include "kept_versions.hpp"
#include "version_store_platform.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace fs = std::filesystem;
namespace tc = tessarel_core;

namespace tessarel_backup {
namespace {

using detail::OwnEntry;

// The key of the run's folder itself among the folders' totals.
const std::string ROOT_KEY = ".";

// The names in `folder`, sorted by their text, so that a listing reads the
// same from one call to the next. Throws filesystem_error.
std::vector<fs::path> sorted_names(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end(),
              [](const fs::path& first, const fs::path& second) { return first.native() < second.native(); });
    return names;
}

// Walks the folder `folder` (its path `relative` below the run's folder),
// never through a link, a folder before what it holds.
template <typename OnEntry>
void walk(const fs::path& folder, const fs::path& relative, const OnEntry& on_entry) {
    for (const fs::path& name : sorted_names(folder)) {
        const fs::path path = folder / name;
        const OwnEntry entry = detail::own_entry(path);
        const fs::path below = relative.empty() ? name : relative / name;
        on_entry(below, entry);
        if (entry.kind == OwnEntry::Kind::folder) walk(path, below, on_entry);
    }
}

// A run folder's name as text: only plain ASCII can be one, and any other
// name (one a Windows text conversion would refuse, say) is none.
std::optional<std::string> ascii_name(const fs::path& name) {
    std::string text;
    for (const auto unit : name.native()) {
        if (unit <= 0 || unit >= 0x7f) return std::nullopt;
        text.push_back(static_cast<char>(unit));
    }
    return text;
}

// A UTF-8 text as a path (the plan's texts and error lines are UTF-8).
fs::path utf8_path(std::string_view text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// The chosen paths as keys of the platform's case rules, those below
// another chosen one left out; none when one chosen path is the run's whole
// folder. A path that cannot name anything below the run's folder (absolute,
// or leading out of it) is dropped: it names nothing.
struct Choice {
    bool everything = false;
    std::vector<std::string> keys;
    std::vector<fs::path> paths;  // as chosen, normalised, in the keys' order
};

bool at_or_below(std::string_view key, std::string_view chosen) {
    return key.size() >= chosen.size() && key.compare(0, chosen.size(), chosen) == 0 &&
           (key.size() == chosen.size() || key[chosen.size()] == '/');
}

Choice read_choice(const std::vector<fs::path>& chosen) {
    Choice choice;
    if (chosen.empty()) {
        choice.everything = true;
        return choice;
    }
    std::vector<std::pair<std::string, fs::path>> normal;
    for (const fs::path& path : chosen) {
        if (path.empty() || path.has_root_name() || path.has_root_directory()) continue;
        fs::path cleaned = path.lexically_normal();
        if (!cleaned.empty() && cleaned.filename().empty()) cleaned = cleaned.parent_path();
        if (cleaned.empty() || cleaned == ".") {
            choice.everything = true;
            return choice;
        }
        if (*cleaned.begin() == "..") continue;
        normal.emplace_back(tc::RelPathSet::key_of(cleaned), cleaned);
    }
    std::sort(normal.begin(), normal.end(),
              [](const auto& first, const auto& second) { return first.first < second.first; });
    for (auto& [key, path] : normal) {
        const bool covered = std::any_of(choice.keys.begin(), choice.keys.end(),
                                         [&key](const std::string& kept) { return at_or_below(key, kept); });
        if (covered) continue;
        choice.keys.push_back(std::move(key));
        choice.paths.push_back(std::move(path));
    }
    return choice;
}

bool chosen_key(const Choice& choice, std::string_view key) {
    if (choice.everything) return true;
    return std::any_of(choice.keys.begin(), choice.keys.end(),
                       [key](const std::string& chosen) { return at_or_below(key, chosen); });
}

// The relative path of a full path below `root`, by their texts (the
// extended-length form of Windows is no form the lexical operations take
// apart); none when it does not lie below root.
std::optional<fs::path> below_root(const fs::path& full, const fs::path& root) {
    const fs::path::string_type& text = full.native();
    const fs::path::string_type& base = root.native();
    if (text.size() <= base.size() || text.compare(0, base.size(), base) != 0) return std::nullopt;
    std::size_t at = base.size();
    if (!base.empty() && base.back() != fs::path::preferred_separator && base.back() != '/') {
        if (text[at] != fs::path::preferred_separator && text[at] != '/') return std::nullopt;
    }
    while (at < text.size() && (text[at] == fs::path::preferred_separator || text[at] == '/')) ++at;
    return fs::path(text.substr(at));
}

// An analysis error line ("{path} : {reason}") about something at or below
// a chosen path, or about a folder above one (what it holds went unread).
bool error_concerns(const Choice& choice, const std::string& line, const fs::path& source_root) {
    if (choice.everything) return true;
    const std::string root = tc::disp(source_root);
    const auto same_text = [&line](const std::string& prefix, std::string_view after) {
        if (line.size() < prefix.size() + after.size()) return false;
        if (tc::RelPathSet::key_of(utf8_path(std::string_view(line).substr(0, prefix.size()))) !=
            tc::RelPathSet::key_of(utf8_path(prefix)))
            return false;
        return line.compare(prefix.size(), after.size(), after) == 0;
    };
    if (line.rfind("?", 0) == 0) return true;
    if (same_text(root, " : ")) return true;
    const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
    for (const fs::path& chosen : choice.paths) {
        fs::path above;
        for (const fs::path& part : chosen) {
            above = above.empty() ? part : above / part;
            const std::string shown = root + separator + tc::disp(fs::path(above).make_preferred());
            if (same_text(shown, " : ")) return true;
            if (above == chosen && same_text(shown, separator)) return true;
        }
    }
    return false;
}

}  // namespace

fs::path versions_folder(const fs::path& destination) { return destination / fs::path(tc::VERSIONS_FOLDER_NAME); }

fs::path version_run_folder(const fs::path& destination, const std::string& run) {
    // Only a name of the run folders' own form: nothing else may lead
    // anywhere else than one run's folder.
    if (!versions_run_start(run))
        throw std::invalid_argument("« " + run + " » n’est pas le nom d’une sauvegarde de versions");
    return versions_folder(destination) / fs::path(run);
}

std::vector<VersionRun> list_version_runs(const fs::path& destination) {
    const fs::path folder = tc::ext(versions_folder(destination));
    std::vector<VersionRun> runs;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(folder, error);
    if (error == std::errc::no_such_file_or_directory || (!error && status.type() == fs::file_type::not_found))
        return runs;
    // A file or a link where the folder of versions should be holds no
    // versions: the program never made it.
    if (!error && detail::own_entry(folder).kind != OwnEntry::Kind::folder) return runs;
    for (const fs::path& name : sorted_names(folder)) {
        const std::optional<std::string> text = ascii_name(name);
        const std::optional<std::time_t> start = text ? versions_run_start(*text) : std::nullopt;
        if (!start) continue;
        const fs::path path = folder / name;
        if (detail::own_entry(path).kind != OwnEntry::Kind::folder) continue;
        VersionRun run;
        run.name = *text;
        run.start = *start;
        walk(path, fs::path(), [&run](const fs::path&, const OwnEntry& entry) {
            if (entry.kind == OwnEntry::Kind::folder) return;
            ++run.files;
            run.bytes += entry.size;
        });
        runs.push_back(std::move(run));
    }
    std::stable_sort(runs.begin(), runs.end(),
                     [](const VersionRun& first, const VersionRun& second) { return first.start < second.start; });
    return runs;
}

std::vector<VersionEntry> list_version_files(const fs::path& destination, const std::string& run) {
    const fs::path folder = tc::ext(version_run_folder(destination, run));
    // The run's folder itself, never through a link.
    if (detail::own_entry(folder).kind != OwnEntry::Kind::folder)
        throw fs::filesystem_error("versions", folder, std::make_error_code(std::errc::not_a_directory));
    std::vector<VersionEntry> entries;
    walk(folder, fs::path(), [&entries](const fs::path& relative, const OwnEntry& entry) {
        VersionEntry kept;
        kept.relative = fs::path(relative.generic_string<fs::path::value_type>());
        kept.folder = entry.kind == OwnEntry::Kind::folder;
        if (!kept.folder) {
            kept.size = entry.size;
            kept.modified = entry.modified;
        }
        entries.push_back(std::move(kept));
    });
    return entries;
}

tc::AnalysisResult restrict_restore_plan(const tc::AnalysisResult& plan, const std::vector<fs::path>& chosen) {
    const Choice choice = read_choice(chosen);
    tc::AnalysisResult cut;
    // What ties the plan to its folders stays as it is.
    cut.analysed_source = plan.analysed_source;
    cut.analysed_destination = plan.analysed_destination;
    cut.source_root = plan.source_root;
    cut.destination_root = plan.destination_root;
    cut.source_identity = plan.source_identity;
    cut.destination_identity = plan.destination_identity;
    cut.destination_anchor = plan.destination_anchor;
    cut.free_space = plan.free_space;
    // A restore never deletes.
    cut.mirror = false;
    cut.deletions_withheld = tc::DeletionsWithheld::no;

    std::int64_t largest_update = 0;
    std::unordered_set<std::string> kept_folders;
    const auto keep_copies = [&](const std::vector<tc::CopyItem>& items, std::vector<tc::CopyItem>& into, bool update) {
        for (const tc::CopyItem& item : items) {
            const fs::path relative = tc::relative_path(item.relative);
            if (!chosen_key(choice, tc::RelPathSet::key_of(relative))) continue;
            into.push_back(item);
            cut.copy_bytes += item.size;
            if (update) largest_update = std::max(largest_update, item.size);
            for (fs::path folder = relative.parent_path(); !folder.empty(); folder = folder.parent_path())
                if (!kept_folders.insert(tc::RelPathSet::key_of(folder)).second) break;
        }
    };
    keep_copies(plan.new_, cut.new_, false);
    keep_copies(plan.update, cut.update, true);

    // The folders to make and give their source's mode: those chosen and
    // below, and those above what is restored.
    for (const fs::path& folder : plan.source_dirs.paths()) {
        const std::string key = tc::RelPathSet::key_of(folder);
        if (folder == "." || chosen_key(choice, key) || kept_folders.count(key) != 0) cut.source_dirs.insert(folder);
    }

    // The totals of the folders, from the copies kept: what this restore
    // brings, each copy counted in its folder and every folder above it.
    // Files already the same in the target are only known for the whole run
    // or a chosen folder (by its total).
    std::unordered_map<std::string, tc::FolderTotal> totals;
    for (const auto* items : {&cut.new_, &cut.update}) {
        for (const tc::CopyItem& item : *items) {
            for (fs::path folder = tc::relative_path(item.relative).parent_path();; folder = folder.parent_path()) {
                tc::FolderTotal& total = totals[folder.empty() ? ROOT_KEY : tc::RelPathSet::key_of(folder)];
                total.bytes += item.size;
                ++total.files;
                if (folder.empty()) break;
            }
        }
    }
    for (const auto& [folder, total] : plan.folders) {
        const auto found = totals.find(folder == "." ? ROOT_KEY : tc::RelPathSet::key_of(folder));
        if (found != totals.end()) cut.folders.emplace_back(folder, found->second);
    }
    if (choice.everything) {
        cut.same = plan.same;
        cut.scanned = plan.scanned;
    } else {
        for (const auto& [folder, total] : plan.folders) {
            const std::string key = tc::RelPathSet::key_of(folder);
            if (folder == "." || std::find(choice.keys.begin(), choice.keys.end(), key) == choice.keys.end()) continue;
            std::int64_t copies = 0;
            for (const auto* items : {&cut.new_, &cut.update})
                for (const tc::CopyItem& item : *items)
                    if (at_or_below(tc::RelPathSet::key_of(tc::relative_path(item.relative)), key)) ++copies;
            cut.same += std::max<std::int64_t>(0, total.files - copies);
        }
        cut.scanned = static_cast<std::int64_t>(cut.new_.size() + cut.update.size()) + cut.same;
    }

    for (const std::string& error : plan.errors)
        if (error_concerns(choice, error, plan.source_root)) cut.errors.push_back(error);
    for (const fs::path& link : plan.skipped_links) {
        const std::optional<fs::path> relative = below_root(link, plan.source_root);
        if (relative && chosen_key(choice, tc::RelPathSet::key_of(*relative))) cut.skipped_links.push_back(link);
    }
    for (const fs::path& stale : plan.stale) {
        const std::optional<fs::path> relative = below_root(stale, plan.destination_root);
        if (relative &&
            chosen_key(choice, tc::RelPathSet::key_of(relative->parent_path().empty() ? fs::path(".")
                                                                                      : relative->parent_path())))
            cut.stale.push_back(stale);
    }

    // Each copy is written whole before it takes its name, and an updated
    // file's old bytes go only then: at most the new files, the updated
    // ones and the largest update once more; never more than the whole plan.
    if (choice.everything) {
        cut.needed_bytes = plan.needed_bytes;
    } else {
        cut.needed_bytes = std::min(plan.needed_bytes, cut.copy_bytes + largest_update);
    }
    return cut;
}

}  // namespace tessarel_backup
