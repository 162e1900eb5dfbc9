// The edge between the engine's UTF-8 texts and Win32's UTF-16 (Windows only):
// text conversion, extended-length wide paths, and Win32 error codes as
// std::error_code whose message is the system's own text.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tessarel_core::detail {

// WTF-8 (UTF-8 that also spells unpaired surrogates, see wtf8.hpp) to UTF-16
// and back, exactly: a Windows name survives the round trip whatever units
// it holds. Bytes that spell nothing become U+FFFD; never throws but for
// bad_alloc.
std::wstring to_wide(std::string_view text);
std::string to_utf8(std::wstring_view text);

// The lower-case form in which Windows names compare without regard to
// letter case, for every letter (É and é, not only E and e): the locale-free
// lowering of the system. UTF-8 in and out; ASCII-only text takes a fast path.
std::string lower_case(std::string_view text);

// The extended-length form (ext) of a path, as the wide text every Win32
// call of the file layer takes.
std::wstring wide_path(const std::filesystem::path& path);
// folder (a wide extended path) + "\" + name (UTF-8).
std::wstring wide_child(const std::wstring& folder, std::string_view name);

// Win32 error codes (GetLastError values). message() is FormatMessageW's text
// in the system's language, converted to UTF-8, without the trailing line
// break; conditions follow the standard library's mapping onto std::errc.
const std::error_category& win32_category() noexcept;
inline std::error_code win32_error(DWORD code) noexcept { return {static_cast<int>(code), win32_category()}; }
// GetLastError() as an error code; call it right after the failing call.
inline std::error_code last_win32_error() noexcept { return win32_error(GetLastError()); }

// Nanoseconds since 1970-01-01 UTC of a FILETIME, and back (the 100 ns ticks
// of FILETIME keep everything but the last two digits).
std::int64_t filetime_to_ns(const FILETIME& time) noexcept;
FILETIME ns_to_filetime(std::int64_t ns) noexcept;

}  // namespace tessarel_core::detail
