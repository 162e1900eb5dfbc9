// The controller's state and the rule that sets the action buttons: the busy
// state (which also keeps the computer awake), the dropping of an analysis
// when a setting changes, the link between the two verification options and
// the cancel request.
#include "tessarel_app.hpp"

#include "analysis_rules.hpp"
#include "app_constants.hpp"
#include "text_conversions.hpp"

#include <QCheckBox>
#include <QPushButton>
#include <QSpinBox>

void TessarelApp::set_busy(bool busy, const std::optional<QString>& phase_word) {
    // Switched on and off from this thread only, as the power service requires;
    // a refusal changes nothing here.
    (void)tessarel_core::keep_awake(busy);
    running = busy;
    phase = busy ? phase_word : std::nullopt;
    const ControlStates states = control_states(busy, phase_word, result.get(), deletions_reviewed);
    analyse_button->setEnabled(states.analyse);
    restore_button->setEnabled(!busy);
    cancel_button->setEnabled(states.cancel);
    cancel_button->setText(states.cancel_label);
    deletions_button->setEnabled(states.deletions);
    copy_button->setEnabled(states.copy);
    // A plan's space is reckoned with the versions option as it stands: it
    // stays as it is while the window is busy.
    versions_check->setEnabled(!busy);
    versions_days_spin->setEnabled(!busy && versions_var->get());
    // The run's summary, alerts, progress and status stay in view as it
    // starts and ends; the title shows the percentage only during a run.
    if (!busy) show_progress_in_title(std::nullopt);
    keep_run_in_view();
}

void TessarelApp::cancel_operation() {
    if (!running) return;
    if (phase == QStringLiteral("copy")) {
        // clang-format off
        const QString question = QStringLiteral("Arrêter l’archivage en cours ?\n\nLe fichier en cours de copie est abandonné proprement : les fichiers déjà présents dans la destination restent intacts.");
        // clang-format on
        if (!dialogs().ask_yes_no(this, to_qstring(APP), question)) return;
        // The run may have ended while the question was open.
        if (!running) return;
    }
    cancel_event->set();
    status_var->set(QStringLiteral("Annulation demandée…"));
}

void TessarelApp::invalidate() {
    if (running) return;
    result.reset();
    deletions_reviewed = false;
    deletions_button->setEnabled(false);
    deletions_button->setText(QStringLiteral("Voir les suppressions"));
    copy_button->setEnabled(false);
    summary_var->set(QStringLiteral("Paramètre modifié : relancez l’analyse."));
    update_disk_alerts();
}

void TessarelApp::toggle_verification(bool initial) {
    if (verify_var->get()) {
        hash_check->setEnabled(true);
    } else {
        // The SHA-256 comparison belongs to the verification after copy.
        hash_var->set(false);
        hash_check->setEnabled(false);
    }
    if (!initial) invalidate();
}
