// Text forms of paths and the pure-text path rules shared inside the engine.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessarel_core {
struct FileIdentity;
}

namespace tessarel_core::detail {

// The UTF-8 text of a path: on Windows WTF-8, which keeps an unpaired
// surrogate of a name (see wtf8.hpp); on POSIX its native bytes. For file
// operations and comparisons; a text shown to the user goes through disp().
std::string path_text(const std::filesystem::path& path);
// The path whose text (as path_text gives it) is `text`, exactly.
std::filesystem::path text_path(std::string_view text);
// folder / name, the name given as UTF-8 text.
std::filesystem::path join_name(const std::filesystem::path& folder, std::string_view name);

// The Windows full-path folding done on text alone, for when the platform's
// full-path function refuses a path: forward slashes become backslashes, "."
// and ".." components are folded, repeated and trailing separators dropped,
// and a relative path is taken from `current_directory` (an absolute Windows
// path). Pure text, any platform.
std::string windows_absolute_text(std::string_view text, std::string_view current_directory);
// What ext() gives on Windows for `text` when the full-path function is
// unavailable: unchanged when it already carries "\\?\", else the extended
// form of windows_absolute_text(). Pure text, any platform.
std::string windows_ext_text(std::string_view text, std::string_view current_directory);

// True when a bare file name is a backup report name (see is_report_file).
bool is_report_name(std::string_view name);

#ifdef _WIN32
// The identity of the file or folder open as `handle` (a HANDLE): the volume
// serial number and the 128-bit file ID where the file system gives one,
// else the 64-bit file index. No value when the system cannot tell.
std::optional<FileIdentity> handle_identity(void* handle) noexcept;
// The platform's full path of `text` (GetFullPathNameW), or no value when it
// refuses the path.
std::optional<std::string> platform_full_path(std::string_view text);
#endif

}  // namespace tessarel_core::detail
