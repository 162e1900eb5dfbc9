// The backup report written into the destination at the end of a run.
#include "report_text.hpp"
#include "tessarel_app.hpp"

#include <chrono>
#include <ctime>

namespace fs = std::filesystem;

namespace {

// The local date and time now; thread-safe, unlike std::localtime.
std::tm local_now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return local;
}

}  // namespace

std::optional<fs::path> TessarelApp::write_report(
    const CopyRun& run, const CopyStats& stats,
    const std::shared_ptr<const tessarel_core::VolumeInfo>& destination_disk) {
    const fs::path path = run.destination / report_file_name(local_now());
    const std::string text = report_text(report_content(run, stats, destination_disk.get()));
    // Written as the copies are: whole or absent after a power cut, and
    // never over whatever already holds its name.
    tessarel_core::write_file_durably(tessarel_core::ext(path), text);
    return path;
}
