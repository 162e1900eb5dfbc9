// The analysis as a worker runs it: the comparison of the two trees, then
// the measure of the destination's free space.
#include "analysis_worker.hpp"

#include "run_lines.hpp"

#include <tessarel_volume.hpp>

#include <utility>

namespace fs = std::filesystem;
using tessarel_core::AnalysisResult;

std::optional<std::uint64_t> destination_free_space(const fs::path& destination) {
    return tessarel_core::available_space(destination);
}

void analysis_worker(WorkerChannel channel, fs::path source, fs::path destination, bool mirror) {
    shaped_analysis_worker(std::move(channel), std::move(source), std::move(destination), mirror, {});
}

void shaped_analysis_worker(WorkerChannel channel, fs::path source, fs::path destination, bool mirror,
                            const std::function<void(AnalysisResult&)>& shape) {
    try {
        const auto progress_notice = [&channel](const std::string& text) { channel.events->put(StatusEvent{text}); };
        std::optional<AnalysisResult> analysed =
            tessarel_core::analyse(source, destination, mirror, progress_notice, channel.cancel_event.get());
        if (!analysed) {
            channel.events->put(AnalysisCancelledEvent{});
            return;
        }
        auto finished = std::make_shared<AnalysisResult>(std::move(*analysed));
        finished->mirror = mirror;
        finished->free_space = destination_free_space(destination);
        finished->analysed_source = std::move(source);
        finished->analysed_destination = std::move(destination);
        if (shape) shape(*finished);
        // From here on the result belongs to the UI thread.
        channel.events->put(AnalysedEvent{std::move(finished)});
    } catch (const tessarel_core::Cancelled&) {
        channel.events->put(AnalysisCancelledEvent{});
    } catch (...) {
        try {
            channel.events->put(FatalEvent{"analyse", failure_trace("analysis_worker", std::current_exception())});
        } catch (...) {
            // Out of memory even for the report of the failure: nothing more to do.
        }
    }
}
