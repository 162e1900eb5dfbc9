// The settings store: the file's exact bytes, the order of the candidates,
// what is skipped (hostile files too), the locations, the online-services
// file, and the window's use of them (restored values, remember_settings, the
// welcome notice, the end of a run).
#include "settings_store.hpp"
#include "app_constants.hpp"
#include "bounded_json.hpp"
#include "scripted_dialogs.hpp"
#include "settings_store_saver.hpp"
#include "tessarel_app.hpp"
#include "test_support.hpp"
#include "text_conversions.hpp"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <future>
#include <limits>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Exact title and text of the first-launch box; welcome_notice_is_shown_once compares the recorded
// call with them character for character.
const QString WELCOME_TITLE = QStringLiteral("Bienvenue dans KVO Tessarel");
const QString WELCOME_TEXT = QStringLiteral(
    "Tessarel vous aide à sauvegarder vos dossiers, mais il ne remplace pas une stratégie de sauvegarde.\n\n• Gardez "
    "toujours au moins deux copies de vos fichiers importants, sur deux supports différents.\n• Commencez par le mode "
    "Archive, sur quelques fichiers sans importance.\n• Le mode Miroir supprime des fichiers dans la destination : "
    "lisez toujours la liste avant de valider.\n\nLe guide utilisateur est accessible à tout moment depuis le bouton "
    "« Guide ».");

// Expected bytes are written with LF. On Windows each LF gains a CR before it, so "{\n}" becomes
// "{\r\n}", matching what these tests expect serialize_settings and save_config to produce there.
std::string platform_lines(std::string text) {
#ifdef _WIN32
    std::string crlf;
    for (const char c : text) {
        if (c == '\n') crlf.push_back('\r');
        crlf.push_back(c);
    }
    return crlf;
#else
    return text;
#endif
}

// The record of the fixture, built member by member in the fixture's order.
Settings fixture_record() {
    // Members are set in this order on purpose: Settings keeps insertion order, so zeta, set
    // first, must stay first in both the serialised bytes and the round trip.
    Settings record = Settings::object();
    // operator[] creates zeta on first use. Nested containers of each JSON kind are included,
    // empty ones too, to fix how each is indented.
    record["zeta"]["nested"] = Settings::array({1, 2.5, "trois"});
    record["zeta"]["empty_object"] = Settings::object();
    record["zeta"]["empty_list"] = Settings::array();
    record["source"] = "/home/élodie/Photos d’été";
    record["destination"] = "/media/sauvegarde";
    record["mode"] = "mirror";
    record["report"] = true;
    record["verify_after_copy"] = false;
    record["hash_verify"] = false;
    record["successful_backups"] = 12;
    record["notice_08_seen"] = true;
    // A quote, a backslash, a newline, a tab and, next, a control byte all exercise escaping; the
    // emoji checks that UTF-8 passes through unescaped.
    record["quote"] = "il a dit \"bonjour\"\\ \n fin\t";
    record["control"] = "\x01";
    // A JSON null member must be kept, not dropped.
    record["null_value"] = nullptr;
    record["emoji"] = "🙂";
    return record;
}

// Values compared as their JSON text: QCOMPARE cannot take JSON values directly.
QString json_text(const nlohmann::ordered_json& value) { return QString::fromStdString(value.dump()); }

// Copies exactly size bytes, so non-UTF-8 bytes and any NUL survive into the QByteArray.
QByteArray bytes_of(const std::string& text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

// The files a hostile or careless hand may leave, each beyond the bounds of
// what is read: far too deep, one level too deep, larger than the limit.
QByteArray deep_object(std::size_t depth) {
    // The arrays sit inside an object, so the file is one level deeper than depth.
    // deep_object(JSON_MAX_DEPTH) is therefore one level past what is read, while JSON_MAX_DEPTH -
    // 1 arrays reach the limit exactly.
    return bytes_of(R"({"source": "/hostile", "deep": )" + nested_arrays(depth) + "}");
}
QByteArray padded_object(std::size_t bytes) {
    // The text comes out exactly bytes long: head, then bytes - head.size() - 2 letters x, then
    // the closing quote and brace. bytes must be at least head.size() + 2.
    const std::string head = R"({"source": "/hostile", "guide_url": "https://exemple.test/guide", "pad": ")";
    return bytes_of(head + std::string(bytes - head.size() - 2, 'x') + "\"}");
}
// An object of count members, "membre_0000000": 1 and so on.
QByteArray many_members(std::size_t count) {
    std::string text = "{";
    // Each member after the first is ", \"membre_NNNNNNN\": 1", about 20 bytes, so 2,500,000 of
    // them come to roughly 49 MB.
    text.reserve(count * 20 + 2);
    char member[32];
    for (std::size_t i = 0; i < count; ++i) {
        // %07zu pads every index to seven digits, keeping names sortable and the same length up to
        // 9,999,999. The longest member, 21 characters plus NUL, fits in 32.
        std::snprintf(member, sizeof member, "%s\"membre_%07zu\": 1", i == 0 ? "" : ", ", i);
        text += member;
    }
    return bytes_of(text + "}");
}

// Both the settings reader and the online-services reader face these same five rows: two depths
// far above and just above the limit, and a size one byte over. The last row is a member count
// whose bytes are far past the limit while its depth is only one.
void add_hostile_rows() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("nested 100,000 deep") << deep_object(100000);
    // 40 KB stays under the byte limit, so only the depth check can reject this one.
    QTest::newRow("nested 20,000 deep in 40 KB") << deep_object(20000);
    QTest::newRow("one level too deep") << deep_object(JSON_MAX_DEPTH);
    QTest::newRow("one byte over 1 MiB") << padded_object(SETTINGS_MAX_BYTES + 1);
    QTest::newRow("2,500,000 members in 49 MB") << many_members(2500000);
}

std::vector<fs::path> entries_of(const fs::path& folder) {
    std::vector<fs::path> names;
    // Only file names are kept, so the comparison does not depend on the temporary folder's path.
    // directory_iterator order is unspecified, which matters only if more than one entry is
    // expected.
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

}  // namespace

class SettingsStoreTest : public QObject {
    Q_OBJECT

private slots:
    // Each private slot runs as a test function. A slot named X_data fills the rows for X, and
    // QFETCH in X reads the current row's columns.
    void serialises_byte_for_byte();
    void save_replaces_the_file_and_leaves_nothing_beside();
    void save_failures_are_silent();
    void load_skips_what_is_not_an_object_data();
    void load_skips_what_is_not_an_object();
    void load_takes_the_candidates_in_order();
    void load_skips_files_beyond_the_bounds_data();
    void load_skips_files_beyond_the_bounds();
    void load_reads_files_within_the_bounds();
    void reading_round_trips_unknown_members();
    void truth_of_values_data();
    void truth_of_values();
    void locations_follow_appdata_then_home();
    void app_file_prefers_the_program_folder();
    void online_settings_read_with_or_without_bom();
    void online_settings_beyond_the_bounds_are_none_data();
    void online_settings_beyond_the_bounds_are_none();
    void donation_url_accepts_only_payment_links_data();
    void donation_url_accepts_only_payment_links();

    void window_restores_the_settings();
    void window_restores_verification_off_with_hash_cleared();
    void window_leaves_an_unknown_mode_unselected();
    void versions_option_is_read_strictly_data();
    void versions_option_is_read_strictly();
    void versions_option_round_trips_through_the_window();
    void legacy_file_feeds_the_first_save();
    void settings_folder_wins_over_the_legacy_file();
    void remember_settings_appends_in_order_and_keeps_unknown_members();
    void welcome_notice_is_shown_once();
    void welcome_notice_shows_again_for_false_values_data();
    void welcome_notice_shows_again_for_false_values();
    void welcome_notice_shows_again_when_the_save_failed();
    void settings_file_beyond_the_bounds_is_kept_until_the_person_saves_data();
    void settings_file_beyond_the_bounds_is_kept_until_the_person_saves();
    void run_without_error_ends_normally_beside_a_hostile_services_file();
    void settings_file_survives_a_start_and_a_save_data();
    void settings_file_survives_a_start_and_a_save();
    void count_of_backups_saturates_data();
    void count_of_backups_saturates();
    void saves_run_on_a_worker_and_the_latest_lands();
    void save_pending_when_the_window_closes_is_written();
};

void SettingsStoreTest::serialises_byte_for_byte() {
    const std::string expected = read_bytes(fs::path(TESSAREL_APP_TEST_DATA) / "settings_expected.json");
    // The fixture must serialise to the expected file's bytes exactly: key order, two-space
    // indent, escapes and line endings.
    QCOMPARE(serialize_settings(fixture_record()), platform_lines(expected));
    // An empty record is written as {} with no line break inside, unlike the indented form.
    QCOMPARE(serialize_settings(Settings::object()), std::string("{}"));
}

void SettingsStoreTest::save_replaces_the_file_and_leaves_nothing_beside() {
    TestHome home;
    const Locations where = home.where();
    // The settings folder does not exist yet, so save_config must create it.
    QVERIFY(!fs::exists(where.CONFIG_DIR));
    Settings record = Settings::object();
    record["source"] = "/un";
    QVERIFY(save_config(record, where.CONFIG));
    record["source"] = "/deux";
    // The second save replaces the first rather than failing because the file exists.
    QVERIFY(save_config(record, where.CONFIG));
    // Two-space indent and no final line break.
    QCOMPARE(read_bytes(where.CONFIG), platform_lines("{\n  \"source\": \"/deux\"\n}"));
    // The temporary file was renamed over the settings file: nothing else remains.
    QCOMPARE(entries_of(where.CONFIG_DIR), std::vector<fs::path>{CONFIG_FILE_NAME});
}

void SettingsStoreTest::save_failures_are_silent() {
    TestHome home;
    const Locations where = home.where();
    // A folder in the place of the file.
    fs::create_directories(where.CONFIG);
    // A directory at the file's path makes save_config return false; the test goes on, so it must
    // not throw either.
    QVERIFY(!save_config(Settings::object({{"a", 1}}), where.CONFIG));
    // The directory in the way is left as it was.
    QVERIFY(fs::is_directory(where.CONFIG));
    // A file in the place of the settings folder.
    const fs::path blocked = home.settings_parent() / "blocked";
    write_bytes(blocked, "x");
    // The parent cannot be created because blocked is a regular file.
    QVERIFY(!save_config(Settings::object({{"a", 1}}), blocked / "sub" / "settings.json"));
    // A failed save leaves the blocking file unchanged.
    QCOMPARE(read_bytes(blocked), std::string("x"));
}

// Each of these rows must be rejected as a whole, as if the file could not be read.
void SettingsStoreTest::load_skips_what_is_not_an_object_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("array") << QByteArray("[]");
    QTest::newRow("number") << QByteArray("42");
    QTest::newRow("text") << QByteArray("\"texte\"");
    QTest::newRow("null") << QByteArray("null");
    QTest::newRow("invalid JSON") << QByteArray("{\"source\": ");
    // The first value is a valid object, but text after it makes the whole file rejected.
    QTest::newRow("trailing text") << QByteArray("{} {}");
    // The byte 0xE9 alone is not valid UTF-8.
    QTest::newRow("not UTF-8") << QByteArray("{\"source\": \"/caf\xE9\"}");
    QTest::newRow("empty file") << QByteArray("");
}

void SettingsStoreTest::load_skips_what_is_not_an_object() {
    QFETCH(QByteArray, bytes);
    TestHome home;
    const Locations where = home.where();
    // The explicit length lets the empty row write an empty file.
    write_bytes(where.CONFIG, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // The last candidate; with CONFIG rejected and LEGACY_CONFIGS[0] absent, loading falls through
    // to it.
    write_bytes(where.LEGACY_CONFIGS[1], R"({"source": "/legacy"})");
    QCOMPARE(json_text(load_config()), json_text(Settings::object({{"source", "/legacy"}})));
    fs::remove(where.LEGACY_CONFIGS[1]);
    // With no readable candidate, load_config returns an empty object, never null.
    QCOMPARE(json_text(load_config()), json_text(Settings::object()));
}

// The first readable file among CONFIG, LEGACY_CONFIGS[0] and LEGACY_CONFIGS[1] wins. Trace: only
// [1] present gives n = 3; adding [0] gives 2; adding CONFIG gives 1; CONFIG turned into a
// directory gives 2 again.
void SettingsStoreTest::load_takes_the_candidates_in_order() {
    TestHome home;
    const Locations where = home.where();
    // Exactly two legacy names, both beside the program.
    QCOMPARE(where.LEGACY_CONFIGS.size(), std::size_t(2));
    QCOMPARE(where.LEGACY_CONFIGS[0], home.program_dir() / "kvo_tessarel_config.json");
    QCOMPARE(where.LEGACY_CONFIGS[1], home.program_dir() / "morvane_brennick_config.json");
    // No candidate exists yet: the empty object.
    QCOMPARE(json_text(load_config()), json_text(Settings::object()));
    write_bytes(where.LEGACY_CONFIGS[1], R"({"n": 3})");
    QCOMPARE(json_text(load_config()["n"]), json_text(Settings(3)));
    write_bytes(where.LEGACY_CONFIGS[0], R"({"n": 2})");
    QCOMPARE(json_text(load_config()["n"]), json_text(Settings(2)));
    write_bytes(where.CONFIG, R"({"n": 1})");
    QCOMPARE(json_text(load_config()["n"]), json_text(Settings(1)));
    // A folder named like the settings file is skipped too.
    fs::remove(where.CONFIG);
    fs::create_directories(where.CONFIG);
    QCOMPARE(json_text(load_config()["n"]), json_text(Settings(2)));
}

void SettingsStoreTest::load_skips_files_beyond_the_bounds_data() { add_hostile_rows(); }

// For every hostile row, loading falls back as it does for an unreadable file, and the result must
// serialise and save normally.
void SettingsStoreTest::load_skips_files_beyond_the_bounds() {
    QFETCH(QByteArray, bytes);
    TestHome home;
    const Locations where = home.where();
    write_bytes(where.CONFIG, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    write_bytes(where.LEGACY_CONFIGS[1], R"({"source": "/legacy"})");
    // Read, written out and saved on a small stack: nothing recurses per level.
    Settings loaded;
    Settings from_candidates;
    std::string text;
    bool saved = false;
    on_small_stack([&] {
        loaded = load_config();
        // With CONFIG as the only candidate, there is nothing to fall back to, so the rejected
        // file gives an empty object.
        from_candidates = load_config({where.CONFIG});
        text = serialize_settings(loaded);
        // Saving to a separate copy.json leaves CONFIG untouched for the check below.
        saved = save_config(loaded, home.settings_parent() / "copy.json");
    });
    // Skipped as an unreadable file is: the next candidate, then the defaults.
    QCOMPARE(json_text(loaded), json_text(Settings::object({{"source", "/legacy"}})));
    QCOMPARE(json_text(from_candidates), json_text(Settings::object()));
    QCOMPARE(text, platform_lines("{\n  \"source\": \"/legacy\"\n}"));
    QVERIFY(saved);
    // Loading never rewrites the hostile file: its size is unchanged.
    QCOMPARE(read_bytes(where.CONFIG).size(), static_cast<std::size_t>(bytes.size()));
}

void SettingsStoreTest::load_reads_files_within_the_bounds() {
    TestHome home;
    const Locations where = home.where();
    // As deep as is read: the object and 63 arrays in it.
    const std::string deepest = R"({"deep": )" + nested_arrays(JSON_MAX_DEPTH - 1) + "}";
    write_bytes(where.CONFIG, deepest);
    Settings loaded;
    on_small_stack([&] { loaded = load_config(); });
    // dump writes no space after the colon, so the expected text is rebuilt without it.
    QCOMPARE(json_text(loaded), QString::fromStdString(R"({"deep":)" + nested_arrays(JSON_MAX_DEPTH - 1) + "}"));

    // Nearly 1 MiB of members, one of them given twice: read whole, in the
    // file's order, the twice-given one in its first place with its last value.
    std::size_t count = 0;
    std::string many = "{\"membre_0000000\": 0";
    char member[32];
    // Members are added while at least 64 bytes of room remain. That room takes the closing
    // duplicate member (30 bytes), so the file stays under SETTINGS_MAX_BYTES.
    while (many.size() + 64 < SETTINGS_MAX_BYTES) {
        ++count;
        // The longest member, ", \"membre_NNNNNNN\": NNNNNNN", is 27 characters plus NUL, within
        // the 32-byte buffer.
        std::snprintf(member, sizeof member, ", \"membre_%07zu\": %zu", count, count);
        many += member;
    }
    // The same name again with another value: a duplicate that must not add a member.
    many += ", \"membre_0000000\": \"dernier\"}";
    write_bytes(where.CONFIG, many);
    loaded = load_config();
    // count + 1 because membre_0000000 is counted once although given twice.
    QCOMPARE(loaded.size(), count + 1);
    std::size_t expected = 0;
    bool in_order = true;
    for (const auto& [name, value] : loaded.items()) {
        std::snprintf(member, sizeof member, "membre_%07zu", expected);
        // Names must follow the running index. The value check skips index 0, whose value was
        // replaced by the duplicate. Once in_order turns false it stays false.
        in_order = in_order && name == member && (expected == 0 || value == Settings(expected));
        ++expected;
    }
    QVERIFY(in_order);
    // The duplicate kept its first place but took its last value.
    QCOMPARE(json_text(loaded["membre_0000000"]), json_text(Settings("dernier")));
}

// Unknown members such as zeta must survive a read and come back out in place, byte for byte.
void SettingsStoreTest::reading_round_trips_unknown_members() {
    TestHome home;
    const std::string expected = read_bytes(fs::path(TESSAREL_APP_TEST_DATA) / "settings_expected.json");
    write_bytes(home.where().CONFIG, expected);
    const Settings loaded = load_config();
    QCOMPARE(json_text(loaded), json_text(fixture_record()));
    QCOMPARE(serialize_settings(loaded), platform_lines(expected));
}

// The rows show that emptiness or zero makes a value false, and null is false; every other value
// of any kind is true.
void SettingsStoreTest::truth_of_values_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("truth");
    QTest::newRow("true") << QByteArray("true") << true;
    QTest::newRow("false") << QByteArray("false") << false;
    QTest::newRow("0") << QByteArray("0") << false;
    QTest::newRow("-3") << QByteArray("-3") << true;
    QTest::newRow("0.0") << QByteArray("0.0") << false;
    QTest::newRow("0.5") << QByteArray("0.5") << true;
    QTest::newRow("empty text") << QByteArray("\"\"") << false;
    // Text is judged by being non-empty, not by its meaning: "non" is true.
    QTest::newRow("text") << QByteArray("\"non\"") << true;
    QTest::newRow("empty list") << QByteArray("[]") << false;
    QTest::newRow("list") << QByteArray("[0]") << true;
    QTest::newRow("empty object") << QByteArray("{}") << false;
    // An object is true if it has a member, whatever that member's value.
    QTest::newRow("object") << QByteArray("{\"a\": 0}") << true;
    QTest::newRow("null") << QByteArray("null") << false;
}

void SettingsStoreTest::truth_of_values() {
    QFETCH(QByteArray, json);
    QFETCH(bool, truth);
    // Each row's text is parsed on its own, so top-level scalars like 0 and null are valid input
    // here.
    QCOMPARE(json_truthy(Settings::parse(json.toStdString())), truth);
}

void SettingsStoreTest::locations_follow_appdata_then_home() {
    QTemporaryDir appdata;
    QTemporaryDir home;
    const QByteArray old_appdata = qgetenv("APPDATA");
    const QByteArray old_home = qgetenv("HOME");
    // qgetenv gives an empty array both when APPDATA is unset and when it is set to empty. The
    // flag tells which one to restore.
    const bool had_appdata = qEnvironmentVariableIsSet("APPDATA");
    qputenv("HOME", home.path().toUtf8());

    qputenv("APPDATA", appdata.path().toUtf8());
    // With APPDATA set, the settings folder is created under it.
    Locations where = compute_locations();
    QCOMPARE(where.CONFIG_DIR, to_path(appdata.path()) / "KVO Tessarel");
    QCOMPARE(where.CONFIG, to_path(appdata.path()) / "KVO Tessarel" / "kvo_tessarel_config.json");
    QCOMPARE(where.APP_DIR, to_path(QCoreApplication::applicationDirPath()));
    // BASE equals the program folder when computed here; app_file_prefers_the_program_folder moves
    // it to tell the two apart.
    QCOMPARE(where.BASE, where.APP_DIR);

    // Windows reads the home folder from the user's profile, which HOME does
    // not move.
    const fs::path home_folder = tessarel_core::IS_WINDOWS ? to_path(QDir::homePath()) : to_path(home.path());
    // An empty APPDATA is treated like an unset one: both fall back to the home folder.
    qputenv("APPDATA", "");
    QCOMPARE(compute_locations().CONFIG_DIR, home_folder / "KVO Tessarel");
    qunsetenv("APPDATA");
    QCOMPARE(compute_locations().CONFIG_DIR, home_folder / "KVO Tessarel");

    // Restored so later tests in this process see the original environment.
    if (had_appdata) qputenv("APPDATA", old_appdata);
    qputenv("HOME", old_home);
}

void SettingsStoreTest::app_file_prefers_the_program_folder() {
    TestHome home;
    Locations where = home.where();
    where.BASE = home.settings_parent() / "resources";
    const fs::path beside = where.APP_DIR / "Guide_Utilisateur_KVO_Tessarel.pdf";
    const fs::path inside = where.BASE / "Guide_Utilisateur_KVO_Tessarel.pdf";
    // Neither place has the guide yet: no value.
    QCOMPARE(app_file(where, GUIDE_FILE), std::optional<fs::path>());
    write_bytes(inside, "resource");
    QCOMPARE(app_file(where, GUIDE_FILE), std::optional<fs::path>(inside));
    write_bytes(beside, "beside");
    // With a copy in both places, the one beside the program is chosen over the one in BASE.
    QCOMPARE(app_file(where, GUIDE_FILE), std::optional<fs::path>(beside));
    // resource_path joins without looking.
    QCOMPARE(resource_path("assets", "tessarel.ico"), home.program_dir() / "assets" / "tessarel.ico");
}

void SettingsStoreTest::online_settings_read_with_or_without_bom() {
    TestHome home;
    const fs::path file = home.program_dir() / "services_en_ligne.json";
    // The file is read again on each call, so every write below is picked up.
    const auto read = [&] { return read_online_settings(app_file(SETTINGS_FILE)); };
    QCOMPARE(json_text(read()), json_text(OnlineSettings::object()));
    // A UTF-8 byte-order mark before the object is skipped, and the padded address is trimmed by
    // online_text.
    write_bytes(file, "\xEF\xBB\xBF{\"guide_url\": \"  https://exemple.test/guide  \", \"n\": 4}");
    QCOMPARE(online_text(read(), "guide_url"), QStringLiteral("https://exemple.test/guide"));
    // A number member is returned as its text.
    QCOMPARE(online_text(read(), "n"), QStringLiteral("4"));
    // A missing member gives an empty QString.
    QCOMPARE(online_text(read(), "absent"), QString());
    // A valid JSON array at the top is rejected like invalid text: the empty object.
    write_bytes(file, "[\"https://exemple.test\"]");
    QCOMPARE(json_text(read()), json_text(OnlineSettings::object()));
    write_bytes(file, "{ pas du json");
    QCOMPARE(json_text(read()), json_text(OnlineSettings::object()));
}

void SettingsStoreTest::online_settings_beyond_the_bounds_are_none_data() { add_hostile_rows(); }

void SettingsStoreTest::online_settings_beyond_the_bounds_are_none() {
    QFETCH(QByteArray, bytes);
    TestHome home;
    const fs::path file = home.program_dir() / "services_en_ligne.json";
    // A payment link first, then the hostile rest.
    QByteArray text = bytes;
    // The link goes right after the opening brace that every hostile row starts with. A valid link
    // precedes the hostile part, so the whole file must still be rejected and give no donation
    // address.
    text.insert(1, R"("stripe_payment_link": "https://buy.stripe.com/abc", )");
    write_bytes(file, std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    OnlineSettings read;
    QString donation;
    on_small_stack([&] {
        read = read_online_settings(app_file(SETTINGS_FILE));
        donation = donation_url_from(read);
    });
    QCOMPARE(json_text(read), json_text(OnlineSettings::object()));
    QCOMPARE(donation, QString());

    // Within the bounds, the same link is read.
    write_bytes(file, R"({"stripe_payment_link": "https://buy.stripe.com/abc", "deep": )" +
                          nested_arrays(JSON_MAX_DEPTH - 1) + "}");
    QCOMPARE(donation_url_from(read_online_settings(app_file(SETTINGS_FILE))),
             QStringLiteral("https://buy.stripe.com/abc"));
}

void SettingsStoreTest::donation_url_accepts_only_payment_links_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("accepted");
    const QString good = QStringLiteral("https://buy.stripe.com/abc123");
    // Only an https address on the payment-link host with a path after it is accepted. It is
    // returned trimmed, and every other row gives an empty QString.
    QTest::newRow("payment link") << good << good;
    QTest::newRow("surrounding spaces") << QStringLiteral("  ") + good + QStringLiteral(" \n") << good;
    QTest::newRow("plain http") << QStringLiteral("http://buy.stripe.com/abc") << QString();
    // The scheme is compared case-sensitively: capitals are refused.
    QTest::newRow("HTTPS in capitals") << QStringLiteral("HTTPS://buy.stripe.com/abc") << QString();
    QTest::newRow("no slash after the domain") << QStringLiteral("https://buy.stripe.com") << QString();
    QTest::newRow("other domain") << QStringLiteral("https://exemple.test/pay") << QString();
    QTest::newRow("empty") << QString() << QString();
}

void SettingsStoreTest::donation_url_accepts_only_payment_links() {
    QFETCH(QString, link);
    QFETCH(QString, accepted);
    QCOMPARE(donation_url_from(OnlineSettings::object({{"stripe_payment_link", to_utf8(link)}})), accepted);
    // A link that is not text is refused too.
    QCOMPARE(donation_url_from(OnlineSettings::object({{"stripe_payment_link", 42}})), QString());
}

void SettingsStoreTest::window_restores_the_settings() {
    TestHome home;
    // The raw string spans two lines; the line break and indent are JSON whitespace and do not
    // change the record.
    write_bytes(home.where().CONFIG, R"({"source": "/données/Été", "destination": "D:/Sauvegarde", "mode": "mirror",
                                         "report": false, "verify_after_copy": true, "hash_verify": true})");
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto app = make_app(dialogs);
    QCOMPARE(app->findChild<QLineEdit*>(QStringLiteral("source_entry"))->text(), QStringLiteral("/données/Été"));
    QCOMPARE(app->findChild<QLineEdit*>(QStringLiteral("destination_entry"))->text(), QStringLiteral("D:/Sauvegarde"));
    QVERIFY(app->findChild<QRadioButton*>(QStringLiteral("mode_mirror"))->isChecked());
    QVERIFY(!app->findChild<QRadioButton*>(QStringLiteral("mode_archive"))->isChecked());
    QVERIFY(!app->findChild<QCheckBox*>(QStringLiteral("report_check"))->isChecked());
    QVERIFY(app->verify_check->isChecked());
    QVERIFY(app->hash_check->isChecked());
    // The hash check stays enabled because verification after copy is on.
    QVERIFY(app->hash_check->isEnabled());

    // Without a file, the defaults.
    TestHome empty_home;
    // Built after empty_home, so it reads no settings file. The defaults are an empty source,
    // archive mode, report and verification on, and hash off.
    auto fresh = make_app(dialogs);
    QCOMPARE(fresh->source_var->get(), QString());
    QCOMPARE(fresh->mode_var->get(), QStringLiteral("archive"));
    QVERIFY(fresh->findChild<QRadioButton*>(QStringLiteral("mode_archive"))->isChecked());
    QVERIFY(fresh->report_var->get());
    QVERIFY(fresh->verify_var->get());
    QVERIFY(!fresh->hash_var->get());
}

void SettingsStoreTest::window_restores_verification_off_with_hash_cleared() {
    TestHome home;
    write_bytes(home.where().CONFIG, R"({"verify_after_copy": false, "hash_verify": true})");
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto app = make_app(dialogs);
    // The file asks for hash checking, but with verification off it is forced off and the box
    // disabled.
    QVERIFY(!app->hash_var->get());
    QVERIFY(!app->hash_check->isChecked());
    QVERIFY(!app->hash_check->isEnabled());
    // Restoring is not a change of setting: nothing was invalidated.
    QCOMPARE(app->summary_var->get(), QStringLiteral("Aucune analyse effectuée."));
    app->remember_settings();
    // The forced value, not the file's true, is what a save writes back.
    QCOMPARE(json_text(load_config()["hash_verify"]), json_text(Settings(false)));
}

void SettingsStoreTest::window_leaves_an_unknown_mode_unselected() {
    TestHome home;
    write_bytes(home.where().CONFIG, R"({"mode": "bogus"})");
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto app = make_app(dialogs);
    // The unknown text is kept in mode_var as read, and no radio button claims it.
    QCOMPARE(app->mode_var->get(), QStringLiteral("bogus"));
    QVERIFY(!app->findChild<QRadioButton*>(QStringLiteral("mode_archive"))->isChecked());
    QVERIFY(!app->findChild<QRadioButton*>(QStringLiteral("mode_mirror"))->isChecked());
    QTest::mouseClick(app->findChild<QRadioButton*>(QStringLiteral("mode_mirror")), Qt::LeftButton);
    // A click still moves the mode to a known value.
    QCOMPARE(app->mode_var->get(), QStringLiteral("mirror"));
}

// The option that keeps versions takes room on the destination: only a JSON
// true turns it on, and the days are taken only as a whole number in range.
// A file of an earlier version, without the keys, reads as off and 90 days.
void SettingsStoreTest::versions_option_is_read_strictly_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("days");
    // Rows show the day range accepted is 1 to 3650 inclusive; anything refused, or absent, falls
    // back to 90 days.
    QTest::newRow("earlier version's file") << R"({"mode": "mirror", "hash_verify": true})" << false << 90;
    QTest::newRow("on, 30 days") << R"({"keep_versions": true, "versions_days": 30})" << true << 30;
    QTest::newRow("off, bounds") << R"({"keep_versions": false, "versions_days": 3650})" << false << 3650;
    QTest::newRow("one day") << R"({"keep_versions": true, "versions_days": 1})" << true << 1;
    // A float with no fraction counts as a whole number.
    QTest::newRow("whole float") << R"({"keep_versions": true, "versions_days": 45.0})" << true << 45;
    // Text made only of digits is read as the number; keep_versions is absent, so off.
    QTest::newRow("digits as text") << R"({"versions_days": "120"})" << false << 120;
    // Days of 0 are below the range, so 90 is used.
    QTest::newRow("truthy text is not true") << R"({"keep_versions": "oui", "versions_days": 0})" << false << 90;
    // 3651 is above the range, so 90 is used.
    QTest::newRow("one is not true") << R"({"keep_versions": 1, "versions_days": 3651})" << false << 90;
    QTest::newRow("negative") << R"({"versions_days": -5})" << false << 90;
    QTest::newRow("fraction") << R"({"versions_days": 12.5})" << false << 90;
    // The largest unsigned 64-bit value is far out of range.
    QTest::newRow("largest unsigned") << R"({"versions_days": 18446744073709551615})" << false << 90;
    QTest::newRow("text not digits") << R"({"versions_days": "30 jours"})" << false << 90;
    QTest::newRow("null and list") << R"({"keep_versions": null, "versions_days": [7]})" << false << 90;
}

void SettingsStoreTest::versions_option_is_read_strictly() {
    QFETCH(QString, file);
    QFETCH(bool, on);
    QFETCH(int, days);
    TestHome home;
    write_bytes(home.where().CONFIG, file.toStdString());
    const Settings record = load_config();
    // The two readers are checked on the record first, then through the window built from the same
    // file.
    QCOMPARE(read_keep_versions(record), on);
    QCOMPARE(read_versions_days(record), days);
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto app = make_app(dialogs);
    auto* check = app->findChild<QCheckBox*>(QStringLiteral("versions_check"));
    auto* spin = app->findChild<QSpinBox*>(QStringLiteral("versions_days_spin"));
    QVERIFY(check && spin);
    QCOMPARE(check->isChecked(), on);
    QCOMPARE(spin->value(), days);
    // The number is set while the option is on.
    QCOMPARE(spin->isEnabled(), on);
    // versions_kept_days gives a day count only while the option is on.
    QCOMPARE(app->versions_kept_days(), on ? std::optional<int>(days) : std::nullopt);
}

void SettingsStoreTest::versions_option_round_trips_through_the_window() {
    TestHome home;
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto app = make_app(dialogs);
    auto* check = app->findChild<QCheckBox*>(QStringLiteral("versions_check"));
    auto* spin = app->findChild<QSpinBox*>(QStringLiteral("versions_days_spin"));
    QVERIFY(!check->isChecked());
    QVERIFY(!spin->isEnabled());
    // The accessible name carries the default 90 days and follows every change below.
    QCOMPARE(check->accessibleName(),
             QStringLiteral("Conserver les versions remplacées ou supprimées pendant 90 jours"));
    // As a person does it, with the keyboard: Space ticks, the arrows set the number.
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    check->setFocus(Qt::TabFocusReason);
    QTest::keyClick(check, Qt::Key_Space);
    QVERIFY(app->versions_var->get());
    QVERIFY(spin->isEnabled());
    // Ticking it is a change of setting: the plan in hand, if any, is dropped.
    QCOMPARE(app->summary_var->get(), QStringLiteral("Paramètre modifié : relancez l’analyse."));
    // Reset so the check after the spin box edit can show that the number changes nothing.
    app->summary_var->set(QStringLiteral("Aucune analyse effectuée."));
    spin->setFocus(Qt::TabFocusReason);
    spin->selectAll();
    // The selection is replaced, so typing 1 turns 90 into 1.
    QTest::keyClicks(spin, QStringLiteral("1"));
    QCOMPARE(spin->value(), 1);
    // At one day the label switches to the singular.
    QCOMPARE(app->findChild<QLabel*>(QStringLiteral("versions_days_label"))->text(), QStringLiteral("jour"));
    QCOMPARE(check->accessibleName(), QStringLiteral("Conserver les versions remplacées ou supprimées pendant 1 jour"));
    // Up adds one: 1 becomes 2.
    QTest::keyClick(spin, Qt::Key_Up);
    QCOMPARE(spin->value(), 2);
    // The number changes no figure of a plan: nothing is dropped.
    QCOMPARE(app->summary_var->get(), QStringLiteral("Aucune analyse effectuée."));
    // Like the plan, the option stays as it is while the window is busy.
    app->set_busy(true, QStringLiteral("analysis"));
    QVERIFY(!check->isEnabled());
    QVERIFY(!spin->isEnabled());
    app->set_busy(false);
    // Once the window is no longer busy, the spin box comes back enabled only because the option
    // is still on.
    QVERIFY(check->isEnabled());
    QVERIFY(spin->isEnabled());
    app->remember_settings();
    // The save runs on the saver's worker, so the file is read only after pending saves finish.
    wait_for_settings_saves();
    const Settings saved = load_config();
    QCOMPARE(json_text(saved["keep_versions"]), json_text(Settings(true)));
    QCOMPARE(json_text(saved["versions_days"]), json_text(Settings(2)));

    // A second window built with the same settings location reads the saved option back.
    auto again = make_app(dialogs);
    QVERIFY(again->findChild<QCheckBox*>(QStringLiteral("versions_check"))->isChecked());
    QCOMPARE(again->findChild<QSpinBox*>(QStringLiteral("versions_days_spin"))->value(), 2);
    QCOMPARE(again->versions_kept_days(), std::optional<int>(2));
}

void SettingsStoreTest::legacy_file_feeds_the_first_save() {
    TestHome home;
    const Locations where = home.where();
    const std::string legacy = R"({"source": "/Mes documents", "zeta": [1, 2], "mode": "mirror"})";
    write_bytes(where.LEGACY_CONFIGS[1], legacy);
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto app = make_app(dialogs);
    QCOMPARE(app->source_var->get(), QStringLiteral("/Mes documents"));
    QVERIFY(app->findChild<QRadioButton*>(QStringLiteral("mode_mirror"))->isChecked());
    // Settings read from a legacy file do not create the settings file by themselves.
    QVERIFY(!fs::exists(where.CONFIG));

    dialogs->expect_box(DialogKind::info);
    // Seeing the notice sets notice_08_seen, and that save writes the settings file for the first
    // time. The legacy members stay in their order and the flag is appended last.
    app->first_launch_notice();
    wait_for_settings_saves();
    QCOMPARE(read_bytes(where.CONFIG),
             platform_lines("{\n  \"source\": \"/Mes documents\",\n  \"zeta\": [\n    1,\n    2\n  ],\n  \"mode\": "
                            "\"mirror\",\n  \"notice_08_seen\": true\n}"));
    // The legacy file is only read, never rewritten.
    QCOMPARE(read_bytes(where.LEGACY_CONFIGS[1]), legacy);
}

void SettingsStoreTest::settings_folder_wins_over_the_legacy_file() {
    TestHome home;
    write_bytes(home.where().CONFIG, R"({"source": "/dossier des réglages"})");
    write_bytes(home.where().LEGACY_CONFIGS[0], R"({"source": "/à côté du programme"})");
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto app = make_app(dialogs);
    // The file in the settings folder is taken even when a legacy file sits beside the program.
    QCOMPARE(app->source_var->get(), QStringLiteral("/dossier des réglages"));
}

void SettingsStoreTest::remember_settings_appends_in_order_and_keeps_unknown_members() {
    TestHome home;
    write_bytes(home.where().CONFIG, R"({"alpha": {"b": 1}, "mode": "archive", "successful_backups": 3})");
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto app = make_app(dialogs);
    // Leading and trailing spaces and tabs are stripped before saving; "./" is kept as typed.
    app->source_var->set(QStringLiteral("  /home/léa/Photos d’été  "));
    app->destination_var->set(QStringLiteral("\t/media/clé USB/./archives "));
    app->mode_var->set(QStringLiteral("mirror"));
    app->report_var->set(false);
    app->hash_var->set(true);
    app->remember_settings();
    wait_for_settings_saves();
    // Stripped, neither resolved nor normalised; accented letters as UTF-8.
    QCOMPARE(read_bytes(home.where().CONFIG),
             platform_lines("{\n  \"alpha\": {\n    \"b\": 1\n  },\n  \"mode\": \"mirror\",\n  \"successful_backups\": "
                            "3,\n  \"source\": \"/home/léa/Photos d’été\",\n  \"destination\": \"/media/clé "
                            "USB/./archives\",\n  \"report\": false,\n  \"verify_after_copy\": true,\n  "
                            "\"hash_verify\": true,\n  \"keep_versions\": false,\n  \"versions_days\": 90\n}"));
}

void SettingsStoreTest::welcome_notice_is_shown_once() {
    TestHome home;
    auto dialogs = std::make_shared<ScriptedDialogs>();
    // Exactly one box is expected over both windows; a second one would fail through
    // ScriptedDialogs.
    dialogs->expect_box(DialogKind::info);
    {
        // Built with true, the window has its notice timer running, firing after 700 ms.
        auto app = make_app(dialogs, true);
        QTimer* notice = app->findChild<QTimer*>(QStringLiteral("notice_timer"));
        QVERIFY(notice->isActive());
        QCOMPARE(notice->interval(), 700);
        // The timer fires through the event loop, so the test polls up to 5 s for the box.
        QTRY_COMPARE_WITH_TIMEOUT(dialogs->calls.size(), 1, 5000);
        QCOMPARE(dialogs->calls[0].kind, DialogKind::info);
        QCOMPARE(dialogs->calls[0].title, WELCOME_TITLE);
        QCOMPARE(dialogs->calls[0].text, WELCOME_TEXT);
        QCOMPARE(json_text(app->config_data["notice_08_seen"]), json_text(Settings(true)));
        // The flag is both in memory and in the file read back.
        QCOMPARE(json_text(load_config()["notice_08_seen"]), json_text(Settings(true)));
    }
    auto again = make_app(dialogs, true);
    QTimer* notice = again->findChild<QTimer*>(QStringLiteral("notice_timer"));
    // The second window's timer ends without a box: calls stays at one.
    QTRY_VERIFY_WITH_TIMEOUT(!notice->isActive(), 5000);
    QCOMPARE(dialogs->calls.size(), 1);
}

void SettingsStoreTest::welcome_notice_shows_again_for_false_values_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("shown");
    QTest::newRow("false") << QByteArray("false") << true;
    QTest::newRow("0") << QByteArray("0") << true;
    QTest::newRow("empty text") << QByteArray("\"\"") << true;
    QTest::newRow("null") << QByteArray("null") << true;
    QTest::newRow("true") << QByteArray("true") << false;
    QTest::newRow("1") << QByteArray("1") << false;
    QTest::newRow("text") << QByteArray("\"oui\"") << false;
}

void SettingsStoreTest::welcome_notice_shows_again_for_false_values() {
    QFETCH(QByteArray, stored);
    QFETCH(bool, shown);
    TestHome home;
    write_bytes(home.where().CONFIG, "{\"notice_08_seen\": " + stored.toStdString() + "}");
    auto dialogs = std::make_shared<ScriptedDialogs>();
    // An expectation is queued only when the box must appear; an unexpected box fails through
    // take.
    if (shown) dialogs->expect_box(DialogKind::info);
    auto app = make_app(dialogs);
    app->first_launch_notice();
    QVERIFY(dialogs->all_answered());
    // The flag counts as seen only when true by the truth rules above; false, 0, empty text and
    // null show the notice again.
    QCOMPARE(dialogs->calls.size(), shown ? 1 : 0);
    if (shown) QCOMPARE(json_text(load_config()["notice_08_seen"]), json_text(Settings(true)));
}

void SettingsStoreTest::welcome_notice_shows_again_when_the_save_failed() {
    TestHome home;
    // A file where the settings folder should be: every save fails.
    write_bytes(home.where().CONFIG_DIR, "in the way");
    auto dialogs = std::make_shared<ScriptedDialogs>();
    dialogs->expect_box(DialogKind::info);
    auto app = make_app(dialogs);
    app->first_launch_notice();
    QCOMPARE(json_text(app->config_data["notice_08_seen"]), json_text(Settings(true)));
    // A second call in the same window shows nothing; no box is queued, so one would fail.
    app->first_launch_notice();  // the record in memory says seen
    dialogs->expect_box(DialogKind::info);
    auto next_start = make_app(dialogs);
    // The new window reads no saved flag, so the notice shows again.
    next_start->first_launch_notice();
    QVERIFY(dialogs->all_answered());
}

void SettingsStoreTest::settings_file_beyond_the_bounds_is_kept_until_the_person_saves_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("nested 100,000 deep") << deep_object(100000);
    QTest::newRow("one byte over 1 MiB") << padded_object(SETTINGS_MAX_BYTES + 1);
}

void SettingsStoreTest::settings_file_beyond_the_bounds_is_kept_until_the_person_saves() {
    QFETCH(QByteArray, bytes);
    TestHome home;
    const Locations where = home.where();
    const std::string held(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    write_bytes(where.CONFIG, held);
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto app = make_app(dialogs);
    // The defaults, as with an unreadable file.
    QCOMPARE(app->source_var->get(), QString());
    QVERIFY(app->verify_var->get());

    // Saves the person did not ask for leave the file as it was: the welcome
    // notice, and the end of a run without error.
    dialogs->expect_box(DialogKind::info);
    app->first_launch_notice();
    dialogs->expect_box(DialogKind::info);
    // A successful run shows one info box and adds one to the count, from nothing to 1.
    app->on_done(CopyStats{}, true, false, std::nullopt);
    QVERIFY(dialogs->all_answered());
    QCOMPARE(json_text(app->config_data["successful_backups"]), json_text(Settings(1)));
    QVERIFY(read_bytes(where.CONFIG) == held);

    // The person's own choices replace it.
    app->source_var->set(QStringLiteral("/home/léa/Photos"));
    // An explicit save writes everything in memory: the new source, the notice flag and the count.
    app->remember_settings();
    const Settings saved = load_config();
    QCOMPARE(json_text(saved["source"]), json_text(Settings("/home/léa/Photos")));
    QCOMPARE(json_text(saved["notice_08_seen"]), json_text(Settings(true)));
    QCOMPARE(json_text(saved["successful_backups"]), json_text(Settings(1)));
    // What it held is kept beside it.
    fs::path aside = where.CONFIG;
    // The file's former bytes are moved to the same name plus ".illisible" before the new file is
    // written.
    aside += ".illisible";
    QVERIFY(read_bytes(aside) == held);
}

void SettingsStoreTest::run_without_error_ends_normally_beside_a_hostile_services_file() {
    TestHome home;
    // The tenth run without error would add the contribution sentence, if the
    // payment link of the services file were read.
    write_bytes(home.where().CONFIG, R"({"successful_backups": 9})");
    write_bytes(home.program_dir() / "services_en_ligne.json",
                R"({"stripe_payment_link": "https://buy.stripe.com/abc", "deep": )" + nested_arrays(100000) + "}");
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto app = make_app(dialogs);
    dialogs->expect_box(DialogKind::info);
    app->on_done(CopyStats{}, true, false, std::nullopt);
    QVERIFY(dialogs->all_answered());
    QVERIFY(dialogs->calls.last().text.startsWith(QStringLiteral("Archivage terminé sans erreur.")));
    QVERIFY(!dialogs->calls.last().text.contains(QStringLiteral("Soutenir")));
    QCOMPARE(json_text(load_config()["successful_backups"]), json_text(Settings(10)));
}

void SettingsStoreTest::settings_file_survives_a_start_and_a_save_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("earlier_aside");
    const QByteArray members = "\"source\": \"/mes photos\", \"mode\": \"mirror\", \"successful_backups\": 7";
    // Notepad's default: read as if the mark were not there.
    QTest::newRow("byte-order mark") << "\xEF\xBB\xBF{" + members + "}" << true << false;
    QTest::newRow("byte-order mark, CR LF") << "\xEF\xBB\xBF{\r\n  " + members + "\r\n}" << true << false;
    // Not readable, but still the person's: kept aside.
    QTest::newRow("trailing comma") << "{" + members + ",}" << false << false;
    QTest::newRow("Latin-1") << QByteArray("{\"source\": \"/caf\xE9\", \"successful_backups\": 7}") << false << false;
    QTest::newRow("not an object") << "[{" + members + "}]" << false << false;
    // When ".illisible" is already taken, the next name ".illisible.2" is used and the earlier one
    // is left alone.
    QTest::newRow("an earlier one already aside") << "{" + members + ",}" << false << true;
}

void SettingsStoreTest::settings_file_survives_a_start_and_a_save() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, readable);
    QFETCH(bool, earlier_aside);
    TestHome home;
    const Locations where = home.where();
    const std::string held(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    write_bytes(where.CONFIG, held);
    const auto aside = [&](const char* suffix) {
        fs::path file = where.CONFIG;
        // fs::path += appends to the file name itself, without a separator, giving
        // "<name>.illisible".
        file += suffix;
        return file;
    };
    const std::string earlier = "{\"source\": \"/une autre fois\"";
    if (earlier_aside) write_bytes(aside(".illisible"), earlier);
    const fs::path moved = aside(earlier_aside ? ".illisible.2" : ".illisible");

    auto dialogs = std::make_shared<ScriptedDialogs>();
    {
        // First start: the settings, or the defaults without a word.
        auto app = make_app(dialogs);
        QCOMPARE(app->source_var->get(), readable ? QStringLiteral("/mes photos") : QString());
        QCOMPARE(app->mode_var->get(), readable ? QStringLiteral("mirror") : QStringLiteral("archive"));
        // An unreadable file gives the defaults with no box at all.
        QVERIFY(dialogs->calls.isEmpty());
        // The save at the end of a run without error.
        dialogs->expect_box(DialogKind::info);
        // The end of a successful run saves the record; that save is the first write here.
        app->on_done(CopyStats{}, true, false, std::nullopt);
        QVERIFY(dialogs->all_answered());
    }
    const std::string written = read_bytes(where.CONFIG);
    // The written file never starts with a byte-order mark, even when the read one did.
    QVERIFY(!written.starts_with("\xEF\xBB\xBF"));
    if (readable) {
        // A readable file is replaced in place, not moved aside.
        QVERIFY(!fs::exists(aside(".illisible")));
    } else {
        // The unreadable original is now at the aside name, byte for byte.
        QVERIFY(read_bytes(moved) == held);
    }
    if (earlier_aside) QCOMPARE(read_bytes(aside(".illisible")), earlier);

    {
        // Second start: what was saved, and no file moved again.
        auto app = make_app(dialogs);
        QCOMPARE(app->source_var->get(), readable ? QStringLiteral("/mes photos") : QString());
        // A readable start had 7, and the first run made 8. An unreadable start began at nothing,
        // and the first run made 1.
        QCOMPARE(json_text(app->config_data["successful_backups"]), json_text(Settings(readable ? 8 : 1)));
        dialogs->expect_box(DialogKind::info);
        app->on_done(CopyStats{}, true, false, std::nullopt);
        QVERIFY(dialogs->all_answered());
    }
    // The second run adds one more: 9, or 2.
    QCOMPARE(json_text(load_config()["successful_backups"]), json_text(Settings(readable ? 9 : 2)));
    // The file written by the first save is readable, so the second save moves nothing further
    // aside.
    QVERIFY(!fs::exists(aside(earlier_aside ? ".illisible.3" : ".illisible.2")));
    if (!readable) QVERIFY(read_bytes(moved) == held);
}

void SettingsStoreTest::count_of_backups_saturates_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<qint64>("after");
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    // The count stops at the largest signed 64-bit value: one below plus one reaches it, and the
    // largest stays there.
    QTest::newRow("one below the largest") << QByteArray("9223372036854775806") << largest;
    QTest::newRow("the largest") << QByteArray("9223372036854775807") << largest;
    // A value past the signed range is read as the largest.
    QTest::newRow("beyond, unsigned") << QByteArray("18446744073709551615") << largest;
    // A float, however large, is not taken as a count: the run leaves 1, as from nothing stored.
    QTest::newRow("far beyond, as a float") << QByteArray("1e300") << qint64(1);
}

void SettingsStoreTest::count_of_backups_saturates() {
    QFETCH(QByteArray, stored);
    QFETCH(qint64, after);
    TestHome home;
    write_bytes(home.where().CONFIG, "{\"successful_backups\": " + stored.toStdString() + "}");
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto app = make_app(dialogs);
    dialogs->expect_box(DialogKind::info);
    app->on_done(CopyStats{}, true, false, std::nullopt);
    QVERIFY(dialogs->all_answered());
    QCOMPARE(json_text(load_config()["successful_backups"]), json_text(Settings(after)));
}

// A gate the saver's worker waits at before each write, for as long as the
// test holds it closed (at most a minute, so a fault cannot hang the run).
class WriteGate {
public:
    // The hook runs on the saver's worker before each write. It counts the write, then blocks
    // until the gate opens or a minute passes.
    WriteGate() {
        settings_saver().set_before_write([this] {
            ++writes;
            // The wait's result is ignored: after a minute the write goes ahead even with the gate
            // closed.
            opened.wait_for(std::chrono::minutes(1));
        });
    }
    ~WriteGate() {
        // Open first so a held worker can finish, then wait for all pending saves. The hook refers
        // to this object, so it is removed only after that.
        open();
        wait_for_settings_saves();
        settings_saver().set_before_write(nullptr);
    }
    void open() {
        // A promise can be set only once; is_open keeps a second open() from setting it again.
        if (!is_open) release.set_value();
        is_open = true;
    }
    // Atomic because the worker increments it while the test thread reads it.
    std::atomic<int> writes{0};

private:
    std::promise<void> release;
    // Initialised from release, which is declared above so it is built first.
    std::shared_future<void> opened{release.get_future().share()};
    bool is_open = false;
};

void SettingsStoreTest::saves_run_on_a_worker_and_the_latest_lands() {
    TestHome home;
    const Locations where = home.where();
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto app = make_app(dialogs);
    WriteGate gate;
    app->source_var->set(QStringLiteral("/premier"));
    // This first save reaches the worker and blocks in the gate's hook.
    app->remember_settings();
    // The window goes on while the first save is held on the worker.
    QTRY_COMPARE(gate.writes.load(), 1);
    app->source_var->set(QStringLiteral("/deuxième"));
    app->remember_settings();
    app->source_var->set(QStringLiteral("/troisième"));
    app->remember_settings();
    // The first write is still held, so no file exists yet.
    QVERIFY(!fs::exists(where.CONFIG));
    gate.open();
    wait_for_settings_saves();
    // The second save, replaced before it began, was never written.
    QCOMPARE(gate.writes.load(), 2);
    QCOMPARE(json_text(load_config()["source"]), json_text(Settings("/troisième")));
    // Through a temporary file renamed over the old one: nothing left beside it.
    QCOMPARE(entries_of(where.CONFIG_DIR), std::vector<fs::path>{CONFIG_FILE_NAME});
}

void SettingsStoreTest::save_pending_when_the_window_closes_is_written() {
    TestHome home;
    const Locations where = home.where();
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto app = make_app(dialogs);
    WriteGate gate;
    app->source_var->set(QStringLiteral("/avant"));
    app->remember_settings();
    QTRY_COMPARE(gate.writes.load(), 1);
    app->source_var->set(QStringLiteral("/dernier choix"));
    app->remember_settings();
    // Opens the gate from another thread after 200 ms. Destroying the window below blocks this
    // thread until the pending save is written, which needs the gate opened from elsewhere.
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gate.open();
    });
    // Destroying the window must not return before the held save and the pending one are written.
    app.reset();
    opener.join();
    // Written by the time the window is gone, without waiting here.
    const Settings saved = Settings::parse(read_bytes(where.CONFIG));
    QCOMPARE(json_text(saved["source"]), json_text(Settings("/dernier choix")));
}

// QTEST_MAIN creates the application object and runs every private slot. The moc include is needed
// because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(SettingsStoreTest)
#include "settings_store_test.moc"
