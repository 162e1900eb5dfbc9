// The option that keeps versions, as the main window shows and applies it:
// its line in the options frame, the days it keeps them, and the offer to
// remove the oldest kept versions when the destination lacks room.
#include "tessarel_app.hpp"

#include "analysis_rules.hpp"
#include "app_constants.hpp"
#include "text_conversions.hpp"
#include "theme.hpp"
#include "versions_texts.hpp"

#include <analysis_worker.hpp>
#include <run_roots.hpp>
#include <versions_space.hpp>

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <algorithm>
#include <limits>
#include <vector>

namespace fs = std::filesystem;
namespace tc = tessarel_core;

namespace {

// The width of the text field inside a number box `width` pixels wide.
int edit_field_width(const QSpinBox* spin, int width) {
    QStyleOptionSpinBox option;
    option.initFrom(spin);
    option.rect = QRect(0, 0, width, spin->sizeHint().height());
    option.subControls = QStyle::SC_All;
    option.buttonSymbols = spin->buttonSymbols();
    option.frame = spin->hasFrame();
    return spin->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxEditField, spin).width();
}

}  // namespace

void TessarelApp::build_versions_option(QWidget* options, QBoxLayout* layout) {
    // One sentence on one line: the check box's words, the number, "jours".
    auto* line = new QWidget(options);
    line->setObjectName(QStringLiteral("versions_line"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    versions_check = new QCheckBox(QStringLiteral("Conserver les versions remplacées ou supprimées pendant"), line);
    versions_check->setObjectName(QStringLiteral("versions_check"));
    bind_check(versions_check, versions_var);
    versions_days_spin = new QSpinBox(line);
    versions_days_spin->setObjectName(QStringLiteral("versions_days_spin"));
    versions_days_spin->setRange(VERSIONS_DAYS_MIN, VERSIONS_DAYS_MAX);
    versions_days_spin->setValue(read_versions_days(config_data));
    versions_days_spin->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const QString spin_name = QStringLiteral("Nombre de jours de conservation des versions");
    versions_days_spin->setAccessibleName(spin_name);
    // The field inside the number box is drawn by the box: without the
    // padding and border of the window's text fields, which would squeeze it.
    versions_days_spin->setStyleSheet(QStringLiteral("QLineEdit { padding: 0px; border: none; }"));
    if (auto* field = versions_days_spin->findChild<QLineEdit*>()) {
        field->setAccessibleName(spin_name);
        // Wide enough for the field inside to show any digit whole.
        versions_days_spin->ensurePolished();
        const int width = versions_days_spin->sizeHint().width();
        const int short_by = field->minimumSizeHint().width() - edit_field_width(versions_days_spin, width);
        if (short_by > 0) versions_days_spin->setMinimumWidth(width + short_by);
    }
    auto* days_word = new QLabel(line);
    days_word->setObjectName(QStringLiteral("versions_days_label"));
    days_word->setTextFormat(Qt::PlainText);
    set_label_style(days_word, "Panel");
    days_word->setFont(versions_check->font());
    days_word->setBuddy(versions_days_spin);
    row->addWidget(versions_check);
    row->addSpacing(6);
    row->addWidget(versions_days_spin);
    row->addSpacing(6);
    row->addWidget(days_word);
    layout->addWidget(line, 0, Qt::AlignLeft);

    // The check box is read as the whole sentence, with the number in it.
    const auto describe = [this, days_word] {
        const int days = versions_days_spin->value();
        days_word->setText(versions_days_word(days));
        versions_check->setAccessibleName(versions_option_text(days));
    };
    describe();
    connect(versions_days_spin, &QSpinBox::valueChanged, this, describe);
    // The number belongs to the option: it is set while the option is on.
    const auto follow = [this] { versions_days_spin->setEnabled(!running && versions_var->get()); };
    follow();
    connect(versions_var, &ObservableBool::written, this, follow);
    // Keeping versions changes the room a run needs (nothing is freed while
    // it lasts): the plan in hand is dropped. The number of days changes no
    // figure of the plan: only the retention and the texts.
    connect(versions_check, &QCheckBox::clicked, this, [this] { invalidate(); });
}

std::optional<int> TessarelApp::versions_kept_days() const {
    if (!versions_var->get()) return std::nullopt;
    return versions_days_spin->value();
}

bool TessarelApp::offer_to_free_versions() {
    if (!result || !versions_kept_days() || !result->free_space || result->space_ok.value_or(true)) return false;
    // A destination that did not exist holds no versions.
    const fs::path root = plan_destination_root(*result, result->analysed_destination);
    if (result->destination_anchor != root || !result->destination_identity) return false;
    tc::HeldRoot held;
    std::vector<tessarel_backup::KeptRun> runs;
    try {
        // The folder the analysis read, never another one put in its place.
        held = tc::HeldRoot::open(root, result->destination_identity);
        runs = tessarel_backup::kept_runs(held, root);
    } catch (const fs::filesystem_error&) {
        return false;
    }
    if (runs.empty()) return false;
    std::int64_t kept_bytes = 0;
    for (const tessarel_backup::KeptRun& run : runs) kept_bytes += run.bytes;
    const std::uint64_t free = *result->free_space;
    // Kept versions are the person's only way back to those files: none is
    // offered up when even all of them would not make room enough.
    const std::uint64_t capped = std::min<std::uint64_t>(free, std::numeric_limits<std::int64_t>::max());
    if (static_cast<std::int64_t>(capped) + kept_bytes < result->needed_bytes) return false;
    const QString question =
        versions_space_question(result->needed_bytes, free, static_cast<std::int64_t>(runs.size()), kept_bytes);
    if (!dialogs().ask_yes_no(this, to_qstring(APP), question)) return false;

    const tessarel_backup::FreedVersions freed =
        tessarel_backup::remove_oldest_versions(held, root, result->needed_bytes - static_cast<std::int64_t>(capped));
    QStringList lines;
    for (const std::string& line : freed.lines) lines << to_qstring(line);
    write_lines(lines);
    // What the file system says now, not what the folders were reckoned to hold.
    result->free_space = destination_free_space(result->analysed_destination);
    result->space_ok = space_suffices(result->free_space, result->needed_bytes);
    return *result->space_ok;
}
