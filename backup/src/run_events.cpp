/*
 * Names each UiEvent alternative with a short tag and keeps a first-in, first-out queue of events.
 * put appends, try_get removes the oldest or gives none when empty, and size counts. All three
 * take the same mutex, so workers can put while another thread polls.
 */
#include "run_events.hpp"

#include <type_traits>
#include <utility>

const char* event_kind(const UiEvent& event) noexcept {
    return std::visit(
        [](const auto& e) -> const char* {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, StatusEvent>) {
                return "status";
            } else if constexpr (std::is_same_v<T, DiskInfoEvent>) {
                return "disk_info";
            } else if constexpr (std::is_same_v<T, AnalysisCancelledEvent>) {
                return "analysis_cancelled";
            } else if constexpr (std::is_same_v<T, AnalysedEvent>) {
                return "analysed";
            } else if constexpr (std::is_same_v<T, BeginEvent>) {
                return "begin";
            } else if constexpr (std::is_same_v<T, ProgressEvent>) {
                return "progress";
            } else if constexpr (std::is_same_v<T, LogEvent>) {
                return "log";
            } else if constexpr (std::is_same_v<T, DoneEvent>) {
                return "done";
            } else {
                // Any alternative added to UiEvent and not named above fails to compile here.
                static_assert(std::is_same_v<T, FatalEvent>);
                return "fatal";
            }
        },
        event);
}

void EventQueue::put(UiEvent event) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(event));
}

std::optional<UiEvent> EventQueue::try_get() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    std::optional<UiEvent> event(std::move(items_.front()));
    items_.pop_front();
    return event;
}

std::size_t EventQueue::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}
