// The settings store: where the program's shipped files and the user's
// settings live, the settings file itself, and the optional online-services
// file. Plain functions, UI thread (nothing here is shared with workers).
#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The most bytes a settings or online-services file may hold; a larger file
// is not read, as if it were unreadable.
inline constexpr std::size_t SETTINGS_MAX_BYTES = 1048576;

// The settings record: the JSON object of the settings file, members kept in
// their order (read members first, in file order, then members added later).
using Settings = nlohmann::ordered_json;
// The record read from the online-services file; an empty object means none.
using OnlineSettings = nlohmann::ordered_json;

// The fixed locations of one run.
struct Locations {
    std::filesystem::path APP_DIR;                      // folder of the running executable, links followed
    std::filesystem::path BASE;                         // folder of the shipped resources (here: APP_DIR)
    std::filesystem::path CONFIG_DIR;                   // APPDATA (else the home folder) / "KVO Tessarel"
    std::filesystem::path CONFIG;                       // CONFIG_DIR / "kvo_tessarel_config.json"
    std::vector<std::filesystem::path> LEGACY_CONFIGS;  // earlier versions' files beside the program
};

// Locations from the environment (APPDATA, else HOME) and the running
// executable's folder. Needs the QCoreApplication instance.
Locations compute_locations();
// The locations of a program in program_dir whose settings folder's parent is
// settings_parent.
Locations locations_for(const std::filesystem::path& program_dir, const std::filesystem::path& settings_parent);
// The process-wide locations, computed at first use and fixed afterwards.
const Locations& locations();
// Replaces the process-wide locations. For tests, before a window is built;
// references returned earlier by locations() become invalid.
void set_locations(Locations replacement);

// BASE joined with the given parts; whether it exists is not tested.
template <class... Parts>
std::filesystem::path resource_path(const Parts&... parts) {
    std::filesystem::path path = locations().BASE;
    ((path /= parts), ...);
    return path;
}

// A file shipped beside the program: APP_DIR / name when an entry of that name
// exists there, else BASE / name when one exists there, else no value.
std::optional<std::filesystem::path> app_file(const Locations& where, std::string_view name);
std::optional<std::filesystem::path> app_file(std::string_view name);

// The first candidate that holds a JSON object: UTF-8, after a byte-order mark
// if there is one. Unreadable files, folders, other JSON values and invalid text are
// skipped, and so are files beyond the bounds: larger than
// SETTINGS_MAX_BYTES, or nesting arrays and objects deeper than
// JSON_MAX_DEPTH. An empty record when none qualifies. Waits first for the
// saves handed over earlier (wait_for_settings_saves). Never throws.
Settings load_config(const std::vector<std::filesystem::path>& candidates);
// load_config on CONFIG, then the LEGACY_CONFIGS in order, once the saves
// handed over earlier are written. A CONFIG beyond the bounds is kept as it
// is: until allow_config_overwrite() or the next load_config(),
// save_config(record) leaves it alone, so that a save the person did not ask
// for never replaces it with less than it held. A CONFIG that is there but
// was not read (beyond the bounds, not JSON, not UTF-8, not an object, no
// access) is moved aside by the first save that writes CONFIG
// (SettingsSaver).
Settings load_config();

// The settings file's exact bytes: two-space indentation, members in record
// order, ": " after keys, non-ASCII as UTF-8, CR LF on Windows, no final line
// break.
std::string serialize_settings(const Settings& record);
// Creates the settings folder and writes the file through a temporary file
// beside it renamed over the old one, so a crash never leaves a torn file.
// Returns false on any failure; nothing is reported. Never throws.
bool save_config(const Settings& record, const std::filesystem::path& config);
// save_config to CONFIG on the settings saver's worker, unless CONFIG is kept
// (see load_config()); returns at once, without touching the disk. Failures
// are silent.
void save_config(const Settings& record);
// Lets save_config(record) replace CONFIG again: the record now holds choices
// the person made.
void allow_config_overwrite();

// The truth of a JSON value: true, a non-zero number, a non-empty text, list
// or object.
bool json_truthy(const nlohmann::ordered_json& value);
// A text setting: the stored text, or fallback when absent or not a text.
QString setting_text(const Settings& record, std::string_view key, const QString& fallback);
// A flag setting: the truth of the stored value, or fallback when absent.
bool setting_flag(const Settings& record, std::string_view key, bool fallback);

// The online-services file at file, read as UTF-8 with or without a
// byte-order mark; an empty record when it is absent, unreadable, invalid,
// beyond the bounds of a settings file or not an object. Never throws.
OnlineSettings read_online_settings(const std::optional<std::filesystem::path>& file);
// A member of the online record as text, trimmed; "" when absent. A value that
// is not a JSON text gives its JSON text form.
QString online_text(const OnlineSettings& record, std::string_view key);
// The accepted contribution link of the record, or "": it must begin with
// "https://" and contain PAYMENT_LINK_MARKER.
QString donation_url_from(const OnlineSettings& record);

// The settings key successful_backups as a whole number: a non-negative whole
// JSON number, or a text holding only decimal digits; 0 otherwise.
std::int64_t read_successful_backups(const Settings& settings);

// The days kept versions are kept for: the number field's bounds and the
// value of a settings file without one.
inline constexpr int VERSIONS_DAYS_DEFAULT = 90;
inline constexpr int VERSIONS_DAYS_MIN = 1;
inline constexpr int VERSIONS_DAYS_MAX = 3650;
// The settings key keep_versions: on only for a JSON true. Absent (a file
// of an earlier version) or any other value: off, as keeping versions takes
// room on the destination that the person must have asked for.
bool read_keep_versions(const Settings& settings);
// The settings key versions_days: a whole JSON number, or a text holding
// only decimal digits, between VERSIONS_DAYS_MIN and VERSIONS_DAYS_MAX;
// VERSIONS_DAYS_DEFAULT otherwise.
int read_versions_days(const Settings& settings);
