// Building the engine's file-system failures from the platform's error codes.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

namespace tessarel_core::detail {

// A filesystem_error for `path` carrying the system's message for `code`.
// Callers read errno right after the failing call and pass it here.
[[noreturn]] void throw_fs_error(const char* what, const std::filesystem::path& path, int code);
[[noreturn]] void throw_fs_error(const char* what, const std::filesystem::path& path, std::error_code code);

// The reason part of an error line: the system's message text of the failure,
// or its full text when it carries none.
std::string failure_reason(const std::exception& failure);

}  // namespace tessarel_core::detail
