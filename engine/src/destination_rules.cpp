/*
 * Derives what a destination's file system does with names and times. The file-system name gives
 * first guesses for letter case, the Windows name rules and local times. A lookup on the nearest
 * existing folder can then replace the letter-case guess. Separate checks give why a name is
 * refused and whether a copy's modification time still counts as current.
 */
#include "destination_rules.hpp"

#include "tessarel_core.hpp"

#include <array>
#include <cmath>
#include <optional>

namespace tessarel_core::detail {

namespace {

// Only ASCII lowercase letters in `text` are raised, so `upper` must already be uppercase. Other
// bytes, UTF-8 included, must match exactly.
bool equal_ascii_ignoring_case(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

bool is_fat_family(std::string_view filesystem) {
    for (std::string_view fat : FAT_FAMILY) {
        if (equal_ascii_ignoring_case(filesystem, fat)) return true;
    }
    return false;
}

// The names Windows keeps for devices, with or without an extension.
constexpr std::array<std::string_view, 4> DEVICE_NAMES = {"CON", "PRN", "AUX", "NUL"};

// A reserved device name: the part before the first dot, trailing spaces
// left out, is CON, PRN, AUX, NUL, COM1 to COM9 or LPT1 to LPT9.
std::string reserved_device(std::string_view name) {
    // Only the part before the first dot counts: "nul.tar.gz" gives "nul" and "COM1 .txt" gives
    // "COM1". A name with no dot is taken whole.
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (std::string_view device : DEVICE_NAMES) {
        if (equal_ascii_ignoring_case(base, device)) return std::string(base);
    }
    // Only the digits 1 to 9 count, so "COM0" and "LPT10" are not reserved.
    if (base.size() == 4 && base[3] >= '1' && base[3] <= '9' &&
        (equal_ascii_ignoring_case(base.substr(0, 3), "COM") || equal_ascii_ignoring_case(base.substr(0, 3), "LPT"))) {
        return std::string(base);
    }
    return {};
}

}  // namespace

DestinationRules rules_of_filesystem(std::string_view filesystem) {
    DestinationRules rules;
    rules.filesystem = std::string(filesystem);
    const bool fat = is_fat_family(filesystem);
    const bool exfat = equal_ascii_ignoring_case(filesystem, "EXFAT");
    rules.folds_case = fat || exfat;
    // NTFS takes the Windows name rules here but not case folding; the lookup settles folding
    // later.
    rules.windows_names = fat || exfat || equal_ascii_ignoring_case(filesystem, "NTFS");
    rules.local_times = fat;
    return rules;
}

std::string refused_name_cause(std::string_view name) {
    // Control characters are tested first, so a name that has both kinds of bad character is
    // reported for the control character.
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) return "caractère de contrôle interdit";
    }
    for (char c : name) {
        switch (c) {
            case ':':
            case '*':
            case '?':
            case '"':
            case '<':
            case '>':
            case '|':
            case '\\':
                return std::string("caractère interdit « ") + c + " »";
            default:
                break;
        }
    }
    if (!name.empty() && name.back() == '.') return "point final interdit";
    if (!name.empty() && name.back() == ' ') return "espace final interdit";
    if (std::string device = reserved_device(name); !device.empty()) return "nom réservé « " + device + " »";
    return {};
}

bool copy_time_up_to_date(double source, double copy, bool local_times, bool any_difference) {
    // With tolerance T, source 100 and copy 100+T+1 is up to date by default (the copy is newer)
    // but not with any_difference. Source 100+T+1 and copy 100 is out of date either way.
    if (!local_times) return any_difference ? std::fabs(source - copy) <= MTIME_TOLERANCE : !(source > copy + MTIME_TOLERANCE);
    const double difference = std::fabs(source - copy);
    // Source 7200 and copy 3600 differ by exactly 3600, so the copy is up to date. A difference of
    // 1800 is an update, whichever time is newer.
    return difference <= MTIME_TOLERANCE || std::fabs(difference - 3600.0) <= MTIME_TOLERANCE;
}

DestinationRules destination_rules(const std::filesystem::path& destination) {
    const std::optional<VolumeInfo> volume = volume_info(destination);
    DestinationRules rules = rules_of_filesystem(volume ? volume->filesystem : std::string());
    if constexpr (IS_WINDOWS) {
        // On Windows folding is assumed first, whatever the file-system name suggests; a lookup
        // that gives a value replaces that assumption.
        rules.folds_case = true;
        if (const std::optional<bool> folds = lookup_folds_case(nearest_existing(ext(destination))); folds)
            rules.folds_case = *folds;
    } else {
        // Elsewhere the guess from the file-system kind stands only when the lookup gives no
        // value.
        const std::optional<bool> folds = lookup_folds_case(nearest_existing(destination));
        if (folds) rules.folds_case = *folds;
    }
    return rules;
}

}  // namespace tessarel_core::detail
