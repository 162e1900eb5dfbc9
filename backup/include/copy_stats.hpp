// The record of one archiving run: its parameters, fixed when it starts, and
// its counters, filled in by the archiving worker alone and handed to the UI
// thread in the "done" event.
#pragma once

#include "run_roots.hpp"

#include <tessarel_core.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct CopyStats {
    std::int64_t copied = 0;   // files copy_file copied (counted before verification)
    std::int64_t deleted = 0;  // destination files deleted
    // Destination files moved into the run's versions (deleted or replaced).
    std::int64_t kept = 0;
    std::int64_t kept_bytes = 0;  // their sizes, as found once moved
    // Failed deletions, copies, verifications and forcings to disk, the
    // files and folders the analysis could not read, and a report that could
    // not be written.
    std::int64_t failed = 0;
    std::int64_t verified = 0;                         // verifications that ran to their end
    std::int64_t verify_failed = 0;                    // verifications that found a difference or failed
    std::int64_t skipped = 0;                          // oversized files left out at the user's request
    bool cancelled = false;                            // the run stopped on a cancel request
    std::vector<std::filesystem::path> deleted_paths;  // in order of deletion, extended-length form
    std::optional<std::string> report_error;           // why the report asked for could not be written
    // Every error line of the run, as the log shows it, in the order posted:
    // the report names each failure, however many lines the log has dropped.
    std::vector<std::string> error_lines;
    // The run stopped because one of its roots no longer answered: which
    // one, its path, why, and the files (deletions and copies) not reached.
    GoneSide disk_gone = GoneSide::none;
    std::filesystem::path gone_root;
    std::string gone_reason;
    std::int64_t not_reached = 0;
    // The run did nothing: another run holds the destination's lock. Why,
    // as the refusal says it.
    std::optional<std::string> refused;
};

// A volume record that the UI thread replaces whole while a worker may read
// it: the destination's disk record, which the report prints. Any thread.
class SharedVolumeRecord {
public:
    void store(std::shared_ptr<const tessarel_core::VolumeInfo> record) {
        const std::lock_guard lock(mutex_);
        record_ = std::move(record);
    }
    // The record held at this moment; null when none.
    std::shared_ptr<const tessarel_core::VolumeInfo> load() const {
        const std::lock_guard lock(mutex_);
        return record_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const tessarel_core::VolumeInfo> record_;
};
