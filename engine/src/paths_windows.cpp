// The Windows side of the path forms: the text of a path, and the platform's
// full-path function for ext().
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

std::optional<std::string> platform_full_path(std::string_view text) {
    std::wstring input = to_wide(text);
    if (input.empty()) input = L".";
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetFullPathNameW(input.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) {
            std::wstring_view full(buffer.data(), length);
            // The full-path function keeps a trailing separator; the
            // extended form drops it, except on a drive root ("C:\").
            while (full.size() > 3 && full.back() == L'\\') full.remove_suffix(1);
            return to_utf8(full);
        }
        buffer.resize(length);
    }
}

}  // namespace tessarel_core::detail
