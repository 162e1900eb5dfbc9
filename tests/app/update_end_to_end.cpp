// The driver of the update's end-to-end test on Windows
// (tools/windows-update-test.sh): the program's own update functions, from
// the check to the closing of the window, against a local HTTPS server whose
// certificate authority is trusted through the test-only seam.
//
//   update_end_to_end -platform offscreen MANIFEST_URL AUTHORITY.pem LOG
//
// 1. The About window's check (check_updates) reads the manifest address from
//    the online-services file and finds the newer version; since the local
//    server is no official download host, it offers no installation.
// 2. The installation step behind the button (download_update, what follows
//    the user's yes) then downloads the installer named in the manifest,
//    verifies its SHA-256, launches it with the five switches and closes the
//    main window.
// Each step is written to LOG (Wine does not pass a Windows program's
// output on). Exit status 0 when the window closed with no box shown.
#include "app_constants.hpp"
#include "dialogs.hpp"
#include "https_client.hpp"
#include "observable.hpp"
#include "online_rules.hpp"
#include "tessarel_app.hpp"
#include "test_support.hpp"
#include "text_conversions.hpp"
#include "updates.hpp"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace {

class Log {
public:
    explicit Log(const QString& path) : file_(path) { file_.open(QIODevice::WriteOnly | QIODevice::Truncate); }
    void line(const QString& text) {
        file_.write(text.toUtf8() + '\n');
        file_.flush();
    }

private:
    QFile file_;
};

// Boxes written to the log instead of shown; a question is answered yes.
class LoggedDialogs final : public Dialogs {
public:
    explicit LoggedDialogs(Log& log) : log_(log) {}
    void info(QWidget*, const QString& title, const QString& text) override { box("info", title, text); }
    void warning(QWidget*, const QString& title, const QString& text) override { box("warning", title, text); }
    void error(QWidget*, const QString& title, const QString& text) override { box("error", title, text); }
    bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
        box("question", title, text);
        return true;
    }
    std::optional<QString> pick_folder(QWidget*, const QString&) override { return std::nullopt; }
    bool open_url(const QUrl& url) override {
        box("url", url.toString(), {});
        return true;
    }
    void open_with_system(const std::filesystem::path&) override {}

    int boxes = 0;

private:
    void box(const char* kind, const QString& title, const QString& text) {
        ++boxes;
        log_.line(QStringLiteral("box %1: %2: %3").arg(QLatin1String(kind), title, text));
    }
    Log& log_;
};

// Runs the event loop until done() or the time limit; true when done.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start(50);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    if (!done()) loop.exec();
    return done();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4) return 2;
    const QString manifest_url = arguments[1];
    Log log(arguments[3]);
    const QList<QSslCertificate> authority = QSslCertificate::fromPath(arguments[2]);
    if (authority.size() != 1) {
        log.line(QStringLiteral("no certificate authority in ") + arguments[2]);
        return 1;
    }
    https_test_seam::trust_test_authorities(authority);
    // The local server stands in for the publisher's host for the download;
    // the check still sees it as what it is, no official host.
    if (const std::optional<AddressParts> parts = split_address(manifest_url)) {
        https_test_seam::allow_download_locations({parts->netloc.toLower()});
    }

    TestHome home;
    write_bytes(home.program_dir() / to_path(to_qstring(SETTINGS_FILE)),
                "{\"version_manifest_url\": \"" + manifest_url.toStdString() + "\"}");
    auto dialogs = std::make_shared<LoggedDialogs>(log);
    auto app = std::make_unique<TessarelApp>(dialogs);
    if (auto* notice = app->findChild<QTimer*>(QStringLiteral("notice_timer"))) notice->stop();
    app->show();
    QWidget about;
    QPushButton update_button(&about);
    update_button.setEnabled(false);
    ObservableText status;

    // What the platform's TLS says of the server, should the check fail.
    const auto tls_errors = [&] {
        QNetworkAccessManager manager;
        QNetworkRequest request{QUrl(manifest_url)};
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(authority);
        request.setSslConfiguration(tls);
        QNetworkReply* reply = manager.get(request);
        QObject::connect(reply, &QNetworkReply::sslErrors, [&](const QList<QSslError>& errors) {
            for (const QSslError& error : errors) log.line(QStringLiteral("tls: ") + error.errorString());
        });
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        log.line(QStringLiteral("tls: ") + reply->errorString());
        delete reply;
    };

    // 1. The check.
    app->check_updates(&status, &about, &update_button);
    log.line(QStringLiteral("check: ") + status.get());
    if (!wait_until([&] { return status.get() != update_status_checking(); }, std::chrono::seconds(60))) {
        log.line(QStringLiteral("check: no answer"));
        return 1;
    }
    log.line(QStringLiteral("check: ") + status.get());
    if (status.get() == update_status_check_failed()) tls_errors();

    // 2. The installation, with the manifest's address and digest.
    std::optional<Manifest> manifest;
    std::thread([&] { manifest = fetch_manifest(QUrl(manifest_url), check_timeout()); }).join();
    if (!manifest || !manifest->download_url) {
        log.line(QStringLiteral("manifest: unreadable"));
        return 1;
    }
    log.line(QStringLiteral("manifest: %1 %2 %3").arg(manifest->version, *manifest->download_url, manifest->sha256));
    download_update(*app, *manifest->download_url, manifest->sha256, manifest->version, &about, &status,
                    &update_button);
    log.line(QStringLiteral("install: ") + status.get());
    const bool closed = wait_until([&] { return !app->isVisible() || dialogs->boxes > 0; }, std::chrono::seconds(120));
    log.line(QStringLiteral("install: ") + status.get());
    log.line(closed && !app->isVisible() ? QStringLiteral("window closed") : QStringLiteral("window still open"));
    while (update_workers_running() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return !app->isVisible() && dialogs->boxes == 0 ? 0 : 1;
}
