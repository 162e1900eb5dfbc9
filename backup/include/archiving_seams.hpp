// Test-only hooks of the archiving worker: where a test can step into a run
// at a precise moment (pause it, cancel it, spoil a copy, fail a folder's
// forcing to disk). Empty hooks cost one test each. A run copies the hooks
// when its worker starts, so set them on the UI thread before start_copy and
// clear them once the run is over; the program itself never sets them.
#pragma once

#include <tessarel_core.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

struct ArchivingSeams {
    // After each destination file was deleted.
    std::function<void(const std::filesystem::path& deleted)> after_delete;
    // After each chunk of a copy was written, with its length.
    std::function<void(std::uint64_t count)> on_bytes;
    // After each copy was put in place, before its verification.
    std::function<void(const tessarel_core::CopyTask& item)> after_copy;
    // Before each folder is forced to disk; throwing a std::system_error
    // stands for a failure of that forcing.
    std::function<void(const std::filesystem::path& folder)> before_sync;
    // Before the report is written; throwing a std::system_error stands for
    // a report that cannot be written (a full disk, say).
    std::function<void()> before_report;
    // In start_copy, on the UI thread, just before the worker thread is
    // made; throwing a std::system_error stands for a thread that could not
    // be made.
    std::function<void()> before_worker_start;
    // The sizes of the batches of small files forced to disk together
    // (want_hash is the run's own); none: the engine's.
    std::optional<tessarel_core::BatchOptions> batch_options;
};

// The process-wide hooks; UI thread.
ArchivingSeams& archiving_seams();
