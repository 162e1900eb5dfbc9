// The volume holding a path: the portable start of the inspection (home
// folder, nearest existing folder, disk usage), its one-line description and
// the same-disk rule. The platform files add what the system tells beyond.
#include "tessarel_core.hpp"

#include "name_case.hpp"
#include "volume_platform.hpp"

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace tessarel_core {

namespace {

std::string utf8_text(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

template <typename Char>
bool is_blank_text(const std::basic_string<Char>& text) {
    for (Char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
    }
    return true;
}

// The user's home folder, or an empty path when the system does not say.
fs::path home_folder() {
#ifdef _WIN32
    if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile && *profile) return fs::path(profile);
    const wchar_t* drive = _wgetenv(L"HOMEDRIVE");
    const wchar_t* path = _wgetenv(L"HOMEPATH");
    if (drive && path && *path) return fs::path(std::wstring(drive) + path);
    return {};
#else
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
        return fs::path(found->pw_dir);
    }
    return {};
#endif
}

// "~" alone or followed by a separator becomes the home folder; any other
// path (including "~name") is returned unchanged.
fs::path expand_home(const fs::path& path) {
    const auto& text = path.native();
    if (text.empty() || text[0] != '~') return path;
    const bool separator_next = text.size() > 1 && (text[1] == '/' || (IS_WINDOWS && text[1] == '\\'));
    if (text.size() != 1 && !separator_next) return path;
    fs::path home = home_folder();
    if (home.empty()) return path;
    if (text.size() <= 2) return home;
    return home / fs::path(text.substr(2));
}

// The drive and root separator (C:\\), the server and share of a network path
// (\\\\server\\share\\), the root "/" elsewhere; empty for a relative path.
fs::path anchor_of(const fs::path& folder) {
    fs::path anchor = folder.root_name() / folder.root_directory();
    const fs::path root_name = folder.root_name();
    const auto& name = root_name.native();
    const auto is_separator = [](auto c) { return c == '\\' || c == '/'; };
    if (IS_WINDOWS && name.size() > 2 && is_separator(name[0]) && is_separator(name[1])) {
        const fs::path relative = folder.relative_path();
        if (!relative.empty()) anchor = anchor / *relative.begin() / "";
    }
    return anchor;
}

}  // namespace

std::optional<std::uint64_t> available_space(const fs::path& path) noexcept {
    try {
        const fs::path folder = nearest_existing(path);
        std::error_code error;
#ifdef _WIN32
        const fs::space_info space = detail::windows_disk_space(folder, error);
#else
        const fs::space_info space = fs::space(folder, error);
#endif
        // The library reports an unknown figure as the largest value.
        if (error || space.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
        return static_cast<std::uint64_t>(space.available);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<VolumeInfo> volume_info(const fs::path& path) {
    try {
        if (is_blank_text(path.native())) return std::nullopt;
        const fs::path folder = nearest_existing(expand_home(path));
        std::error_code error;
        fs::space_info space{};
#ifdef _WIN32
        space = detail::windows_disk_space(folder, error);
#else
        space = fs::space(folder, error);
#endif
        if (error) return std::nullopt;

        VolumeInfo info;
        info.path = disp(folder);
        const fs::path anchor = anchor_of(folder);
        info.root = anchor.empty() ? info.path : utf8_text(anchor);
        info.total = space.capacity;
        // Windows counts the volume's free bytes; POSIX the bytes a user
        // without privileges may still fill, as the disk-usage query reports.
        info.free = IS_WINDOWS ? space.free : space.available;
        detail::add_platform_volume_details(info, folder);
        return info;
    } catch (...) {
        return std::nullopt;
    }
}

std::string describe_volume(const std::optional<VolumeInfo>& info) {
    if (!info) return "Disque : informations indisponibles.";
    std::vector<std::string> parts;

    std::string root = info->root;
    while (!root.empty() && root.back() == '\\') root.pop_back();
    if (root.empty()) root = info->root;
    // A record without a root says nothing there; an empty part would only
    // show as a stray dash.
    if (!root.empty()) parts.push_back(root);

    if (!info->label.empty()) parts.push_back("« " + info->label + " »");

    std::string kind = info->kind;
    if (!info->model.empty()) kind += " (" + info->model + ")";
    if (!is_blank_text(kind)) parts.push_back(kind);

    if (!info->filesystem.empty()) parts.push_back(info->filesystem);

    parts.push_back(human_size(static_cast<double>(info->total)) + ", dont " +
                    human_size(static_cast<double>(info->free)) + " libres");

    std::string text = "Disque : ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += " — ";
        text += parts[i];
    }
    return text;
}

bool same_physical_disk(const std::optional<VolumeInfo>& first, const std::optional<VolumeInfo>& second) {
    if (!first || !second || first->network || second->network) return false;
    // Roots compare as Windows compares names: without regard to letter
    // case, for every letter.
    if (detail::lower_cased(first->root) == detail::lower_cased(second->root)) return true;
    for (std::uint32_t disk : first->disks) {
        if (second->disks.contains(disk)) return true;
    }
    return false;
}

}  // namespace tessarel_core
