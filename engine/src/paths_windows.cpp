// The platform's full-path function, for ext().
#include "paths_detail.hpp"

#include <windows.h>

#include <string>
#include <vector>

namespace tessarel_core::detail {

namespace {

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length, nullptr,
                        nullptr);
    return result;
}

}  // namespace

std::optional<std::string> platform_full_path(std::string_view text) {
    std::wstring input = wide(text);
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
            return narrow(full);
        }
        buffer.resize(length);
    }
}

}  // namespace tessarel_core::detail
