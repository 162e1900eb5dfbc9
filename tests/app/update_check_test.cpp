// The update check and the installer's download against a real HTTPS server
// on 127.0.0.1, with a certificate authority made for the test by the
// openssl command and trusted through the test-only seam. The About window
// is the real one; its buttons are pressed as the user would.
#include "app_constants.hpp"
#include "https_client.hpp"
#include "online_rules.hpp"
#include "scripted_dialogs.hpp"
#include "tessarel_app.hpp"
#include "test_support.hpp"
#include "text_conversions.hpp"
#include "updates.hpp"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Upper bound for every wait on a network result. The QTRY macros poll and return as soon as their
// condition holds, so the full 20 s is spent only when a test is failing.
constexpr int NETWORK_WAIT_MS = 20000;

// Status and box texts are compared whole, character for character, including the typographic
// apostrophes and the non-breaking spacing used in the French.
const QString NOT_CONFIGURED = QStringLiteral("Vérification indisponible : adresse du manifeste non configurée.");
const QString CHECKING = QStringLiteral("Vérification en cours…");
const QString CHECK_FAILED =
    QStringLiteral("Vérification impossible : connexion indisponible ou manifeste non publié.");
// The program's own version appears here, so a manifest must name a later version to count as
// newer; the user-agent check below expects the same version.
const QString UP_TO_DATE = QStringLiteral("Votre version 0.8 Beta est à jour.");
// The label's text before any check; a second About window still showing it has received no
// result.
const QString INITIAL = QStringLiteral("Aucune vérification effectuée.");
// The beginning of a Windows program, which this system cannot execute.
const QByteArray NOT_A_PROGRAM_HERE("MZ\x90\x00\x03\x00\x00\x00 not a program here\n", 27);

// Status shown when a newer version comes with a download the program accepts; in the data rows
// below, the update button is enabled only with this status.
QString offered(const QString& latest) {
    return QStringLiteral(
               "Nouvelle version disponible : %1. Cliquez sur « Mettre à jour maintenant » pour l’installer.")
        .arg(latest);
}

// Status shown when the version is newer but its download is not accepted, for example when the
// digest is short or the address carries a port; the button stays disabled.
QString manual(const QString& latest) {
    return QStringLiteral("Nouvelle version disponible : %1. Téléchargez-la depuis morvane.example.").arg(latest);
}

// The whole error box after a failed automatic update, with the reason in the middle; a test
// compares the full text when it knows the reason.
QString failure_box(const QString& failure) {
    return QStringLiteral(
               "La mise à jour automatique n’a pas pu être effectuée.\n\n%1\n\nVous pouvez télécharger la nouvelle "
               "version depuis morvane.example.")
        .arg(failure);
}

// Lowercase hex of the SHA-256, 64 characters. Manifests embed it; one row uppercases it and
// another keeps only 63 digits.
QString sha256_hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Runs a command to its end; its output when it failed.
bool run(const QString& program, const QStringList& arguments, QString* why) {
    QProcess process;
    // Merging stdout and stderr puts whatever the command printed on failure into why.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Success needs all three: the process finished within 30 s, exited normally rather than
    // crashing, and returned 0.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *why = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(":\n") +
               QString::fromLocal8Bit(process.readAll()) + process.errorString();
        return false;
    }
    return true;
}

QString require_program(const char* name) {
    const QString found = QStandardPaths::findExecutable(QLatin1String(name));
    // qFatal ends the whole test program. Without the command none of these tests could run, so
    // there is nothing to fail one by one.
    if (found.isEmpty()) qFatal("the update tests need the %s command (tools/install-deps.sh installs it)", name);
    return found;
}

}  // namespace

// QTest runs initTestCase once and cleanupTestCase once, and runs init before and cleanup after
// each test function. Each function ending in _data supplies the rows its namesake runs once per
// row.
class UpdateCheckTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void not_configured_makes_no_request_data();
    void not_configured_makes_no_request();
    void check_shows_what_the_manifest_offers_data();
    void check_shows_what_the_manifest_offers();
    void check_sends_the_user_agent_and_trims_the_address();
    void certificates_of_unknown_authorities_are_refused();
    void silent_server_times_out();
    void later_check_keeps_the_button_and_replaces_its_action();
    void development_run_opens_the_download_in_the_browser();
    void install_warns_while_a_run_is_in_progress();
    void result_after_the_about_window_closed_is_dropped();
    void result_port_drops_calls_for_a_gone_target();

    void download_with_a_wrong_digest_is_deleted();
    void download_that_matches_launches_the_installer_and_closes();
    void installer_that_cannot_start_leaves_the_program_open();
    void download_failures_show_the_failure_box_data();
    void download_failures_show_the_failure_box();
    void download_failure_after_the_about_window_closed_shows_only_the_box();
    void download_goes_only_to_allowed_hosts_data();
    void download_goes_only_to_allowed_hosts();
    void download_stops_at_its_limit_and_leaves_nothing_data();
    void download_stops_at_its_limit_and_leaves_nothing();
    void large_download_is_written_whole_in_a_folder_of_its_own();
    void download_cut_short_is_resumed_where_it_stopped();
    void installer_changed_after_the_download_is_not_launched_data();
    void installer_changed_after_the_download_is_not_launched();
    void one_download_at_a_time_whatever_a_new_check_offers();
    void installation_waits_for_a_run_started_during_the_download();

private:
    QString address(const QString& path) const {
        return QStringLiteral("https://127.0.0.1:%1/%2").arg(port_).arg(path);
    }
    // Writes into the folder the server serves; a file of the same name is truncated first, so
    // each test serves exactly its own bytes.
    void serve(const QString& name, const QByteArray& bytes) const {
        QFile file(QDir(www_.path()).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    // The server appends one line per request, the path, a tab, then the user agent. Because the
    // server runs across every test, callers note the size first and look only at what follows it.
    QStringList requests() const {
        QFile log(QDir(pki_.path()).filePath(QStringLiteral("requests.log")));
        // Before the first request there is no log, and the list is empty.
        if (!log.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The program's online-services file is read at each check, so a test can point the next click
    // at another address by calling this again.
    void configure(const QString& manifest_url) const {
        nlohmann::json online = {{"version_manifest_url", to_utf8(manifest_url)}};
        write_bytes(home_->program_dir() / "services_en_ligne.json", online.dump());
    }
    // Opens an About window and finds its update section.
    void open_about() {
        // Windows that were already open are excluded, so a second call finds the new About window
        // and not the first one.
        const QWidgetList before = QApplication::topLevelWidgets();
        app_->show_about();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!before.contains(widget) && widget->objectName() == QLatin1String("about_window")) about_ = widget;
        }
        QVERIFY(about_);
        status_ = about_->findChild<QLabel*>(QStringLiteral("about_status_label"));
        // The ObservableText behind the status label, which download_update takes as an argument.
        status_var_ = about_->findChild<ObservableText*>(QStringLiteral("about_status"));
        check_ = about_->findChild<QPushButton*>(QStringLiteral("check_updates_button"));
        update_now_ = about_->findChild<QPushButton*>(QStringLiteral("update_now_button"));
        QVERIFY(status_ && status_var_ && check_ && update_now_);
    }
    // A check against a served manifest; returns when its result shows.
    void check_with(const QByteArray& manifest) {
        // Serves the manifest, points the configuration at it, and clicks. The wait ends at the
        // first status other than CHECKING, whatever it is; the caller then compares it.
        serve(QStringLiteral("manifest.json"), manifest);
        configure(address(QStringLiteral("manifest.json")));
        check_->click();
        QTRY_VERIFY_WITH_TIMEOUT(status_->text() != CHECKING, NETWORK_WAIT_MS);
    }
    fs::path temporary_folder() const { return to_path(temp_->path()); }
    // What the downloads left in the temporary folder: the update folders
    // and their files, and any installer file lying there.
    QStringList leftovers() const {
        QStringList found;
        for (const fs::path& path : entries()) {
            const std::string name = path.filename().string();
            if (name.starts_with("KVO_Tessarel_update_") || name.starts_with("Setup_KVO_Tessarel_")) {
                found << path_text(path);
            }
        }
        return found;
    }
    // The installers a download kept for their launch.
    QStringList kept_installers() const {
        QStringList found;
        for (const fs::path& path : entries()) {
            if (fs::is_regular_file(path) &&
                path.parent_path().filename().string().starts_with("KVO_Tessarel_update_")) {
                found << path_text(path);
            }
        }
        return found;
    }
    // Everything in the temporary folder, at any depth; a worker may be
    // removing its folder meanwhile.
    std::vector<fs::path> entries() const {
        std::vector<fs::path> found;
        std::error_code error;
        // The error_code forms never throw. If a worker removes a folder mid-walk, the loop stops
        // and returns what it found so far.
        for (fs::recursive_directory_iterator it(temporary_folder(), error), end; !error && it != end;
             it.increment(error)) {
            found.push_back(it->path());
        }
        return found;
    }

    // Holds the keys, the certificates and the server's request log for the whole run.
    QTemporaryDir pki_;
    // The folder the server serves, shared by every test; serve() overwrites files in it.
    QTemporaryDir www_;
    QProcess server_;
    // Read from the server's first output line in initTestCase; 0 until then.
    int port_ = 0;
    // The test authority's certificate, trusted through the seam in init and removed in cleanup.
    QList<QSslCertificate> authority_;

    // The members below are rebuilt in init and released in cleanup, once for each test function
    // and data row.
    std::unique_ptr<TestHome> home_;
    std::shared_ptr<ScriptedDialogs> dialogs_;
    std::unique_ptr<TessarelApp> app_;
    std::unique_ptr<QTemporaryDir> temp_;
    // A null QByteArray when TMPDIR was unset, so cleanup can unset the variable instead of
    // setting it empty.
    QByteArray saved_tmpdir_;
    // A QPointer becomes null when the About window is deleted, which lets tests wait for the
    // window to be gone.
    QPointer<QWidget> about_;
    // These raw pointers belong to the About window's children and are valid only while about_ is
    // not null.
    QLabel* status_ = nullptr;
    ObservableText* status_var_ = nullptr;
    QPushButton* check_ = nullptr;
    QPushButton* update_now_ = nullptr;
};

void UpdateCheckTest::initTestCase() {
    QVERIFY(pki_.isValid() && www_.isValid());
    // Qt's TLS comes from a plugin (libqt6network6 holds the OpenSSL one).
    QVERIFY2(QSslSocket::supportsSsl(), qPrintable(QStringLiteral("no TLS backend; available: ") +
                                                   QSslSocket::availableBackends().join(QStringLiteral(", "))));
    const QString openssl = require_program("openssl");
    const QString python = require_program("python3");
    const QDir pki(pki_.path());
    // A P-256 elliptic-curve key; -nodes leaves the key unencrypted, so openssl never waits for a
    // passphrase.
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    QString why;
    // A self-signed authority valid for 2 days; basicConstraints and keyUsage mark it as a
    // certificate authority allowed to sign certificates.
    QVERIFY2(run(openssl,
                 QStringList{QStringLiteral("req"), QStringLiteral("-x509")}
                     << ec
                     << QStringList{QStringLiteral("-keyout"), pki.filePath(QStringLiteral("ca.key")),
                                    QStringLiteral("-out"), pki.filePath(QStringLiteral("ca.pem")),
                                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                    QStringLiteral("/CN=Tessarel test authority"), QStringLiteral("-addext"),
                                    QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                                    QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                 &why),
             qPrintable(why));
    // The server's key and a signing request whose common name is 127.0.0.1.
    QVERIFY2(run(openssl,
                 QStringList{QStringLiteral("req")}
                     << ec
                     << QStringList{QStringLiteral("-keyout"), pki.filePath(QStringLiteral("server.key")),
                                    QStringLiteral("-out"), pki.filePath(QStringLiteral("server.csr")),
                                    QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")},
                 &why),
             qPrintable(why));
    QFile extensions(pki.filePath(QStringLiteral("server.ext")));
    QVERIFY(extensions.open(QIODevice::WriteOnly));
    extensions.write(
        "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
        "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
    extensions.close();
    // Signs the request with the authority. -CAcreateserial writes a serial file next to ca.pem,
    // inside the temporary folder.
    QVERIFY2(
        run(openssl,
            {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
             pki.filePath(QStringLiteral("server.csr")), QStringLiteral("-CA"), pki.filePath(QStringLiteral("ca.pem")),
             QStringLiteral("-CAkey"), pki.filePath(QStringLiteral("ca.key")), QStringLiteral("-CAcreateserial"),
             QStringLiteral("-out"), pki.filePath(QStringLiteral("server.pem")), QStringLiteral("-days"),
             QStringLiteral("2"), QStringLiteral("-extfile"), pki.filePath(QStringLiteral("server.ext"))},
            &why),
        qPrintable(why));
    authority_ = QSslCertificate::fromPath(pki.filePath(QStringLiteral("ca.pem")));
    // Exactly one certificate is expected in ca.pem; trust_test_authorities is given this list.
    QCOMPARE(authority_.size(), 1);

    server_.setProgram(python);
    // Server arguments, in this order: the served folder, the certificate, the key, and the
    // request log's path.
    server_.setArguments({QStringLiteral(TESSAREL_APP_TEST_DATA "/https_test_server.py"), www_.path(),
                          pki.filePath(QStringLiteral("server.pem")), pki.filePath(QStringLiteral("server.key")),
                          pki.filePath(QStringLiteral("requests.log"))});
    // stderr goes straight to the test's output, so stdout carries only what the test reads: first
    // the port.
    server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server_.start();
    QVERIFY2(server_.waitForStarted(10000), qPrintable(server_.errorString()));
    // Waits until a whole line is ready; each wait gives up after 10 s and fails the setup.
    while (!server_.canReadLine()) {
        QVERIFY2(server_.waitForReadyRead(10000), "the test server printed no port");
    }
    // toInt gives 0 for text that is not a number, and the next check rejects that.
    port_ = server_.readLine().trimmed().toInt();
    QVERIFY(port_ > 0);
}

void UpdateCheckTest::cleanupTestCase() {
    // Ends the server process, which has no other way to stop; the wait lets it exit before the
    // program does.
    server_.kill();
    server_.waitForFinished(5000);
}

void UpdateCheckTest::init() {
    // Trust and the allowed host are set before the window is built, and they are cleared again in
    // cleanup.
    https_test_seam::trust_test_authorities(authority_);
    // The test server stands in for the publisher's host, under the address
    // 127.0.0.1 only: localhost, the same server, is a host off the list.
    https_test_seam::allow_download_locations({QStringLiteral("127.0.0.1:%1").arg(port_)});
    home_ = std::make_unique<TestHome>();
    dialogs_ = std::make_shared<ScriptedDialogs>();
    // make_app's default stops the welcome notice's timer, so no notice appears during the waits
    // below.
    app_ = make_app(dialogs_);
    // The installer goes to the temporary folder: a private one per test.
    temp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(temp_->isValid());
    // qgetenv returns a null QByteArray when the variable is unset; cleanup relies on that
    // difference.
    saved_tmpdir_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", temp_->path().toUtf8());
    // The About window opens after TMPDIR is set, so every check and download started from it uses
    // this test's folder.
    open_about();
}

void UpdateCheckTest::cleanup() {
    // Closing the About window first lets its workers see that their target is gone.
    if (about_) about_->close();
    // Every worker ends before the next test, so none outlives the program.
    QTRY_COMPARE_WITH_TIMEOUT(update_workers_running(), 0, NETWORK_WAIT_MS);
    // Runs pending deleteLater calls, so closed windows are destroyed while the application object
    // still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(dialogs_->all_answered(), "an expected box never came");
    // The window goes before home_, whose destruction removes the folders that were installed as
    // the locations.
    app_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    home_.reset();
    https_test_seam::reset_timeouts();
    https_test_seam::trust_test_authorities({});
    https_test_seam::allow_download_locations({});
    update_test_seam::set_hooks({}, {});
    if (saved_tmpdir_.isNull()) {
        qunsetenv("TMPDIR");
    } else {
        qputenv("TMPDIR", saved_tmpdir_);
    }
    // The temporary folder is removed last, after TMPDIR no longer points to it and no worker is
    // left.
    temp_.reset();
}

// Rows in which no request may be made: no configuration file, an empty address, plain http, and
// https spelled with capitals, which the test expects to be refused like http.
void UpdateCheckTest::not_configured_makes_no_request_data() {
    QTest::addColumn<QString>("manifest_url");
    QTest::addColumn<bool>("write_file");
    QTest::newRow("no online-services file") << QString() << false;
    QTest::newRow("empty address") << QString() << true;
    // %1 stands for the server's port and is replaced when the row runs.
    QTest::newRow("http") << QStringLiteral("http://127.0.0.1:%1/manifest.json") << true;
    QTest::newRow("HTTPS in capitals") << QStringLiteral("HTTPS://127.0.0.1:%1/manifest.json") << true;
    QTest::newRow("Https") << QStringLiteral("Https://127.0.0.1:%1/manifest.json") << true;
}

void UpdateCheckTest::not_configured_makes_no_request() {
    QFETCH(QString, manifest_url);
    QFETCH(bool, write_file);
    // The manifest is served so that any request made would succeed; the request log is then the
    // only sign that one was made.
    serve(QStringLiteral("manifest.json"), R"({"version": "0.9"})");
    if (write_file) configure(manifest_url.contains(QLatin1String("%1")) ? manifest_url.arg(port_) : manifest_url);
    const qsizetype before = requests().size();
    check_->click();
    // The status changes on the click itself, with no wait: nothing is asked of the network.
    QCOMPARE(status_->text(), NOT_CONFIGURED);
    // 300 ms gives a request that was started anyway time to reach the server's log.
    QTest::qWait(300);
    QCOMPARE(requests().size(), before);
    QCOMPARE(update_workers_running(), 0);
    QVERIFY(!update_now_->isEnabled());
}

// Each row gives the manifest's bytes, the path the check asks for, the status expected, and
// whether the update button ends enabled. A path holding %1 gets the port.
void UpdateCheckTest::check_shows_what_the_manifest_offers_data() {
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QString>("path");  // what the check asks for; the manifest is at "manifest.json"
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("offered");

    const QByteArray digest = sha256_hex("installer").toLatin1();
    const QString manifest = QStringLiteral("manifest.json");
    QTest::newRow("same version") << QByteArray(R"({"version": "0.8 Beta"})") << manifest << UP_TO_DATE << false;
    // The test expects an RC of 0.8 to count as not newer than the program's 0.8 Beta, and the
    // non-text download_url is then never looked at.
    QTest::newRow("0.8 RC") << QByteArray(R"({"version": "0.8 RC", "download_url": 7})") << manifest << UP_TO_DATE
                            << false;
    // An older installer offered under a version that is not newer.
    QTest::newRow("0.8.0 Beta, same release")
        << QByteArray(
               "{\"version\": \"0.8.0 Beta\", \"download_url\": \"https://morvane.example/Setup.exe\", "
               "\"sha256\": \"" +
               digest + "\"}")
        << manifest << UP_TO_DATE << false;
    QTest::newRow("0.8 Alpha 3, an earlier stage")
        << QByteArray(
               "{\"version\": \"0.8 Alpha 3\", \"download_url\": \"https://morvane.example/Setup.exe\", "
               "\"sha256\": \"" +
               digest + "\"}")
        << manifest << UP_TO_DATE << false;
    // Host and file name in capitals and the digest in uppercase are still accepted, so the button
    // is enabled.
    QTest::newRow("newer, acceptable download")
        << QByteArray(
               "{\"version\": \"0.9 Beta\", \"download_url\": \"https://MORVANE.EXAMPLE/Setup.EXE\", "
               "\"sha256\": \"" +
               digest.toUpper() + "\"}")
        << manifest << offered(QStringLiteral("0.9 Beta")) << true;
    QTest::newRow("newer, 63-digit digest")
        << QByteArray("{\"version\": \"0.9\", \"download_url\": \"https://morvane.example/Setup.exe\", \"sha256\": \"" +
                      digest.left(63) + "\"}")
        << manifest << manual(QStringLiteral("0.9")) << false;
    QTest::newRow("newer, download with a port")
        << QByteArray(
               "{\"version\": \"1.0\", \"download_url\": \"https://morvane.example:443/Setup.exe\", "
               "\"sha256\": \"" +
               digest + "\"}")
        << manifest << manual(QStringLiteral("1.0")) << false;
    // A JSON number 0.9 is accepted as the version 0.9.
    QTest::newRow("number version") << QByteArray(R"({"version": 0.9})") << manifest << manual(QStringLiteral("0.9"))
                                    << false;
    // A leading UTF-8 byte-order mark does not prevent parsing.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"version\": \"0.8\"}") << manifest << UP_TO_DATE
                                     << false;
    // 40000 bytes of notes make the manifest larger than the 32768 bytes of the next row, and the
    // check is expected to fail.
    QTest::newRow("oversized manifest") << QByteArray(R"({"version": "0.9", "notes": ")" + QByteArray(40000, 'x') +
                                                      R"("})")
                                        << manifest << CHECK_FAILED << false;
    // The object is 18 bytes, followed by 32768 spaces, so "not JSON" begins at byte 32786. Read
    // only up to 32768, the text is the object and spaces, and it parses.
    QTest::newRow("only the first 32768 bytes are read")
        << QByteArray(R"({"version": "0.9"})" + QByteArray(32768, ' ') + "not JSON") << manifest
        << manual(QStringLiteral("0.9")) << false;
    QTest::newRow("non-object JSON") << QByteArray(R"(["0.9"])") << manifest << CHECK_FAILED << false;
    QTest::newRow("no version") << QByteArray(R"({"sha256": "x"})") << manifest << CHECK_FAILED << false;
    // The single 0xE9 byte is not valid UTF-8, and the whole manifest is refused.
    QTest::newRow("not UTF-8") << QByteArray("{\"version\": \"0.9 \xE9\"}") << manifest << CHECK_FAILED << false;
    QTest::newRow("not JSON") << QByteArray("<html>404</html>") << manifest << CHECK_FAILED << false;
    // The manifest is served, but the check asks for another path, which the server answers with
    // 404.
    QTest::newRow("not published (404)") << QByteArray(R"({"version": "0.9"})") << QStringLiteral("missing.json")
                                         << CHECK_FAILED << false;
    QTest::newRow("server error (500)") << QByteArray(R"({"version": "0.9"})") << QStringLiteral("status/500")
                                        << CHECK_FAILED << false;
    // A relative redirect stays on the same https server and is followed.
    QTest::newRow("redirect to https") << QByteArray(R"({"version": "0.9"})")
                                       << QStringLiteral("redirect?to=/manifest.json") << manual(QStringLiteral("0.9"))
                                       << false;
    // A redirect to plain http is not followed, even to the same host and port.
    QTest::newRow("redirect to plain http")
        << QByteArray(R"({"version": "0.9"})") << QStringLiteral("redirect?to=http://127.0.0.1:%1/manifest.json")
        << CHECK_FAILED << false;
}

void UpdateCheckTest::check_shows_what_the_manifest_offers() {
    QFETCH(QByteArray, manifest);
    QFETCH(QString, path);
    QFETCH(QString, status);
    QFETCH(bool, offered);
    serve(QStringLiteral("manifest.json"), manifest);
    configure(address(path.contains(QLatin1String("%1")) ? path.arg(port_) : path));
    check_->click();
    // CHECKING shows at once; the result arrives later, through the event loop that the QTRY macro
    // runs.
    QCOMPARE(status_->text(), CHECKING);
    QTRY_COMPARE_WITH_TIMEOUT(status_->text(), status, NETWORK_WAIT_MS);
    // The button's state is checked last, once the final status shows.
    QCOMPARE(update_now_->isEnabled(), offered);
}

void UpdateCheckTest::check_sends_the_user_agent_and_trims_the_address() {
    serve(QStringLiteral("agent.json"), R"({"version": "0.8"})");
    // Spaces and a newline around the address are written into the file; the check is expected to
    // trim them before making the request.
    configure(QStringLiteral("  %1 \n").arg(address(QStringLiteral("agent.json"))));
    check_->click();
    QTRY_COMPARE_WITH_TIMEOUT(status_->text(), UP_TO_DATE, NETWORK_WAIT_MS);
    // Matches the log line format: the path, a tab, then the user agent with the program's
    // version.
    QVERIFY(requests().contains(QStringLiteral("/agent.json\tKVO-Tessarel-Updater/0.8 Beta")));
}

void UpdateCheckTest::certificates_of_unknown_authorities_are_refused() {
    // Without the test's authority, the server's certificate is unknown:
    // nothing in the program lets it through.
    https_test_seam::trust_test_authorities({});
    check_with(R"({"version": "0.9"})");
    QCOMPARE(status_->text(), CHECK_FAILED);
    // The same server, trusted, answers.
    https_test_seam::trust_test_authorities(authority_);
    // The configuration file from check_with still points at the manifest, so a plain click
    // repeats the same check.
    check_->click();
    QTRY_COMPARE_WITH_TIMEOUT(status_->text(), manual(QStringLiteral("0.9")), NETWORK_WAIT_MS);
}

void UpdateCheckTest::silent_server_times_out() {
    // The server completes the handshake and reads the request, then says
    // nothing. With the time-out shortened, the check gives up well before
    // the real 10 s would pass.
    https_test_seam::set_timeouts(400ms, 400ms);
    configure(address(QStringLiteral("stall")));
    check_->click();
    QCOMPARE(status_->text(), CHECKING);
    QTRY_COMPARE_WITH_TIMEOUT(status_->text(), CHECK_FAILED, 8000);
}

void UpdateCheckTest::later_check_keeps_the_button_and_replaces_its_action() {
    const QByteArray digest = sha256_hex("installer").toLatin1();
    // A first acceptable offer enables the button; the checks that follow must leave it enabled.
    check_with("{\"version\": \"0.9\", \"download_url\": \"https://morvane.example/first.exe\", \"sha256\": \"" +
               digest + "\"}");
    QCOMPARE(status_->text(), offered(QStringLiteral("0.9")));
    QVERIFY(update_now_->isEnabled());

    // Up to date now: the status changes, the button stays as it was.
    check_with(R"({"version": "0.8"})");
    QCOMPARE(status_->text(), UP_TO_DATE);
    QVERIFY(update_now_->isEnabled());
    // Text that is not JSON makes the check fail, and the button keeps the first offer's action.
    check_with("not json");
    QCOMPARE(status_->text(), CHECK_FAILED);
    QVERIFY(update_now_->isEnabled());

    // A second acceptable update replaces the action: one press, one
    // installation, of the latest offer.
    check_with("{\"version\": \"1.0\", \"download_url\": \"https://www.morvane.example/second.exe\", \"sha256\": \"" +
               digest + "\"}");
    QCOMPARE(status_->text(), offered(QStringLiteral("1.0")));
    // In this build a press gives an information box and then opens an address, as the next test
    // shows; the address opened is the second offer's.
    dialogs_->expect_box(DialogKind::info);
    dialogs_->expect_url();
    update_now_->click();
    QCOMPARE(dialogs_->calls.size(), 2);
    QCOMPARE(dialogs_->calls[1].text, QStringLiteral("https://www.morvane.example/second.exe"));
}

// The press opens the download address in the browser after an information box, instead of
// downloading; calls[0] is the box and calls[1] the address.
void UpdateCheckTest::development_run_opens_the_download_in_the_browser() {
    const QByteArray digest = sha256_hex("installer").toLatin1();
    check_with("{\"version\": \"0.9\", \"download_url\": \"https://morvane.example/Setup.exe?x=1\", \"sha256\": \"" +
               digest + "\"}");
    QVERIFY(update_now_->isEnabled());
    dialogs_->expect_box(DialogKind::info);
    dialogs_->expect_url();
    update_now_->click();
    QVERIFY(dialogs_->all_answered());
    QCOMPARE(dialogs_->calls[0].title, QStringLiteral("KVO Tessarel"));
    QCOMPARE(dialogs_->calls[0].text,
             QStringLiteral("Version de développement : le téléchargement officiel va s’ouvrir dans le navigateur."));
    // The query string of the download address is kept as it is.
    QCOMPARE(dialogs_->calls[1].text, QStringLiteral("https://morvane.example/Setup.exe?x=1"));
    // Nothing was downloaded; the section is as the check left it.
    QCOMPARE(update_workers_running(), 0);
    QCOMPARE(status_->text(), offered(QStringLiteral("0.9")));
    QVERIFY(update_now_->isEnabled());
}

void UpdateCheckTest::install_warns_while_a_run_is_in_progress() {
    const QByteArray digest = sha256_hex("installer").toLatin1();
    check_with("{\"version\": \"0.9\", \"download_url\": \"https://morvane.example/Setup.exe\", \"sha256\": \"" +
               digest + "\"}");
    // The running flag alone is enough for the press to give a warning and start nothing; it is
    // set back at the end so the window is not left busy.
    app_->running = true;
    dialogs_->expect_box(DialogKind::warning);
    update_now_->click();
    QVERIFY(dialogs_->all_answered());
    QCOMPARE(dialogs_->calls.size(), 1);
    QCOMPARE(dialogs_->calls[0].title, QStringLiteral("KVO Tessarel"));
    QCOMPARE(dialogs_->calls[0].text,
             QStringLiteral("Une analyse ou un archivage est en cours. Attendez la fin avant de mettre à jour."));
    QCOMPARE(update_workers_running(), 0);
    QCOMPARE(status_->text(), offered(QStringLiteral("0.9")));
    QVERIFY(update_now_->isEnabled());
    app_->running = false;
}

void UpdateCheckTest::result_after_the_about_window_closed_is_dropped() {
    // A second About window stays open and must not receive the first one's result.
    QPointer<QWidget> first = about_;
    QLabel* first_status = status_;
    QPushButton* first_check = check_;
    open_about();
    QLabel* second_status = status_;

    serve(QStringLiteral("manifest.json"), R"({"version": "0.9"})");
    // The server's slow/1000 path holds the manifest back for a time, long enough to close the
    // window before the result comes.
    configure(address(QStringLiteral("slow/1000/manifest.json")));
    first_check->click();
    QCOMPARE(first_status->text(), CHECKING);
    first->close();
    // Closing is not deleting: the wait lasts until the QPointer is null, that is, until the
    // window is destroyed.
    QTRY_VERIFY(first.isNull());
    QTRY_COMPARE_WITH_TIMEOUT(update_workers_running(), 0, NETWORK_WAIT_MS);
    // Leaves time for a result that is still queued to be delivered, if it ever is.
    QTest::qWait(200);
    QCOMPARE(second_status->text(), INITIAL);
    QVERIFY(dialogs_->calls.isEmpty());
}

// A ResultPort is made with a target object, and post() sends a call from any thread. The test
// expects a call to run on the main thread, and only while its target still exists.
void UpdateCheckTest::result_port_drops_calls_for_a_gone_target() {
    auto* alive = new QObject;
    auto* gone = new QObject;
    const std::shared_ptr<ResultPort> alive_port = ResultPort::watching(alive);
    const std::shared_ptr<ResultPort> gone_port = ResultPort::watching(gone);
    delete gone;
    std::atomic<bool> ran_for_gone{false};
    Qt::HANDLE ran_on = nullptr;
    // Both posts come from a plain std::thread, which is joined before the main thread's event
    // loop runs again.
    std::thread worker([&] {
        gone_port->post([&] { ran_for_gone = true; });
        alive_port->post([&] { ran_on = QThread::currentThreadId(); });
    });
    worker.join();
    // The queued call runs only when QTRY_VERIFY turns the event loop; it must then run on the
    // test's thread.
    QTRY_VERIFY(ran_on != nullptr);
    QCOMPARE(ran_on, QThread::currentThreadId());
    QVERIFY(!ran_for_gone);
    // A call still queued when its target goes is discarded with it.
    bool ran_late = false;
    alive_port->post([&] { ran_late = true; });
    // The call is posted, and its target is deleted before the event loop runs, so the call finds
    // its target gone.
    delete alive;
    QTest::qWait(50);
    QVERIFY(!ran_late);
}

void UpdateCheckTest::download_with_a_wrong_digest_is_deleted() {
    serve(QStringLiteral("Setup.exe"), "what the server sends");
    dialogs_->expect_box(DialogKind::error);
    // The digest is that of other text, so the served bytes never match it.
    download_update(*app_, address(QStringLiteral("Setup.exe")), sha256_hex("the official installer"),
                    QStringLiteral("0.9 Beta"), about_, status_var_, update_now_);
    // The status and the disabled button change synchronously, when download_update is called.
    QCOMPARE(status_->text(), QStringLiteral("Téléchargement de la mise à jour…"));
    QVERIFY(!update_now_->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(dialogs_->all_answered(), NETWORK_WAIT_MS);
    QCOMPARE(dialogs_->calls[0].title, QStringLiteral("KVO Tessarel"));
    QCOMPARE(dialogs_->calls[0].text,
             failure_box(QStringLiteral(
                 "le fichier téléchargé ne correspond pas à la version officielle (empreinte différente)")));
    QCOMPARE(status_->text(), QStringLiteral("La mise à jour a échoué."));
    QVERIFY(update_now_->isEnabled());
    // The downloaded file and its folder are removed after the digest mismatch.
    QCOMPARE(leftovers(), QStringList());
}

void UpdateCheckTest::download_that_matches_launches_the_installer_and_closes() {
    // The stand-in installer records its arguments; downloaded, it is
    // executable by its owner, so the launch can run it here.
    const QString record = QDir(temp_->path()).filePath(QStringLiteral("arguments.txt"));
    // The script writes its arguments to a .part file and then renames it, so arguments.txt
    // appears only when complete and the QTRY below never reads half a file.
    const QByteArray installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.toUtf8() + ".part\" && mv \"" +
                                 record.toUtf8() + ".part\" \"" + record.toUtf8() + "\"\n";
    serve(QStringLiteral("Setup.exe"), installer);

    // The window is shown so that its closing after the launch can be observed.
    app_->show();
    QVERIFY(app_->isVisible());
    download_update(*app_, address(QStringLiteral("Setup.exe")), sha256_hex(installer), QStringLiteral("0.9 Beta"),
                    about_, status_var_, update_now_);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), NETWORK_WAIT_MS);
    QFile written(record);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The arguments the launch passes to the installer, one per line, in this order.
    QCOMPARE(written.readAll(),
             QByteArray("/SILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/CLOSEAPPLICATIONS\n/relaunch=1\n"));
    // Only once the installer has started does the main window close.
    QTRY_VERIFY_WITH_TIMEOUT(!app_->isVisible(), NETWORK_WAIT_MS);
    // It stays where it runs from, the one file of its own folder.
    const QStringList kept = kept_installers();
    QCOMPARE(kept.size(), 1);
    // The version's space becomes an underscore in the file name: "0.9 Beta" gives
    // Setup_KVO_Tessarel_0.9_Beta.exe.
    QVERIFY2(kept[0].endsWith(QStringLiteral("/Setup_KVO_Tessarel_0.9_Beta.exe")), qPrintable(kept[0]));
    // The kept file holds exactly the served bytes.
    QCOMPARE(read_bytes(to_path(kept[0])), installer.toStdString());
    QVERIFY(dialogs_->calls.isEmpty());
}

void UpdateCheckTest::installer_that_cannot_start_leaves_the_program_open() {
    // A Windows program cannot be executed on this system: the launch
    // fails, the program stays open and says why.
    const QByteArray installer = NOT_A_PROGRAM_HERE;
    // The digest matches, so the download succeeds and only the launch fails.
    serve(QStringLiteral("Setup.exe"), installer);
    app_->show();
    dialogs_->expect_box(DialogKind::error);
    download_update(*app_, address(QStringLiteral("Setup.exe")), sha256_hex(installer), QStringLiteral("0.9"), about_,
                    status_var_, update_now_);
    QTRY_VERIFY_WITH_TIMEOUT(dialogs_->all_answered(), NETWORK_WAIT_MS);
    QVERIFY2(dialogs_->calls[0].text.contains(QStringLiteral("le programme d’installation n’a pas pu être lancé")),
             qPrintable(dialogs_->calls[0].text));
    QVERIFY(app_->isVisible());
    QCOMPARE(status_->text(), QStringLiteral("La mise à jour a échoué."));
    QVERIFY(update_now_->isEnabled());
    // Not started: nothing of it is left; the next attempt downloads it again.
    QCOMPARE(leftovers(), QStringList());
}

// Each row gives a server path and the reason expected inside the failure box; an empty reason
// checks only the box's first sentence.
void UpdateCheckTest::download_failures_show_the_failure_box_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not found") << QStringLiteral("missing.exe")
                               << QStringLiteral("le serveur a répondu avec le code HTTP 404");
    QTest::newRow("silent server") << QStringLiteral("stall")
                                   << QStringLiteral("délai d’attente dépassé : le serveur ne répond pas");
    // %1 takes the port, so the redirect points to the same host over plain http.
    QTest::newRow("redirect to plain http") << QStringLiteral("redirect?to=http://127.0.0.1:%1/Setup.exe") << QString();
}

void UpdateCheckTest::download_failures_show_the_failure_box() {
    QFETCH(QString, path);
    QFETCH(QString, reason);
    // Only the silent server needs the short time-out; the others must not
    // meet it on a loaded machine.
    if (path == QLatin1String("stall")) https_test_seam::set_timeouts(400ms, 400ms);
    serve(QStringLiteral("Setup.exe"), "installer");
    dialogs_->expect_box(DialogKind::error);
    download_update(*app_, address(path.contains(QLatin1String("%1")) ? path.arg(port_) : path),
                    sha256_hex("installer"), QStringLiteral("0.9"), about_, status_var_, update_now_);
    QTRY_VERIFY_WITH_TIMEOUT(dialogs_->all_answered(), NETWORK_WAIT_MS);
    const QString text = dialogs_->calls[0].text;
    QVERIFY2(text.startsWith(QStringLiteral("La mise à jour automatique n’a pas pu être effectuée.\n\n")),
             qPrintable(text));
    if (!reason.isEmpty()) QCOMPARE(text, failure_box(reason));
    QCOMPARE(status_->text(), QStringLiteral("La mise à jour a échoué."));
    QVERIFY(update_now_->isEnabled());
    // Whatever failed, neither an update folder nor an installer file remains.
    QCOMPARE(leftovers(), QStringList());
}

void UpdateCheckTest::download_failure_after_the_about_window_closed_shows_only_the_box() {
    dialogs_->expect_box(DialogKind::error);
    // The server's slow/500 path delays the 404, so the About window can be closed before the
    // failure arrives.
    download_update(*app_, address(QStringLiteral("slow/500/missing.exe")), sha256_hex("x"), QStringLiteral("0.9"),
                    about_, status_var_, update_now_);
    about_->close();
    QTRY_VERIFY(about_.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(dialogs_->all_answered(), NETWORK_WAIT_MS);
    // One error box and nothing else: the status updates meant for the closed window are not
    // delivered.
    QCOMPARE(dialogs_->calls.size(), 1);
    QCOMPARE(dialogs_->calls[0].kind, DialogKind::error);
}

void UpdateCheckTest::download_goes_only_to_allowed_hosts_data() {
    // %1 is the port; "off" is the same server under a name off the list.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("failure");  // empty: the download succeeds
    QTest::addColumn<QStringList>("never_requested");
    // The message names only the scheme, host and port of the refused address, never its path; %1
    // is the port.
    const QString refused = QStringLiteral("redirection refusée vers une adresse non autorisée : https://localhost:%1");
    // A relative redirect stays on the allowed host, and the download succeeds.
    QTest::newRow("redirect to the same host")
        << QStringLiteral("redirect?to=/Setup.exe") << QString() << QStringList();
    QTest::newRow("redirect to a host off the list")
        << QStringLiteral("redirect?to=https://localhost:%1/Setup.exe") << refused << QStringList{"/Setup.exe"};
    QTest::newRow("second redirect to a host off the list")
        << QStringLiteral("redirect?to=%2Fredirect%3Fto%3Dhttps%3A%2F%2Flocalhost%3A%1%2FSetup.exe") << refused
        << QStringList{"/Setup.exe"};
    // User information in the address is refused even on the allowed host, and the message leaves
    // it out.
    QTest::newRow("redirect with user information")
        << QStringLiteral("redirect?to=https://user@127.0.0.1:%1/Setup.exe")
        << QStringLiteral("redirection refusée vers une adresse non autorisée : https://127.0.0.1:%1")
        << QStringList{"/Setup.exe"};
    QTest::newRow("redirect to plain http")
        << QStringLiteral("redirect?to=http://127.0.0.1:%1/Setup.exe")
        << QStringLiteral("redirection refusée vers une adresse non autorisée : http://127.0.0.1:%1")
        << QStringList{"/Setup.exe"};
    // The first address itself is not on the list; no request may reach the server for it.
    QTest::newRow("first address off the list")
        << QStringLiteral("https://localhost:%1/Setup.exe")
        << QStringLiteral("adresse non autorisée : https://localhost:%1") << QStringList{"/Setup.exe"};
}

void UpdateCheckTest::download_goes_only_to_allowed_hosts() {
    QFETCH(QString, path);
    QFETCH(QString, failure);
    QFETCH(QStringList, never_requested);
    const QByteArray installer = "installer";
    serve(QStringLiteral("Setup.exe"), installer);
    // %1 may sit inside percent-encoded text ("%3A%1"): replaced by hand.
    const QString port = QString::number(port_);
    // replace changes every occurrence of %1, including the one inside the percent-encoded row.
    path.replace(QStringLiteral("%1"), port);
    // An address that is already absolute is used as it is; a bare path is placed under the
    // allowed host.
    const QString url = path.startsWith(QLatin1String("https://")) ? path : address(path);
    failure.replace(QStringLiteral("%1"), port);
    const qsizetype before = requests().size();
    // The installer download is called directly with the program's size limit and a 10 s time-out,
    // outside the window.
    const DownloadedInstaller result = download_installer(QUrl(url), sha256_hex(installer), DOWNLOAD_MAX_BYTES,
                                                          temporary_folder(), QStringLiteral("Setup.exe"), 10s);
    if (failure.isEmpty()) {
        QVERIFY2(result.file, qPrintable(result.failure));
        QCOMPARE(QByteArray::fromStdString(read_bytes(result.file->path())), installer);
    } else {
        QVERIFY(!result.file);
        QCOMPARE(result.failure, failure);
        // A refusal leaves no update folder and no file behind.
        QCOMPARE(leftovers(), QStringList());
    }
    // What a refused redirect pointed at was never asked for.
    const QStringList asked = requests().mid(before);
    // A request line begins with its path and a tab, so matching "/Setup.exe" followed by a tab
    // never matches /redirect?to=….
    for (const QString& never : never_requested) {
        for (const QString& request : asked)
            QVERIFY2(!request.startsWith(never + QLatin1Char('\t')), qPrintable(request));
    }
}

// Each row gives a server path, the size announced for the download (0 means none), and the reason
// expected; an empty reason accepts any failure.
void UpdateCheckTest::download_stops_at_its_limit_and_leaves_nothing_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("announced_size");  // the manifest's "size"; 0: none
    QTest::addColumn<QString>("failure");        // empty: any network failure
    const QString too_large = QStringLiteral("le fichier téléchargé dépasse la taille attendue (%1)");
    // The announced size is 3 MiB plus 5 bytes, 3145733 bytes, which the message shows rounded as
    // 3,00 Mo. The server's endless path never ends its body, so only the limit stops it.
    QTest::newRow("endless body") << QStringLiteral("endless") << qint64{3 * 1048576 + 5}
                                  << too_large.arg(QStringLiteral("3,00 Mo"));
    // big.exe is 2 MiB, and the announced size is 1 MiB; the test expects the server's announced
    // length alone to stop the download, at 1,00 Mo.
    QTest::newRow("length announced above the size")
        << QStringLiteral("big.exe") << qint64{1048576} << too_large.arg(QStringLiteral("1,00 Mo"));
    // The server's cut path closes the connection before the body ends, without resuming; the
    // failure is a network one.
    QTest::newRow("body cut short") << QStringLiteral("cut") << qint64{0} << QString();
}

void UpdateCheckTest::download_stops_at_its_limit_and_leaves_nothing() {
    QFETCH(QString, path);
    QFETCH(qint64, announced_size);
    QFETCH(QString, failure);
    // The digest given below is that of other text, so every row must fail before a digest could
    // succeed.
    serve(QStringLiteral("big.exe"), QByteArray(2 * 1048576, 'b'));
    dialogs_->expect_box(DialogKind::error);
    download_update(*app_, address(path), sha256_hex("installer"), QStringLiteral("0.9"), about_, status_var_,
                    update_now_, announced_size > 0 ? std::optional<qint64>(announced_size) : std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(dialogs_->all_answered(), NETWORK_WAIT_MS);
    const QString text = dialogs_->calls[0].text;
    if (failure.isEmpty()) {
        QVERIFY2(text.startsWith(QStringLiteral("La mise à jour automatique n’a pas pu être effectuée.\n\n")),
                 qPrintable(text));
    } else {
        QCOMPARE(text, failure_box(failure));
    }
    QCOMPARE(status_->text(), QStringLiteral("La mise à jour a échoué."));
    QVERIFY(update_now_->isEnabled());
    // Nothing of the download is left in the temporary folder.
    QCOMPARE(QDir(temp_->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void UpdateCheckTest::large_download_is_written_whole_in_a_folder_of_its_own() {
    // Several chunks of 1 MiB and a tail, exactly the size limit.
    QByteArray installer(3 * 1048576 + 12345, Qt::Uninitialized);
    // A pattern that differs across the file, so that a misplaced or repeated chunk changes the
    // digest.
    for (qsizetype i = 0; i < installer.size(); ++i) installer[i] = static_cast<char>((i * 131) ^ (i >> 11));
    serve(QStringLiteral("big.exe"), installer);
    // What another program left under the installer's name is never opened.
    const fs::path planted = temporary_folder() / "Setup_KVO_Tessarel_0.9.exe";
    // A 5 MiB file already holds the installer's name directly in the temporary folder; the
    // download must neither read it nor overwrite it.
    write_bytes(planted, std::string(5 * 1048576, 'o'));

    DownloadedInstaller result =
        download_installer(QUrl(address(QStringLiteral("big.exe"))), sha256_hex(installer), installer.size(),
                           temporary_folder(), QStringLiteral("Setup_KVO_Tessarel_0.9.exe"), 10s);
    QVERIFY2(result.file, qPrintable(result.failure));
    const fs::path folder = result.file->folder();
    QCOMPARE(path_text(folder.parent_path()), path_text(temporary_folder()));
    QVERIFY(folder.filename().string().starts_with("KVO_Tessarel_update_"));
    QCOMPARE(path_text(result.file->path()), path_text(folder / "Setup_KVO_Tessarel_0.9.exe"));
    // Open to its owner alone.
    QCOMPARE(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    QCOMPARE(QByteArray::fromStdString(read_bytes(result.file->path())), installer);
    QCOMPARE(read_bytes(planted), std::string(5 * 1048576, 'o'));
    // Not launched: dropping it removes the file and its folder.
    result.file.reset();
    QVERIFY(!fs::exists(folder));
    // System entries are listed as well; the planted file must be the only entry left.
    QCOMPARE(QDir(temp_->path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
             QStringList{"Setup_KVO_Tessarel_0.9.exe"});
}

// The connection closed in the middle of the body: the rest is asked for
// from where it stopped (a server that would not resume is the "body cut
// short" case above), and the file is whole.
void UpdateCheckTest::download_cut_short_is_resumed_where_it_stopped() {
    // The size is not a whole number of MiB, and the pattern differs from the one above.
    QByteArray installer(2 * 1048576 + 4321, Qt::Uninitialized);
    for (qsizetype i = 0; i < installer.size(); ++i) installer[i] = static_cast<char>((i * 7) ^ (i >> 9));
    serve(QStringLiteral("big.exe"), installer);
    const qsizetype before = requests().size();

    // The server's cut_once path closes the connection partway through the body, once, then
    // answers a second request with the rest.
    DownloadedInstaller result =
        download_installer(QUrl(address(QStringLiteral("cut_once/big.exe"))), sha256_hex(installer), installer.size(),
                           temporary_folder(), QStringLiteral("Setup_KVO_Tessarel_0.9.exe"), 10s);
    QVERIFY2(result.file, qPrintable(result.failure));
    QCOMPARE(QByteArray::fromStdString(read_bytes(result.file->path())), installer);
    // The first request brought half of it; a second one without a Range
    // would have brought the same half again.
    QCOMPARE(requests().mid(before).filter(QRegularExpression(QStringLiteral("^/cut_once/big\\.exe\t"))).size(),
             qsizetype(2));
    result.file.reset();
    QCOMPARE(QDir(temp_->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// The first flag chooses when the hook runs (true: before the launch), the second how the file
// changes (true: by renaming another file over it).
void UpdateCheckTest::installer_changed_after_the_download_is_not_launched_data() {
    // Another program of the same user changes the installer: once its body
    // is written (before the digest) or once it was checked (before the
    // launch); by writing into it or by renaming another file over it.
    QTest::addColumn<bool>("before_launch");
    QTest::addColumn<bool>("rename");
    QTest::addColumn<QString>("failure");
    const QString changed = QStringLiteral("le programme d’installation a été modifié ou remplacé avant son lancement");
    const QString mismatch =
        QStringLiteral("le fichier téléchargé ne correspond pas à la version officielle (empreinte différente)");
    // Changing the content alone makes the digest differ, hence the digest message; a rename gives
    // the "modified or replaced" message even before the digest.
    QTest::newRow("rewritten before its digest") << false << false << mismatch;
    QTest::newRow("replaced before its digest") << false << true << changed;
    QTest::newRow("rewritten before its launch") << true << false << changed;
    QTest::newRow("replaced before its launch") << true << true << changed;
}

void UpdateCheckTest::installer_changed_after_the_download_is_not_launched() {
    // On Windows the held handle refuses both changes (update_rules_test
    // shows it); here nothing can refuse them, so they must be seen.
    QFETCH(bool, before_launch);
    QFETCH(bool, rename);
    QFETCH(QString, failure);
    const QString record = QDir(temp_->path()).filePath(QStringLiteral("arguments.txt"));
    // This script writes its arguments; the impostor below writes its own line to the same record,
    // so the record's absence proves that neither ran.
    const QByteArray installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.toUtf8() + "\"\n";
    const QByteArray impostor = "#!/bin/sh\necho impostor > \"" + record.toUtf8() + "\"\n";
    serve(QStringLiteral("Setup.exe"), installer);
    bool swapped = false;
    const auto swap = [&](const fs::path& path) {
        if (rename) {
            const fs::path other = path.parent_path() / "impostor";
            // The other file is written beside the installer, in the same folder, so that the
            // rename replaces the file within one folder.
            write_bytes(other, impostor.toStdString());
            // Owner-only permissions with execute, so the impostor could run if it were launched.
            fs::permissions(other, fs::perms::owner_all);
            fs::rename(other, path);
        } else {
            QFile file(path_text(path));
            // If the file cannot be opened, swapped stays false and the check below fails the row.
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
            file.write(impostor);
        }
        swapped = true;
    };
    // The first hook runs once the body is written and before the digest, the second before the
    // launch; only one of the two is set for each row.
    update_test_seam::set_hooks(before_launch ? std::function<void(const fs::path&)>() : swap,
                                before_launch ? swap : std::function<void(const fs::path&)>());
    app_->show();
    dialogs_->expect_box(DialogKind::error);
    download_update(*app_, address(QStringLiteral("Setup.exe")), sha256_hex(installer), QStringLiteral("0.9"), about_,
                    status_var_, update_now_);
    QTRY_VERIFY_WITH_TIMEOUT(dialogs_->all_answered(), NETWORK_WAIT_MS);
    // The hook ran, so the failure comes from the change and not from something else.
    QVERIFY(swapped);
    QCOMPARE(dialogs_->calls[0].text, failure_box(failure));
    QVERIFY(app_->isVisible());
    QCOMPARE(status_->text(), QStringLiteral("La mise à jour a échoué."));
    // Neither the installer nor the impostor ran, and nothing is left.
    QTest::qWait(300);
    QVERIFY(!QFile::exists(record));
    QCOMPARE(leftovers(), QStringList());
}

void UpdateCheckTest::one_download_at_a_time_whatever_a_new_check_offers() {
    // A Windows program cannot be executed here: the launch fails and says
    // so, once per download that ended.
    const QByteArray installer = NOT_A_PROGRAM_HERE;
    serve(QStringLiteral("Setup.exe"), installer);
    // Without the .release file, the server's hold path keeps the installer back; a file left by
    // an earlier test is removed first.
    QFile::remove(QDir(www_.path()).filePath(QStringLiteral("Setup.exe.release")));
    // The manifest offers a remote address and the digest of these bytes; the download itself is
    // started below on the local hold path.
    const QByteArray manifest =
        "{\"version\": \"0.9\", \"download_url\": \"https://morvane.example/Setup.exe\", "
        "\"sha256\": \"" +
        sha256_hex(installer).toLatin1() + "\"}";
    check_with(manifest);
    QVERIFY(update_now_->isEnabled());
    // The server holds the installer back until the test lets it go.
    download_update(*app_, address(QStringLiteral("hold/Setup.exe")), sha256_hex(installer), QStringLiteral("0.9"),
                    about_, status_var_, update_now_);
    // While the download runs, the button is disabled.
    QVERIFY(!update_now_->isEnabled());

    // A new check during the download offers the same update: the button
    // stays disabled and the status tells of the download again.
    check_with(manifest);
    // A new check offering the same update still shows the download in progress, not the offer.
    QCOMPARE(status_->text(), QStringLiteral("Téléchargement de la mise à jour…"));
    QVERIFY(!update_now_->isEnabled());
    // A second start while the first runs does nothing.
    download_update(*app_, address(QStringLiteral("hold/Setup.exe")), sha256_hex(installer), QStringLiteral("0.9"),
                    about_, status_var_, update_now_);
    // Still one worker: the second call started nothing.
    QTRY_COMPARE(update_workers_running(), 1);

    dialogs_->expect_box(DialogKind::error);
    // An empty .release file lets the held download finish; the launch then fails, giving the one
    // expected error box.
    serve(QStringLiteral("Setup.exe.release"), "");
    QTRY_VERIFY_WITH_TIMEOUT(dialogs_->all_answered(), NETWORK_WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(update_workers_running(), 0, NETWORK_WAIT_MS);
    QCOMPARE(dialogs_->calls.size(), 1);
    QCOMPARE(status_->text(), QStringLiteral("La mise à jour a échoué."));
    QVERIFY(update_now_->isEnabled());
    // Downloads may start again.
    QVERIFY(!app_->update_downloading);
}

void UpdateCheckTest::installation_waits_for_a_run_started_during_the_download() {
    // The stand-in installer records its arguments if it ever starts.
    const QString record = QDir(temp_->path()).filePath(QStringLiteral("arguments.txt"));
    const QByteArray installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.toUtf8() + "\"\n";
    serve(QStringLiteral("Held.exe"), installer);
    // Removes a release file an earlier run may have left, so the download is really held.
    QFile::remove(QDir(www_.path()).filePath(QStringLiteral("Held.exe.release")));
    app_->show();
    download_update(*app_, address(QStringLiteral("hold/Held.exe")), sha256_hex(installer), QStringLiteral("0.9 Beta"),
                    about_, status_var_, update_now_);
    // A run starts while the installer downloads.
    app_->set_busy(true, QStringLiteral("copy"));

    dialogs_->expect_box(DialogKind::warning);
    // Releasing the download lets the worker reach the launch, which finds the run in progress and
    // gives a warning instead.
    serve(QStringLiteral("Held.exe.release"), "");
    QTRY_VERIFY_WITH_TIMEOUT(dialogs_->all_answered(), NETWORK_WAIT_MS);
    QCOMPARE(dialogs_->calls.size(), 1);
    QCOMPARE(dialogs_->calls[0].title, QStringLiteral("KVO Tessarel"));
    QCOMPARE(dialogs_->calls[0].text,
             QStringLiteral("Une analyse ou un archivage est en cours. Attendez la fin avant de mettre à jour."));
    // The window stays with its run; the installer never started; the offer stands.
    QVERIFY(app_->isVisible());
    QVERIFY(app_->running);
    QVERIFY(!QFile::exists(record));
    // The next press downloads it again: nothing of this one is kept.
    QCOMPARE(leftovers(), QStringList());
    // The offer is shown again and the button re-enabled, so the next press starts a new download.
    QCOMPARE(status_->text(), offered(QStringLiteral("0.9 Beta")));
    QVERIFY(update_now_->isEnabled());
    // The run is ended so that cleanup finds the window idle.
    app_->set_busy(false);
}

// QTEST_MAIN creates the QApplication the widgets need and runs every test function of
// UpdateCheckTest in declaration order.
QTEST_MAIN(UpdateCheckTest)
#include "update_check_test.moc"
