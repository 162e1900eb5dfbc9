// The archiving run: the worker that carries out an analysed plan (the
// deletions, the folders, the batched copies, their verification, the
// forcing to disk, the tidy-up and the report) and posts what it does as
// events. Plain C++ over the engine: the window and the command line drive
// the same run and show the same lines, counters and report.
#pragma once

#include "copy_stats.hpp"
#include "destination_lock.hpp"
#include "run_events.hpp"
#include "run_roots.hpp"

#include <tessarel_core.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Parameters of one archiving run, in the order the worker receives them.
struct CopyRun {
    std::filesystem::path source;       // resolved source folder
    std::filesystem::path destination;  // resolved destination folder
    // The plan; shared so that it outlives the window if the window closes mid-run.
    std::shared_ptr<const tessarel_core::AnalysisResult> result;
    bool mirror = false;  // the mode of the analysis, not the current choice
    bool verify_after_copy = true;
    bool check_hash = false;
    bool write_report = true;
    std::set<std::filesystem::path> skipped;  // source paths of the oversized files left out
    // The front end's record of the destination's disk, read when the report
    // is written; shared so that it outlives the window.
    std::shared_ptr<const SharedVolumeRecord> destination_disk;
    // The two roots, held since the run was accepted; none: the worker
    // holds them itself, as the plan recorded them.
    std::optional<RunRoots> roots;
    // The destination's lock, taken by the front end before the run was
    // accepted; the worker releases it before it says the run is done.
    std::shared_ptr<tessarel_backup::DestinationLock> lock;
    // Who takes the lock when the front end could not (a destination that
    // did not exist yet): the worker takes it once the folder is made. Empty:
    // no lock (a plan run by a test).
    std::string lock_owner;
    // Versions kept: the name of this run's folder of versions
    // (tessarel_backup::versions_run_name of its start). Given, a Mirror
    // deletion or an update moves the destination's old file there instead
    // of deleting or replacing it, and a file that cannot be moved stays in
    // place with an error line. None: files are deleted and replaced.
    std::optional<std::string> versions_run;
    // With versions kept: how many days they are kept. The run first removes
    // the runs' folders of versions older than that, oldest first, each one
    // log line. 0: none is removed.
    int versions_days = 0;
};

// Seconds that must pass (strictly) between two progress events of a run.
inline constexpr double PROGRESS_INTERVAL = 0.15;

// Seconds of the monotonic clock.
double monotonic_seconds();

// The copies of a run: the new items followed by the update items, each list
// in its own order, read where they lie in the plan (no copy of it); the
// items whose source path is in `skipped` are left out.
class PlannedCopies {
public:
    explicit PlannedCopies(const tessarel_core::AnalysisResult& plan,
                           const std::set<std::filesystem::path>& skipped = {});
    std::size_t size() const noexcept { return filtered_ ? kept_.size() : plan_.new_.size() + plan_.update.size(); }
    bool empty() const noexcept { return size() == 0; }
    const tessarel_core::CopyItem& operator[](std::size_t index) const;

private:
    const tessarel_core::AnalysisResult& plan_;
    bool filtered_ = false;
    std::vector<std::size_t> kept_;  // positions among new then update, when some are left out
};

// True when the two resolved folders are the same by the platform's rules
// (letter case ignored on Windows).
bool same_folder(const std::filesystem::path& first, const std::filesystem::path& second);

// Posts progress events at most every PROGRESS_INTERVAL seconds: due() is
// true on the first call, when forced, and when more than the interval has
// passed since the last true answer. The clock is injectable for tests.
class ProgressThrottle {
public:
    explicit ProgressThrottle(std::function<double()> clock = monotonic_seconds);
    bool due(bool force = false);

private:
    std::function<double()> clock_;
    std::optional<double> last_;
};

// Carries out run and posts "begin", "log" and "progress" events, then
// exactly one "done". A failure that is no file's (the roots cannot be held,
// memory) is thrown. Blocking; the worker thread.
void run_archiving(const WorkerChannel& channel, const CopyRun& run);

// The worker thread's body: run_archiving, with any failure posted as one
// "fatal" event instead of "done"; the lock released before either.
void archiving_worker(WorkerChannel channel, CopyRun run);

// Writes the report into the run's destination and returns its plain path:
// "Rapport_Tessarel_{date}_{time}.txt", or with "_2", "_3"… before ".txt"
// when that name is taken (never over an existing file). Worker thread,
// blocking. A file-system failure is thrown (std::system_error).
std::filesystem::path write_report(const CopyRun& run, const CopyStats& stats,
                                   const std::shared_ptr<const tessarel_core::VolumeInfo>& destination_disk);
