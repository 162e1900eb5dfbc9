// What a destination's folder of versions holds, read for bringing files
// back: the runs that kept versions, and the files each kept. A restore is an
// Archive run whose source is one run's folder of versions (or what was
// chosen in it) and whose destination is the folder chosen to restore into:
// the same temporary-file copies, verification, log lines and end states.
// Plain C++ over the engine; any thread, blocking.
#pragma once

#include <tessarel_core.hpp>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace tessarel_backup {

// One run that kept versions: its folder's name ("YYYY-MM-DD_HH-MM-SS", see
// versions_run_name), the local start it tells, and what it holds (files and
// links counted, their sizes summed, a link's own size; folders not counted).
struct VersionRun {
    std::string name;
    std::time_t start = 0;
    std::int64_t files = 0;
    std::int64_t bytes = 0;
};

// The folder of versions of `destination`: destination/VERSIONS_FOLDER_NAME.
std::filesystem::path versions_folder(const std::filesystem::path& destination);
// The folder of one run's versions; throws std::invalid_argument for a run
// name that is not of the run folders' form (no "..", no separator).
std::filesystem::path version_run_folder(const std::filesystem::path& destination, const std::string& run);

// The runs whose versions `destination` holds, oldest first. Folders whose
// name is not a run's, and entries that are not folders (links included),
// are left out. No folder of versions, or a file or a link in its place: an
// empty list. A folder that cannot be read throws
// std::filesystem::filesystem_error. Never follows a link. Any name, however
// odd its bytes, is listed as it is.
std::vector<VersionRun> list_version_runs(const std::filesystem::path& destination);

// One entry kept by a run: its path relative to the run's folder (generic
// form), whether it is a folder, and for a file its size and modification
// time.
struct VersionEntry {
    std::filesystem::path relative;
    bool folder = false;
    std::int64_t size = 0;
    std::filesystem::file_time_type modified{};
};

// Every entry that run `run` of `destination` kept, folders included, in
// walk order (a folder before what it holds). Never follows a link (a link
// kept is listed as a file). Throws std::filesystem::filesystem_error when
// the run's folder cannot be read, std::invalid_argument for a bad run name.
std::vector<VersionEntry> list_version_files(const std::filesystem::path& destination, const std::string& run);

// The plan of a restore cut down to what was chosen: the copies and folders
// at or below one of `chosen` (paths relative to the run's folder, compared
// by the platform's case rules; empty or "." : everything; a path that names
// nothing, is absolute or leads out of the folder gives nothing), with the
// plan's counts and byte totals made to match: copy_bytes, needed_bytes
// (never more than the whole plan's), the folders' totals (those of the
// copies kept), source_dirs (the folders chosen and below, and those above
// what is kept), the analysis errors, links left out and leftover temporary
// files that concern the choice; the files already the same are counted for
// the whole run and for chosen folders, not for chosen files. The restore
// never deletes: the result's deletions are always empty, its mode Archive.
tessarel_core::AnalysisResult restrict_restore_plan(const tessarel_core::AnalysisResult& plan,
                                                    const std::vector<std::filesystem::path>& chosen);

}  // namespace tessarel_backup
