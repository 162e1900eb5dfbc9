// The destination's lock on Windows: LockFileEx on a file of the destination
// folder, opened without following a reparse point. The locked byte lies far
// past the file's text, so that a refused run can still read who holds it.

#include "destination_lock.hpp"

#include <tessarel_core.hpp>

#include <chrono>
#include <ctime>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <windows.h>

namespace fs = std::filesystem;

namespace tessarel_backup {

struct DestinationLock::Held {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::wstring path;
    ~Held() {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
};

namespace {

constexpr int ATTEMPTS = 8;
constexpr DWORD LOCKED_OFFSET_HIGH = 0x40000000;  // byte 2^62

[[noreturn]] void fail(const char* what, const fs::path& path, DWORD code) {
    throw fs::filesystem_error(what, path, std::error_code(static_cast<int>(code), std::system_category()));
}

std::string utf8(const wchar_t* text, int length) {
    if (length <= 0) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

std::string read_all(HANDLE file) {
    std::string text;
    char buffer[1024];
    OVERLAPPED at{};
    while (text.size() < 16 * 1024) {
        at.Offset = static_cast<DWORD>(text.size());
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, &at) || got == 0) break;
        text.append(buffer, got);
    }
    return text;
}

OVERLAPPED locked_range() {
    OVERLAPPED range{};
    range.Offset = 0;
    range.OffsetHigh = LOCKED_OFFSET_HIGH;
    return range;
}

bool delete_pending(HANDLE file) {
    FILE_STANDARD_INFO info{};
    return GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info) && info.DeletePending;
}

}  // namespace

namespace detail {

std::string machine_name() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size)) return {};
    return utf8(name, static_cast<int>(size));
}

long long process_number() { return static_cast<long long>(GetCurrentProcessId()); }

std::tm local_time(std::time_t moment) {
    std::tm local{};
    localtime_s(&local, &moment);
    return local;
}

}  // namespace detail

DestinationLock::DestinationLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
DestinationLock::DestinationLock(DestinationLock&&) noexcept = default;
DestinationLock& DestinationLock::operator=(DestinationLock&&) noexcept = default;

DestinationLock DestinationLock::acquire(const fs::path& destination, std::string_view program) {
    const fs::path lock_path = destination / std::string(LOCK_FILE_NAME);
    const std::wstring native = tessarel_core::ext(lock_path).wstring();
    auto held = std::make_unique<Held>();
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        // No delete access: other programs may then read the holder's lines
        // with the usual sharing (read and write).
        const HANDLE file = CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            // A lock file that its last holder is removing refuses new
            // handles for a moment.
            if (code == ERROR_ACCESS_DENIED && attempt + 1 < ATTEMPTS) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            fail("verrou de la destination", lock_path, code);
        }
        held->file = file;
        held->path = native;
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(file, &info)) fail("verrou de la destination", lock_path, GetLastError());
        if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
            fail("verrou de la destination", lock_path, ERROR_INVALID_PARAMETER);
        }
        OVERLAPPED range = locked_range();
        if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
            const DWORD code = GetLastError();
            if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
                throw LockRefused(detail::parse_lock_file(read_all(file)));
            }
            fail("verrou de la destination", lock_path, code);
        }
        // Locked, but on a file its last holder was removing: take the next one.
        if (delete_pending(file)) {
            CloseHandle(std::exchange(held->file, INVALID_HANDLE_VALUE));
            continue;
        }
        const LockHolder self{std::string(program), detail::machine_name(), detail::process_number(),
                              detail::local_time_text()};
        const std::string text = detail::lock_file_text(self);
        DWORD written = 0;
        OVERLAPPED at{};
        if (WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, &at)) {
            LARGE_INTEGER end{};
            end.QuadPart = static_cast<LONGLONG>(text.size());
            if (SetFilePointerEx(file, end, nullptr, FILE_BEGIN)) SetEndOfFile(file);
        }
        return DestinationLock(std::move(held));
    }
    throw LockRefused(LockHolder{});
}

DestinationLock::~DestinationLock() {
    if (!held_ || held_->file == INVALID_HANDLE_VALUE) return;
    // Marked for removal while still locked (our handle shares deletion);
    // the file goes with the handle.
    DeleteFileW(held_->path.c_str());
    OVERLAPPED range = locked_range();
    UnlockFileEx(held_->file, 0, 1, 0, &range);
}

}  // namespace tessarel_backup
