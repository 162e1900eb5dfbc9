// The plain rules of the online services: version keys, which addresses may
// be downloaded from or opened as the feedback form, the manifest's reading,
// what a check offers, the installer's file name, and the launch of the
// installer with its five switches (a stand-in script records them).
#include "https_client.hpp"
#include "online_rules.hpp"
#include "tessarel_app.hpp"
#include "updates.hpp"

#include "bounded_json.hpp"
#include "test_support.hpp"
#include "text_conversions.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <limits>

namespace fs = std::filesystem;

Q_DECLARE_METATYPE(VersionKey)

namespace {

const QString DIGEST_64 = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");

QByteArray manifest_bytes(const char* json) { return QByteArray(json); }
QByteArray manifest_bytes(const std::string& json) {
    return QByteArray(json.data(), static_cast<qsizetype>(json.size()));
}

}  // namespace

class UpdateRulesTest : public QObject {
    Q_OBJECT

private slots:
    void version_keys_data();
    void version_keys();
    void release_orders_data();
    void release_orders();
    void version_key_of_json_values();
    void version_key_saturates_long_runs();

    void official_downloads_data();
    void official_downloads();
    void download_locations_data();
    void download_locations();
    void feedback_forms_data();
    void feedback_forms();
    void address_splitting();

    void manifests_data();
    void manifests();
    void download_limits_data();
    void download_limits();
    void manifest_refusals_data();
    void manifest_refusals();
    void offers_data();
    void offers();
    void digests();

    void installer_names_data();
    void installer_names();
    void installer_lands_directly_in_the_folder();

    void constants();
    void installer_launch_passes_the_five_switches();
    void installer_launch_failure_is_reported();
    void installer_file_is_new_in_a_folder_of_its_own();
    void installer_file_is_held_from_its_digest_to_its_launch_data();
    void installer_file_is_held_from_its_digest_to_its_launch();
};

void UpdateRulesTest::version_keys_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<VersionKey>("key");
    QTest::addColumn<bool>("newer");
    QTest::newRow("0.8 Beta") << "0.8 Beta" << VersionKey{0, 8} << false;
    QTest::newRow("0.8") << "0.8" << VersionKey{0, 8} << false;
    QTest::newRow("0.8 RC") << "0.8 RC" << VersionKey{0, 8} << false;
    QTest::newRow("0.08") << "0.08" << VersionKey{0, 8} << false;
    QTest::newRow("V0.7") << "V0.7" << VersionKey{0, 7} << false;
    QTest::newRow("Beta") << "Beta" << VersionKey{} << false;
    QTest::newRow("empty") << "" << VersionKey{} << false;
    QTest::newRow("0.8.0") << "0.8.0" << VersionKey{0, 8, 0} << true;
    QTest::newRow("0.8 Beta 2") << "0.8 Beta 2" << VersionKey{0, 8, 2} << true;
    QTest::newRow("0.9 Beta") << "0.9 Beta" << VersionKey{0, 9} << true;
    QTest::newRow("0.10") << "0.10" << VersionKey{0, 10} << true;
    QTest::newRow("1") << "1" << VersionKey{1} << true;
    QTest::newRow("punctuation only separates") << "v1-2_3/4" << VersionKey{1, 2, 3, 4} << true;
    QTest::newRow("other digits are letters") << "0.٩" << VersionKey{0} << false;
    // A higher key alone is not enough: the release must come after the
    // running one, numbers part by part (a missing part is 0), then alpha <
    // beta < rc < no word.
    QTest::newRow("0.8.0 Beta equals 0.8 Beta") << "0.8.0 Beta" << VersionKey{0, 8, 0} << false;
    QTest::newRow("0.8 Beta 0 equals 0.8 Beta") << "0.8 Beta 0" << VersionKey{0, 8, 0} << false;
    QTest::newRow("0.8 Alpha 3 comes before") << "0.8 Alpha 3" << VersionKey{0, 8, 3} << false;
    QTest::newRow("0.8.0 alpha comes before") << "0.8.0 alpha" << VersionKey{0, 8, 0} << false;
    QTest::newRow("unknown word ranks lowest") << "0.8.0 dev" << VersionKey{0, 8, 0} << false;
    QTest::newRow("0.7.9.9") << "0.7.9.9" << VersionKey{0, 7, 9, 9} << false;
    QTest::newRow("0.8.0 RC") << "0.8.0 RC" << VersionKey{0, 8, 0} << true;
    QTest::newRow("0.8.0.0") << "0.8.0.0" << VersionKey{0, 8, 0, 0} << true;
    QTest::newRow("0.8.1 Alpha") << "0.8.1 Alpha" << VersionKey{0, 8, 1} << true;
    QTest::newRow("0.9 alpha") << "0.9 alpha" << VersionKey{0, 9} << true;
    QTest::newRow("v0.8.0-rc1") << "v0.8.0-rc1" << VersionKey{0, 8, 0, 1} << true;
}

void UpdateRulesTest::version_keys() {
    QFETCH(QString, version);
    QFETCH(VersionKey, key);
    QFETCH(bool, newer);
    QCOMPARE(version_key(version), key);
    QCOMPARE(is_newer_version(version), newer);
}

void UpdateRulesTest::release_orders_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");  // -1: a is older, 0: equal, 1: a is newer
    QTest::newRow("missing part is 0") << "0.8.0 Beta"
                                       << "0.8 Beta" << 0;
    QTest::newRow("trailing zeros") << "1"
                                    << "1.0.0" << 0;
    QTest::newRow("alpha before beta") << "1.0 alpha"
                                       << "1.0 beta" << -1;
    QTest::newRow("beta before rc") << "1.0 Beta 2"
                                    << "1.0 RC" << -1;
    QTest::newRow("rc before the release") << "1.0 rc 9"
                                           << "1.0" << -1;
    QTest::newRow("stage numbers") << "1.0 beta 10"
                                   << "1.0 beta 2" << 1;
    QTest::newRow("numbers first") << "1.0.1 alpha"
                                   << "1.0" << 1;
    QTest::newRow("case plays no role") << "1.0 BETA"
                                        << "1.0 beta" << 0;
    QTest::newRow("prefix plays no role") << "V1.0 beta"
                                          << "1.0 beta" << 0;
}

void UpdateRulesTest::release_orders() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    QCOMPARE(compare_releases(release_order(a), release_order(b)), order);
    QCOMPARE(compare_releases(release_order(b), release_order(a)), -order);
}

void UpdateRulesTest::version_key_of_json_values() {
    // A number is read through its text form: 0.9 is "0.9", newer than 0.8 Beta.
    QCOMPARE(json_text_form(nlohmann::json::parse("0.9")), QStringLiteral("0.9"));
    QCOMPARE(version_key(nlohmann::json::parse("0.9")), (VersionKey{0, 9}));
    QCOMPARE(version_key(nlohmann::json::parse("1")), (VersionKey{1}));
    QCOMPARE(version_key(nlohmann::json("0.8.1")), (VersionKey{0, 8, 1}));
    QVERIFY(is_newer_version(json_text_form(nlohmann::json::parse("0.9"))));
}

void UpdateRulesTest::version_key_saturates_long_runs() {
    // Runs too long for 64 bits count as the largest number instead of wrapping.
    const VersionKey key = version_key(QStringLiteral("0.123456789012345678901234567890"));
    QCOMPARE(key.size(), std::size_t{2});
    QCOMPARE(key[1], std::numeric_limits<std::uint64_t>::max());
    QVERIFY(is_newer_version(QStringLiteral("99999999999999999999999")));
}

void UpdateRulesTest::official_downloads_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("plain") << "https://morvane.example/setup.exe" << true;
    QTest::newRow("www form") << "https://www.morvane.example/dl/Setup_KVO_Tessarel_0.9.exe" << true;
    QTest::newRow("host and scheme in capitals, .EXE") << "HTTPS://WWW.MORVANE.EXAMPLE/SETUP.EXE" << true;
    QTest::newRow("query after .exe") << "https://morvane.example/setup.exe?version=0.9" << true;
    QTest::newRow("fragment after .exe") << "https://morvane.example/setup.exe#top" << true;
    QTest::newRow("port 443") << "https://morvane.example:443/setup.exe" << false;
    QTest::newRow("empty port") << "https://morvane.example:/setup.exe" << false;
    QTest::newRow("user information") << "https://user@morvane.example/setup.exe" << false;
    QTest::newRow("user and password") << "https://user:secret@morvane.example/setup.exe" << false;
    QTest::newRow("empty user information") << "https://@morvane.example/setup.exe" << false;
    QTest::newRow("http") << "http://morvane.example/setup.exe" << false;
    QTest::newRow("no scheme") << "//morvane.example/setup.exe" << false;
    QTest::newRow("one slash") << "https:/morvane.example/setup.exe" << false;
    QTest::newRow("other host") << "https://evil.example/setup.exe" << false;
    QTest::newRow("host as a prefix") << "https://morvane.example.evil.example/setup.exe" << false;
    QTest::newRow("host in the path") << "https://evil.example/morvane.example/setup.exe" << false;
    QTest::newRow("trailing dot") << "https://morvane.example./setup.exe" << false;
    QTest::newRow("backslash trick") << "https://evil.example\\@morvane.example/setup.exe" << false;
    QTest::newRow(".exe only in the query") << "https://morvane.example/setup.zip?f=a.exe" << false;
    QTest::newRow("not an .exe") << "https://morvane.example/setup.msi" << false;
    QTest::newRow(".exe folder") << "https://morvane.example/setup.exe/" << false;
    QTest::newRow("no path") << "https://morvane.example" << false;
    QTest::newRow("trailing space") << "https://morvane.example/setup.exe " << false;
    QTest::newRow("line break inside") << "https://morvane.ex\nample/setup.exe" << false;
    QTest::newRow("tab inside") << "https://morvane.example/set\tup.exe" << false;
    QTest::newRow("unclosed bracket") << "https://[morvane.example/setup.exe" << false;
    QTest::newRow("empty") << "" << false;
}

void UpdateRulesTest::official_downloads() {
    QFETCH(QString, address);
    QFETCH(bool, accepted);
    QCOMPARE(is_official_download_address(address), accepted);
    QCOMPARE(TessarelApp::is_official_download(address), accepted);
}

void UpdateRulesTest::download_locations_data() {
    // Where an installer may be fetched from, redirects included: the
    // official hosts over https, any path.
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("official host") << "https://morvane.example/setup.exe" << true;
    QTest::newRow("www form, any path") << "https://www.morvane.example/files/get?id=3" << true;
    QTest::newRow("host in capitals") << "https://WWW.MORVANE.EXAMPLE/x" << true;
    QTest::newRow("http") << "http://morvane.example/setup.exe" << false;
    QTest::newRow("port") << "https://morvane.example:443/setup.exe" << false;
    QTest::newRow("user information") << "https://user@morvane.example/setup.exe" << false;
    QTest::newRow("other host") << "https://cdn.example/setup.exe" << false;
    QTest::newRow("host as a prefix") << "https://morvane.example.evil.example/setup.exe" << false;
    QTest::newRow("empty") << "" << false;
}

void UpdateRulesTest::download_locations() {
    QFETCH(QString, address);
    QFETCH(bool, allowed);
    QCOMPARE(is_download_location_allowed(QUrl(address)), allowed);
}

void UpdateRulesTest::feedback_forms_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("Google Forms") << "https://docs.google.com/forms/d/e/1FAIpQL/viewform" << true;
    QTest::newRow("short link") << "https://forms.gle/AbCdEf" << true;
    QTest::newRow("scheme in capitals") << "HTTPS://docs.google.com/forms/d/x" << true;
    QTest::newRow("host in capitals") << "https://DOCS.GOOGLE.COM/forms/d/x" << false;
    QTest::newRow("port") << "https://docs.google.com:443/forms/d/x" << false;
    QTest::newRow("user information") << "https://me@forms.gle/x" << false;
    QTest::newRow("http") << "http://forms.gle/x" << false;
    QTest::newRow("other host") << "https://forms.example/x" << false;
    QTest::newRow("unclosed bracket") << "https://[docs.google.com/forms" << false;
    QTest::newRow("empty") << "" << false;
}

void UpdateRulesTest::feedback_forms() {
    QFETCH(QString, address);
    QFETCH(bool, accepted);
    QCOMPARE(is_feedback_form_address(address), accepted);
}

void UpdateRulesTest::address_splitting() {
    const auto parts = split_address(QStringLiteral("HTTPS://User@Host.example:8443/a/b.EXE?q=1&r=2#frag?x"));
    QVERIFY(parts);
    QCOMPARE(parts->scheme, QStringLiteral("https"));
    QCOMPARE(parts->netloc, QStringLiteral("User@Host.example:8443"));
    QCOMPARE(parts->path, QStringLiteral("/a/b.EXE"));
    QCOMPARE(parts->query, QStringLiteral("q=1&r=2"));
    QCOMPARE(parts->fragment, QStringLiteral("frag?x"));

    const auto no_scheme = split_address(QStringLiteral("morvane.example/setup.exe"));
    QVERIFY(no_scheme);
    QCOMPARE(no_scheme->scheme, QString());
    QCOMPARE(no_scheme->netloc, QString());
    QCOMPARE(no_scheme->path, QStringLiteral("morvane.example/setup.exe"));

    QVERIFY(!split_address(QStringLiteral("https://[::1/x")));
    QVERIFY(split_address(QStringLiteral("https://[::1]:8443/x")));
}

void UpdateRulesTest::manifests_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("has_url");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("digest");
    QTest::newRow("version only") << manifest_bytes(R"({"version": "0.9 Beta"})") << "0.9 Beta" << true << ""
                                  << "";
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"version\": \"0.9\"}") << "0.9" << true << ""
                                     << "";
    QTest::newRow("number version") << manifest_bytes(R"({"version": 0.9})") << "0.9" << true << ""
                                    << "";
    QTest::newRow("whole number version") << manifest_bytes(R"({"version": 1})") << "1" << true << ""
                                          << "";
    QTest::newRow("everything")
        << manifest_bytes(
               R"({"version": "0.9", "download_url": "https://morvane.example/s.exe", "sha256": "  9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08 ", "notes": [1, 2]})")
        << "0.9" << true << "https://morvane.example/s.exe" << DIGEST_64;
    QTest::newRow("address kept as written")
        << manifest_bytes(R"({"version": "0.9", "download_url": " x "})") << "0.9" << true << " x "
        << "";
    QTest::newRow("address not a text") << manifest_bytes(R"({"version": "0.9", "download_url": 42})") << "0.9" << false
                                        << ""
                                        << "";
    QTest::newRow("digest as a number") << manifest_bytes(R"({"version": "0.9", "sha256": 12})") << "0.9" << true << ""
                                        << "12";
    QTest::newRow("accented text") << QByteArray("{\"version\": \"0.9 \xC3\xA9t\xC3\xA9\"}") << "0.9 été" << true << ""
                                   << "";
    QTest::newRow("notes as deep as is read")
        << manifest_bytes(R"({"version": "0.9", "notes": )" + nested_arrays(JSON_MAX_DEPTH - 1) + "}") << "0.9" << true
        << ""
        << "";
}

void UpdateRulesTest::manifests() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, version);
    QFETCH(bool, has_url);
    QFETCH(QString, url);
    QFETCH(QString, digest);
    const std::optional<Manifest> manifest = parse_manifest(bytes);
    QVERIFY(manifest);
    QCOMPARE(manifest->version, version);
    QCOMPARE(manifest->download_url.has_value(), has_url);
    if (has_url) QCOMPARE(*manifest->download_url, url);
    QCOMPARE(manifest->sha256, digest);
}

void UpdateRulesTest::download_limits_data() {
    // The manifest's "size" and the most the download may then bring.
    QTest::addColumn<QByteArray>("size");   // the JSON value; empty: no "size" key
    QTest::addColumn<qint64>("announced");  // -1: none
    QTest::addColumn<qint64>("limit");
    constexpr qint64 mib = 1048576;
    QTest::newRow("absent") << QByteArray() << qint64{-1} << 512 * mib;
    QTest::newRow("the installer's size") << QByteArray("7340032") << 7 * mib << 7 * mib;
    QTest::newRow("one byte") << QByteArray("1") << qint64{1} << qint64{1};
    QTest::newRow("exactly the largest") << QByteArray("536870912") << 512 * mib << 512 * mib;
    QTest::newRow("above the largest") << QByteArray("536870913") << 512 * mib + 1 << 512 * mib;
    QTest::newRow("past 64 bits") << QByteArray("18446744073709551615") << std::numeric_limits<qint64>::max()
                                  << 512 * mib;
    QTest::newRow("zero") << QByteArray("0") << qint64{-1} << 512 * mib;
    QTest::newRow("negative") << QByteArray("-5") << qint64{-1} << 512 * mib;
    QTest::newRow("fraction") << QByteArray("7340032.5") << qint64{-1} << 512 * mib;
    QTest::newRow("text") << QByteArray("\"7340032\"") << qint64{-1} << 512 * mib;
}

void UpdateRulesTest::download_limits() {
    QFETCH(QByteArray, size);
    QFETCH(qint64, announced);
    QFETCH(qint64, limit);
    QCOMPARE(DOWNLOAD_MAX_BYTES, qint64{536870912});
    const QByteArray bytes = size.isEmpty() ? QByteArray(R"({"version": "0.9"})")
                                            : QByteArray(R"({"version": "0.9", "size": )") + size + "}";
    const std::optional<Manifest> manifest = parse_manifest(bytes);
    QVERIFY(manifest);
    QCOMPARE(manifest->size.value_or(-1), announced);
    QCOMPARE(download_size_limit(manifest->size), limit);
}

void UpdateRulesTest::manifest_refusals_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("array") << manifest_bytes(R"(["0.9"])");
    QTest::newRow("text") << manifest_bytes(R"("0.9")");
    QTest::newRow("number") << manifest_bytes("0.9");
    QTest::newRow("null") << manifest_bytes("null");
    QTest::newRow("no version") << manifest_bytes(R"({"download_url": "https://morvane.example/s.exe"})");
    QTest::newRow("cut in the middle") << manifest_bytes(R"({"version": "0.9", "download_ur)");
    QTest::newRow("not UTF-8") << QByteArray("{\"version\": \"0.9 \xE9t\xE9\"}");
    QTest::newRow("two byte-order marks") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF{\"version\": \"0.9\"}");
    QTest::newRow("UTF-16") << QByteArray("\xFF\xFE{\0\"\0v\0\"\0:\0\"\0\x31\0\"\0}\0", 20);
    // 20 KB: its text form alone recursed once per level.
    QTest::newRow("version nested 10,000 deep") << manifest_bytes(R"({"version": )" + nested_arrays(10000) + "}");
    QTest::newRow("notes one level too deep")
        << manifest_bytes(R"({"version": "0.9", "notes": )" + nested_arrays(JSON_MAX_DEPTH) + "}");
    QTest::newRow("version as a list") << manifest_bytes(R"({"version": [0, 9]})");
    QTest::newRow("version as an object") << manifest_bytes(R"({"version": {"major": 1}})");
}

void UpdateRulesTest::manifest_refusals() {
    QFETCH(QByteArray, bytes);
    // On a thread's stack of 1 MiB, as the check worker has on Windows.
    std::optional<Manifest> manifest;
    on_small_stack([&] { manifest = parse_manifest(bytes); });
    QVERIFY(!manifest);
}

void UpdateRulesTest::offers_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("offer");
    const auto up_to_date = static_cast<int>(UpdateOffer::up_to_date);
    const auto automatic = static_cast<int>(UpdateOffer::automatic);
    const auto manual = static_cast<int>(UpdateOffer::manual);
    const QByteArray digest = DIGEST_64.toLatin1();
    const auto with = [&](const QByteArray& version, const QByteArray& url, const QByteArray& sha) {
        return "{\"version\": " + version + ", \"download_url\": " + url + ", \"sha256\": \"" + sha + "\"}";
    };
    QTest::newRow("same version") << with("\"0.8 Beta\"", "\"https://morvane.example/s.exe\"", digest) << up_to_date;
    QTest::newRow("0.8 RC is not newer") << with("\"0.8 RC\"", "\"https://morvane.example/s.exe\"", digest)
                                         << up_to_date;
    QTest::newRow("0.8.0 Beta is not newer")
        << with("\"0.8.0 Beta\"", "\"https://morvane.example/s.exe\"", digest) << up_to_date;
    QTest::newRow("0.8 Alpha 3 is older")
        << with("\"0.8 Alpha 3\"", "\"https://morvane.example/s.exe\"", digest) << up_to_date;
    QTest::newRow("acceptable") << with("\"0.9 Beta\"", "\"https://morvane.example/s.exe\"", digest) << automatic;
    QTest::newRow("0.8.0 is newer") << with("\"0.8.0\"", "\"https://morvane.example/s.exe\"", digest) << automatic;
    QTest::newRow("number 0.9") << with("0.9", "\"https://morvane.example/s.exe\"", digest) << automatic;
    QTest::newRow("digest in capitals") << with("\"0.9\"", "\"https://morvane.example/s.exe\"", digest.toUpper())
                                        << automatic;
    QTest::newRow("63 digits") << with("\"0.9\"", "\"https://morvane.example/s.exe\"", digest.left(63)) << manual;
    QTest::newRow("65 digits") << with("\"0.9\"", "\"https://morvane.example/s.exe\"", digest + "0") << manual;
    QTest::newRow("not hexadecimal") << with("\"0.9\"", "\"https://morvane.example/s.exe\"", digest.left(63) + "g")
                                     << manual;
    QTest::newRow("no digest") << manifest_bytes(
                                      R"({"version": "0.9", "download_url": "https://morvane.example/s.exe"})")
                               << manual;
    QTest::newRow("http address") << with("\"0.9\"", "\"http://morvane.example/s.exe\"", digest) << manual;
    QTest::newRow("address with a port") << with("\"0.9\"", "\"https://morvane.example:443/s.exe\"", digest) << manual;
    QTest::newRow("address not a text") << with("\"0.9\"", "[\"https://morvane.example/s.exe\"]", digest) << manual;
    QTest::newRow("no address") << manifest_bytes(R"({"version": "0.9"})") << manual;
}

void UpdateRulesTest::offers() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, offer);
    const std::optional<Manifest> manifest = parse_manifest(bytes);
    QVERIFY(manifest);
    QCOMPARE(static_cast<int>(update_offer(*manifest)), offer);
}

void UpdateRulesTest::digests() {
    QVERIFY(is_sha256_hex(DIGEST_64));
    QVERIFY(!is_sha256_hex(DIGEST_64.toUpper()));
    QVERIFY(!is_sha256_hex(DIGEST_64.left(63)));
    QVERIFY(!is_sha256_hex(QString()));
    QVERIFY(!is_sha256_hex(DIGEST_64.left(63) + QStringLiteral("é")));
}

void UpdateRulesTest::installer_names_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("name");
    QTest::newRow("0.9 Beta") << "0.9 Beta"
                              << "Setup_KVO_Tessarel_0.9_Beta.exe";
    QTest::newRow("plain") << "1.0"
                           << "Setup_KVO_Tessarel_1.0.exe";
    QTest::newRow("slashes") << "../../etc/x"
                             << "Setup_KVO_Tessarel_.._.._etc_x.exe";
    QTest::newRow("backslashes and a drive") << "C:\\Windows\\x"
                                             << "Setup_KVO_Tessarel_C__Windows_x.exe";
    QTest::newRow("every forbidden character") << "a*b?c\"d<e>f|g"
                                               << "Setup_KVO_Tessarel_a_b_c_d_e_f_g.exe";
    QTest::newRow("control characters") << QStringLiteral("1\t2\n3\x01") + QChar(0x7f) + QChar(0x85)
                                        << "Setup_KVO_Tessarel_1_2_3___.exe";
    QTest::newRow("accents kept") << "0.9 été"
                                  << "Setup_KVO_Tessarel_0.9_été.exe";
    QTest::newRow("empty") << ""
                           << "Setup_KVO_Tessarel_.exe";
}

void UpdateRulesTest::installer_names() {
    QFETCH(QString, version);
    QFETCH(QString, name);
    QCOMPARE(installer_file_name(version), name);
}

void UpdateRulesTest::installer_lands_directly_in_the_folder() {
    const fs::path folder = fs::path("/tmp") / "tessarel-temp";
    for (const QString& version : {QStringLiteral("../x"), QStringLiteral("/abs/path"), QStringLiteral("a\\..\\..\\b"),
                                   QStringLiteral(".."), QStringLiteral("C:/x"), QStringLiteral("\n")}) {
        const fs::path target = installer_path(folder, version);
        QCOMPARE(path_text(target.parent_path()), path_text(folder));
        QVERIFY2(target.filename().string().starts_with("Setup_KVO_Tessarel_"), qPrintable(version));
    }
}

void UpdateRulesTest::constants() {
    QCOMPARE(user_agent(), QStringLiteral("KVO-Tessarel-Updater/0.8 Beta"));
    QCOMPARE(MANIFEST_MAX_BYTES, qsizetype{32768});
    QCOMPARE(DOWNLOAD_CHUNK_BYTES, qsizetype{1048576});
    QCOMPARE(official_download_hosts(),
             (QStringList{QStringLiteral("morvane.example"), QStringLiteral("www.morvane.example")}));
    QCOMPARE(feedback_form_hosts(), (QStringList{QStringLiteral("docs.google.com"), QStringLiteral("forms.gle")}));
    // Only the packaged Windows executable installs by itself.
    QVERIFY(!is_packaged_executable());
    const InstallerCommand command = installer_command(fs::path("/tmp/Setup_KVO_Tessarel_0.9.exe"));
    QCOMPARE(command.program, QStringLiteral("/tmp/Setup_KVO_Tessarel_0.9.exe"));
    QCOMPARE(command.arguments,
             (QStringList{"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS", "/relaunch=1"}));
}

void UpdateRulesTest::installer_launch_passes_the_five_switches() {
    // A stand-in installer in a folder whose name holds a space: it writes
    // each argument it receives on a line of its own.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString dir = folder.filePath(QStringLiteral("Mes téléchargements"));
    QVERIFY(QDir().mkpath(dir));
    const QString record = QDir(dir).filePath(QStringLiteral("arguments.txt"));
    const QString installer = QDir(dir).filePath(QStringLiteral("Setup_KVO_Tessarel_0.9_Beta.exe"));
#ifdef _WIN32
    // Windows starts programs only: a small one that does the same, writing
    // its arguments as the system splits its command line.
    QVERIFY(QFile::copy(QStringLiteral(TESSAREL_ARGUMENT_RECORDER), installer));
#else
    QFile script(installer);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.part\" && mv \"$0.part\" \"" + record.toUtf8() + "\"\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
#endif

    const std::optional<QString> failure = launch_installer(to_path(installer));
    QVERIFY2(!failure, failure ? qPrintable(*failure) : "");
    // Detached: the launch returned at once; the script writes when it runs.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
    QFile written(record);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(),
             QByteArray("/SILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/CLOSEAPPLICATIONS\n/relaunch=1\n"));
}

void UpdateRulesTest::installer_launch_failure_is_reported() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Missing, and present but not executable: on Windows, not a program
    // (Wine would start a script through the system beneath it).
    const QString missing = folder.filePath(QStringLiteral("missing.exe"));
    QVERIFY(launch_installer(to_path(missing)));
    const QString plain = folder.filePath(QStringLiteral("plain.exe"));
    QFile file(plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(tessarel_core::IS_WINDOWS ? "ceci n'est pas un programme\n" : "#!/bin/sh\nexit 0\n");
    file.close();
    const std::optional<QString> failure = launch_installer(to_path(plain));
    QVERIFY(failure);
    QVERIFY2(failure->startsWith(QStringLiteral("le programme d’installation n’a pas pu être lancé")),
             qPrintable(*failure));
}

void UpdateRulesTest::installer_file_is_new_in_a_folder_of_its_own() {
    QTemporaryDir parent;
    QVERIFY(parent.isValid());
    const fs::path name = "Setup_KVO_Tessarel_0.9.exe";
    // A file another program left under the installer's name is never opened.
    const fs::path planted = to_path(parent.path()) / name;
    write_bytes(planted, "planted");
    auto first = std::make_unique<InstallerFile>(to_path(parent.path()), name);
    auto second = std::make_unique<InstallerFile>(to_path(parent.path()), name);
    QVERIFY(first->folder() != second->folder());
    for (const InstallerFile* file : {first.get(), second.get()}) {
        QCOMPARE(path_text(file->folder().parent_path()), parent.path());
        QVERIFY(file->folder().filename().string().starts_with("KVO_Tessarel_update_"));
        QCOMPARE(path_text(file->path()), path_text(file->folder() / name));
        QVERIFY(fs::is_regular_file(file->path()));
        if (!tessarel_core::IS_WINDOWS) {
            QCOMPARE(fs::status(file->folder()).permissions() & fs::perms::all, fs::perms::owner_all);
        }
    }
    first->write("abc", 3);
    QCOMPARE(first->seal(), std::optional<QString>(
                                QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")));
    // Dropped without keep(): the file and its folder go, and only they.
    const fs::path first_folder = first->folder();
    const fs::path second_folder = second->folder();
    first.reset();
    second.reset();
    QVERIFY(!fs::exists(first_folder));
    QVERIFY(!fs::exists(second_folder));
    QCOMPARE(read_bytes(planted), std::string("planted"));
    QCOMPARE(QDir(parent.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{path_text(name)});
}

void UpdateRulesTest::installer_file_is_held_from_its_digest_to_its_launch_data() {
    // Another program of the same user tries to change the installer between
    // its check and its launch.
    QTest::addColumn<QString>("change");
    QTest::newRow("left alone") << "none";
    QTest::newRow("written into") << "write";
    QTest::newRow("replaced by a rename") << "rename";
    QTest::newRow("deleted") << "delete";
}

void UpdateRulesTest::installer_file_is_held_from_its_digest_to_its_launch() {
    QFETCH(QString, change);
    QTemporaryDir parent;
    QVERIFY(parent.isValid());
#ifdef _WIN32
    QFile recorder(QStringLiteral(TESSAREL_ARGUMENT_RECORDER));
    QVERIFY(recorder.open(QIODevice::ReadOnly));
    const QByteArray program = recorder.readAll();
#else
    const QByteArray program =
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/arguments.part\" && mv \"$(dirname "
        "\"$0\")/arguments.part\" "
        "\"$(dirname \"$0\")/arguments.txt\"\n";
#endif
    auto file = std::make_unique<InstallerFile>(to_path(parent.path()), fs::path("Setup_KVO_Tessarel_0.9.exe"));
    const fs::path path = file->path();
    const fs::path folder = file->folder();
    const QString record = path_text(folder / "arguments.txt");
    file->write(program.data(), static_cast<std::size_t>(program.size()));
    const std::optional<QString> digest = file->seal();
    QVERIFY(digest);
    QCOMPARE(*digest, QString::fromLatin1(QCryptographicHash::hash(program, QCryptographicHash::Sha256).toHex()));

    bool changed = false;
    if (change == QLatin1String("write")) {
        QFile other(path_text(path));
        changed = other.open(QIODevice::ReadWrite) && other.write("x", 1) == 1;
    } else if (change == QLatin1String("rename")) {
        const fs::path impostor = folder / "impostor.exe";
        write_bytes(impostor, "impostor");
        std::error_code error;
        fs::rename(impostor, path, error);
        changed = !error;
        fs::remove(impostor, error);
    } else if (change == QLatin1String("delete")) {
        std::error_code error;
        changed = fs::remove(path, error);
    }
    // Windows refuses every change while the handle is held; POSIX cannot,
    // and the check before the launch sees it.
    QCOMPARE(changed, !tessarel_core::IS_WINDOWS && change != QLatin1String("none"));
    QCOMPARE(file->unchanged_since_seal(), !changed);

    const std::optional<QString> failure = launch_checked_installer(*file);
    file.reset();
    if (changed) {
        QCOMPARE(failure, std::optional<QString>(installer_changed_text()));
        QTest::qWait(200);
        QVERIFY(!QFile::exists(record));
        QVERIFY(!fs::exists(folder));
        return;
    }
    // Launched while held, the original ran, from a file that stays.
    QVERIFY2(!failure, failure ? qPrintable(*failure) : "");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
    QFile written(record);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(),
             QByteArray("/SILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/CLOSEAPPLICATIONS\n/relaunch=1\n"));
    QCOMPARE(QByteArray::fromStdString(read_bytes(path)), program);
}

QTEST_MAIN(UpdateRulesTest)
#include "update_rules_test.moc"
