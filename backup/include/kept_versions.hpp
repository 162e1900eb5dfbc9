// The versions a run keeps: with the option on, a Mirror deletion or an
// update moves the destination's old file into
// VERSIONS_FOLDER_NAME/{run}/{its relative path} at the destination's root,
// by one rename on the same volume, instead of deleting or replacing it, so
// that a cut at any moment leaves the old bytes in place or kept there.
// Plain C++ over the engine; the worker thread.
#pragma once

#include <tessarel_core.hpp>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tessarel_backup {

// The name of a run's folder of versions: its local start "YYYY-MM-DD_HH-MM-SS",
// as the report's name has it, so that the folders sort by date.
std::string versions_run_name(const std::tm& local_time);

// The local start a run's folder name tells ("YYYY-MM-DD_HH-MM-SS"); none
// for a name of any other form.
std::optional<std::time_t> versions_run_start(const std::string& name);

// What the removal of expired versions did: one log line per folder of a
// run removed or that could not be, and the failures among them.
struct ExpiredVersions {
    std::vector<std::string> lines;
    // The failures' lines among them, in the same order.
    std::vector<std::string> error_lines;
    std::int64_t removed = 0;
    std::int64_t failed = 0;
};

// Removes, below the destination root held, the runs' folders of versions
// that started more than `days` days before `now`, oldest first, each with
// all it holds; folders whose name tells no start are left alone. A folder
// that cannot be wholly removed is one error line, and the next is tried.
// No versions folder: nothing to do.
ExpiredVersions remove_expired_versions(const tessarel_core::HeldRoot& held, const std::filesystem::path& root,
                                        int days, std::chrono::system_clock::time_point now);

// Moves the destination files of one run into its folder of versions, below
// the destination root held for the run.
class KeptVersions {
public:
    // `root` is the held root's path, as the plan's destination paths begin
    // with it; `run` the run's folder name (versions_run_name).
    KeptVersions(std::shared_ptr<const tessarel_core::HeldRoot> held, std::filesystem::path root, std::string run);

    // The path the destination entry `destination` (the root joined with a
    // relative path) is kept at: the run's folder joined with that relative path.
    std::filesystem::path kept_path(const std::filesystem::path& destination) const;

    // What a move did: where the entry went, and the folders whose entries it
    // changed (to be forced to disk before the run says it is done).
    struct Moved {
        std::filesystem::path kept;
        // The size of what was moved, read once it is kept: a file's size;
        // 0 for anything else or when it cannot be read.
        std::int64_t bytes = 0;
        std::vector<std::filesystem::path> changed_folders;
    };
    // Moves `destination` to kept_path(destination) in one rename. Throws the
    // engine's filesystem_error (the entry then stays where it is); "no such
    // file" when nothing is there.
    Moved keep(const std::filesystem::path& destination) const;
    // Moves a kept entry back to `destination` (a copy that could not be put
    // in place after its old file was kept): never over an entry there.
    // Throws filesystem_error.
    void put_back(const std::filesystem::path& kept, const std::filesystem::path& destination) const;

    const std::filesystem::path& run_folder() const noexcept { return run_folder_; }

private:
    std::shared_ptr<const tessarel_core::HeldRoot> held_;
    std::filesystem::path root_;
    std::filesystem::path run_folder_;
};

}  // namespace tessarel_backup
