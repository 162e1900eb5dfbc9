// The backup report written into the destination at the end of a run.
#include "report_text.hpp"
#include "tessarel_app.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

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

[[noreturn]] void fail(const char* what, const fs::path& file, int code) {
    throw fs::filesystem_error(what, file, std::error_code(code, std::generic_category()));
}

// Creates or overwrites file with bytes. The file is closed on every path;
// the first failure is thrown with the system's error.
void write_file(const fs::path& file, const std::string& bytes) {
    errno = 0;
#ifdef _WIN32
    std::FILE* out = _wfopen(file.c_str(), L"wb");
#else
    std::FILE* out = std::fopen(file.c_str(), "wb");
#endif
    if (out == nullptr) fail("écriture du rapport", file, errno != 0 ? errno : EIO);
    errno = 0;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && std::fflush(out) == 0;
    const int write_error = errno;
    const bool closed = std::fclose(out) == 0;
    const int close_error = errno;
    if (!written) fail("écriture du rapport", file, write_error != 0 ? write_error : EIO);
    if (!closed) fail("écriture du rapport", file, close_error != 0 ? close_error : EIO);
}

}  // namespace

std::optional<fs::path> TessarelApp::write_report(
    const CopyRun& run, const CopyStats& stats,
    const std::shared_ptr<const tessarel_core::VolumeInfo>& destination_disk) {
    const fs::path path = run.destination / report_file_name(local_now());
    const std::string text = report_text(report_content(run, stats, destination_disk.get()));
    write_file(tessarel_core::ext(path), text);
    return path;
}
