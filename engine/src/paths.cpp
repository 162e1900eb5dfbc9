#include "tessarel_core.hpp"

#include "name_case.hpp"
#include "paths_detail.hpp"
#include "wtf8.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <system_error>
#include <vector>

namespace tessarel_core {

namespace {

constexpr std::string_view EXTENDED_PREFIX = R"(\\?\)";
constexpr std::string_view EXTENDED_UNC_PREFIX = R"(\\?\UNC\)";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    text.remove_prefix(text.size() - suffix.size());
    return std::equal(text.begin(), text.end(), suffix.begin(),
                      [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

// The text without its extended-length prefix, every unit of a name kept.
std::string readable_form(std::string_view text) {
    if (text.substr(0, EXTENDED_UNC_PREFIX.size()) == EXTENDED_UNC_PREFIX) {
        return R"(\\)" + std::string(text.substr(EXTENDED_UNC_PREFIX.size()));
    }
    if (text.substr(0, EXTENDED_PREFIX.size()) == EXTENDED_PREFIX) {
        return std::string(text.substr(EXTENDED_PREFIX.size()));
    }
    return std::string(text);
}

// One component of a resolved path, in the form in which the platform
// compares it: on Windows letter case is ignored for every letter (D:\Données
// and D:\DONNÉES are one folder), by the folding the analysis uses.
std::string comparable(const fs::path& component) {
    std::string text = detail::path_text(component);
    std::string scratch;
    const std::string_view folded = detail::case_folded(text, scratch);
    return folded.data() == text.data() ? text : std::string(folded);
}

// Absolute, links resolved as far as the path exists, "." and ".." folded.
// A failure while resolving falls back to the textual folding. Both sides
// are taken in their readable form, so a path given in the extended form and
// one given without it compare alike.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    const fs::path readable = detail::text_path(readable_form(detail::path_text(path)));
    fs::path absolute = fs::absolute(readable, error);
    if (error) absolute = readable;
    fs::path result = fs::weakly_canonical(absolute, error);
    if (error) result = absolute.lexically_normal();
    return result;
}

// The components of a resolved path, without the empty one that a trailing
// separator leaves.
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> parts;
    for (const fs::path& part : path) {
        if (!part.empty()) parts.push_back(comparable(part));
    }
    return parts;
}

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool has_drive(std::string_view text) { return text.size() >= 2 && text[1] == ':' && is_drive_letter(text[0]); }

// Splits a Windows path text (backslashes only) into its root ("C:\", a
// server share "\\server\share", or empty for a relative text) and the rest.
std::pair<std::string, std::string_view> split_windows_root(std::string_view text) {
    if (text.substr(0, 2) == R"(\\)") {
        std::size_t server_end = text.find('\\', 2);
        if (server_end == std::string_view::npos) return {std::string(text), {}};
        std::size_t share_end = text.find('\\', server_end + 1);
        if (share_end == std::string_view::npos) return {std::string(text), {}};
        return {std::string(text.substr(0, share_end)), text.substr(share_end)};
    }
    if (has_drive(text) && text.size() >= 3 && text[2] == '\\') {
        return {std::string(text.substr(0, 2)) + "\\", text.substr(3)};
    }
    return {std::string(), text};
}

}  // namespace

// ------------------------------------------------------------------ sizes

std::string human_size(double value) {
    static constexpr std::array<std::string_view, 5> UNITS = {"o", "Ko", "Mo", "Go", "To"};
    std::size_t unit = 0;
    while (!(value < 1024.0) && unit + 1 < UNITS.size()) {
        value /= 1024.0;
        ++unit;
    }
    // Large enough for the fixed form of any double; to_chars ignores the
    // locale, so the decimal mark is always "." before the swap below.
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    std::string text = error == std::errc() ? std::string(buffer, end) : std::string("?");
    std::replace(text.begin(), text.end(), '.', ',');
    text += ' ';
    text += UNITS[unit];
    return text;
}

// ----------------------------------------------------------------- paths

std::string windows_extended_text(std::string_view absolute_text) {
    if (absolute_text.substr(0, EXTENDED_PREFIX.size()) == EXTENDED_PREFIX) return std::string(absolute_text);
    if (absolute_text.substr(0, 2) == R"(\\)") {
        return std::string(EXTENDED_UNC_PREFIX) + std::string(absolute_text.substr(2));
    }
    return std::string(EXTENDED_PREFIX) + std::string(absolute_text);
}

std::string readable_text(std::string_view text) { return detail::display_text(readable_form(text)); }

fs::path ext(const fs::path& path) {
#ifdef _WIN32
    std::string text = detail::path_text(path);
    if (text.substr(0, EXTENDED_PREFIX.size()) == EXTENDED_PREFIX) return path;
    if (std::optional<std::string> full = detail::platform_full_path(text)) {
        return detail::text_path(windows_extended_text(*full));
    }
    std::error_code error;
    fs::path current = fs::current_path(error);
    return detail::text_path(detail::windows_ext_text(text, error ? "C:\\" : detail::path_text(current)));
#else
    return path;
#endif
}

std::string disp(const fs::path& path) {
    // A Windows name's unpaired surrogate, kept in its three-byte form, is
    // shown as U+FFFD. A POSIX name is bytes and is shown as its bytes: the
    // program makes whatever is not valid UTF-8 visible the same way for
    // every such name.
    if constexpr (IS_WINDOWS) return readable_text(detail::path_text(path));
    return readable_form(detail::path_text(path));
}

bool is_inside(const fs::path& child, const fs::path& parent) {
    const fs::path inner_path = resolved(child);
    std::vector<std::string> inner = components(inner_path);
    std::vector<std::string> outer = components(resolved(parent));
    if (outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin())) return true;
    // Spelled apart, the two may still be one folder: a bind mount, a share
    // mounted twice, a junction, a subst drive or a short name reach the same
    // folder by another path. What the file system says decides.
    const std::optional<FileIdentity> outer_identity = file_identity(parent);
    if (!outer_identity) return false;
    for (fs::path at = inner_path;;) {
        if (file_identity(at) == outer_identity) return true;
        fs::path up = at.parent_path();
        if (up.empty() || up == at) return false;
        at = std::move(up);
    }
}

fs::path nearest_existing(const fs::path& path) {
    fs::path current = path.empty() ? fs::path(".") : path;
    for (;;) {
        std::error_code error;
        // An error while looking counts as "does not exist": keep climbing.
        if (fs::exists(ext(current), error) && !error) return current;
        fs::path parent = current.parent_path();
        if (parent.empty()) parent = current.is_absolute() ? current : fs::path(".");
        if (parent == current) return current;
        current = parent;
    }
}

// ------------------------------------------------------------ file names

bool is_report_file(const fs::path& path) { return detail::is_report_name(detail::path_text(path.filename())); }

bool is_temp_file(std::string_view name) {
    // Exactly the names the copy makes: anything else, however close, is a
    // file of the person's.
    if (name.size() != TEMP_PREFIX.size() + TEMP_HEX_DIGITS + TEMP_SUFFIX.size()) return false;
    if (name.substr(0, TEMP_PREFIX.size()) != TEMP_PREFIX) return false;
    if (name.substr(name.size() - TEMP_SUFFIX.size()) != TEMP_SUFFIX) return false;
    const std::string_view digits = name.substr(TEMP_PREFIX.size(), TEMP_HEX_DIGITS);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<CopyItem> oversized_for_filesystem(std::string_view filesystem, const std::vector<CopyItem>& items) {
    std::string name(filesystem);
    std::transform(name.begin(), name.end(), name.begin(), ascii_upper);
    std::vector<CopyItem> oversized;
    if (std::find(std::begin(FAT_FAMILY), std::end(FAT_FAMILY), name) == std::end(FAT_FAMILY)) return oversized;
    std::copy_if(items.begin(), items.end(), std::back_inserter(oversized),
                 [](const CopyItem& item) { return item.size > FAT32_MAX_FILE; });
    return oversized;
}

// -------------------------------------------------------- engine helpers

namespace detail {

fs::path join_name(const fs::path& folder, std::string_view name) { return folder / text_path(name); }

std::string windows_absolute_text(std::string_view text, std::string_view current_directory) {
    std::string slashed(text);
    std::replace(slashed.begin(), slashed.end(), '/', '\\');
    std::string current(current_directory);
    std::replace(current.begin(), current.end(), '/', '\\');

    std::string full;
    if (slashed.substr(0, 2) == R"(\\)" || (has_drive(slashed) && slashed.size() >= 3 && slashed[2] == '\\')) {
        full = slashed;
    } else if (has_drive(slashed)) {
        // "X:name": relative to the current directory when it is on drive X,
        // else to the root of X.
        bool same_drive = has_drive(current) && ascii_lower(current[0]) == ascii_lower(slashed[0]);
        full = (same_drive ? current : slashed.substr(0, 2)) + "\\" + slashed.substr(2);
    } else if (!slashed.empty() && slashed[0] == '\\') {
        // Rooted on the current directory's drive or share.
        full = split_windows_root(current).first;
        if (!full.empty() && full.back() == '\\') full.pop_back();
        full += slashed;
    } else {
        full = current + "\\" + slashed;
    }

    auto [root, rest] = split_windows_root(full);
    std::vector<std::string_view> parts;
    while (!rest.empty()) {
        std::size_t cut = rest.find('\\');
        std::string_view part = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string result = root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!result.empty() && result.back() != '\\') result += '\\';
        result += parts[i];
    }
    return result;
}

std::string windows_ext_text(std::string_view text, std::string_view current_directory) {
    if (text.substr(0, EXTENDED_PREFIX.size()) == EXTENDED_PREFIX) return std::string(text);
    return windows_extended_text(windows_absolute_text(text, current_directory));
}

bool is_report_name(std::string_view name) {
    if (!ends_with_ignoring_case(name, ".txt")) return false;
    return std::any_of(std::begin(REPORT_PREFIXES), std::end(REPORT_PREFIXES),
                       [name](std::string_view prefix) { return name.substr(0, prefix.size()) == prefix; });
}

}  // namespace detail

}  // namespace tessarel_core
