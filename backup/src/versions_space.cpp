// The removal of the oldest kept versions to make room at a destination.
#include "versions_space.hpp"

#include "kept_versions.hpp"
#include "run_lines.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;
namespace tc = tessarel_core;

namespace tessarel_backup {

namespace {

// The sizes of the files and links below folder, nothing followed. Only a
// measure to choose how many runs go: an entry that cannot be read counts
// for nothing, and the front end measures the free space again afterwards.
std::int64_t bytes_below(const fs::path& folder) {
    std::int64_t bytes = 0;
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && walk != end; walk.increment(error)) {
        std::error_code status_error;
        const fs::file_status status = walk->symlink_status(status_error);
        if (status_error || fs::is_directory(status)) continue;
        if (fs::is_symlink(status)) {
            // A link takes about the length of what it names; never followed.
            bytes += static_cast<std::int64_t>(fs::read_symlink(walk->path(), status_error).native().size());
            continue;
        }
        const std::uintmax_t size = walk->file_size(status_error);
        if (!status_error) bytes += static_cast<std::int64_t>(size);
    }
    return bytes;
}

}  // namespace

std::string versions_freed_line(const fs::path& folder, std::int64_t bytes) {
    return "VERSIONS SUPPRIMÉES POUR FAIRE DE LA PLACE — " + tc::disp(folder) + " (" +
           tc::human_size(static_cast<double>(bytes)) + ")";
}

std::vector<KeptRun> kept_runs(const tc::HeldRoot& held, const fs::path& root) {
    const fs::path versions = tc::join_relative(root, tc::VERSIONS_FOLDER_NAME);
    std::vector<std::string> names;
    try {
        names = tc::destination_subfolders(held, versions);
    } catch (const fs::filesystem_error& failure) {
        if (failure.code() == std::errc::no_such_file_or_directory) return {};
        throw;
    }
    std::vector<KeptRun> runs;
    for (std::string& name : names) {
        const std::optional<std::time_t> start = versions_run_start(name);
        if (!start) continue;
        const std::int64_t bytes = bytes_below(tc::join_relative(versions, name));
        runs.push_back({std::move(name), *start, bytes});
    }
    // The names sort as the starts do; the name settles two runs of one second.
    std::sort(runs.begin(), runs.end(), [](const KeptRun& a, const KeptRun& b) {
        return a.start != b.start ? a.start < b.start : a.name < b.name;
    });
    return runs;
}

FreedVersions remove_oldest_versions(const tc::HeldRoot& held, const fs::path& root, std::int64_t bytes_to_free) {
    FreedVersions outcome;
    const fs::path versions = tc::join_relative(root, tc::VERSIONS_FOLDER_NAME);
    std::vector<KeptRun> runs;
    try {
        runs = kept_runs(held, root);
    } catch (const fs::filesystem_error& failure) {
        ++outcome.failed;
        outcome.lines.push_back(deletion_error_line(versions, failure_reason(failure)));
        return outcome;
    }
    for (const KeptRun& run : runs) {
        if (outcome.freed >= bytes_to_free) break;
        const fs::path folder = tc::join_relative(versions, run.name);
        try {
            tc::remove_destination_tree(held, folder);
            ++outcome.removed;
            outcome.freed += run.bytes;
            outcome.lines.push_back(versions_freed_line(folder, run.bytes));
        } catch (const fs::filesystem_error& failure) {
            ++outcome.failed;
            outcome.lines.push_back(deletion_error_line(failure.path1(), failure_reason(failure)));
        }
    }
    return outcome;
}

}  // namespace tessarel_backup
