// The backup report written into the destination at the end of a run.
#include "report_text.hpp"
#include "tessarel_app.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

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

[[noreturn]] void fail(const fs::path& file, std::error_code code) {
    throw fs::filesystem_error("écriture du rapport", file, code);
}

#ifdef _WIN32

std::error_code last_error() {
    const DWORD code = GetLastError();
    return {static_cast<int>(code != 0 ? code : ERROR_WRITE_FAULT), std::system_category()};
}

// Creates file, which must not exist yet (a link at its name counts as
// existing and is never followed), and writes bytes into it. On a failure
// after the creation the partial file is deleted; the failure is thrown
// with the system's error.
void write_new_file(const fs::path& file, const std::string& bytes) {
    const HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (out == INVALID_HANDLE_VALUE) fail(file, last_error());
    std::error_code error;
    std::size_t done = 0;
    while (done < bytes.size() && !error) {
        const DWORD step = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(out, bytes.data() + done, step, &written, nullptr) || written == 0) {
            error = last_error();
        } else {
            done += written;
        }
    }
    if (!CloseHandle(out) && !error) error = last_error();
    if (error) {
        DeleteFileW(file.c_str());
        fail(file, error);
    }
}

#else

// Creates file, which must not exist yet (a link at its name counts as
// existing and is never followed), and writes bytes into it. On a failure
// after the creation the partial file is deleted; the failure is thrown
// with the system's error.
void write_new_file(const fs::path& file, const std::string& bytes) {
    int out = -1;
    do {
        out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    } while (out < 0 && errno == EINTR);
    if (out < 0) fail(file, {errno, std::generic_category()});
    std::error_code error;
    std::size_t done = 0;
    while (done < bytes.size() && !error) {
        const ssize_t written = ::write(out, bytes.data() + done, bytes.size() - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written < 0 && errno != EINTR) {
            error = {errno, std::generic_category()};
        } else if (written == 0) {
            error = std::make_error_code(std::errc::io_error);
        }
    }
    // A delayed write error (a full disk over the network) shows at close.
    if (::close(out) != 0 && !error && errno != EINTR) error = {errno, std::generic_category()};
    if (error) {
        ::unlink(file.c_str());
        fail(file, error);
    }
}

#endif

}  // namespace

std::optional<fs::path> TessarelApp::write_report(
    const CopyRun& run, const CopyStats& stats,
    const std::shared_ptr<const tessarel_core::VolumeInfo>& destination_disk) {
    const fs::path path = run.destination / report_file_name(local_now());
    const std::string text = report_text(report_content(run, stats, destination_disk.get()));
    write_new_file(tessarel_core::ext(path), text);
    return path;
}
