// The restore window: the runs whose versions a destination keeps, the files
// of the one selected as a tree with a filter by name, the folder to restore
// into, and the restore itself with its own log, progress bar, cancel button
// and end box. A restore is an Archive run of the run layer whose source is
// the run's folder of versions and whose destination is the chosen folder,
// its plan cut down to what was chosen: the same temporary-file copies and
// verification, nothing deleted, no report.
//
// The window has its own event queue and cancel flag; its workers post into
// them and never touch a widget; its timer drains them. UI thread only.
#pragma once

#include <tessarel_core.hpp>

#include <copy_stats.hpp>
#include <restore_run.hpp>
#include <run_events.hpp>
#include <version_store.hpp>

#include <QString>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Dialogs;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TessarelApp;

class RestoreWindow final : public QWidget {
    Q_OBJECT
public:
    // A window of owner (kept above it, modal to the application) for the
    // backups in destination (empty: none chosen). source is the folder the
    // backups are made from, when one is entered: restoring into it asks
    // first. Boxes and pickers go through dialogs, which outlives the
    // window. Reads the folder of versions; deletes itself when closed.
    RestoreWindow(QWidget* owner, Dialogs& dialogs, std::filesystem::path destination,
                  std::optional<std::filesystem::path> source);
    ~RestoreWindow() override;

    // Fills the runs list afresh from the folder of versions.
    void load_runs();
    // The run selected in the list; none when none is.
    std::optional<std::string> selected_run() const;
    // Selects a run by its folder name, which fills the tree.
    bool select_run(const std::string& run);
    // Applies the filter field's text to the tree.
    void apply_filter();
    // What the selection of the tree restores (chosen_entries): the shown
    // entries selected, a folder with what the filter shows below it.
    std::vector<std::filesystem::path> chosen_paths() const;
    // Asks for the folder to restore into with the folder picker.
    void choose_target();
    // Checks the choice and starts the restore: first the comparison of the
    // run's folder with the target, then, once that is answered, the copies.
    void start_restore();
    // Asks to stop the running restore.
    void cancel_restore();
    bool running() const noexcept { return running_; }

    // Widgets, for tests and the owner.
    QLabel* message = nullptr;  // why there is nothing to list; empty otherwise
    QTreeWidget* runs = nullptr;
    QLineEdit* filter = nullptr;
    QTreeWidget* tree = nullptr;
    QLineEdit* target = nullptr;
    QPushButton* choose_button = nullptr;
    QPushButton* restore_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* close_button = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* status = nullptr;
    QPlainTextEdit* log = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void show_message(const QString& text);
    void fill_tree(const std::string& run);
    void set_running(bool running);
    void write_lines(const QStringList& lines);
    // The event queue's one pass, then the next one armed.
    void poll_events();
    void handle_event(UiEvent event);
    void on_analysed(std::shared_ptr<tessarel_core::AnalysisResult> plan);
    void on_begin(const BeginEvent& event);
    void on_progress(const ProgressEvent& event);
    void on_done(const CopyStats& stats);
    void on_fatal(const FatalEvent& event);
    void end_run();

    Dialogs& dialogs_;
    std::filesystem::path destination_;
    std::optional<std::filesystem::path> source_;
    std::vector<tessarel_backup::VersionRun> runs_;
    std::vector<tessarel_backup::VersionEntry> entries_;  // of the run shown in the tree
    std::vector<QTreeWidgetItem*> items_;                 // one per entry, same order
    // The target was picked or typed by the person: a change of run keeps it.
    bool target_chosen_ = false;
    QString default_target_;

    // The restore in hand: what was chosen when it started.
    bool running_ = false;
    tessarel_backup::RestoreRequest request_;
    std::shared_ptr<EventQueue> events_ = std::make_shared<EventQueue>();
    std::shared_ptr<tessarel_core::CancelFlag> cancel_ = std::make_shared<tessarel_core::CancelFlag>();
    QTimer* pump_timer_ = nullptr;
};

// Opens the restore window for the destination entered in app's window.
RestoreWindow* open_restore_window(TessarelApp& app);
