// The analysis run: the folder validation, the worker that compares the two
// trees and measures the destination's free space, the display of its
// result, its warnings, and the deletion preview.
#include "tessarel_app.hpp"

#include "mirror_warnings.hpp"

#include "analysis_rules.hpp"
#include "app_constants.hpp"
#include "deletion_preview.hpp"
#include "tessarel_volume.hpp"
#include "text_conversions.hpp"
#include "visible_qtext.hpp"

#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace fs = std::filesystem;
using tessarel_core::AnalysisResult;

namespace {

// The confirmation of one preview window. It counts only for the plan the
// window lists: a window left open over an analysis that has since been
// dropped or replaced lists other deletions, and confirming it must not
// enable the archiving of a plan nobody reviewed.
void confirm_review(TessarelApp& app, const std::weak_ptr<AnalysisResult>& plan, QWidget* preview) {
    const std::shared_ptr<AnalysisResult> listed = plan.lock();
    if (listed && listed == app.result) {
        app.deletions_reviewed = true;
        if (app.running) {
            // A run is carrying this plan out: the confirmation is kept, the
            // run's busy state and its status line are left as they are.
            app.set_busy(true, app.phase);
        } else {
            app.status_var->set(QStringLiteral("Liste des suppressions vérifiée : vous pouvez lancer l’archivage."));
            app.set_busy(false);
        }
    }
    if (preview) preview->close();
}

}  // namespace

std::optional<std::pair<fs::path, fs::path>> TessarelApp::paths() {
    const QString source_text = source_folder_text();
    const QString destination_text = destination_folder_text();
    std::error_code error;
    if (source_text.isEmpty() || !fs::is_directory(tessarel_core::ext(to_path(source_text)), error)) {
        dialogs().error(this, to_qstring(APP), QStringLiteral("Choisissez un dossier source valide."));
        return std::nullopt;
    }
    if (destination_text.isEmpty()) {
        dialogs().error(this, to_qstring(APP), QStringLiteral("Choisissez un dossier de destination."));
        return std::nullopt;
    }
    fs::path source = resolve_folder(source_text);
    fs::path destination = resolve_folder(destination_text);
    if (!destination_is_usable(destination)) {
        dialogs().error(this, to_qstring(APP), QStringLiteral("Choisissez un dossier de destination."));
        return std::nullopt;
    }
    // is_inside counts a folder as inside itself: the first test also refuses
    // the same folder twice.
    if (tessarel_core::is_inside(destination, source) || tessarel_core::is_inside(source, destination)) {
        // clang-format off
        dialogs().error(this, to_qstring(APP), QStringLiteral("La source et la destination doivent être deux dossiers séparés : aucun des deux ne peut se trouver à l’intérieur de l’autre."));
        // clang-format on
        return std::nullopt;
    }
    remember_settings();
    return std::pair{std::move(source), std::move(destination)};
}

QString TessarelApp::source_folder_text() const {
    const QString text = source_var->get();
    return folder_field_text(text, !picked_folder.source.isEmpty() && text == picked_folder.source);
}

QString TessarelApp::destination_folder_text() const {
    const QString text = destination_var->get();
    return folder_field_text(text, !picked_folder.destination.isEmpty() && text == picked_folder.destination);
}

void TessarelApp::start_analysis() {
    // The folders are checked, and the settings saved, before the busy test.
    const auto folders = paths();
    if (!folders || running) return;
    clear_log();
    cancel_event->clear();
    result.reset();
    deletions_reviewed = false;
    alerts_var->set(QString());
    set_busy(true, QStringLiteral("analysis"));
    summary_var->set(QStringLiteral("Analyse en cours…"));
    status_var->set(QStringLiteral("Préparation de l’analyse…"));
    progress_percent_var->set(QString());
    progress->setRange(0, 0);  // the moving bar: the length of the walk is unknown
    refresh_disk_info(QStringLiteral("source"));
    refresh_disk_info(QStringLiteral("destination"));
    const bool mirror = mode_var->get() == QLatin1String("mirror");
    try {
        std::thread(analysis_worker, channel(), folders->first, folders->second, mirror).detach();
    } catch (const std::system_error&) {
        // Without a worker the run would stay busy for ever.
        on_fatal(FatalEvent{"analyse", failure_trace("start_analysis", std::current_exception())});
    }
}

namespace {

// The destination's file system for the space check: that of the record the
// window holds; without one, asked here as the run's start asks it, but only
// when some file is too large for a FAT-family file system.
std::string filesystem_for_space(const std::shared_ptr<const tessarel_core::VolumeInfo>& held,
                                 const AnalysisResult& plan) {
    if (held) return held->filesystem;
    const auto too_large = [](const tessarel_core::CopyItem& item) {
        return item.size > tessarel_core::FAT32_MAX_FILE;
    };
    if (std::none_of(plan.new_.begin(), plan.new_.end(), too_large) &&
        std::none_of(plan.update.begin(), plan.update.end(), too_large))
        return {};
    const auto measured = tessarel_core::volume_info(plan.analysed_destination);
    return measured ? measured->filesystem : std::string();
}

}  // namespace


void TessarelApp::on_analysed(std::shared_ptr<AnalysisResult> result_received) {
    if (!result_received) return;
    progress->setRange(0, 1);
    progress->setValue(0);
    progress_percent_var->set(QStringLiteral("0 %"));
    result = std::move(result_received);
    // The files a FAT-family destination cannot hold are asked about and
    // left aside at the start of the run: they take no room there.
    const std::string filesystem = filesystem_for_space(disk_info.destination, *result);
    result->needed_bytes = space_needed_bytes(*result, filesystem, versions_kept_days().has_value());
    result->space_ok = space_suffices(result->free_space, result->needed_bytes);
    deletions_reviewed = result->delete_.empty();
    summary_var->set(analysis_summary(*result));
    status_var->set(QStringLiteral("Analyse terminée."));
    write_lines(analysis_log_lines(*result));
    if (const QStringList oversized = oversized_log_lines(*result, filesystem); !oversized.isEmpty())
        write_lines(oversized);
    // Source links to folders were left out on purpose: each is said, none
    // is an error.
    if (!result->skipped_links.empty()) {
        QStringList links;
        for (const fs::path& link : result->skipped_links)
            links << QStringLiteral("LIEN IGNORÉ — %1").arg(to_qstring(visible_path(link)));
        write_lines(links);
    }
    alerts_var->set(analysis_alerts(*result).join(QLatin1Char('\n')));
    set_busy(false);

    const QString deletions = QString::number(static_cast<qulonglong>(result->delete_.size()));
    // The label follows the plan in every outcome, the blocked one included,
    // so the enabled button never shows the count of an earlier analysis.
    deletions_button->setText(result->delete_.empty()
                                  ? QStringLiteral("Voir les suppressions")
                                  : QStringLiteral("Prévisualiser les suppressions (%1)").arg(deletions));
    // Room that kept versions take may be given back, if the person says so.
    if (!*result->space_ok && offer_to_free_versions()) {
        alerts_var->set(analysis_alerts(*result).join(QLatin1Char('\n')));
        set_busy(false);
    }
    if (!*result->space_ok) {
        const std::uint64_t free = *result->free_space;
        status_var->set(space_status_text(result->needed_bytes, free));
        write_log(space_log_line());
        dialogs().error(this, to_qstring(APP), space_box_text(result->needed_bytes, free));
        return;
    }
    if (!result->delete_.empty()) {
        status_var->set(
            QStringLiteral("ATTENTION : %1 élément(s) à supprimer. Vérification obligatoire.").arg(deletions));
        show_deletions(true);
    }
}

void TessarelApp::on_analysis_cancelled() {
    progress->setRange(0, 1);
    progress->setValue(0);
    progress_percent_var->set(QStringLiteral("0 %"));
    summary_var->set(QStringLiteral("Analyse annulée : aucun fichier n’a été modifié."));
    status_var->set(QStringLiteral("Prêt."));
    write_log(QStringLiteral("=== ANALYSE ANNULÉE — aucune copie ni suppression n’a été effectuée ==="));
    set_busy(false);
}

QStringList TessarelApp::analysis_alerts(const AnalysisResult& analysed) const {
    // A Mirror that would empty the wrong folder comes first: nothing else
    // said here costs as much.
    return mirror_warnings(analysed, analysed.analysed_destination, disk_info.destination.get()) +
           analysis_alert_texts(analysed, record_of(disk_info.source), record_of(disk_info.destination));
}

QString TessarelApp::relative_display(const fs::path& path, const fs::path& root) {
    return relative_display_text(path, root);
}

void TessarelApp::show_deletions(bool required) {
    if (!result || result->delete_.empty()) {
        const QString withheld = result ? withheld_deletions_text(*result) : QString();
        dialogs().info(
            this, to_qstring(APP),
            withheld.isEmpty() ? QStringLiteral("Aucun fichier ne sera supprimé dans la destination.") : withheld);
        return;
    }
    // A required preview belongs to the main window and is kept above it; an
    // optional one is a window of its own, closed with the main window.
    auto* preview = new DeletionPreview(
        required ? this : nullptr, result, required,
        mirror_warnings(*result, result->analysed_destination, disk_info.destination.get()), versions_kept_days());
    if (!required) connect(this, &QObject::destroyed, preview, &QObject::deleteLater);
    const std::weak_ptr<AnalysisResult> plan = result;
    connect(preview, &DeletionPreview::confirmed, this,
            [this, plan, preview] { confirm_review(*this, plan, preview); });
    preview->open();
}
