// TessarelApp: the single main window of KVO Tessarel, which is also the
// controller of a backup. It owns every widget, every observable value, the
// settings record and the state of the backup in hand; it starts the workers
// and is the only place where their results are applied.
//
// Everything here runs on the UI thread, except the bodies of the *_worker
// functions, which are static: a worker receives the shared queue and cancel
// flag (WorkerChannel) and never reaches the window, so closing the window in
// the middle of a run is safe.
//
// The methods are split across files by concern: tessarel_app.cpp
// (construction), window_layout.cpp, theme.cpp, disk_panel.cpp,
// analysis_run.cpp, controls.cpp, settings_store.cpp, log_pane.cpp,
// archiving_run.cpp, report.cpp, event_pump.cpp, help_windows.cpp,
// updates.cpp, versions_option.cpp.
#pragma once

#include <remaining_time.hpp>
#include <tessarel_core.hpp>

#include <archiving_run.hpp>
#include "dialogs.hpp"
#include "observable.hpp"
#include "settings_store.hpp"
#include <run_events.hpp>

#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

class QBoxLayout;
class QCheckBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QCloseEvent;
class QMoveEvent;
class QResizeEvent;
class QShowEvent;
class QTimer;

// One value per folder field, keyed "source" and "destination".
template <class T>
struct PerFolder {
    T source{};
    T destination{};

    // Throws std::out_of_range for a key other than the two.
    T& operator[](std::string_view which) {
        if (which == "source") return source;
        if (which == "destination") return destination;
        throw std::out_of_range("PerFolder: unknown folder field");
    }
    T& operator[](const QString& which) { return (*this)[std::string_view(which.toStdString())]; }
};

class TessarelApp : public QMainWindow {
    Q_OBJECT
public:
    // Builds the window, restores the settings and arms the first disk
    // refreshes (50 ms), the event pump (100 ms) and the welcome notice
    // (700 ms). Boxes and pickers go through dialogs (QtDialogs when null).
    explicit TessarelApp(std::shared_ptr<Dialogs> dialogs = nullptr);
    ~TessarelApp() override;

    TessarelApp(const TessarelApp&) = delete;
    TessarelApp& operator=(const TessarelApp&) = delete;

    // ------------------------------------------------------- window layout
    // Defines the theme and builds the whole content; once, from construction.
    void build_ui();
    // The fixed header bar: images, edition and version, navigation.
    void build_header(QWidget* parent);
    // One navigation item; its action runs when the left button is pressed.
    QWidget* nav_item(QWidget* parent, const QString& symbol, const QString& label, const std::function<void()>& action,
                      bool active = false);
    // Accessible names, the Tab order, F1 and folder drops (keyboard_access.cpp).
    void make_reachable();
    // Installs the wheel rule for every widget of the application.
    void bind_mousewheel();
    // The four numbered sections, the log section and the copyright line.
    void build_main(QWidget* page);
    // One folder row (caption, field, button) and its disk line.
    void path_row(QWidget* parent, const QString& caption, ObservableText* value, const QString& button_text,
                  const std::function<void()>& action, const QString& side);

    // --------------------------------------------------------- disk lines
    // Debounce: (re)starts the field's one-shot refresh timer.
    void schedule_disk_info(const QString& which, int delay = 500);
    void refresh_disk_info(const QString& which);
    void update_disk_alerts();

    // ------------------------------------------------- analysis warnings
    QStringList analysis_alerts(const tessarel_core::AnalysisResult& result) const;

    // ------------------------------------------- reacting to a setting
    // Drops the analysis in hand (not while running).
    void invalidate();
    // Enables the SHA-256 option only with verification; invalidates unless initial.
    void toggle_verification(bool initial = false);

    // -------------------------------------------- keeping versions (versions_option.cpp)
    // The line "Conserver les versions … pendant {N} jours" of the options
    // frame: the check box, the number field and the word after it.
    void build_versions_option(QWidget* options, QBoxLayout* layout);
    // The days versions are kept for when the option is on; none when off.
    std::optional<int> versions_kept_days() const;
    // The analysis found too little room: with versions kept and kept runs at
    // the destination that hold room enough, asks whether to remove the
    // oldest runs' versions until the run fits, removes them on yes (one log
    // line each), measures the free space again and marks the plan's space
    // anew. True when the plan now fits.
    bool offer_to_free_versions();

    // ------------------------------------------------------ folder pickers
    void pick_source();
    void pick_destination();

    // ------------------------------------------------------------ settings
    // Copies the window's choices into config_data and saves it.
    void remember_settings();

    // --------------------------------------------------- folder validation
    // The two resolved folders, or no value after an error box.
    std::optional<std::pair<std::filesystem::path, std::filesystem::path>> paths();
    // The text of a folder field that names the folder meant: as typed when
    // that exists or was picked, else without its outer white space.
    QString source_folder_text() const;
    QString destination_folder_text() const;

    // -------------------------------------------------------- processing log
    // Appends the texts as lines in one insertion, keeps the newest
    // LOG_MAX_LINES lines and shows the end. An empty list changes nothing.
    void write_lines(const QStringList& lines);
    void write_log(const QString& line);
    // Empties the pane, initial lines included.
    void clear_log();

    // ------------------------------------------------ busy state, cancelling
    void set_busy(bool busy, const std::optional<QString>& phase = std::nullopt);
    void cancel_operation();

    // ---------------------------------------------------------- analysis run
    void start_analysis();
    void on_analysed(std::shared_ptr<tessarel_core::AnalysisResult> result_received);
    // Display form of a destination path relative to root.
    static QString relative_display(const std::filesystem::path& path, const std::filesystem::path& root);
    void show_deletions(bool required = false);

    // --------------------------------------------------------- archiving run
    void start_copy();

    // ------------------------------------------------------------ event pump
    // One pass over the queue (at most 5000 events), then arms the next pass
    // 100 ms later.
    void poll_events();
    // Applies one event of any kind but "log" and "progress".
    void handle_event(UiEvent event);

    // ------------------------------------------- archiving progress and end
    void on_progress(std::int64_t done_bytes, std::int64_t total_bytes, std::int64_t done_files,
                     std::int64_t total_files);
    void on_done(const CopyStats& stats, bool checked_standard, bool checked_hash,
                 const std::optional<std::filesystem::path>& report_path);
    // Opens a written report with the desktop; an error box when it cannot.
    void open_report(const std::filesystem::path& report_path);

    // --------------------------------------------------- online-services file
    // Read afresh at each call; empty when absent or invalid.
    OnlineSettings online_settings() const;

    // -------------------------------------------------------- welcome notice
    // Shown once: until notice_08_seen holds a true value.
    void first_launch_notice();

    // ------------------------------------------------------ help and feedback
    void open_guide();
    void open_feedback();
    void open_conditions(QWidget* owner = nullptr);
    void show_about();

    // --------------------------------------------------------- contribution
    // The accepted stripe_payment_link of the online-services file, or "".
    QString donation_url() const;

    // --------------------------------------------------------------- support
    void donation_button(QWidget* container, const std::function<void(const QString&)>& paragraph);
    void show_support();

    // --------------------------------------------------------------- updates
    void check_updates(ObservableText* status, QWidget* dialog, QPushButton* update_button);
    static bool is_official_download(const QString& url);
    // announced_size: the manifest's "size", which limits the download.
    void install_update(const QString& download_url, const QString& expected_hash, const QString& latest,
                        QWidget* dialog, ObservableText* status, QPushButton* update_button,
                        std::optional<qint64> announced_size = std::nullopt);
    // True from the start of an installer's download until its result is
    // handled: one download at a time, whichever About window started it.
    bool update_downloading = false;

    // ------------------------------------------------------------ navigation
    // Scrolls the page back to its top.
    void go_home();
    // Opens the destination folder with the desktop.
    void open_destination();

    // ------------------------------------------------ place on the screen
    // Sizes and places the window from the settings or the screen's
    // available area; from construction (window_fit.cpp).
    void fit_to_screen();
    // Once shown: keeps the frame, title bar included, on the screen.
    void fit_frame_to_screen();
    // Saves the window's size and place into the settings file now.
    void remember_geometry();
    // Scrolls the page so that the run's buttons, summary, alerts, progress
    // bar and status line are in view.
    void keep_run_in_view();
    // The archiving percentage in the title and on the taskbar button; no
    // value restores the usual title.
    void show_progress_in_title(std::optional<int> percent);

    // ------------------------------------------------------------- access
    Dialogs& dialogs() const noexcept { return *dialogs_; }
    // The queue and the cancel flag, shared with a worker about to start.
    WorkerChannel channel() const { return {events, cancel_event}; }

    // Fields. Public: tests and the windows opened from here read them; only
    // the UI thread touches them.

    // Set during construction, in this order.
    Settings config_data;
    ObservableText* source_var = nullptr;
    ObservableText* destination_var = nullptr;
    ObservableText* mode_var = nullptr;
    ObservableBool* report_var = nullptr;
    ObservableBool* verify_var = nullptr;
    ObservableBool* hash_var = nullptr;
    ObservableBool* versions_var = nullptr;  // keep versions (off by default)
    ObservableText* summary_var = nullptr;
    ObservableText* alerts_var = nullptr;
    ObservableText* status_var = nullptr;
    ObservableText* progress_percent_var = nullptr;
    PerFolder<ObservableText*> disk_vars;
    // The last volume record accepted per field; replaced whole, never
    // changed in place, so a worker may keep a copy of the pointer.
    PerFolder<std::shared_ptr<const tessarel_core::VolumeInfo>> disk_info;
    // disk_info.destination as the archiving worker reads it for the report:
    // whoever replaces disk_info.destination stores the new record here too
    // (the archiving run also stores it when it starts and at each progress).
    std::shared_ptr<SharedVolumeRecord> destination_disk_record = std::make_shared<SharedVolumeRecord>();
    // The text each folder picker last wrote into its field: a picked
    // folder is taken as it is, outer spaces included.
    PerFolder<QString> picked_folder;
    // The pending delayed refresh per field; null when none.
    PerFolder<QPointer<QTimer>> disk_jobs;
    // The plan in hand; shared with the archiving worker that carries it out.
    std::shared_ptr<tessarel_core::AnalysisResult> result;
    bool deletions_reviewed = false;
    bool running = false;
    std::optional<QString> phase;  // "analysis" or "copy" while running
    double copy_started = 0.0;     // monotonic seconds at the start of the archiving run
    // The archiving run's time remaining, from its begin event to its end;
    // the last progress shown, which the status line's clock ticks repeat.
    std::optional<tessarel_backup::RemainingTime> remaining_time;
    ProgressEvent last_progress;
    double last_status_at = 0.0;
    std::shared_ptr<tessarel_core::CancelFlag> cancel_event;
    std::shared_ptr<EventQueue> events;

    // Widgets created by build_ui.
    QScrollArea* canvas = nullptr;  // the scrolling page area
    QWidget* window_id = nullptr;   // the page frame shown in the canvas
    QPixmap logo_photo;             // header wordmark; null when not loaded
    QPixmap mirror_emblem_photo;    // header emblem; null when not loaded
    QCheckBox* verify_check = nullptr;
    QCheckBox* hash_check = nullptr;
    QCheckBox* versions_check = nullptr;
    QSpinBox* versions_days_spin = nullptr;
    QPushButton* analyse_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* deletions_button = nullptr;
    QPushButton* copy_button = nullptr;
    QPushButton* restore_button = nullptr;  // opens the restore window
    QProgressBar* progress = nullptr;
    QPlainTextEdit* log = nullptr;

    // The support window last opened; null until the first one.
    QPointer<QWidget> support_window;

protected:
    // The window's place is remembered a second after it last moved or
    // changed size, and when the window closes.
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void geometry_changed();
    QTimer* geometry_timer_ = nullptr;
    bool geometry_restored_ = false;
    bool first_shown_ = false;

    // Handlers that handle_event dispatches to.
    void on_disk_info(const DiskInfoEvent& event);
    void on_analysis_cancelled();
    void on_begin(const BeginEvent& event);
    void on_fatal(const FatalEvent& event);
    // The running archiving's status line, from the last progress and the
    // time remaining; at least once a second while it runs.
    void show_copy_status();
    // Replaces a field's disk record, and the destination's shared copy too.
    void store_disk_record(const QString& which, std::shared_ptr<const tessarel_core::VolumeInfo> record);

    std::shared_ptr<Dialogs> dialogs_;
    QTimer* pump_timer_ = nullptr;
    QTimer* notice_timer_ = nullptr;
    QObject* wheel_filter_ = nullptr;
};
