#pragma once

// One run per destination at a time. A run takes the lock of its destination
// before it touches anything there and keeps it until its end; a second run
// on the same destination, from the window or the command line, is refused
// and touches nothing. The lock is a file at the destination's root, held
// open with an exclusive lock of the system (flock on POSIX, LockFileEx on
// Windows) and naming its holder; the system drops the lock with the process,
// so a run that was killed or crashed never blocks the next one. Two runs into
// different destinations go on side by side.

#include <tessarel_core.hpp>

#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessarel_backup {

// The lock file's name at the destination's root. The file is the program's
// own, like its temporary files: the analysis never lists it there, a run
// never copies or deletes it, and a file of that name anywhere else (in the
// source, say) is an ordinary file.
inline constexpr std::string_view LOCK_FILE_NAME = tessarel_core::LOCK_FILE_NAME;

// Who holds a lock, as its file says.
struct LockHolder {
    std::string program;  // "KVO Tessarel" or "tessarel (ligne de commande)"
    std::string machine;
    long long process = 0;
    std::string started;  // local date and time, "2026-12-16 14:05:09"
};

// Thrown when another run holds the destination's lock.
class LockRefused : public std::runtime_error {
public:
    explicit LockRefused(LockHolder holder);
    [[nodiscard]] const LockHolder& holder() const noexcept { return holder_; }

private:
    LockHolder holder_;
};

// The refusal as the window's box and the command line say it.
std::string lock_refused_text(const LockHolder& holder);

class DestinationLock {
public:
    // Takes the lock of destination (an existing folder) for program. Throws
    // LockRefused when another run holds it, and the system's error
    // (std::filesystem::filesystem_error) when the lock file cannot be made.
    // Does not wait. Any thread.
    static DestinationLock acquire(const std::filesystem::path& destination, std::string_view program);

    DestinationLock(DestinationLock&&) noexcept;
    DestinationLock& operator=(DestinationLock&&) noexcept;
    DestinationLock(const DestinationLock&) = delete;
    DestinationLock& operator=(const DestinationLock&) = delete;
    // Releases the lock and removes its file.
    ~DestinationLock();
    // The same, now: the lock is free once this returns. Idempotent.
    void release() noexcept;

    struct Held;

private:
    explicit DestinationLock(std::unique_ptr<Held> held);
    std::unique_ptr<Held> held_;
};

namespace detail {
// The holder's lines as the lock file holds them, and their reading back
// (missing or damaged lines give empty fields).
std::string lock_file_text(const LockHolder& holder);
LockHolder parse_lock_file(std::string_view text);
// This machine's name and process number, and the local time as the lock says it.
std::string machine_name();
long long process_number();
std::string local_time_text();
// The local calendar time of a moment (the platform's thread-safe form).
std::tm local_time(std::time_t moment);
}  // namespace detail

}  // namespace tessarel_backup
