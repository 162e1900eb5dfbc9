// The update check and the installation of a newer version. Both network
// steps run on worker threads of their own; their results come back to the
// UI thread through a ResultPort, which drops them once the window they are
// for has gone.
#include "updates.hpp"

#include "app_constants.hpp"
#include "https_client.hpp"
#include "online_rules.hpp"
#include "settings_store.hpp"
#include "tessarel_app.hpp"
#include "text_conversions.hpp"
#include "visible_qtext.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QThread>

#include <atomic>
#include <exception>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

std::atomic<int>& workers_running() {
    static std::atomic<int> count{0};
    return count;
}

// Runs body on a new thread that nothing waits for. Once the thread has
// ended, the UI thread counts it out and deletes its thread object.
void start_worker(std::function<void()> body) {
    workers_running().fetch_add(1);
    QThread* thread = QThread::create([body = std::move(body)]() mutable {
        try {
            body();
        } catch (...) {
            // A worker never takes the program down; its caller's result
            // simply does not come.
        }
        body = nullptr;
    });
    QObject::connect(thread, &QThread::finished, thread, [thread] {
        workers_running().fetch_sub(1);
        thread->deleteLater();
    });
    thread->start();
}

QString qs(std::string_view text) { return to_qstring(text); }

}  // namespace

QString update_status_not_configured() {
    return QStringLiteral("Vérification indisponible : adresse du manifeste non configurée.");
}

QString update_status_checking() { return QStringLiteral("Vérification en cours…"); }

QString update_status_check_failed() {
    return QStringLiteral("Vérification impossible : connexion indisponible ou manifeste non publié.");
}

QString update_status_up_to_date() { return QStringLiteral("Votre version %1 est à jour.").arg(qs(APP_VERSION)); }

QString update_status_offered(const QString& latest) {
    return QStringLiteral(
               "Nouvelle version disponible : %1. Cliquez sur « Mettre à jour maintenant » pour l’installer.")
        .arg(visible_text(latest));
}

QString update_status_manual(const QString& latest) {
    return QStringLiteral("Nouvelle version disponible : %1. Téléchargez-la depuis %2.")
        .arg(visible_text(latest), qs(PUBLISHER_SITE));
}

QString update_status_downloading() { return QStringLiteral("Téléchargement de la mise à jour…"); }

QString update_status_failed() { return QStringLiteral("La mise à jour a échoué."); }

QString update_failure_box_text(const QString& failure) {
    // clang-format off
    return QStringLiteral("La mise à jour automatique n’a pas pu être effectuée.\n\n%1\n\nVous pouvez télécharger la nouvelle version depuis %2.").arg(visible_text(failure), qs(PUBLISHER_SITE));
    // clang-format on
}

QString update_refused_during_a_run_text() {
    return QStringLiteral("Une analyse ou un archivage est en cours. Attendez la fin avant de mettre à jour.");
}

QString digest_mismatch_text() {
    return QStringLiteral("le fichier téléchargé ne correspond pas à la version officielle (empreinte différente)");
}

int update_workers_running() { return workers_running().load(); }

std::shared_ptr<ResultPort> ResultPort::watching(QObject* target) {
    auto port = std::make_shared<ResultPort>();
    port->target_ = target;
    QObject::connect(target, &QObject::destroyed, [port] {
        std::lock_guard lock(port->mutex_);
        port->target_ = nullptr;
    });
    return port;
}

void ResultPort::post(std::function<void()> call) {
    std::lock_guard lock(mutex_);
    // Posted under the lock: the target cannot finish its destruction in
    // between, and a call still queued when it does is discarded with it.
    if (target_) QMetaObject::invokeMethod(target_, std::move(call), Qt::QueuedConnection);
}

std::optional<Manifest> fetch_manifest(const QUrl& url, std::chrono::milliseconds timeout) {
    QByteArray body;
    HttpsSink sink;
    sink.chunk = [&body](QByteArrayView chunk) {
        body.append(chunk.first(std::min(chunk.size(), MANIFEST_MAX_BYTES - body.size())));
        // Enough: the rest of a longer manifest is never read.
        return body.size() < MANIFEST_MAX_BYTES;
    };
    const HttpsResult result = https_get(url, timeout, MANIFEST_MAX_BYTES, sink);
    if (result.status == HttpsResult::Status::failed) return std::nullopt;
    return parse_manifest(body);
}

QString download_too_large_text(qint64 size_limit) {
    return QStringLiteral("le fichier téléchargé dépasse la taille attendue (%1)")
        .arg(qs(tessarel_core::human_size(static_cast<double>(size_limit))));
}

QString installer_changed_text() {
    return QStringLiteral("le programme d’installation a été modifié ou remplacé avant son lancement");
}

namespace {

// The reason of a file-system failure, in the system's words.
QString reason_of(const std::system_error& failure) {
    const QString message = QString::fromLocal8Bit(failure.code().message()).trimmed();
    return message.isEmpty() ? QString::fromLocal8Bit(failure.what()) : message;
}

}  // namespace

DownloadedInstaller download_installer(const QUrl& url, const QString& expected_hash, qint64 size_limit,
                                       const fs::path& temporary_folder, const QString& file_name,
                                       std::chrono::milliseconds timeout) {
    DownloadedInstaller outcome;
    // Dropped on every way out but success: its destruction removes the
    // file and its folder, whatever was written.
    std::unique_ptr<InstallerFile> file;
    const auto failed = [&](const QString& failure) {
        file.reset();
        outcome.failure = failure;
        return std::move(outcome);
    };
    QString stop_reason;
    qint64 written = 0;
    HttpsSink sink;
    sink.begin = [&](qint64 announced_length) {
        // Told in advance: not a byte is read.
        if (announced_length > size_limit) {
            stop_reason = download_too_large_text(size_limit);
            return false;
        }
        // A resumed request appends to the file begun.
        if (file) return true;
        try {
            file = std::make_unique<InstallerFile>(temporary_folder, to_path(file_name));
            return true;
        } catch (const std::system_error& failure) {
            stop_reason = QStringLiteral("impossible de créer le programme d’installation dans %1 : %2")
                              .arg(QDir::toNativeSeparators(path_text(temporary_folder)), reason_of(failure));
            return false;
        }
    };
    sink.chunk = [&](QByteArrayView chunk) {
        // Announced or not, the body ends at the limit.
        if (chunk.size() > size_limit - written) {
            stop_reason = download_too_large_text(size_limit);
            return false;
        }
        try {
            file->write(chunk.data(), static_cast<std::size_t>(chunk.size()));
        } catch (const std::system_error& failure) {
            stop_reason = QStringLiteral("impossible d’écrire %1 : %2")
                              .arg(QDir::toNativeSeparators(path_text(file->path())), reason_of(failure));
            return false;
        }
        written += chunk.size();
        return true;
    };
    // Only the hosts an installer may come from, redirects included. A
    // connection closed before the end of the body is taken up again where
    // it stopped, a few times: servers and networks drop connections, and
    // Qt's Schannel TLS backend (Windows) can lose the last records of a body
    // that the server closes the connection right after. The digest below
    // still checks the whole file.
    for (int resumes = 0;; ++resumes) {
        const HttpsResult result =
            https_get(url, timeout, DOWNLOAD_CHUNK_BYTES, sink, is_download_location_allowed, written);
        if (result.status == HttpsResult::Status::complete) break;
        if (result.status == HttpsResult::Status::stopped) return failed(stop_reason);
        if (!result.cut_short || !file || resumes == DOWNLOAD_RESUMES) return failed(result.failure);
    }
    if (!file) return failed(QStringLiteral("réponse du serveur incomplète"));

    // The digest is taken from the file as it lies on disk, through the
    // handle that keeps it so until the launch: what is checked is what runs.
    std::optional<QString> digest;
    try {
        update_test_seam::run_after_download(file->path());
        digest = file->seal();
    } catch (const std::system_error& failure) {
        return failed(QStringLiteral("impossible de relire %1 : %2")
                          .arg(QDir::toNativeSeparators(path_text(file->path())), reason_of(failure)));
    }
    if (!digest) return failed(installer_changed_text());
    if (*digest != expected_hash) return failed(digest_mismatch_text());
    outcome.file = std::move(file);
    return outcome;
}

std::optional<QString> launch_checked_installer(InstallerFile& installer) {
    try {
        update_test_seam::run_before_launch(installer.path());
        if (!installer.unchanged_since_seal()) return installer_changed_text();
    } catch (const std::system_error& failure) {
        return QStringLiteral("impossible de relire %1 : %2")
            .arg(QDir::toNativeSeparators(path_text(installer.path())), reason_of(failure));
    }
    std::optional<QString> failure = launch_installer(installer.path());
    // A started installer runs from its file; anything else is removed.
    if (!failure) installer.keep();
    return failure;
}

namespace update_test_seam {

namespace {
struct Hooks {
    std::mutex mutex;
    std::function<void(const fs::path&)> after_download;
    std::function<void(const fs::path&)> before_launch;
};
Hooks& hooks() {
    static Hooks instance;
    return instance;
}
}  // namespace

void set_hooks(std::function<void(const fs::path&)> after_download,
               std::function<void(const fs::path&)> before_launch) {
    std::lock_guard lock(hooks().mutex);
    hooks().after_download = std::move(after_download);
    hooks().before_launch = std::move(before_launch);
}

void run_after_download(const fs::path& installer) {
    std::function<void(const fs::path&)> hook;
    {
        std::lock_guard lock(hooks().mutex);
        hook = hooks().after_download;
    }
    if (hook) hook(installer);
}

void run_before_launch(const fs::path& installer) {
    std::function<void(const fs::path&)> hook;
    {
        std::lock_guard lock(hooks().mutex);
        hook = hooks().before_launch;
    }
    if (hook) hook(installer);
}

}  // namespace update_test_seam

std::optional<QString> launch_installer(const fs::path& installer) {
    const InstallerCommand command = installer_command(installer);
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
#ifdef _WIN32
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
        // Its own process group, no console, and none of our handles: the
        // installer outlives the program it replaces.
        arguments->flags &= ~static_cast<DWORD>(CREATE_NEW_CONSOLE | CREATE_NO_WINDOW);
        arguments->flags |= DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
        arguments->inheritHandles = FALSE;
    });
#endif
    if (process.startDetached()) return std::nullopt;
    const QString reason = process.errorString();
    return QStringLiteral("le programme d’installation n’a pas pu être lancé (%1)")
        .arg(reason.isEmpty() ? QStringLiteral("raison inconnue") : reason);
}

void TessarelApp::check_updates(ObservableText* status, QWidget* dialog, QPushButton* update_button) {
    const QString address = online_text(online_settings(), "version_manifest_url");
    if (!address.startsWith(QLatin1String("https://"))) {
        status->set(update_status_not_configured());
        return;
    }
    status->set(update_status_checking());

    const QUrl url(address);
    const std::chrono::milliseconds timeout = check_timeout();
    const std::shared_ptr<ResultPort> port = ResultPort::watching(dialog);
    // Guards made here, on the UI thread, and read only there.
    QPointer<TessarelApp> app(this);
    QPointer<ObservableText> status_guard(status);
    QPointer<QWidget> dialog_guard(dialog);
    QPointer<QPushButton> button_guard(update_button);
    start_worker([=] {
        const std::optional<Manifest> manifest = fetch_manifest(url, timeout);
        port->post([=] {
            // The port ran this because the About window still exists.
            if (!app || !status_guard || !button_guard) return;
            if (app->update_downloading) {
                // The download in progress stands: its button stays disabled,
                // and the status says again what is going on.
                status_guard->set(update_status_downloading());
                return;
            }
            if (!manifest) {
                status_guard->set(update_status_check_failed());
                return;
            }
            switch (update_offer(*manifest)) {
                case UpdateOffer::up_to_date:
                    status_guard->set(update_status_up_to_date());
                    break;
                case UpdateOffer::manual:
                    status_guard->set(update_status_manual(manifest->version));
                    break;
                case UpdateOffer::automatic: {
                    status_guard->set(update_status_offered(manifest->version));
                    button_guard->setEnabled(true);
                    // A later acceptable update replaces the action; one
                    // action at a time.
                    QObject::disconnect(button_guard.data(), &QPushButton::clicked, app.data(), nullptr);
                    const QString download_url = *manifest->download_url;
                    const QString digest = manifest->sha256;
                    const QString latest = manifest->version;
                    const std::optional<qint64> size = manifest->size;
                    QObject::connect(button_guard.data(), &QPushButton::clicked, app.data(), [=] {
                        if (app && dialog_guard && status_guard && button_guard) {
                            app->install_update(download_url, digest, latest, dialog_guard, status_guard, button_guard,
                                                size);
                        }
                    });
                    break;
                }
            }
        });
    });
}

bool TessarelApp::is_official_download(const QString& url) { return is_official_download_address(url); }

void TessarelApp::install_update(const QString& download_url, const QString& expected_hash, const QString& latest,
                                 QWidget* dialog, ObservableText* status, QPushButton* update_button,
                                 std::optional<qint64> announced_size) {
    if (running) {
        dialogs().warning(dialog, qs(APP), update_refused_during_a_run_text());
        return;
    }
    if (!is_packaged_executable()) {
        dialogs().info(
            dialog, qs(APP),
            QStringLiteral("Version de développement : le téléchargement officiel va s’ouvrir dans le navigateur."));
        dialogs().open_url(QUrl(download_url));
        return;
    }
    QPointer<QWidget> dialog_guard(dialog);
    QPointer<ObservableText> status_guard(status);
    QPointer<QPushButton> button_guard(update_button);
    // clang-format off
    const QString question = QStringLiteral("Installer KVO Tessarel %1 maintenant ?\n\nTessarel va se fermer, installer la nouvelle version puis redémarrer. Vos dossiers et vos sauvegardes ne seront pas modifiés.").arg(visible_text(latest));
    // clang-format on
    const bool yes = dialogs().ask_yes_no(dialog, QStringLiteral("Installer la mise à jour"), question);
    if (!yes || !dialog_guard || !status_guard || !button_guard) return;
    download_update(*this, download_url, expected_hash, latest, dialog_guard, status_guard, button_guard,
                    announced_size);
}

void download_update(TessarelApp& app, const QString& download_url, const QString& expected_hash, const QString& latest,
                     QWidget* dialog, ObservableText* status, QPushButton* update_button,
                     std::optional<qint64> announced_size) {
    // One installer at a time: a second press during the download would
    // fetch the same file again for nothing.
    if (app.update_downloading) return;
    app.update_downloading = true;
    update_button->setEnabled(false);
    status->set(update_status_downloading());

    const QUrl url(download_url);
    const fs::path temporary_folder = to_path(QDir::tempPath());
    const QString file_name = installer_file_name(latest);
    const std::chrono::milliseconds timeout = download_timeout();
    const qint64 size_limit = download_size_limit(announced_size);
    // The result goes to the main window: the failure box shows even when
    // the About window has been closed meanwhile.
    const std::shared_ptr<ResultPort> port = ResultPort::watching(&app);
    QPointer<TessarelApp> app_guard(&app);
    QPointer<QWidget> dialog_guard(dialog);
    QPointer<ObservableText> status_guard(status);
    QPointer<QPushButton> button_guard(update_button);
    start_worker([=] {
        std::optional<QString> failure;
        // Shared with the call below, which may be dropped with the window:
        // the last owner removes the file unless it was launched.
        std::shared_ptr<InstallerFile> installer;
        try {
            DownloadedInstaller downloaded =
                download_installer(url, expected_hash, size_limit, temporary_folder, file_name, timeout);
            if (downloaded.file) {
                installer = std::move(downloaded.file);
            } else {
                failure = downloaded.failure;
            }
        } catch (const std::exception& unexpected) {
            // The result must come, or no download could ever start again.
            failure = QString::fromLocal8Bit(unexpected.what());
        }
        port->post([=, installer = std::move(installer)]() mutable {
            if (!app_guard) return;
            app_guard->update_downloading = false;
            // Launched from here, on the UI thread, so that a run started
            // during the download is seen: closing the window would stop it
            // in the middle.
            if (!failure && app_guard->running) {
                // The next press downloads it again.
                installer.reset();
                if (dialog_guard && status_guard && button_guard) {
                    status_guard->set(update_status_offered(latest));
                    button_guard->setEnabled(true);
                }
                app_guard->dialogs().warning(dialog_guard ? dialog_guard.data() : app_guard.data(), qs(APP),
                                             update_refused_during_a_run_text());
                return;
            }
            if (!failure) failure = launch_checked_installer(*installer);
            // Held until the launch has returned; removed unless it started.
            installer.reset();
            if (!failure) {
                // The installer has started: closing the main window ends the program.
                app_guard->close();
                return;
            }
            if (dialog_guard && status_guard && button_guard) {
                status_guard->set(update_status_failed());
                button_guard->setEnabled(true);
            }
            app_guard->dialogs().error(app_guard, qs(APP), update_failure_box_text(*failure));
        });
    });
}
