// UiEvent: one message from a worker thread to the UI thread, and the queue
// that carries them. Workers build events and post them; once posted, an
// event belongs to the UI thread and is never changed by the worker again.
#pragma once

#include <tessarel_core.hpp>

#include "copy_stats.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

// A progress notice of the analysis: shown in the status line.
struct StatusEvent {
    std::string message;
};

// The answer of one disk-information refresh.
struct DiskInfoEvent {
    std::string which;  // "source" or "destination"
    std::string path;   // the stripped field text the refresh read
    std::optional<tessarel_core::VolumeInfo> info;
};

struct AnalysisCancelledEvent {};

// A finished analysis, with its keys mirror and free_space filled in.
struct AnalysedEvent {
    std::shared_ptr<tessarel_core::AnalysisResult> result;
};

struct BeginEvent {
    std::int64_t copies = 0;
    std::int64_t deletions = 0;
    std::int64_t total_bytes = 0;
};

struct ProgressEvent {
    std::int64_t done_bytes = 0;
    std::int64_t total_bytes = 0;
    std::int64_t done_files = 0;
    std::int64_t total_files = 0;
};

// One line for the processing log.
struct LogEvent {
    std::string line;
};

struct DoneEvent {
    CopyStats stats;
    bool verify_after_copy = false;
    bool check_hash = false;
    std::optional<std::filesystem::path> report_path;
};

// An unexpected failure that ended a run.
struct FatalEvent {
    std::string phase;    // "analyse" or "archivage"
    std::string details;  // the failure's formatted trace, several lines
};

using UiEvent = std::variant<StatusEvent, DiskInfoEvent, AnalysisCancelledEvent, AnalysedEvent, BeginEvent,
                             ProgressEvent, LogEvent, DoneEvent, FatalEvent>;

// The kind of an event as its text: "status", "disk_info", … "fatal".
const char* event_kind(const UiEvent& event) noexcept;

// Unbounded thread-safe first-in first-out queue of events. put never waits
// for room (there is no bound) and try_get never waits for an event.
class EventQueue {
public:
    // Any thread.
    void put(UiEvent event);
    // Any thread; no value when the queue is empty.
    std::optional<UiEvent> try_get();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<UiEvent> items_;
};

// What a worker shares with the window: the queue and the cancel flag. Both
// are owned jointly, so a worker that outlives a closed window still posts
// into a live queue and reads a live flag.
struct WorkerChannel {
    std::shared_ptr<EventQueue> events;
    std::shared_ptr<tessarel_core::CancelFlag> cancel_event;
};
