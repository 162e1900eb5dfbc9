// The controller's state and the rule that sets the action buttons.
//
// Interim: the button rule and the invalidation are in place so that the
// window behaves; the sleep prevention of the busy state and the cancel
// request come with the analysis and archiving runs.
#include "tessarel_app.hpp"

#include <QCheckBox>
#include <QPushButton>

void TessarelApp::set_busy(bool busy, const std::optional<QString>& phase_word) {
    running = busy;
    phase = busy ? phase_word : std::nullopt;
    const bool has_deletions = result && !result->delete_.empty();
    const bool space_suffices = result && result->space_ok.value_or(true);
    analyse_button->setEnabled(!busy);
    cancel_button->setEnabled(busy);
    cancel_button->setText(phase_word == QStringLiteral("copy")       ? QStringLiteral("Annuler l’archivage")
                           : phase_word == QStringLiteral("analysis") ? QStringLiteral("Annuler l’analyse")
                                                                      : QStringLiteral("Annuler"));
    deletions_button->setEnabled(!busy && has_deletions);
    copy_button->setEnabled(!busy && result && !(has_deletions && !deletions_reviewed) && space_suffices);
}

void TessarelApp::cancel_operation() {
    // Interim: nothing to cancel until the runs exist.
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
