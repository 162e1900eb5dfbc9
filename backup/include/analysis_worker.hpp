// The analysis run's worker, shared by the window and the command line.
#pragma once

#include "run_events.hpp"

#include <tessarel_core.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

// Compares the two trees and measures the destination's free space. Posts
// "status" events, then exactly one of "analysed" (the plan with its mode,
// free space and analysed folders set), "analysis_cancelled" or "fatal".
// Blocking; the worker thread.
void analysis_worker(WorkerChannel channel, std::filesystem::path source, std::filesystem::path destination,
                     bool mirror);
// The same, with the finished plan reworked by `shape` before it is posted
// (a restore cuts it down to the paths chosen).
void shaped_analysis_worker(WorkerChannel channel, std::filesystem::path source, std::filesystem::path destination,
                            bool mirror, const std::function<void(tessarel_core::AnalysisResult&)>& shape);

// The free bytes for an unprivileged writer on the volume that holds
// destination, measured on its nearest existing folder; no value when the
// system cannot tell. Reads the file system; any thread; never throws.
std::optional<std::uint64_t> destination_free_space(const std::filesystem::path& destination);
