#include "wide_text_windows.hpp"

#include "tessarel_core.hpp"
#include "wtf8.hpp"

#include <cstdint>
#include <string>

namespace tessarel_core::detail {

namespace {

class Win32Category : public std::error_category {
public:
    const char* name() const noexcept override { return "win32"; }

    std::string message(int code) const override {
        wchar_t* buffer = nullptr;
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        if (length == 0 || buffer == nullptr) return "Win32 error " + std::to_string(code);
        std::wstring_view text(buffer, length);
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
            text.remove_suffix(1);
        std::string result = to_utf8(text);
        LocalFree(buffer);
        return result;
    }

    std::error_condition default_error_condition(int code) const noexcept override {
        // The standard library knows which errno each Win32 code stands for.
        return std::system_category().default_error_condition(code);
    }
};

// 100 ns ticks between 1601-01-01 (FILETIME's epoch) and 1970-01-01.
constexpr std::int64_t EPOCH_DIFFERENCE_TICKS = 116444736000000000LL;

// Appends the lower-case form of well-formed UTF-16 `run` to `out`; where
// the system refuses it, the run with its ASCII letters lowered.
void append_lowered(std::wstring_view run, std::wstring& out) {
    if (run.empty()) return;
    const int size = static_cast<int>(run.size());
    const int length =
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, run.data(), size, nullptr, 0, nullptr, nullptr, 0);
    if (length <= 0) {
        for (wchar_t unit : run)
            out.push_back(unit >= L'A' && unit <= L'Z' ? static_cast<wchar_t>(unit - L'A' + L'a') : unit);
        return;
    }
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(length));
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, run.data(), size, out.data() + at, length, nullptr, nullptr,
                  0);
}

}  // namespace

std::wstring to_wide(std::string_view text) {
    std::wstring result;
    result.reserve(text.size());
    append_utf16(text, result);
    return result;
}

std::string to_utf8(std::wstring_view text) {
    std::string result;
    result.reserve(text.size());
    append_wtf8(text, result);
    return result;
}

std::string lower_case(std::string_view text) {
    std::string result(text);
    bool ascii = true;
    for (char& c : result) {
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (ascii) return result;
    const std::wstring wide = to_wide(text);
    std::wstring lowered;
    lowered.reserve(wide.size());
    // The system lowers well-formed runs only: an unpaired surrogate, which
    // it may refuse, stays as it is and keeps the letters around it lowered.
    std::size_t start = 0;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const wchar_t unit = wide[i];
        if (unit < 0xD800 || unit > 0xDFFF) continue;
        if (unit <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        append_lowered(std::wstring_view(wide).substr(start, i - start), lowered);
        lowered.push_back(unit);
        start = i + 1;
    }
    append_lowered(std::wstring_view(wide).substr(start), lowered);
    return to_utf8(lowered);
}

std::wstring wide_path(const std::filesystem::path& path) { return ext(path).native(); }

std::wstring wide_child(const std::wstring& folder, std::string_view name) {
    std::wstring result = folder;
    if (!result.empty() && result.back() != L'\\') result += L'\\';
    result += to_wide(name);
    return result;
}

const std::error_category& win32_category() noexcept {
    static const Win32Category category;
    return category;
}

std::int64_t filetime_to_ns(const FILETIME& time) noexcept {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // Beyond the year 2262 nanoseconds no longer fit: the latest time they hold.
    constexpr std::int64_t LIMIT = INT64_MAX / 100;
    if (ticks > static_cast<std::uint64_t>(INT64_MAX)) return INT64_MAX;
    const std::int64_t since_1970 = static_cast<std::int64_t>(ticks) - EPOCH_DIFFERENCE_TICKS;
    return since_1970 > LIMIT ? INT64_MAX : since_1970 * 100;
}

FILETIME ns_to_filetime(std::int64_t ns) noexcept {
    // Floor division, so that times before 1970 round down like the rest.
    std::int64_t ticks = ns / 100;
    if (ns % 100 < 0) --ticks;
    ticks += EPOCH_DIFFERENCE_TICKS;
    if (ticks < 0) ticks = 0;  // before 1601: the earliest time a FILETIME holds
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xffffffffu);
    time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    return time;
}

}  // namespace tessarel_core::detail
