/*
 * Builds the text of the destination's lock file, reads it back, and words the message shown when
 * another run holds that lock. lock_file_text writes four "key: value" lines that parse_lock_file
 * reads back through field, so a refused run can name who holds the destination. lock_refused_text
 * builds the LockRefused message from those parsed fields, escaping each one through visible_text.
 * release ends the lock at once by moving it into a local that is destroyed on return.
 */
#include "destination_lock.hpp"

#include "visible_text.hpp"

#include <chrono>
#include <ctime>

#include <utility>

namespace tessarel_backup {
namespace {

// Walks the text line by line and returns the first line that starts with the key and a colon,
// with a trailing CR and leading spaces removed. If no line matches, it returns an empty string.
std::string field(std::string_view text, std::string_view key) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Requiring the line to be longer than the key keeps line[key.size()] in range.
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':') {
            line.remove_prefix(key.size() + 1);
            while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
            return std::string(line);
        }
        start = end + 1;
    }
    return {};
}

}  // namespace

void DestinationLock::release() noexcept {
    // Moved into a lock of its own that ends here: the platform's destructor
    // unlocks and removes the file.
    const DestinationLock released(std::move(*this));
}

LockRefused::LockRefused(LockHolder holder)
    : std::runtime_error(lock_refused_text(holder)), holder_(std::move(holder)) {}

std::string lock_refused_text(const LockHolder& holder) {
    // The fields come from a file anyone could have written: shown escaped.
    std::string who = holder.program.empty() ? std::string("une autre sauvegarde") : visible_text(holder.program);
    if (!holder.machine.empty()) who += " sur " + visible_text(holder.machine);
    // A process number of zero or less, which is what an unreadable field parses to, is left out
    // of the message.
    if (holder.process > 0) who += ", processus " + std::to_string(holder.process);
    if (!holder.started.empty()) who += ", depuis le " + visible_text(holder.started);
    return "Une autre sauvegarde est en cours vers cette destination (" + who +
           "). Attendez qu’elle se termine, puis relancez l’archivage.";
}

namespace detail {

std::string lock_file_text(const LockHolder& holder) {
    return "programme: " + holder.program + "\nmachine: " + holder.machine +
           "\nprocessus: " + std::to_string(holder.process) + "\ndébut: " + holder.started + "\n";
}

// Missing fields stay empty.
LockHolder parse_lock_file(std::string_view text) {
    LockHolder holder;
    holder.program = field(text, "programme");
    holder.machine = field(text, "machine");
    holder.started = field(text, "début");
    try {
        // stoll reads only a leading number, so "12ab" gives 12. It throws on an empty field, on
        // text with no digits, or on a value out of range.
        holder.process = std::stoll(field(text, "processus"));
    } catch (const std::exception&) {
        holder.process = 0;
    }
    return holder;
}

std::string local_time_text() {
    const std::tm local = local_time(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    char text[32];
    // The formatted time is 19 characters, so it fits in the 32-byte buffer with its terminator.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace detail

}  // namespace tessarel_backup
