/*
 * Finds where the program and its settings live, reads and writes the settings file, and reads the
 * optional online-services file. locations() computes the paths once, from the executable's folder
 * and APPDATA or the home folder, and keeps them in a function-local optional that set_locations
 * can replace. load_config and save_config take their paths from it. Every read goes through
 * read_file and a parse that does not throw, so any failure ends in an empty object. The
 * TessarelApp members at the end copy the window's fields into config_data and save it.
 */
#include "settings_store.hpp"

#include "app_constants.hpp"
#include "tessarel_app.hpp"
#include "text_conversions.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

// Compared with the start of the bytes read: load_config skips a file that begins with it, and
// read_online_settings strips it.
constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// The whole file, or no value when it cannot be read (missing, no access, a folder).
std::optional<std::string> read_file(const fs::path& file) {
    std::error_code error;
    // is_regular_file follows links and reports a folder or a missing path as false, so these give
    // no value without opening anything; the error code keeps the test from throwing.
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only bad() counts as a failure, so reaching the end of the file, which is expected, does not
    // discard the bytes.
    if (in.bad()) return std::nullopt;
    return bytes;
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
    // Computed on the first call only; every later call returns the same object until
    // set_locations replaces it.
    if (!current) current = compute_locations();
    return *current;
}

void set_locations(Locations replacement) { current_locations() = std::move(replacement); }

std::optional<fs::path> app_file(const Locations& where, std::string_view name) {
    for (const fs::path& folder : {where.APP_DIR, where.BASE}) {
        fs::path candidate = folder / name;
        std::error_code error;
        // Any kind of entry counts, a folder included; an error during the test counts as absent,
        // and the next folder is tried.
        if (fs::exists(candidate, error)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> app_file(std::string_view name) { return app_file(locations(), name); }

Settings load_config(const std::vector<fs::path>& candidates) {
    // The first candidate that reads, has no mark and parses as an object wins; e.g. an unreadable
    // CONFIG and a valid legacy file beside the program give the legacy record.
    for (const fs::path& candidate : candidates) {
        const std::optional<std::string> bytes = read_file(candidate);
        // A byte-order mark means another editor rewrote the file: skipped.
        if (!bytes || bytes->starts_with(UTF8_BOM)) continue;
        // The parser rejects bytes that are not UTF-8 and text that is not JSON.
        Settings parsed = Settings::parse(*bytes, nullptr, false);
        // With exceptions off, a failed parse yields a discarded value, which is not an object, so
        // invalid text falls through to the next candidate just as a JSON array or number does.
        if (parsed.is_object()) return parsed;
    }
    return Settings::object();
}

Settings load_config() {
    const Locations& where = locations();
    std::vector<fs::path> candidates{where.CONFIG};
    candidates.insert(candidates.end(), where.LEGACY_CONFIGS.begin(), where.LEGACY_CONFIGS.end());
    return load_config(candidates);
}

std::string serialize_settings(const Settings& record) {
    // Two-space indent, ensure_ascii off so that non-ASCII stays UTF-8, and invalid UTF-8 inside a
    // text replaced rather than thrown.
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
        // An existing folder is no error; a real failure returns false instead of throwing.
        fs::create_directories(config.parent_path(), error);
        if (error) return false;
        const std::string bytes = serialize_settings(record);
        // Written beside the file, forced to disk, then renamed over it: the
        // old settings stay whole until the new ones are complete.
        QSaveFile file(path_text(config));
        if (!file.open(QIODevice::WriteOnly)) return false;
        if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
            // A short write discards the temporary file, so the old settings file stays untouched.
            file.cancelWriting();
            return false;
        }
        return file.commit();
    } catch (const std::exception&) {
        return false;
    }
}

void save_config(const Settings& record) { save_config(record, locations().CONFIG); }

bool json_truthy(const nlohmann::ordered_json& value) {
    // Null and any other type give false; e.g. 0.0, "" and [] are false, while -1, "0" and {"a":1}
    // are true.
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
    // A present key holding a number or a boolean still gives fallback, not its text form.
    if (found == record.end() || !found->is_string()) return fallback;
    return to_qstring(found->get_ref<const std::string&>());
}

bool setting_flag(const Settings& record, std::string_view key, bool fallback) {
    const auto found = record.find(key);
    // Only an absent key uses fallback; a present null is false, whatever fallback is.
    return found == record.end() ? fallback : json_truthy(*found);
}

OnlineSettings read_online_settings(const std::optional<fs::path>& file) {
    if (!file) return OnlineSettings::object();
    std::optional<std::string> bytes = read_file(*file);
    if (!bytes) return OnlineSettings::object();
    // Unlike the settings file, this one may carry a byte-order mark.
    if (bytes->starts_with(UTF8_BOM)) bytes->erase(0, UTF8_BOM.size());
    OnlineSettings parsed = OnlineSettings::parse(*bytes, nullptr, false);
    return parsed.is_object() ? parsed : OnlineSettings::object();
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
    // The folder texts are stored trimmed and as UTF-8; the other fields are stored as their
    // controls return them, then the whole record is saved.
    config_data["source"] = to_utf8(source_var->get().trimmed());
    config_data["destination"] = to_utf8(destination_var->get().trimmed());
    config_data["mode"] = to_utf8(mode_var->get());
    config_data["report"] = report_var->get();
    config_data["verify_after_copy"] = verify_var->get();
    config_data["hash_verify"] = hash_var->get();
    save_config(config_data);
}

void TessarelApp::first_launch_notice() {
    const auto seen = config_data.find("notice_08_seen");
    if (seen != config_data.end() && json_truthy(*seen)) return;
    // clang-format off
    const QString welcome = QStringLiteral("Tessarel vous aide à sauvegarder vos dossiers, mais il ne remplace pas une stratégie de sauvegarde.\n\n• Gardez toujours au moins deux copies de vos fichiers importants, sur deux supports différents.\n• Commencez par le mode Archive, sur quelques fichiers sans importance.\n• Le mode Miroir supprime des fichiers dans la destination : lisez toujours la liste avant de valider.\n\nLe guide utilisateur est accessible à tout moment depuis le bouton « Guide ».");
    // clang-format on
    dialogs().info(this, QStringLiteral("Bienvenue dans %1").arg(to_qstring(APP)), welcome);
    // Set only after the notice has been handed to the dialog, then saved, so that later launches
    // skip it.
    config_data["notice_08_seen"] = true;
    save_config(config_data);
}

// Read again from disk on every call; a SETTINGS_FILE missing beside the program gives an empty
// record.
OnlineSettings TessarelApp::online_settings() const { return read_online_settings(app_file(SETTINGS_FILE)); }

QString TessarelApp::donation_url() const { return donation_url_from(online_settings()); }
