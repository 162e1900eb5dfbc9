// The backup report written into the destination at the end of a run.
#include "archiving_run.hpp"
#include "report_text.hpp"

#include <chrono>
#include <ctime>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The local date and time now; thread-safe, unlike std::localtime.
std::tm local_now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    return tessarel_backup::detail::local_time(now);
}

// "Rapport_….txt" as it is for the first try, "Rapport_…_2.txt" for the
// second, and so on.
std::string numbered(const std::string& name, int attempt) {
    if (attempt == 1) return name;
    const std::size_t dot = name.rfind('.');
    return name.substr(0, dot) + "_" + std::to_string(attempt) + name.substr(dot);
}

// True when the rename found the name taken. Windows says it with its own
// codes (ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS), which not every runtime
// maps to the portable condition.
bool name_taken(const std::error_code& code) {
    if (code == std::errc::file_exists) return true;
    return tessarel_core::IS_WINDOWS && code.category() == std::system_category() &&
           (code.value() == 80 || code.value() == 183);
}

// Names tried before the run gives up: runs in the same second are few.
constexpr int REPORT_NAME_ATTEMPTS = 1000;

}  // namespace

fs::path write_report(const CopyRun& run, const CopyStats& stats,
                      const std::shared_ptr<const tessarel_core::VolumeInfo>& destination_disk) {
    const std::string name = report_file_name(local_now());
    const std::string text = report_text(report_content(run, stats, destination_disk.get()));
    // Written as the copies are: whole or absent after a power cut, and
    // never over whatever already holds its name; a name taken (another run
    // in the same second) gets the next number.
    for (int attempt = 1;; ++attempt) {
        const fs::path path = run.destination / numbered(name, attempt);
        try {
            tessarel_core::write_file_durably(tessarel_core::ext(path), text);
            return path;
        } catch (const fs::filesystem_error& failure) {
            if (!name_taken(failure.code()) || attempt == REPORT_NAME_ATTEMPTS) throw;
        }
    }
}
