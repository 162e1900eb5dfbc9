// The Windows side of the path forms: the text of a path, and the full path
// for ext().
#include "paths_detail.hpp"

#include "tessarel_core.hpp"

#include "wide_text_windows.hpp"

#include <windows.h>

#include <cstring>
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

namespace tessarel_core {

namespace detail {

std::optional<FileIdentity> handle_identity(void* handle) noexcept {
    // The 128-bit file ID first: ReFS has no 64-bit index that tells its
    // files apart. Both forms of one volume are never compared with each
    // other: a given volume answers the same way every time.
    FILE_ID_INFO id{};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        std::uint64_t high = 0, low = 0;
        static_assert(sizeof id.FileId.Identifier == 16);
        std::memcpy(&low, id.FileId.Identifier, 8);
        std::memcpy(&high, id.FileId.Identifier + 8, 8);
        if (high != 0 || low != 0) return FileIdentity{id.VolumeSerialNumber, high, low};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, 0,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace detail

std::optional<FileIdentity> file_identity(const fs::path& path) {
    if (path.empty()) return std::nullopt;
    try {
        const std::wstring wide = ext(path).native();
        // No access asked: the identity is read without the right to read
        // the folder, and a folder is opened with backup semantics.
        const HANDLE handle =
            CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
        std::optional<FileIdentity> identity = detail::handle_identity(handle);
        CloseHandle(handle);
        return identity;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace tessarel_core
