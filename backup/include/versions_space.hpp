// Room made on a destination that lacks it by removing kept versions: the
// runs' folders of versions with what each holds, and their removal, oldest
// first, until enough bytes are freed. Never done unasked: the front end
// asks the person first. Plain C++ over the engine; blocking, any thread.
#pragma once

#include <tessarel_core.hpp>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace tessarel_backup {

// One run's folder of versions at a destination, and the bytes it holds
// (the sizes of its files and links, nothing followed).
struct KeptRun {
    std::string name;  // versions_run_name of the run's start
    std::time_t start = 0;
    std::int64_t bytes = 0;
};

// The runs' folders of versions below the destination root held, oldest
// first; folders whose name tells no start are left out (they are no run's,
// and nothing here removes them). No versions folder: none. Throws the
// engine's filesystem_error when the versions folder cannot be read.
std::vector<KeptRun> kept_runs(const tessarel_core::HeldRoot& held, const std::filesystem::path& root);

// What the removal did: one log line per run's folder removed or that could
// not be, the failures among them, and the bytes the removed folders held.
struct FreedVersions {
    std::vector<std::string> lines;
    std::int64_t removed = 0;
    std::int64_t failed = 0;
    std::int64_t freed = 0;
};

// Removes the runs' folders of versions, oldest first, each with all it
// holds, until the folders removed held at least `bytes_to_free` or none is
// left. A folder that cannot be wholly removed is one error line, counts
// for nothing freed, and the next is tried.
FreedVersions remove_oldest_versions(const tessarel_core::HeldRoot& held, const std::filesystem::path& root,
                                     std::int64_t bytes_to_free);

// "VERSIONS SUPPRIMÉES POUR FAIRE DE LA PLACE — {folder} ({size})"
std::string versions_freed_line(const std::filesystem::path& folder, std::int64_t bytes);

}  // namespace tessarel_backup
