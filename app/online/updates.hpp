// The update check and the installer's download: the blocking steps the two
// workers run, the launch of the installer, and the handing of results back
// to the UI thread. TessarelApp::check_updates and install_update
// (updates.cpp) start them.
#pragma once

#include "installer_file.hpp"
#include "online_rules.hpp"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class ObservableText;
class QPushButton;
class QWidget;
class TessarelApp;

// The status texts of the update section.
QString update_status_not_configured();
QString update_status_checking();
QString update_status_check_failed();
QString update_status_up_to_date();
QString update_status_offered(const QString& latest);
QString update_status_manual(const QString& latest);
QString update_status_downloading();
QString update_status_failed();
// The text of the error box after a failed installation.
QString update_failure_box_text(const QString& failure);
// The failure of a digest mismatch.
QString digest_mismatch_text();
// The warning when an installation would close the window during a run.
QString update_refused_during_a_run_text();

// Fetches and parses the manifest: at most MANIFEST_MAX_BYTES are read.
// No value on any failure (network, time-out, HTTP status, UTF-8, JSON, not
// an object, no "version"). Worker thread, blocking.
std::optional<Manifest> fetch_manifest(const QUrl& url, std::chrono::milliseconds timeout);

// A downloaded installer: its file, sealed and with the expected digest, or
// the failure's text.
struct DownloadedInstaller {
    std::unique_ptr<InstallerFile> file;
    QString failure;
};

// Downloads the installer as file_name into a folder made for it alone
// inside temporary_folder (InstallerFile), in chunks of
// DOWNLOAD_CHUNK_BYTES, from the download hosts only
// (is_download_location_allowed, redirects included) and never more than
// size_limit bytes: a longer body, announced or not, is stopped there. A
// connection closed before the end of the body is resumed from where it
// stopped, at most DOWNLOAD_RESUMES times. Then
// takes the SHA-256 of the file through a handle that denies writes, which
// stays open. A file only when that digest equals expected_hash (64
// lower-case hexadecimal digits); else the failure's text, and nothing of
// the download is left. Worker thread, blocking.
DownloadedInstaller download_installer(const QUrl& url, const QString& expected_hash, qint64 size_limit,
                                       const std::filesystem::path& temporary_folder, const QString& file_name,
                                       std::chrono::milliseconds timeout);
// The failure of a download that would pass its limit.
QString download_too_large_text(qint64 size_limit);

// The failure of an installer changed between its check and its launch.
QString installer_changed_text();

// Launches a downloaded installer if it is still the file checked
// (InstallerFile::unchanged_since_seal), while its handle is held; marks it
// kept once started. No value once it has started; else the failure's text.
// Any thread.
std::optional<QString> launch_checked_installer(InstallerFile& installer);

// Starts the installer detached with the five switches (on Windows:
// DETACHED_PROCESS and CREATE_NEW_PROCESS_GROUP, no inherited handles) and
// returns without waiting. No value once it has started; else the failure's
// text. Any thread.
std::optional<QString> launch_installer(const std::filesystem::path& installer);

// Step 4 of the installation, once the user said yes: disables the button,
// shows the downloading status and starts the installation worker, whose
// result comes back to the main window. A verified installer is launched
// there and the main window closes, unless a run started meanwhile: then a
// warning says so and the offer stands again. On failure the About window
// (if it still exists) shows the failure and re-enables the button, and an
// error box over the main window tells why. Does nothing while an earlier
// download of this window runs. The installer goes into the temporary
// folder; the download brings at most download_size_limit(announced_size).
// UI thread.
void download_update(TessarelApp& app, const QString& download_url, const QString& expected_hash, const QString& latest,
                     QWidget* dialog, ObservableText* status, QPushButton* update_button,
                     std::optional<qint64> announced_size = std::nullopt);

// For tests only; the program never sets these. Hooks run on the
// installer's path: after_download once the body is written, before its
// digest is taken (worker thread); before_launch just before the check that
// precedes the launch (UI thread). Empty functions: nothing runs.
namespace update_test_seam {
void set_hooks(std::function<void(const std::filesystem::path&)> after_download,
               std::function<void(const std::filesystem::path&)> before_launch);
void run_after_download(const std::filesystem::path& installer);
void run_before_launch(const std::filesystem::path& installer);
}  // namespace update_test_seam

// The number of update workers (checks and downloads) not yet ended. Tests
// wait for zero before they end. Any thread.
int update_workers_running();

// Hands a worker's result to the UI thread as a queued call on a context
// object, and drops it once that object is gone: the object's destruction
// clears the port under its lock, so a worker never posts to a dead object.
class ResultPort {
public:
    // UI thread; target must be alive.
    static std::shared_ptr<ResultPort> watching(QObject* target);
    // Any thread: runs call on the target's thread, unless the target is
    // gone by the time it would run.
    void post(std::function<void()> call);

private:
    std::mutex mutex_;
    QObject* target_ = nullptr;
};
