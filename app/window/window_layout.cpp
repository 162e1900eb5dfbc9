/*
 * Builds the main window's widget tree and wires its controls to the application's state. build_ui
 * makes the outer frame, has build_header add the brand, version and navigation bar, then sets up
 * a vertically scrolling canvas whose page build_main fills with the folders, mode, options, run
 * and log sections. The small helpers below create frames and box layouts; row gives zero spacing,
 * so gaps come from explicit addSpacing calls. Widgets are bound to observable values such as
 * source_var, mode_var and summary_var, and most edits call invalidate. The folder pickers,
 * go_home and open_destination carry out the actions these controls trigger.
 */
#include "window_layout.hpp"

#include "window_widgets.hpp"

#include "app_constants.hpp"
#include "elided_label.hpp"
#include "log_pane.hpp"
#include "restore_window.hpp"
#include "tessarel_app.hpp"
#include "text_conversions.hpp"
#include "theme.hpp"
#include "visible_qtext.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QWheelEvent>

#include <algorithm>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

// Turns a wheel delta into scroll steps at 120 units per notch, with the sign flipped so turning
// the wheel away (positive) scrolls up: 240 gives -2, -360 gives 3, 119 gives 0.
int wheel_steps(int delta) noexcept {
    // Integer division truncates toward zero: a delta under 120 gives nothing.
    return -(delta / 120);
}

// Accumulates small deltas, as fine-grained wheels and touchpads send, until they add up to a
// notch. From pending 0, two deltas of 60 give 0 steps, then -1 with pending back at 0.
int WheelSteps::steps_for(int delta) noexcept {
    // A reversal drops the remainder left from the other direction: pending 80 then delta -40
    // resets to 0, leaving pending -40 and no step instead of a leftover forward step.
    if ((delta > 0 && pending_ < 0) || (delta < 0 && pending_ > 0)) pending_ = 0;
    pending_ += delta;
    const int steps = wheel_steps(pending_);
    // C++ remainder keeps the sign of the dividend, so pending -130 leaves -10 and the carried
    // part still points the same way.
    pending_ %= 120;
    return steps;
}

// cleanPath drops repeated separators, "." and ".." parts and a trailing separator before the
// separators are made native, so the same folder typed two ways compares equal.
QString normalise_folder(const QString& folder) { return QDir::toNativeSeparators(QDir::cleanPath(folder)); }

namespace {

// Shorthand for turning the app's std::string_view constants into QString for labels and titles.
QString qs(std::string_view text) { return to_qstring(text); }

// A frame owned by parent and styled through set_frame_style under the given style name; the
// layout helpers expect a layout to be added to it afterwards.
QFrame* frame(QWidget* parent, const char* style) {
    auto* f = new QFrame(parent);
    set_frame_style(f, style);
    return f;
}

// Installs the layout on owner, so later code can reach it through owner->layout(); spacing is
// zero so every gap in a row is an explicit addSpacing.
QHBoxLayout* row(QWidget* owner, int left = 0, int top = 0, int right = 0, int bottom = 0) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    return layout;
}

// Width of a number of average characters of a widget's font.
int chars_wide(const QWidget* widget, int count) { return QFontMetrics(widget->font()).averageCharWidth() * count; }

// Adds a label that wraps at wrap pixels and stays at the left edge.
void add_wrapped(QBoxLayout* layout, QLabel* text, int wrap, int above = 0) {
    text->setWordWrap(true);
    // The maximum width is the wrap width: the label grows with the window up to wrap pixels and
    // breaks lines beyond it.
    text->setMaximumWidth(wrap);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    line->addWidget(text, 1);
    // The trailing stretch takes whatever width the capped label cannot, keeping the text at the
    // left edge instead of centred in a wide row.
    line->addStretch(0);
    if (above) layout->addSpacing(above);
    layout->addLayout(line);
}

// An empty label keeps the height of one line, so the page does not move when it fills.
void keep_one_line(QLabel* text) { text->setMinimumHeight(QFontMetrics(text->font()).height()); }

// A titled section: a group box with a gold caption. Returns the inner
// frame that receives the section's content, in the default font.
QFrame* section(QWidget* parent, const QString& title, int margin) {
    // The box carries the caption; its 11-point bold font is for the caption alone.
    auto* box = new QGroupBox(title, parent);
    set_frame_style(box, "Section");
    box->setFont(ui_font(11, true));
    // The box itself keeps the caption's height clear above the content.
    auto* layout = column(box, margin, margin, margin, margin);
    QFrame* content = frame(box, "Panel");
    // Resets the content to 9 points so the section's controls do not inherit the caption's bold
    // font.
    content->setFont(ui_font(9));
    layout->addWidget(content);
    return content;
}

}  // namespace

// Creation order matters: the canvas must exist before bind_mousewheel uses it, and the page is
// filled by build_main before it is handed to the canvas.
void TessarelApp::build_ui() {
    apply_theme();

    QFrame* outer = frame(this, "App");
    setCentralWidget(outer);
    // Outer margins of 15 pixels left and right and 12 top and bottom around both header and page.
    auto* outer_layout = column(outer, 15, 12, 15, 12);

    build_header(outer);

    QFrame* host = frame(outer, "App");
    auto* host_layout = row(host);
    // Stretch 1 gives the canvas all height the header leaves over.
    outer_layout->addWidget(host, 1);

    canvas = new QScrollArea(host);
    canvas->setObjectName(QStringLiteral("canvas"));
    canvas->setFrameShape(QFrame::NoFrame);
    canvas->setFocusPolicy(Qt::NoFocus);
    // The page always spans the visible width and scrolls vertically only.
    canvas->setWidgetResizable(true);
    canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // An always-present scroll bar keeps the viewport's width constant, so the page does not
    // reflow when its content grows past the view.
    canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    canvas->verticalScrollBar()->setSingleStep(PAGE_SCROLL_UNIT);
    host_layout->addWidget(canvas);

    // Created without a parent: setWidget below reparents the page to the scroll area, which then
    // owns it.
    window_id = frame(nullptr, "App");
    window_id->setObjectName(QStringLiteral("page"));

    bind_mousewheel();
    build_main(window_id);
    // Set only after build_main, so the page's layout is complete when the scroll area sizes it.
    canvas->setWidget(window_id);
    make_reachable();
    go_home();
}

// Expects parent to already carry a box layout (build_ui installs one with column); the bar and a
// 10 pixel gap go below whatever that layout holds.
void TessarelApp::build_header(QWidget* parent) {
    QFrame* bar = frame(parent, "HeaderBar");
    bar->setObjectName(QStringLiteral("header"));
    auto* layout = row(bar, 8, 5, 8, 8);
    auto* parent_layout = static_cast<QBoxLayout*>(parent->layout());
    parent_layout->addWidget(bar);
    parent_layout->addSpacing(10);

    QFrame* brand = frame(bar, "HeaderBar");
    auto* brand_layout = row(brand);
    logo_photo = QPixmap(path_text(resource_path("assets", "tessarel_wordmark.png")));
    mirror_emblem_photo = QPixmap(path_text(resource_path("assets", "tessarel_mirror_emblem.png")));
    bool placed = false;
    // Each picture that loaded gets its own label, 13 pixels apart; a missing file is skipped
    // rather than shown blank.
    for (const auto& [image, name] : {std::pair{&logo_photo, "wordmark"}, std::pair{&mirror_emblem_photo, "emblem"}}) {
        if (image->isNull()) continue;
        auto* picture = header_label(brand, QString(), colours::header, font());
        picture->setObjectName(QLatin1String(name));
        picture->setPixmap(*image);
        if (placed) brand_layout->addSpacing(13);
        brand_layout->addWidget(picture, 0, Qt::AlignVCenter);
        placed = true;
    }
    // If either picture is missing the brand name is added as gold text, so with one picture both
    // it and the name show, with none only the name.
    if (logo_photo.isNull() || mirror_emblem_photo.isNull()) {
        QLabel* text = header_label(brand, qs(APP), palette::gold, ui_font(20, true));
        text->setObjectName(QStringLiteral("brand_text"));
        if (placed) brand_layout->addSpacing(13);
        brand_layout->addWidget(text, 0, Qt::AlignVCenter);
    }
    layout->addWidget(brand, 0, Qt::AlignVCenter);

    QFrame* version_box = frame(bar, "HeaderBar");
    // The 14 pixel top margin lowers the edition and version lines within the bar, which is
    // top-aligned below.
    auto* version_layout = column(version_box, 0, 14, 0, 0);
    version_layout->addWidget(
        header_label(version_box, QStringLiteral("Standard Edition"), palette::gold, ui_font(11, true)), 0,
        Qt::AlignLeft);
    version_layout->addSpacing(5);
    version_layout->addWidget(
        header_label(version_box, QStringLiteral("Version %1").arg(qs(APP_VERSION)), palette::muted, ui_font(9)), 0,
        Qt::AlignLeft);
    layout->addSpacing(16);
    layout->addWidget(version_box, 0, Qt::AlignTop);
    layout->addSpacing(20);

    auto* navigation = new QFrame(bar);
    navigation->setStyleSheet(QStringLiteral("background: %1;").arg(qs(colours::header)));
    // The returned layout is not kept: nav_item reaches it again through navigation->layout().
    row(navigation, 0, 4, 0, 0);
    // Each entry pairs an object name and the symbol and word shown with the member function that
    // the item calls.
    const struct {
        const char* name;
        const char* symbol;
        const char* word;
        void (TessarelApp::*action)();
    } items[] = {
        {"nav_home", "⌂", "Accueil", &TessarelApp::go_home},
        {"nav_guide", "▤", "Guide", &TessarelApp::open_guide},
        {"nav_feedback", "✎", "Donner mon avis", &TessarelApp::open_feedback},
        {"nav_about", "ⓘ", "À propos", &TessarelApp::show_about},
        {"nav_support", "♥", "Soutenir", &TessarelApp::show_support},
    };
    bool first = true;
    for (const auto& item : items) {
        // Copied into a local so the lambda captures the member pointer by value instead of a
        // reference into the loop's table.
        const auto action = item.action;
        QWidget* nav = nav_item(
            navigation, QString::fromUtf8(item.symbol), QString::fromUtf8(item.word),
            [this, action] { (this->*action)(); }, first);
        nav->setObjectName(QLatin1String(item.name));
        // Only the first item, home, is marked active.
        first = false;
    }
    layout->addSpacing(30);
    layout->addWidget(navigation, 0, Qt::AlignVCenter);
    layout->addSpacing(5);
    // The final stretch takes the bar's spare width, so brand, version and navigation stay packed
    // at the left.
    layout->addStretch(1);
}

// Adds the item to parent's box layout with 4 pixels on each side, so neighbouring items end up 8
// pixels apart.
QWidget* TessarelApp::nav_item(QWidget* parent, const QString& symbol, const QString& label_text,
                               const std::function<void()>& action, bool active) {
    auto* item = make_nav_item(parent, symbol, label_text, action, active);
    auto* layout = static_cast<QBoxLayout*>(parent->layout());
    layout->addSpacing(4);
    layout->addWidget(item);
    layout->addSpacing(4);
    return item;
}

void TessarelApp::bind_mousewheel() {
    // Guarded so a second call does not install a second filter on the application.
    if (wheel_filter_) return;
    wheel_filter_ = make_wheel_rule(this, canvas);
    // Installed on qApp, so the filter sees wheel events from every widget of the program, not
    // only the canvas.
    qApp->installEventFilter(wheel_filter_);
}

void TessarelApp::build_main(QWidget* page) {
    auto* page_layout = column(page);
    // The section's group box is the content frame's parent; it is what goes into the page layout,
    // followed by an 8 pixel gap.
    const auto add_section = [&](const QString& title) {
        QFrame* content = section(page, title, 11);
        page_layout->addWidget(content->parentWidget());
        page_layout->addSpacing(8);
        return content;
    };

    // 1. Folders.
    QFrame* folders = add_section(QStringLiteral("1. DOSSIERS"));
    auto* folders_layout = column(folders);
    path_row(
        folders, QStringLiteral("Dossier source"), source_var, QStringLiteral("Choisir la source"),
        [this] { pick_source(); }, QStringLiteral("source"));
    path_row(
        folders, QStringLiteral("Dossier d’archives"), destination_var, QStringLiteral("Choisir la destination"),
        [this] { pick_destination(); }, QStringLiteral("destination"));
    // Both fields end at the same place: the two buttons share one width.
    auto* pick_source_button = folders->findChild<QPushButton*>(QStringLiteral("pick_source_button"));
    auto* pick_destination_button = folders->findChild<QPushButton*>(QStringLiteral("pick_destination_button"));
    const int pick_width =
        std::max(pick_source_button->sizeHint().width(), pick_destination_button->sizeHint().width());
    pick_source_button->setMinimumWidth(pick_width);
    pick_destination_button->setMinimumWidth(pick_width);
    folders_layout->addSpacing(5);
    folders_layout->addWidget(
        plain_label(folders, QStringLiteral("La source est en lecture seule : Tessarel ne la modifie jamais."), "Hint",
                    ui_font(9)),
        0, Qt::AlignLeft);

    // 2. Backup mode.
    QFrame* mode = add_section(QStringLiteral("2. MODE DE SAUVEGARDE"));
    auto* mode_layout = column(mode);
    QFrame* boxes = frame(mode, "Panel");
    auto* boxes_layout = row(boxes);
    mode_layout->addWidget(boxes);
    const struct {
        const char* name;
        const char* text;
        const char* value;
        const char* hint;
    } choices[] = {
        // clang-format off
        {"mode_archive", "Archive", "archive", "Copie les fichiers nouveaux ou modifiés. Les fichiers retirés de la source restent dans la destination. Une copie mise à jour remplace la précédente : ce n’est pas un historique de versions."},
        {"mode_mirror", "Miroir", "mirror", "Reproduit exactement la source dans la destination : les fichiers absents de la source sont supprimés de la destination, après prévisualisation obligatoire."},
        // clang-format on
    };
    // Each radio button sits in its own box: only a group makes them one
    // choice, so that clicking the chosen one leaves it chosen.
    auto* mode_group = new QButtonGroup(boxes);
    bool first_box = true;
    for (const auto& choice : choices) {
        QFrame* box = frame(boxes, "Panel2");
        auto* box_layout = column(box, 8, 8, 8, 8);
        auto* radio = new QRadioButton(QString::fromUtf8(choice.text), box);
        radio->setObjectName(QLatin1String(choice.name));
        // Binds the button to mode_var with the stored value "archive" or "mirror", not its shown
        // text.
        bind_radio(radio, mode_var, QString::fromUtf8(choice.value));
        mode_group->addButton(radio);
        // Every activation, also of the mode already chosen.
        connect(radio, &QRadioButton::clicked, this, [this] { invalidate(); });
        box_layout->addWidget(radio, 0, Qt::AlignLeft | Qt::AlignTop);
        // Hints wrap at 420 pixels with 4 pixels under the radio button; the stretch after them
        // keeps both boxes' contents top-aligned when one hint is longer.
        add_wrapped(box_layout, plain_label(box, QString::fromUtf8(choice.hint), "Hint2", ui_font(9)), 420, 4);
        box_layout->addStretch(1);
        if (!first_box) boxes_layout->addSpacing(10);
        boxes_layout->addWidget(box, 1);
        first_box = false;
    }

    // 3. Verification options.
    QFrame* options = add_section(QStringLiteral("3. OPTIONS DE VÉRIFICATION"));
    auto* options_layout = column(options);
    auto* report_check =
        new QCheckBox(QStringLiteral("Générer un rapport TXT détaillé des dossiers et de leur taille"), options);
    report_check->setObjectName(QStringLiteral("report_check"));
    bind_check(report_check, report_var);
    options_layout->addWidget(report_check, 0, Qt::AlignLeft);
    verify_check = new QCheckBox(QStringLiteral("Vérifier chaque fichier après copie (taille et date)"), options);
    verify_check->setObjectName(QStringLiteral("verify_check"));
    bind_check(verify_check, verify_var);
    // Verification has its own handler rather than invalidate, and that handler is called with
    // true at the end of this section.
    connect(verify_check, &QCheckBox::clicked, this, [this] { toggle_verification(); });
    options_layout->addSpacing(7);
    options_layout->addWidget(verify_check, 0, Qt::AlignLeft);
    hash_check = new QCheckBox(QStringLiteral("Vérification renforcée par empreinte SHA-256 (plus lente)"), options);
    hash_check->setObjectName(QStringLiteral("hash_check"));
    bind_check(hash_check, hash_var);
    connect(hash_check, &QCheckBox::clicked, this, [this] { invalidate(); });
    options_layout->addSpacing(7);
    options_layout->addWidget(hash_check, 0, Qt::AlignLeft);
    options_layout->addSpacing(7);
    build_versions_option(options, options_layout);
    options_layout->addSpacing(5);
    // clang-format off
    const QString options_hint = QStringLiteral("Décochez la vérification pour une copie plus rapide. Le contrôle SHA-256 nécessite la vérification après copie.");
    // clang-format on
    options_layout->addWidget(plain_label(options, options_hint, "Hint", ui_font(9)), 0, Qt::AlignLeft);
    // Called once only after verify_check and hash_check both exist, since the handler is wired to
    // both options.
    toggle_verification(true);

    // 4. Analysis and archiving.
    QFrame* run = add_section(QStringLiteral("4. ANALYSE ET ARCHIVAGE"));
    // Scrolled into view when a run starts and ends (keep_run_in_view).
    run->parentWidget()->setObjectName(QStringLiteral("run_section"));
    auto* run_layout = column(run);
    QFrame* buttons = frame(run, "Panel");
    auto* buttons_layout = row(buttons);
    run_layout->addWidget(buttons);
    // The analysis button alone gets a bold 10-point font among the run's buttons.
    analyse_button = named_button(buttons, QStringLiteral("⌕  ANALYSER"), "Primary", "analyse_button");
    analyse_button->setFont(ui_font(10, true));
    connect(analyse_button, &QPushButton::clicked, this, [this] { start_analysis(); });
    restore_button = named_button(buttons, QStringLiteral("Restaurer…"), "Secondary", "restore_button");
    connect(restore_button, &QPushButton::clicked, this, [this] { open_restore_window(*this); });
    cancel_button = named_button(buttons, QStringLiteral("Annuler"), "Secondary", "cancel_button");
    cancel_button->setEnabled(false);
    connect(cancel_button, &QPushButton::clicked, this, [this] { cancel_operation(); });
    deletions_button = named_button(buttons, QStringLiteral("Voir les suppressions"), "Secondary", "deletions_button");
    deletions_button->setEnabled(false);
    connect(deletions_button, &QPushButton::clicked, this, [this] { show_deletions(); });
    copy_button = named_button(buttons, QStringLiteral("LANCER L’ARCHIVAGE"), "Secondary", "copy_button");
    copy_button->setEnabled(false);
    connect(copy_button, &QPushButton::clicked, this, [this] { start_copy(); });
    QPushButton* open_button =
        named_button(buttons, QStringLiteral("Ouvrir la destination"), "Secondary", "open_destination_button");
    connect(open_button, &QPushButton::clicked, this, [this] { open_destination(); });
    buttons_layout->addWidget(analyse_button);
    buttons_layout->addSpacing(8);
    buttons_layout->addWidget(restore_button);
    buttons_layout->addSpacing(8);
    buttons_layout->addWidget(cancel_button);
    buttons_layout->addSpacing(16);
    buttons_layout->addWidget(deletions_button);
    buttons_layout->addSpacing(8);
    // The stretch splits the row: analysis, restore, cancel and deletions stay left, while opening
    // the destination and starting the copy sit at the right edge.
    buttons_layout->addStretch(1);
    buttons_layout->addSpacing(8);
    buttons_layout->addWidget(open_button);
    buttons_layout->addSpacing(8);
    buttons_layout->addWidget(copy_button);

    run_layout->addSpacing(12);
    run_layout->addWidget(plain_label(run, QStringLiteral("Résumé de l’analyse"), "Panel", ui_font(10, true)), 0,
                          Qt::AlignLeft);
    run_layout->addSpacing(3);
    QLabel* summary = plain_label(run, QString(), "Hint", ui_font(9));
    summary->setObjectName(QStringLiteral("summary_label"));
    bind_label(summary, summary_var);
    keep_one_line(summary);
    // Summary and alerts wrap at 1050 pixels; the alerts line sits 4 pixels below the summary.
    add_wrapped(run_layout, summary, 1050);
    QLabel* alerts = plain_label(run, QString(), "Alert", ui_font(9, true));
    alerts->setObjectName(QStringLiteral("alerts_label"));
    bind_label(alerts, alerts_var);
    keep_one_line(alerts);
    add_wrapped(run_layout, alerts, 1050, 4);

    QFrame* progress_row = frame(run, "Panel");
    auto* progress_layout = row(progress_row);
    run_layout->addSpacing(10);
    run_layout->addWidget(progress_row);
    progress = new QProgressBar(progress_row);
    progress->setObjectName(QStringLiteral("progress"));
    progress->setTextVisible(false);
    // A range of 0 to 1 at value 0 shows an empty bar; the text is hidden because the percentage
    // goes in its own label beside it.
    progress->setRange(0, 1);
    progress->setValue(0);
    // As tall as a line of the bold 10-point font plus 6 pixels, matching the percentage label
    // next to it.
    progress->setFixedHeight(QFontMetrics(ui_font(10, true)).height() + 6);
    QLabel* percent = plain_label(progress_row, QString(), "Gold", ui_font(10, true));
    percent->setObjectName(QStringLiteral("progress_percent_label"));
    percent->setAlignment(Qt::AlignCenter);
    // A fixed width of six average characters keeps the bar from shifting as the percentage text
    // changes length.
    percent->setFixedWidth(chars_wide(percent, 6));
    bind_label(percent, progress_percent_var);
    progress_layout->addWidget(progress, 1, Qt::AlignVCenter);
    progress_layout->addSpacing(9);
    progress_layout->addWidget(percent, 0, Qt::AlignVCenter);

    QLabel* status = plain_label(run, QString(), "Hint", ui_font(9));
    status->setObjectName(QStringLiteral("status_label"));
    bind_label(status, status_var);
    run_layout->addSpacing(5);
    run_layout->addWidget(status, 0, Qt::AlignLeft);

    // The processing log.
    QFrame* journal = section(page, QStringLiteral("JOURNAL DE TRAITEMENT"), 8);
    page_layout->addWidget(journal->parentWidget(), 1);
    auto* journal_layout = column(journal);
    log = create_log_pane(journal);
    journal_layout->addWidget(log, 1);

    page_layout->addSpacing(8);
    QLabel* copyright = plain_label(page, qs(COPYRIGHT), "Status", ui_font(9));
    copyright->setObjectName(QStringLiteral("copyright_label"));
    page_layout->addWidget(copyright, 0, Qt::AlignRight);
}

// Builds two lines under parent: caption, entry and picker button, then a disk line whose blank
// first label has the caption's width so the disk text starts under the entry.
void TessarelApp::path_row(QWidget* parent, const QString& caption, ObservableText* value, const QString& button_text,
                           const std::function<void()>& action, const QString& side) {
    auto* parent_layout = static_cast<QBoxLayout*>(parent->layout());

    QFrame* line = frame(parent, "Panel");
    auto* line_layout = row(line, 0, 3, 0, 0);
    parent_layout->addWidget(line);
    QLabel* caption_label = plain_label(line, caption, "Panel", ui_font(9));
    // Twenty average characters wide, the same measure as the gap label below, which is what lines
    // the two rows up.
    caption_label->setFixedWidth(chars_wide(caption_label, 20));
    auto* entry = new QLineEdit(line);
    // Object names follow the side, as in source_entry and destination_disk_label, so the same
    // builder serves both folders.
    entry->setObjectName(side + QStringLiteral("_entry"));
    bind_entry(entry, value);
    // Any key, arrows included, drops the analysis in hand.
    entry->installEventFilter(make_key_release_watcher(entry, [this] { invalidate(); }));
    QPushButton* pick = named_button(line, button_text, "Secondary", "");
    pick->setObjectName(QStringLiteral("pick_") + side + QStringLiteral("_button"));
    // The lambda copies action, so the std::function passed by reference need not outlive this
    // call.
    connect(pick, &QPushButton::clicked, this, [action] { action(); });
    line_layout->addWidget(caption_label, 0, Qt::AlignVCenter);
    line_layout->addSpacing(8);
    line_layout->addWidget(entry, 1);
    line_layout->addSpacing(8);
    line_layout->addWidget(pick);

    QFrame* disk_line = frame(parent, "Panel");
    auto* disk_layout = row(disk_line, 0, 1, 0, 4);
    parent_layout->addWidget(disk_line);
    QLabel* gap = plain_label(disk_line, QString(), "Panel", ui_font(9));
    gap->setFixedWidth(chars_wide(gap, 20));
    // A disk line of any length stays on its line: the page keeps the canvas's width.
    auto* disk = new ElidedLabel(disk_line);
    set_label_style(disk, "Disk");
    disk->setFont(ui_font(9));
    disk->setObjectName(side + QStringLiteral("_disk_label"));
    // disk_vars is looked up by side, so one path_row call per side binds that side's disk line.
    bind_label(disk, disk_vars[side]);
    // The whole line on hover, as plain text: a volume label or model is outside text.
    disk->setToolTip(plain_tooltip(disk->text()));
    // Refreshed on every write so the hover text follows the label as the folder changes.
    connect(disk_vars[side], &ObservableText::written, disk,
            [disk](const QString& text) { disk->setToolTip(plain_tooltip(text)); });
    keep_one_line(disk);
    disk_layout->addWidget(gap);
    disk_layout->addSpacing(8);
    disk_layout->addWidget(disk, 1, Qt::AlignLeft);
}

namespace {

// Where a folder picker opens: the field's folder, or its nearest existing
// ancestor when it does not exist yet; empty (the picker's own choice) for
// an empty field.
QString picker_start(const QString& field) {
    // A field of only spaces counts as empty.
    if (field.trimmed().isEmpty()) return {};
    std::error_code error;
    const fs::path start = tessarel_core::nearest_existing(to_path(field));
    // The error_code overload reports failure through error instead of throwing, and a path that
    // exists but is a file also gives the picker's own choice.
    if (start.empty() || !fs::is_directory(start, error)) return {};
    return path_text(start);
}

}  // namespace

void TessarelApp::pick_source() {
    const std::optional<QString> chosen =
        dialogs().pick_folder_at(this, QStringLiteral("Choisir le dossier source"), picker_start(source_folder_text()));
    if (!chosen) return;
    // The chosen path is kept in picked_folder as well as written to the field, both in normalised
    // form.
    picked_folder.source = normalise_folder(*chosen);
    source_var->set(picked_folder.source);
    invalidate();
}

void TessarelApp::pick_destination() {
    const std::optional<QString> chosen = dialogs().pick_folder_at(
        this, QStringLiteral("Choisir le dossier de destination"), picker_start(destination_folder_text()));
    if (!chosen) return;
    picked_folder.destination = normalise_folder(*chosen);
    destination_var->set(picked_folder.destination);
    invalidate();
}

// Scrolls the page to its top; build_ui calls it last so the window opens on the folders.
void TessarelApp::go_home() { canvas->verticalScrollBar()->setValue(0); }

void TessarelApp::open_destination() {
    // As typed, not resolved: the folder the user sees is the one opened.
    const QString typed = destination_folder_text();
    std::error_code error;
    // With the error_code overload a path whose check fails also counts as missing, and gets the
    // same message as an empty field.
    if (typed.isEmpty() || !fs::exists(to_path(typed), error)) {
        dialogs().error(this, qs(APP), QStringLiteral("La destination n’existe pas encore."));
        return;
    }
    // A system_error from opening the folder is caught and its message shown in an error dialog.
    try {
        dialogs().open_with_system(to_path(typed));
    } catch (const std::system_error& failure) {
        dialogs().error(this, qs(APP),
                        QStringLiteral("Impossible d’ouvrir la destination :\n%1")
                            .arg(visible_text(QString::fromLocal8Bit(failure.code().message()))));
    }
}
