// What the run layer's tests share: files written and read whole, a
// temporary folder removed with all it holds, a channel to a worker and the
// events it posted, and a Mirror run of the real worker on real folders.
#pragma once

#include "archiving_run.hpp"
#include "run_events.hpp"

#include <tessarel_core.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace backup_test {

namespace fs = std::filesystem;

inline std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes `bytes` as the whole file, its folders made first.
inline void write_all(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh folder in the temporary folder, removed with all it holds.
class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "tessarel_backup_test_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() {
        std::error_code error;
        fs::remove_all(root_, error);
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

inline WorkerChannel fresh_channel() {
    return {std::make_shared<EventQueue>(), std::make_shared<tessarel_core::CancelFlag>()};
}

// What a worker posted: its log lines, the plan it analysed, how its run
// ended, or its fatal failure.
struct Events {
    std::vector<std::string> lines;
    std::shared_ptr<tessarel_core::AnalysisResult> plan;
    std::optional<CopyStats> stats;
    std::optional<std::string> fatal;
};

inline Events drain(EventQueue& queue) {
    Events events;
    while (std::optional<UiEvent> event = queue.try_get()) {
        if (auto* log = std::get_if<LogEvent>(&*event)) events.lines.push_back(log->line);
        if (auto* analysed = std::get_if<AnalysedEvent>(&*event)) events.plan = analysed->result;
        if (auto* done = std::get_if<DoneEvent>(&*event)) events.stats = done->stats;
        if (auto* fatal = std::get_if<FatalEvent>(&*event)) events.fatal = fatal->details;
    }
    return events;
}

// The run of a Mirror of source into destination, as the front ends make
// it once analysed: no report; versions kept under `versions_run` when given.
inline CopyRun mirror_run(const fs::path& source, const fs::path& destination,
                          std::optional<std::string> versions_run = std::nullopt, int versions_days = 0) {
    std::optional<tessarel_core::AnalysisResult> plan = tessarel_core::analyse(source, destination, true);
    if (!plan) throw std::runtime_error("analysis cancelled");
    plan->analysed_source = source;
    plan->analysed_destination = destination;
    plan->mirror = true;
    CopyRun run;
    run.source = source;
    run.destination = destination;
    run.result = std::make_shared<const tessarel_core::AnalysisResult>(std::move(*plan));
    run.mirror = true;
    run.write_report = false;
    run.versions_run = std::move(versions_run);
    run.versions_days = versions_days;
    return run;
}

// Analyses and runs that Mirror with the real worker; what it posted.
inline Events run_mirror(const fs::path& source, const fs::path& destination,
                         std::optional<std::string> versions_run = std::nullopt, int versions_days = 0) {
    const CopyRun run = mirror_run(source, destination, std::move(versions_run), versions_days);
    WorkerChannel channel = fresh_channel();
    run_archiving(channel, run);
    return drain(*channel.events);
}

}  // namespace backup_test
