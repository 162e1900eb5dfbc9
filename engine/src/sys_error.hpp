// Building the engine's file-system failures from the platform's error codes.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tessarel_core::detail {

// A filesystem_error for `path` carrying the system's message for `code`.
// Callers read errno right after the failing call and pass it here. Use these
// rather than building a filesystem_error: they also carry a Windows name
// that UTF-8 cannot spell (shown with U+FFFD).
[[noreturn]] void throw_fs_error(const char* what, const std::filesystem::path& path, int code);
[[noreturn]] void throw_fs_error(const char* what, const std::filesystem::path& path, std::error_code code);
// The same for a failure that concerns two paths (a rename).
[[noreturn]] void throw_fs_error(const char* what, const std::filesystem::path& first,
                                 const std::filesystem::path& second, std::error_code code);

// The reason of the error line for a source entry that is neither a regular
// file nor a link to one (a FIFO, a socket, a device node): such an entry is
// never opened, since reading a FIFO blocks for ever.
inline constexpr std::string_view SPECIAL_FILE_REASON = "fichier spécial (tube, socket ou périphérique) : non copié";
// The reason of the error line for a source that was written to, replaced or
// changed otherwise while it was copied: its copy is not put in place, the
// target keeps its old content, and the next run copies it again.
inline constexpr std::string_view SOURCE_CHANGED_REASON = "la source a été modifiée pendant la copie";

// The reason part of an error line: the system's message text of the failure,
// or its full text when it carries none.
std::string failure_reason(const std::exception& failure);
// The same for a failure known by its error code alone.
std::string failure_reason(std::error_code code);

}  // namespace tessarel_core::detail
