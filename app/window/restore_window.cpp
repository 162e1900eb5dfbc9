// The restore window's widgets and choices: the runs list, the tree of a
// run's kept files and its filter, the folder to restore into. The restore
// run itself is in restore_run.cpp.
#include "restore_window.hpp"

#include "analysis_rules.hpp"
#include "app_constants.hpp"
#include "dialogs.hpp"
#include "log_pane.hpp"
#include "restore_texts.hpp"
#include "tessarel_app.hpp"
#include "text_conversions.hpp"
#include "theme.hpp"
#include "visible_qtext.hpp"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QDir>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <map>
#include <utility>

namespace fs = std::filesystem;
using tessarel_backup::VersionEntry;
using tessarel_backup::VersionRun;

namespace {

// Both lists use this helper: a QTreeWidget with the given object name and header labels, the
// 9-point UI font and the log pane's colours. Uniform row heights let Qt size every row from the
// first one, which keeps long lists of kept files quick to lay out.
QTreeWidget* list_widget(QWidget* parent, const char* name, const QStringList& columns) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QLatin1String(name));
    list->setColumnCount(static_cast<int>(columns.size()));
    list->setHeaderLabels(columns);
    list->setFont(ui_font(9));
    list->setUniformRowHeights(true);
    list->setStyleSheet(
        QStringLiteral("QTreeWidget { background: %1; color: %2; border: 1px solid %3; }")
            .arg(to_qstring(colours::log_background), to_qstring(colours::log_text), to_qstring(palette::border)));
    return list;
}

// The folder a restore goes into by default: on the desktop, or in the home
// folder when there is no desktop.
fs::path default_target_for(const std::string& run) {
    // writableLocation gives an empty string when Qt cannot find a desktop; that case passes an
    // empty path, so default_restore_target gets only the home folder to use.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return default_restore_target(run, desktop.isEmpty() ? fs::path() : to_path(desktop), to_path(QDir::homePath()));
}

}  // namespace

// The order matters: build() creates every widget before load_runs() fills the runs list and
// selects a run. The single-shot pump timer's first pass comes 100 ms later, and poll_events arms
// each next pass itself.
RestoreWindow::RestoreWindow(QWidget* owner, Dialogs& dialogs, fs::path destination, std::optional<fs::path> source)
    : QWidget(owner, Qt::Window), dialogs_(dialogs), destination_(std::move(destination)), source_(std::move(source)) {
    setObjectName(QStringLiteral("restore_window"));
    // With WA_DeleteOnClose, closing the window also destroys it, so the destructor below runs
    // when a close is accepted.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Restaurer des fichiers — %1").arg(to_qstring(APP)));
    build();
    pump_timer_ = new QTimer(this);
    pump_timer_->setObjectName(QStringLiteral("restore_pump_timer"));
    pump_timer_->setSingleShot(true);
    connect(pump_timer_, &QTimer::timeout, this, &RestoreWindow::poll_events);
    pump_timer_->start(100);
    load_runs();
}

RestoreWindow::~RestoreWindow() {
    // A worker still running posts into a queue nobody reads any more; the
    // cancel flag makes it stop at its next file.
    if (running_) {
        // The worker keeps its own shared_ptr to the flag and the queue, so setting the flag here
        // stays valid after the window is gone. The result of keep_awake is discarded because a
        // destructor has nowhere to report it.
        cancel_->set();
        (void)tessarel_core::keep_awake(false);
    }
}

void RestoreWindow::build() {
    resize(1100, 700);
    setMinimumSize(800, 560);
    // panel_page returns the panel widget and the vertical layout that every row below is added
    // to.
    const auto [panel, content] = panel_page(this, palette::panel, QMargins(18, 14, 18, 14), 6);

    content->addWidget(
        plain_label(panel, QStringLiteral("Restaurer des fichiers conservés"), "Panel", ui_font(12, true)));
    QLabel* where = plain_label(panel,
                                destination_.empty()
                                    ? QStringLiteral("Destination : aucune")
                                    : QStringLiteral("Destination : %1").arg(to_qstring(visible_path(destination_))),
                                "Hint", ui_font(9));
    where->setObjectName(QStringLiteral("restore_destination"));
    content->addWidget(where);
    // The alert label stays hidden until show_message receives non-empty text.
    message = plain_label(panel, QString(), "Alert", ui_font(10, true));
    message->setObjectName(QStringLiteral("restore_message"));
    message->setWordWrap(true);
    message->hide();
    content->addWidget(message);

    auto* lists = new QHBoxLayout;
    lists->setSpacing(14);
    auto* left = new QVBoxLayout;
    left->setSpacing(4);
    QLabel* runs_heading =
        plain_label(panel, QStringLiteral("Versions conservées par archivage"), "Panel", ui_font(10, true));
    left->addWidget(runs_heading);
    runs = list_widget(panel, "restore_runs",
                       {QStringLiteral("Archivage du"), QStringLiteral("Fichiers"), QStringLiteral("Taille")});
    runs->setRootIsDecorated(false);
    runs->setSelectionMode(QAbstractItemView::SingleSelection);
    runs->header()->setStretchLastSection(false);
    runs->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    runs->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    runs->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    runs->setAccessibleName(QStringLiteral("Archivages"));
    // The whole date, its count and its size stay readable at the window's
    // smallest width.
    const QFontMetrics run_text(runs->font());
    // The sample string is sized like the widest row the list can hold: date, file count and size.
    // The extra 40 pixels leave slack beyond the text itself.
    runs->setMinimumWidth(run_text.horizontalAdvance(QStringLiteral("00/00/0000 à 00:00:00  000000  000,00 Mo")) + 40);
    left->addWidget(runs, 1);
    lists->addLayout(left, 0);

    auto* right = new QVBoxLayout;
    right->setSpacing(4);
    auto* tree_heading = new QHBoxLayout;
    tree_heading->addWidget(
        plain_label(panel, QStringLiteral("Fichiers de l’archivage choisi"), "Panel", ui_font(10, true)));
    tree_heading->addStretch(1);
    filter = new QLineEdit(panel);
    filter->setObjectName(QStringLiteral("restore_filter"));
    filter->setPlaceholderText(QStringLiteral("Filtrer par nom…"));
    filter->setAccessibleName(QStringLiteral("Filtrer par nom"));
    filter->setClearButtonEnabled(true);
    filter->setMinimumWidth(260);
    tree_heading->addWidget(filter);
    right->addLayout(tree_heading);
    // The two headings on one line, whatever the filter field's height.
    runs_heading->setMinimumHeight(filter->sizeHint().height());
    tree = list_widget(panel, "restore_tree", {QStringLiteral("Nom"), QStringLiteral("Taille")});
    // ExtendedSelection gives the Ctrl and Shift multi-selection that the hint below describes.
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    tree->setAccessibleName(QStringLiteral("Fichiers conservés"));
    right->addWidget(tree, 1);
    QLabel* hint = plain_label(
        panel,
        QStringLiteral("Sélectionnez des fichiers ou des dossiers (Ctrl ou Maj pour en prendre "
                       "plusieurs) : un dossier comprend tout ce qu’il contient, ou ce que le filtre en montre."),
        "Hint", ui_font(9));
    hint->setWordWrap(true);
    right->addWidget(hint);
    lists->addLayout(right, 1);
    content->addLayout(lists, 5);

    auto* target_row = new QHBoxLayout;
    target_row->setSpacing(8);
    target_row->addWidget(plain_label(panel, QStringLiteral("Restaurer dans :"), "Panel", ui_font(10, true)));
    target = new QLineEdit(panel);
    target->setObjectName(QStringLiteral("restore_target"));
    target->setAccessibleName(QStringLiteral("Dossier de restauration"));
    target_row->addWidget(target, 1);
    choose_button = named_button(panel, QStringLiteral("Choisir…"), "Secondary", "restore_choose_button");
    target_row->addWidget(choose_button);
    content->addLayout(target_row);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    restore_button = named_button(panel, QStringLiteral("Restaurer la sélection"), "Primary", "restore_start_button");
    restore_button->setFont(ui_font(10, true));
    cancel_button =
        named_button(panel, QStringLiteral("Annuler la restauration"), "Secondary", "restore_cancel_button");
    cancel_button->setEnabled(false);
    close_button = named_button(panel, QStringLiteral("Fermer"), "Secondary", "restore_close_button");
    buttons->addWidget(restore_button);
    buttons->addWidget(cancel_button);
    buttons->addStretch(1);
    buttons->addWidget(close_button);
    content->addLayout(buttons);

    progress = new QProgressBar(panel);
    progress->setObjectName(QStringLiteral("restore_progress"));
    progress->setTextVisible(false);
    progress->setFixedHeight(8);
    // A range of 0 to 1 at value 0 draws an empty bar. A range of 0 to 0 would draw Qt's busy
    // indicator instead.
    progress->setRange(0, 1);
    progress->setValue(0);
    content->addWidget(progress);
    status = plain_label(panel, QStringLiteral("Prêt."), "Hint", ui_font(9));
    status->setObjectName(QStringLiteral("restore_status"));
    content->addWidget(status);

    log = create_log_pane(panel);
    log->setObjectName(QStringLiteral("restore_log"));
    log->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: none; }")
                           .arg(to_qstring(colours::log_background), to_qstring(colours::log_text)));
    log->clear();
    // The minimum height is five lines of text plus a fixed margin. With a line spacing of 15 px:
    // 15 × 5 + 16 + 4 = 95 px.
    const int five_lines = QFontMetrics(log->font()).lineSpacing() * 5 + 2 * 8 + 4;
    log->setMinimumHeight(five_lines);
    log->setAccessibleName(QStringLiteral("Journal de la restauration"));
    content->addWidget(log, 3);

    // Each selection change refills the tree from the newly selected run. When the selection
    // becomes empty, the tree keeps its current content.
    connect(runs, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (const auto run = selected_run()) fill_tree(*run);
    });
    connect(filter, &QLineEdit::textChanged, this, [this] { apply_filter(); });
    // textEdited fires only when the person types, not when setText is called, so the default that
    // fill_tree writes never sets target_chosen_.
    connect(target, &QLineEdit::textEdited, this, [this] { target_chosen_ = true; });
    connect(choose_button, &QPushButton::clicked, this, [this] { choose_target(); });
    connect(restore_button, &QPushButton::clicked, this, [this] { start_restore(); });
    connect(cancel_button, &QPushButton::clicked, this, [this] { cancel_restore(); });
    // Both the button and Escape go through closeEvent, which refuses to close while a restore
    // runs.
    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // WindowShortcut limits Escape to this window, so it does not close the restore window while
    // the main window has focus.
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

void RestoreWindow::show_message(const QString& text) {
    message->setText(text);
    message->setVisible(!text.isEmpty());
}

// All state is dropped first: entries_ and items_ are parallel by index and must always be cleared
// together. Every early return also calls set_running(false), so the buttons reflect the idle
// state even when nothing can be listed.
void RestoreWindow::load_runs() {
    runs->clear();
    tree->clear();
    entries_.clear();
    items_.clear();
    runs_.clear();
    if (destination_.empty()) {
        show_message(no_destination_text());
        set_running(false);
        return;
    }
    try {
        // Only filesystem_error is caught here; any other exception thrown by the listing passes
        // to the caller.
        runs_ = tessarel_backup::list_version_runs(destination_);
    } catch (const fs::filesystem_error& failure) {
        show_message(versions_unreadable_text(tessarel_backup::versions_folder(destination_), failure_reason(failure)));
        set_running(false);
        return;
    }
    if (runs_.empty()) {
        show_message(no_versions_text());
        set_running(false);
        return;
    }
    show_message(QString());
    // Newest first: the run just after a mistake is the one looked for.
    for (auto run = runs_.rbegin(); run != runs_.rend(); ++run) {
        auto* item =
            new QTreeWidgetItem(runs, {version_run_date_text(run->name),
                                       QString::number(static_cast<qlonglong>(run->files)), size_text(run->bytes)});
        // The run's folder name is stored in the item, separate from the date shown. selected_run
        // and select_run read it back from there.
        item->setData(0, Qt::UserRole, to_qstring(run->name));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    }
    // runs_ is known to be non-empty here, so row 0 exists. Selecting it fires
    // itemSelectionChanged, which fills the tree for that run.
    runs->setCurrentItem(runs->topLevelItem(0));
    runs->topLevelItem(0)->setSelected(true);
    set_running(false);
}

std::optional<std::string> RestoreWindow::selected_run() const {
    const QList<QTreeWidgetItem*> selected = runs->selectedItems();
    if (selected.isEmpty()) return std::nullopt;
    // The list is in single-selection mode, so the first selected item is the only one.
    return to_utf8(selected.first()->data(0, Qt::UserRole).toString());
}

// This is a linear search on the stored folder names. A match replaces the selection, and the
// selection signal then refills the tree. With no match, it returns false and leaves the list
// untouched.
bool RestoreWindow::select_run(const std::string& run) {
    for (int row = 0; row < runs->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = runs->topLevelItem(row);
        if (to_utf8(item->data(0, Qt::UserRole).toString()) != run) continue;
        runs->clearSelection();
        runs->setCurrentItem(item);
        item->setSelected(true);
        return true;
    }
    return false;
}

void RestoreWindow::fill_tree(const std::string& run) {
    // The tree and both vectors are cleared before reading, so a failed read leaves an empty tree
    // rather than the previous run's files.
    tree->clear();
    entries_.clear();
    items_.clear();
    try {
        entries_ = tessarel_backup::list_version_files(destination_, run);
    } catch (const fs::filesystem_error& failure) {
        show_message(versions_unreadable_text(failure.path1(), failure_reason(failure)));
        return;
    } catch (const std::invalid_argument&) {
        // An invalid_argument from the listing returns silently: the tree stays empty and the
        // message keeps its current text.
        return;
    }
    show_message(QString());
    // Each entry under its folder's item; a folder comes before what it
    // holds, and one missing from the list hangs its entries at the top.
    std::map<fs::path, QTreeWidgetItem*> folders;
    items_.reserve(entries_.size());
    for (std::size_t index = 0; index < entries_.size(); ++index) {
        const VersionEntry& entry = entries_[index];
        // Items hang under their parent through a lookup of parent_path in the folders map.
        // Example: "docs/a.txt" goes under the item for "docs" if that folder came earlier in the
        // list. A top-level entry has an empty parent_path, which is never a key, so it goes to
        // the tree's top.
        const auto parent = folders.find(entry.relative.parent_path());
        auto* item = parent != folders.end() ? new QTreeWidgetItem(parent->second) : new QTreeWidgetItem(tree);
        item->setText(0, visible_qtext(tessarel_core::disp(entry.relative.filename())));
        if (!entry.folder) {
            item->setText(1, size_text(entry.size));
            item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        } else {
            // Only folders enter the map. emplace keeps the first item when the same relative path
            // appears twice.
            folders.emplace(entry.relative, item);
        }
        // The item stores its position in entries_, which stays correct after sortItems reorders
        // the items.
        item->setData(0, Qt::UserRole, static_cast<qulonglong>(index));
        items_.push_back(item);
    }
    // Sorting moves only the tree items; items_ keeps the build order, so items_[i] still matches
    // entries_[i].
    tree->sortItems(0, Qt::AscendingOrder);
    // Runs with more than 2000 entries open collapsed.
    if (entries_.size() <= 2000) tree->expandAll();
    // The filter text already in the field is applied to the new run.
    apply_filter();
    // Each run gets its own default folder until the person picks or types a target.
    if (!target_chosen_) {
        default_target_ = path_text(default_target_for(run));
        target->setText(default_target_);
    }
}

void RestoreWindow::apply_filter() {
    // shown holds one flag per entry, which lines up with items_ because both were built from
    // entries_ in the same loop.
    const std::vector<bool> shown = filter_version_entries(entries_, filter->text());
    for (std::size_t index = 0; index < items_.size(); ++index) items_[index]->setHidden(!shown[index]);
    // A non-blank filter expands everything, so matches inside collapsed folders become visible.
    // Clearing the filter does not collapse the tree again.
    if (!filter->text().trimmed().isEmpty()) tree->expandAll();
}

// The selection is turned into entry indices through the stored UserRole values. chosen_entries
// then gets the filter's mask, computed again from the field's current text rather than read from
// the items' hidden state.
std::vector<fs::path> RestoreWindow::chosen_paths() const {
    std::vector<std::size_t> selected;
    for (QTreeWidgetItem* item : tree->selectedItems()) {
        selected.push_back(static_cast<std::size_t>(item->data(0, Qt::UserRole).toULongLong()));
    }
    return chosen_entries(entries_, filter_version_entries(entries_, filter->text()), selected);
}

void RestoreWindow::choose_target() {
    const std::optional<QString> picked =
        dialogs_.pick_folder_at(this, QStringLiteral("Choisir le dossier où restaurer"), target->text().trimmed());
    // A cancelled picker (no value) or an empty answer leaves the target field unchanged.
    if (!picked || picked->isEmpty()) return;
    // On Windows, toNativeSeparators turns the picker's forward slashes into backslashes. setText
    // does not fire textEdited, so target_chosen_ is set by hand on the next line.
    target->setText(QDir::toNativeSeparators(*picked));
    target_chosen_ = true;
}

void RestoreWindow::closeEvent(QCloseEvent* event) {
    if (running_) {
        // The window stays until the restore has stopped: its end box says
        // what was done.
        cancel_restore();
        // The close is ignored, so the window stays open.
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

RestoreWindow* open_restore_window(TessarelApp& app) {
    const QString destination_text = app.destination_folder_text();
    const QString source_text = app.source_folder_text();
    std::optional<fs::path> source;
    // resolve_folder is called only on non-empty text. An empty source field gives no source; an
    // empty destination field gives an empty path, which load_runs reports as no destination.
    if (!source_text.isEmpty()) source = resolve_folder(source_text);
    auto* window = new RestoreWindow(&app, app.dialogs(),
                                     destination_text.isEmpty() ? fs::path() : resolve_folder(destination_text),
                                     std::move(source));
    // No run of the main window starts while a restore is chosen or runs.
    window->setWindowModality(Qt::ApplicationModal);
    // On the main window's screen, whole, title bar included (a 1366×768
    // laptop's screen too).
    if (const QScreen* screen = app.screen()) {
        // The available geometry leaves out the parts of the screen reserved by the desktop, such
        // as a taskbar.
        const QRect area = screen->availableGeometry();
        // Example: with an available area of 1366×728, the width stays min(1100, 1326) = 1100 and
        // the height becomes min(700, 658) = 658.
        window->resize(std::min(window->width(), area.width() - 40), std::min(window->height(), area.height() - 70));
        // The window is centred, then raised 15 px. Example: the centre of QRect(0, 0, 1366, 728)
        // is (682, 363); a 1100×658 window then lands at (682 − 550, 363 − 344) = (132, 19).
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2 + 15));
    }
    window->show();
    // activateWindow gives keyboard focus to the new window instead of leaving it on the main one.
    window->activateWindow();
    return window;
}
