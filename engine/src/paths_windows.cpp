// The Windows side of the path forms: the text of a path, and the full path
// for ext().
#include "paths_detail.hpp"

#include "wide_text_windows.hpp"

#include <windows.h>

#include <string>
#include <vector>

namespace tessarel_core::detail {

// WTF-8, not UTF-8: a name holding an unpaired surrogate keeps it, and the
// file it names can still be reached through text_path().
std::string path_text(const std::filesystem::path& path) { return to_utf8(path.native()); }

std::filesystem::path text_path(std::string_view text) { return std::filesystem::path(to_wide(text)); }

namespace {

// GetFullPathNameW's answer for input, without its trailing separators but
// on a drive root ("C:\"), or no value when it refuses the path.
std::optional<std::string> full_path_name(const std::wstring& input) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetFullPathNameW(input.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) {
            std::wstring_view full(buffer.data(), length);
            while (full.size() > 3 && full.back() == L'\\') full.remove_suffix(1);
            return to_utf8(full);
        }
        buffer.resize(length);
    }
}

bool is_drive(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' &&
           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

// The full-path function trims the spaces and dots that end a name ("backup "
// becomes "backup", another folder that may exist beside it), while the
// extended form reaches such names as they are. So the path is folded as
// text, every unit of every name kept, and the platform is asked only for the
// folder a relative path starts from: the current one, or that of its drive.
std::optional<std::string> platform_full_path(std::string_view text) {
    if (text.empty()) text = ".";
    // "\\.\" names a device: left to the platform.
    if (text.size() >= 4 && is_separator(text[0]) && is_separator(text[1]) && text[2] == '.' && is_separator(text[3])) {
        return full_path_name(to_wide(text));
    }
    const bool absolute = (is_separator(text[0]) && text.size() >= 2 && is_separator(text[1])) ||
                          (is_drive(text) && text.size() >= 3 && is_separator(text[2]));
    if (absolute) return windows_absolute_text(text, {});
    const std::optional<std::string> start = full_path_name(is_drive(text) ? to_wide(text.substr(0, 2)) : L".");
    if (!start) return std::nullopt;
    return windows_absolute_text(text, *start);
}

}  // namespace tessarel_core::detail
