#include "settings_store.hpp"

#include "app_constants.hpp"
#include "bounded_json.hpp"
#include "settings_store_saver.hpp"
#include "tessarel_app.hpp"
#include "text_conversions.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QSpinBox>

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// One settings or online-services file as read.
struct FileReading {
    enum class State { read, unreadable, too_large } state = State::unreadable;
    std::string bytes;  // the whole file when read
};

// The whole file when it holds at most SETTINGS_MAX_BYTES; unreadable when it
// cannot be read (missing, no access, a folder); too large otherwise, having
// read no more than one byte past the limit.
FileReading read_file(const fs::path& file) {
    FileReading reading;
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return reading;
    const std::uintmax_t size = fs::file_size(file, error);
    if (!error && size > SETTINGS_MAX_BYTES) {
        reading.state = FileReading::State::too_large;
        return reading;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return reading;
    // The size may have changed since it was asked: the read is bounded too.
    std::string bytes(SETTINGS_MAX_BYTES + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return reading;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > SETTINGS_MAX_BYTES) {
        reading.state = FileReading::State::too_large;
        return reading;
    }
    reading.state = FileReading::State::read;
    reading.bytes = std::move(bytes);
    return reading;
}

// How one settings candidate was read.
enum class Candidate { object, skipped, beyond_bounds };

Candidate read_candidate(const fs::path& file, Settings& record) {
    const FileReading reading = read_file(file);
    if (reading.state == FileReading::State::too_large) return Candidate::beyond_bounds;
    if (reading.state != FileReading::State::read) return Candidate::skipped;
    // A byte-order mark is what many editors (Notepad among them) put first
    // when they save: the settings after it are read as usual.
    std::string_view text = reading.bytes;
    if (text.starts_with(UTF8_BOM)) text.remove_prefix(UTF8_BOM.size());
    // The parser refuses bytes that are not UTF-8, text that is not JSON, and
    // nesting past its depth, which is told apart: such a file may well hold
    // more than this program reads.
    bool too_deep = false;
    std::optional<Settings> parsed = parse_bounded_ordered_json(text, JSON_MAX_DEPTH, &too_deep);
    if (!parsed) return too_deep ? Candidate::beyond_bounds : Candidate::skipped;
    if (!parsed->is_object()) return Candidate::skipped;
    record = std::move(*parsed);
    return Candidate::object;
}

// Whether CONFIG, found beyond the bounds by the last load_config(), is to be
// left as it is by save_config(record).
bool& config_file_kept() {
    static bool kept = false;
    return kept;
}

std::optional<Locations>& current_locations() {
    static std::optional<Locations> current;
    return current;
}

}  // namespace

Locations locations_for(const fs::path& program_dir, const fs::path& settings_parent) {
    Locations where;
    where.APP_DIR = program_dir;
    where.BASE = program_dir;
    where.CONFIG_DIR = settings_parent / to_path(to_qstring(APP));
    where.CONFIG = where.CONFIG_DIR / CONFIG_FILE_NAME;
    where.LEGACY_CONFIGS = {program_dir / CONFIG_FILE_NAME, program_dir / LEGACY_CONFIG_FILE_NAME};
    return where;
}

Locations compute_locations() {
    // The executable's folder, links followed: the program and its shipped
    // files live there, in a build tree as in an installation.
    const fs::path program_dir = to_path(QCoreApplication::applicationDirPath());
    const QString appdata = qEnvironmentVariable("APPDATA");
    const QString settings_parent = appdata.isEmpty() ? QDir::homePath() : appdata;
    return locations_for(program_dir, to_path(settings_parent));
}

const Locations& locations() {
    std::optional<Locations>& current = current_locations();
    if (!current) current = compute_locations();
    return *current;
}

void set_locations(Locations replacement) { current_locations() = std::move(replacement); }

std::optional<fs::path> app_file(const Locations& where, std::string_view name) {
    for (const fs::path& folder : {where.APP_DIR, where.BASE}) {
        fs::path candidate = folder / name;
        std::error_code error;
        if (fs::exists(candidate, error)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> app_file(std::string_view name) { return app_file(locations(), name); }

Settings load_config(const std::vector<fs::path>& candidates) {
    // What this process saved is what it reads.
    wait_for_settings_saves();
    Settings record = Settings::object();
    for (const fs::path& candidate : candidates) {
        if (read_candidate(candidate, record) == Candidate::object) break;
    }
    return record;
}

Settings load_config() {
    wait_for_settings_saves();
    const Locations& where = locations();
    Settings record = Settings::object();
    const Candidate config = read_candidate(where.CONFIG, record);
    // A settings file beyond the bounds may hold the person's settings and
    // more: it stays as it is until the person's own choices are saved.
    config_file_kept() = config == Candidate::beyond_bounds;
    if (config == Candidate::object) {
        settings_saver().set_unreadable(std::nullopt);
        return record;
    }
    // A file there that could not be read may still be the person's only
    // record of their choices: the first save moves it aside instead of
    // writing over it. (A folder of that name is left alone.)
    std::error_code error;
    const fs::file_status status = fs::symlink_status(where.CONFIG, error);
    const bool unreadable_file = fs::exists(status) && !fs::is_directory(status);
    settings_saver().set_unreadable(unreadable_file ? std::optional<fs::path>(where.CONFIG) : std::nullopt);
    return load_config(where.LEGACY_CONFIGS);
}

std::string serialize_settings(const Settings& record) {
    std::string text = record.dump(2, ' ', false, Settings::error_handler_t::replace);
#ifdef _WIN32
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') crlf.push_back('\r');
        crlf.push_back(c);
    }
    text = std::move(crlf);
#endif
    return text;
}

bool save_config(const Settings& record, const fs::path& config) {
    try {
        std::error_code error;
        fs::create_directories(config.parent_path(), error);
        if (error) return false;
        const std::string bytes = serialize_settings(record);
        // Written beside the file, forced to disk, then renamed over it: the
        // old settings stay whole until the new ones are complete.
        QSaveFile file(path_text(config));
        if (!file.open(QIODevice::WriteOnly)) return false;
        if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
            file.cancelWriting();
            return false;
        }
        return file.commit();
    } catch (const std::exception&) {
        return false;
    }
}

void save_config(const Settings& record) {
    if (config_file_kept()) return;
    // Written on the saver's worker: a disk with writes pending never holds
    // the window.
    settings_saver().save(record, locations().CONFIG);
}

void allow_config_overwrite() { config_file_kept() = false; }

bool json_truthy(const nlohmann::ordered_json& value) {
    switch (value.type()) {
        case nlohmann::ordered_json::value_t::boolean:
            return value.get<bool>();
        case nlohmann::ordered_json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case nlohmann::ordered_json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case nlohmann::ordered_json::value_t::number_float:
            return value.get<double>() != 0.0;
        case nlohmann::ordered_json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case nlohmann::ordered_json::value_t::array:
        case nlohmann::ordered_json::value_t::object:
            return !value.empty();
        default:
            return false;
    }
}

QString setting_text(const Settings& record, std::string_view key, const QString& fallback) {
    const auto found = record.find(key);
    if (found == record.end() || !found->is_string()) return fallback;
    return to_qstring(found->get_ref<const std::string&>());
}

bool setting_flag(const Settings& record, std::string_view key, bool fallback) {
    const auto found = record.find(key);
    return found == record.end() ? fallback : json_truthy(*found);
}

OnlineSettings read_online_settings(const std::optional<fs::path>& file) {
    if (!file) return OnlineSettings::object();
    const FileReading reading = read_file(*file);
    if (reading.state != FileReading::State::read) return OnlineSettings::object();
    std::string_view text = reading.bytes;
    // Unlike the settings file, this one may carry a byte-order mark.
    if (text.starts_with(UTF8_BOM)) text.remove_prefix(UTF8_BOM.size());
    std::optional<OnlineSettings> parsed = parse_bounded_ordered_json(text);
    if (!parsed || !parsed->is_object()) return OnlineSettings::object();
    return std::move(*parsed);
}

QString online_text(const OnlineSettings& record, std::string_view key) {
    const auto found = record.find(key);
    if (found == record.end()) return {};
    const std::string text = found->is_string() ? found->get<std::string>()
                                                : found->dump(-1, ' ', false, OnlineSettings::error_handler_t::replace);
    return to_qstring(text).trimmed();
}

QString donation_url_from(const OnlineSettings& record) {
    const QString link = online_text(record, "stripe_payment_link");
    if (link.startsWith(QLatin1String("https://")) && link.contains(to_qstring(PAYMENT_LINK_MARKER))) return link;
    return {};
}

void TessarelApp::remember_settings() {
    // The folders as they will be used: a name ending in a space keeps it.
    config_data["source"] = to_utf8(source_folder_text());
    config_data["destination"] = to_utf8(destination_folder_text());
    config_data["mode"] = to_utf8(mode_var->get());
    config_data["report"] = report_var->get();
    config_data["verify_after_copy"] = verify_var->get();
    config_data["hash_verify"] = hash_var->get();
    config_data["keep_versions"] = versions_var->get();
    config_data["versions_days"] = versions_days_spin->value();
    // The person's own choices: they replace whatever the file held.
    allow_config_overwrite();
    save_config(config_data);
}

void TessarelApp::first_launch_notice() {
    const auto seen = config_data.find("notice_08_seen");
    if (seen != config_data.end() && json_truthy(*seen)) return;
    // clang-format off
    const QString welcome = QStringLiteral("Tessarel vous aide à sauvegarder vos dossiers, mais il ne remplace pas une stratégie de sauvegarde.\n\n• Gardez toujours au moins deux copies de vos fichiers importants, sur deux supports différents.\n• Commencez par le mode Archive, sur quelques fichiers sans importance.\n• Le mode Miroir supprime des fichiers dans la destination : lisez toujours la liste avant de valider.\n\nLe guide utilisateur est accessible à tout moment depuis le bouton « Guide ».");
    // clang-format on
    dialogs().info(this, QStringLiteral("Bienvenue dans %1").arg(to_qstring(APP)), welcome);
    config_data["notice_08_seen"] = true;
    save_config(config_data);
}

OnlineSettings TessarelApp::online_settings() const { return read_online_settings(app_file(SETTINGS_FILE)); }

QString TessarelApp::donation_url() const { return donation_url_from(online_settings()); }

std::int64_t read_successful_backups(const Settings& settings) {
    const auto found = settings.find("successful_backups");
    if (found == settings.end()) return 0;
    if (found->is_number_unsigned()) {
        return static_cast<std::int64_t>(std::min<std::uint64_t>(found->get<std::uint64_t>(), INT64_MAX));
    }
    if (found->is_number_integer()) return std::max<std::int64_t>(found->get<std::int64_t>(), 0);
    if (found->is_number_float()) {
        const double value = found->get<double>();
        if (value >= 0 && value < 9.0e18 && value == std::floor(value)) return static_cast<std::int64_t>(value);
        return 0;
    }
    if (found->is_string()) {
        const std::string& text = found->get_ref<const std::string&>();
        if (text.empty() || text.size() > 18) return 0;
        if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
        return std::stoll(text);
    }
    return 0;
}

bool read_keep_versions(const Settings& settings) {
    const auto found = settings.find("keep_versions");
    return found != settings.end() && found->is_boolean() && found->get<bool>();
}

int read_versions_days(const Settings& settings) {
    const auto found = settings.find("versions_days");
    if (found == settings.end()) return VERSIONS_DAYS_DEFAULT;
    double days = -1;
    if (found->is_number_integer() || found->is_number_unsigned()) {
        // Compared as a double: 2^64 - 1 and the most negative are out of range too.
        days = found->is_number_unsigned() ? static_cast<double>(found->get<std::uint64_t>())
                                           : static_cast<double>(found->get<std::int64_t>());
    } else if (found->is_number_float()) {
        const double value = found->get<double>();
        if (value == std::floor(value)) days = value;
    } else if (found->is_string()) {
        const std::string& text = found->get_ref<const std::string&>();
        if (!text.empty() && text.size() <= 4 &&
            std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            days = std::stoi(text);
    }
    if (!(days >= VERSIONS_DAYS_MIN && days <= VERSIONS_DAYS_MAX)) return VERSIONS_DAYS_DEFAULT;
    return static_cast<int>(days);
}
