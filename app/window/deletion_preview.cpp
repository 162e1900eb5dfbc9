#include "deletion_preview.hpp"

#include "analysis_rules.hpp"
#include "text_conversions.hpp"
#include "theme.hpp"

#include <QBoxLayout>
#include <QElapsedTimer>
#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// Lines are added by batches of this many, in steps of about this long: the
// window stays responsive, and a list of 200,000 lines takes a few seconds.
constexpr std::size_t PREVIEW_BATCH_LINES = 250;
constexpr qint64 PREVIEW_STEP_MS = 12;

}  // namespace

DeletionPreview::DeletionPreview(QWidget* owner, std::shared_ptr<const tessarel_core::AnalysisResult> plan,
                                 bool required, const QStringList& warnings, std::optional<int> versions_days)
    : QWidget(owner, Qt::Window), required_(required), plan_(std::move(plan)) {
    setObjectName(QStringLiteral("deletion_preview"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(deletion_preview_title(required));
    resize(900, 620);
    setMinimumSize(650, 420);
    const auto [panel, content] = panel_page(this, palette::panel2, QMargins(18, 18, 18, 18), 0);

    if (!warnings.isEmpty()) {
        warning = new QLabel(warnings.join(QLatin1Char('\n')), panel);
        warning->setObjectName(QStringLiteral("preview_warning"));
        warning->setTextFormat(Qt::PlainText);
        warning->setWordWrap(true);
        warning->setFont(ui_font(11, true));
        warning->setStyleSheet(QStringLiteral(
            "QLabel { background: #3a1512; color: #ffd2c8; border: 2px solid #e5533d; padding: 10px; }"));
        warning->setAccessibleName(QStringLiteral("Avertissement"));
        content->addWidget(warning);
        content->addSpacing(12);
    }

    heading = new QLabel(deletion_preview_heading(*plan_), panel);
    heading->setObjectName(QStringLiteral("preview_heading"));
    heading->setTextFormat(Qt::PlainText);
    set_label_style(heading, "Panel");
    heading->setFont(ui_font(12, true));
    heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    content->addWidget(heading, 0, Qt::AlignLeft);

    instruction = new QLabel(deletion_preview_instruction(required, versions_days), panel);
    instruction->setObjectName(QStringLiteral("preview_instruction"));
    instruction->setTextFormat(Qt::PlainText);
    set_label_style(instruction, "Hint");
    instruction->setFont(ui_font(9));
    instruction->setWordWrap(true);
    instruction->setMaximumWidth(830);
    instruction->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Wrapped at 830 pixels at most, on the left: the spare width goes to a stretch.
    auto* instruction_line = new QHBoxLayout;
    instruction_line->setContentsMargins(0, 0, 0, 0);
    instruction_line->addWidget(instruction, 1);
    instruction_line->addStretch(0);
    content->addSpacing(4);
    content->addLayout(instruction_line);
    content->addSpacing(12);

    list = new QPlainTextEdit(panel);
    list->setObjectName(QStringLiteral("deletions_list"));
    list->setFont(mono_font(10));
    list->setFrameShape(QFrame::NoFrame);
    list->setUndoRedoEnabled(false);
    list->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: none; }")
                            .arg(to_qstring(colours::log_background), to_qstring(colours::log_text)));
    // Read-only for good; the lines are added from here.
    list->setReadOnly(true);
    list->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    content->addWidget(list, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 12, 0, 0);
    buttons->setSpacing(0);
    buttons->addStretch(1);
    close_button = named_button(panel, QStringLiteral("Fermer sans valider"), "Secondary", "close_preview_button");
    confirm_button =
        named_button(panel, QStringLiteral("J’ai vérifié cette liste"), "Primary", "confirm_review_button");
    confirm_button->setFont(ui_font(10, true));
    buttons->addWidget(close_button);
    buttons->addSpacing(8);
    buttons->addWidget(confirm_button);
    content->addLayout(buttons);

    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
    // Escape leaves as "Fermer sans valider" does: without confirming.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    connect(confirm_button, &QPushButton::clicked, this, &DeletionPreview::confirmed);

    // No confirmation before every line can be read.
    confirm_button->setEnabled(false);
    add_lines(PREVIEW_FIRST_LINES);
    next_step_or_finish();
}

void DeletionPreview::add_lines(std::size_t count) {
    const auto& items = plan_->delete_;
    const std::size_t end = std::min(items.size(), next_line_ + count);
    QString text;
    for (; next_line_ < end; ++next_line_) {
        if (next_line_ > 0) text += QLatin1Char('\n');
        text += deletion_preview_line(items[next_line_]);
    }
    // At the end of the list; the view and the reader's selection stay where they are.
    QTextCursor end_of_list(list->document());
    end_of_list.movePosition(QTextCursor::End);
    end_of_list.insertText(text);
}

void DeletionPreview::fill_step() {
    QElapsedTimer step;
    step.start();
    do {
        add_lines(PREVIEW_BATCH_LINES);
    } while (next_line_ < plan_->delete_.size() && !step.hasExpired(PREVIEW_STEP_MS));
    next_step_or_finish();
}

void DeletionPreview::next_step_or_finish() {
    if (next_line_ < plan_->delete_.size()) {
        // The next step after the events that came meanwhile; none once the window is gone.
        QTimer::singleShot(0, this, &DeletionPreview::fill_step);
        return;
    }
    plan_.reset();
    confirm_button->setEnabled(true);
}

void DeletionPreview::open() {
    // The grab: no other window of the application receives input until this
    // one closes. An optional preview stays independent and not modal.
    setWindowModality(required_ ? Qt::ApplicationModal : Qt::NonModal);
    show();
    activateWindow();
}
