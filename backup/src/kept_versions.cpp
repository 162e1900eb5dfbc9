// The versions a run keeps at the destination's root.
#include "kept_versions.hpp"

#include "run_lines.hpp"

#include <algorithm>
#include <cstdio>

#include <system_error>
#include <utility>

namespace fs = std::filesystem;
namespace tc = tessarel_core;

namespace tessarel_backup {

// Gives a run folder's name, such as "2026-03-02_14-05-09", which is the only form
// versions_run_start accepts. If the buffer were too small, strftime would return 0 and the name
// would be empty.
std::string versions_run_name(const std::tm& local_time) {
    char stamp[64];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local_time);
    return std::string(stamp, length);
}

std::optional<std::time_t> versions_run_start(const std::string& name) {
    std::tm moment{};
    char tail = 0;
    // The trailing %c makes any extra character a seventh conversion, so only exactly six
    // conversions pass.
    if (name.size() != 19 || std::sscanf(name.c_str(), "%4d-%2d-%2d_%2d-%2d-%2d%c", &moment.tm_year, &moment.tm_mon,
                                         &moment.tm_mday, &moment.tm_hour, &moment.tm_min, &moment.tm_sec,
                                         &tail) != 6)
        return std::nullopt;
    moment.tm_year -= 1900;
    moment.tm_mon -= 1;
    // -1 lets mktime work out daylight saving time from the local zone.
    moment.tm_isdst = -1;
    const std::time_t start = std::mktime(&moment);
    // mktime signals failure by returning -1.
    if (start == static_cast<std::time_t>(-1)) return std::nullopt;
    // mktime brings the fields into range: a date that does not exist
    // ("2026-13-02") reads back as another one, and is no run's name.
    if (versions_run_name(moment) != name) return std::nullopt;
    return start;
}

// Removes each run folder under the versions folder whose name gives a start before now minus
// days×24 hours. The oldest go first, and names that do not parse are left alone. A missing
// versions folder gives an empty outcome. A listing failure, or the failure of any one removal, is
// counted and added to both line lists, and the remaining folders are still tried.
ExpiredVersions remove_expired_versions(const tc::HeldRoot& held, const fs::path& root, int days,
                                        std::chrono::system_clock::time_point now) {
    ExpiredVersions outcome;
    const fs::path versions = tc::join_relative(root, tc::VERSIONS_FOLDER_NAME);
    std::vector<std::string> names;
    try {
        names = tc::destination_subfolders(held, versions);
    } catch (const fs::filesystem_error& failure) {
        if (failure.code() == std::errc::no_such_file_or_directory) return outcome;
        ++outcome.failed;
        outcome.lines.push_back(deletion_error_line(versions, failure_reason(failure)));
        outcome.error_lines.push_back(outcome.lines.back());
        return outcome;
    }
    // With days = 30, the limit is 720 hours before now. A run that started exactly at the limit
    // is kept, because the test below is a strict less-than.
    const std::time_t limit = std::chrono::system_clock::to_time_t(now - std::chrono::hours(24) * days);
    std::vector<std::pair<std::time_t, std::string>> expired;
    for (std::string& name : names) {
        const std::optional<std::time_t> start = versions_run_start(name);
        if (start && *start < limit) expired.emplace_back(*start, std::move(name));
    }
    // Sorting the pairs by start time, then by name, removes the oldest runs first.
    std::sort(expired.begin(), expired.end());
    for (const auto& [start, name] : expired) {
        const fs::path folder = tc::join_relative(versions, name);
        try {
            tc::remove_destination_tree(held, folder);
            ++outcome.removed;
            outcome.lines.push_back(expired_versions_line(folder, days));
        } catch (const fs::filesystem_error& failure) {
            ++outcome.failed;
            outcome.lines.push_back(deletion_error_line(failure.path1(), failure_reason(failure)));
            outcome.error_lines.push_back(outcome.lines.back());
        }
    }
    return outcome;
}

KeptVersions::KeptVersions(std::shared_ptr<const tc::HeldRoot> held, fs::path root, std::string run)
    : held_(std::move(held)), root_(std::move(root)) {
    // The entries kept by this run go under root, then the versions folder, then the run's name.
    run_folder_ = tc::join_relative(tc::join_relative(root_, tc::VERSIONS_FOLDER_NAME), run);
}

// Maps a path under the root to the same relative path under the run folder. For example, root
// "D:\dest" and "D:\dest\photos\a.jpg" give run_folder_ followed by "\photos\a.jpg". It throws
// when the destination is not longer than the root or does not begin with its text.
fs::path KeptVersions::kept_path(const fs::path& destination) const {
    // On the texts, as the plan joins them: the extended-length form of
    // Windows is no form the lexical operations of fs::path take apart.
    const fs::path::string_type& text = destination.native();
    const fs::path::string_type& base = root_.native();
    std::size_t at = base.size();
    if (text.size() <= at || text.compare(0, at, base) != 0)
        throw fs::filesystem_error("hors de la destination", destination,
                                   std::make_error_code(std::errc::invalid_argument));
    while (at < text.size() && (text[at] == fs::path::preferred_separator || text[at] == '/')) ++at;
    fs::path kept = run_folder_;
    kept += fs::path::string_type(1, fs::path::preferred_separator);
    kept += text.substr(at);
    return kept;
}

KeptVersions::Moved KeptVersions::keep(const fs::path& destination) const {
    Moved moved;
    moved.kept = kept_path(destination);
    const std::vector<fs::path> made = tc::move_destination_entry(*held_, destination, moved.kept);
    // Only a size for the report: read where the entry now lies, never
    // through a link.
    std::error_code unread;
    // symlink_status does not follow a link, and a size is read only for a regular file. On any
    // error, bytes keeps its default.
    const fs::file_status status = fs::symlink_status(moved.kept, unread);
    if (!unread && fs::is_regular_file(status)) {
        const std::uintmax_t size = fs::file_size(moved.kept, unread);
        if (!unread) moved.bytes = static_cast<std::int64_t>(size);
    }
    // The changed folders are the source's parent, the target's parent, and the parent of each
    // path the move returned. The list can hold duplicates.
    moved.changed_folders.push_back(destination.parent_path());
    moved.changed_folders.push_back(moved.kept.parent_path());
    for (const fs::path& folder : made) moved.changed_folders.push_back(folder.parent_path());
    return moved;
}

void KeptVersions::put_back(const fs::path& kept, const fs::path& destination) const {
    // This is the reverse of keep. The paths the move returns are not used here.
    tc::move_destination_entry(*held_, kept, destination);
}

}  // namespace tessarel_backup
