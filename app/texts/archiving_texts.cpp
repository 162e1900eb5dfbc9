/*
 * Builds the French texts shown around an archiving run: the question about files the
 * destination's file system cannot hold, the confirmation before copying, the progress status and
 * bar scale, the end-of-run log lines, counters and final box, and the messages for a changed
 * root, an unavailable lock or a disk that stops answering. Each function only formats values from
 * the plan (AnalysisResult) or the run's CopyStats; none keeps state between calls. final_box and
 * disk_gone_box append the counters text they are given, such as counters_text's. The helpers in
 * the unnamed namespace give sizes, yes/no words and the engine's display form of paths.
 */
#include "archiving_texts.hpp"

#include <remaining_time.hpp>

#include "text_conversions.hpp"
#include "versions_texts.hpp"
#include "visible_qtext.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <utility>

namespace fs = std::filesystem;
using tessarel_core::CopyItem;

namespace {

// The signed byte count is converted to double for the engine's human_size.
QString size_text(std::int64_t bytes) { return to_qstring(tessarel_core::human_size(static_cast<double>(bytes))); }

QString yes_no(bool flag) { return flag ? QStringLiteral("oui") : QStringLiteral("non"); }

std::string shown(const fs::path& path) { return tessarel_core::disp(path); }

}  // namespace

// Shows at most OVERSIZE_NAMES_SHOWN files, each by its own name and size, then one "… et N
// autre(s)" line for the rest. The count in the final question is always the full number of
// oversized files, not the number listed.
QString oversize_question(const QString& filesystem, const std::vector<CopyItem>& oversized) {
    QStringList names;
    for (std::size_t i = 0; i < oversized.size() && i < OVERSIZE_NAMES_SHOWN; ++i) {
        // Only the last component of the plan's relative path is shown, so two files of the same
        // name in different folders look alike here.
        const QString name = to_qstring(visible_path(tessarel_core::relative_path(oversized[i].relative).filename()));
        names.append(QStringLiteral("• %1 (%2)").arg(name, size_text(oversized[i].size)));
    }
    QString more;
    if (oversized.size() > OVERSIZE_NAMES_SHOWN) {
        more = QStringLiteral("\n… et %1 autre(s)").arg(oversized.size() - OVERSIZE_NAMES_SHOWN);
    }
    // clang-format off
    return QStringLiteral("La destination est formatée en %1, qui n’accepte pas les fichiers de plus de 4 Go.\n\n%2%3\n\nContinuer l’archivage SANS ces %4 fichier(s) ?\n\n(Pour les copier, reformatez la destination en exFAT ou NTFS.)")
        .arg(filesystem, names.join(QLatin1Char('\n')), more, QString::number(oversized.size()));
    // clang-format on
}

// The figures come straight from the plan's lists. The skipped line appears only when some files
// are left out, and it names the file system that refuses them.
QString copy_confirmation(const tessarel_core::AnalysisResult& result, std::size_t skipped, const QString& filesystem,
                          std::optional<int> versions_days) {
    // clang-format off
    QString text = QStringLiteral("Fichiers nouveaux à copier : %1\nFichiers à mettre à jour : %2\nFichiers à supprimer de la destination : %3\nVolume à copier : %4\n\nLa source ne sera jamais modifiée.")
        .arg(QString::number(result.new_.size()), QString::number(result.update.size()),
             QString::number(result.delete_.size()), size_text(result.copy_bytes));
    if (skipped != 0) {
        text += QStringLiteral("\nFichiers ignorés (trop volumineux pour %1) : %2").arg(filesystem, QString::number(skipped));
    }
    const bool deletions = !result.delete_.empty();
    // With versions kept, the versions sentence replaces the warning that deletions are final. The
    // preview reminder is added only when deletions exist. Without deletions, an empty versions
    // sentence adds nothing.
    if (versions_days) {
        // The old files are moved into the versions folder, not lost.
        const QString kept = versions_kept_sentence(*versions_days, deletions, !result.update.empty());
        if (deletions) text += QStringLiteral("\n\nVous avez prévisualisé les suppressions. ") + kept;
        else if (!kept.isEmpty()) text += QStringLiteral("\n\n") + kept;
    } else if (deletions) {
        text += QStringLiteral("\n\nVous avez prévisualisé les suppressions. Elles seront définitives dans la destination.");
    }
    // clang-format on
    return text + QStringLiteral("\n\nContinuer ?");
}

// Adds the mode and both roots above the confirmation.
QString copy_confirmation(const tessarel_core::AnalysisResult& result, const fs::path& source,
                          const fs::path& destination, std::size_t skipped, const QString& filesystem,
                          std::optional<int> versions_days) {
    return QStringLiteral("Mode : %1\nSource : %2\nDestination : %3\n\n")
               .arg(result.mirror ? QStringLiteral("Miroir") : QStringLiteral("Archive"),
                    to_qstring(visible_path(source)), to_qstring(visible_path(destination))) +
           copy_confirmation(result, skipped, filesystem, versions_days);
}

// The arguments fill the text in the order copies, size, deletions, not in the order the
// parameters are given.
QString begin_status(std::int64_t copies, std::int64_t deletions, std::int64_t total_bytes) {
    return QStringLiteral("%1 fichier(s) à copier (%2), %3 suppression(s).")
        .arg(QString::number(copies), size_text(total_bytes), QString::number(deletions));
}

// Bytes drive the percentage whenever the total byte count is nonzero, so a run of empty files
// falls back to counting files. Example: 1 of 3 bytes gives floor(33.3) = 33. With no files at
// all, the divisor is clamped to 1 so nothing divides by zero.
std::int64_t progress_percent(std::int64_t done_bytes, std::int64_t total_bytes, std::int64_t done_files,
                              std::int64_t total_files) {
    // long double holds every 64-bit count exactly, so the floor is the integer part.
    if (total_bytes != 0) {
        return static_cast<std::int64_t>(std::floor(static_cast<long double>(done_bytes) * 100 / total_bytes));
    }
    return static_cast<std::int64_t>(
        std::floor(static_cast<long double>(done_files) * 100 / std::max<std::int64_t>(total_files, 1)));
}

QString progress_status(std::int64_t done_bytes, std::int64_t total_bytes, std::int64_t done_files,
                        std::int64_t total_files, double elapsed_seconds) {
    // Elapsed time is floored at 1 ms so the speed never divides by zero. The file shown is the
    // one in progress: after 3 of 10 done it reads "fichier 4 sur 10", and it is capped so it
    // never exceeds the total.
    const double elapsed = std::max(elapsed_seconds, 0.001);
    const double speed = static_cast<double>(done_bytes) / elapsed;
    const std::int64_t current = std::min(done_files + 1, total_files);
    return QStringLiteral("%1 / %2 — %3/s — fichier %4 sur %5")
        .arg(size_text(done_bytes), size_text(total_bytes), to_qstring(tessarel_core::human_size(speed)),
             QString::number(current), QString::number(total_files));
}

QString with_remaining_time(const QString& status, std::optional<double> remaining_seconds) {
    // Without an estimate, the status is returned unchanged.
    if (!remaining_seconds) return status;
    return status + QStringLiteral(" — ") + to_qstring(tessarel_backup::remaining_time_text(*remaining_seconds));
}

// A progress bar takes int values, so both values are divided by the smallest factor that brings
// the maximum under INT_MAX. Example: 5,000,000,000 bytes gives factor 3 and a maximum of
// 1,666,666,666. A zero total becomes 1, and done_bytes is clamped into 0..maximum.
ProgressScale progress_scale(std::int64_t done_bytes, std::int64_t total_bytes) {
    const std::int64_t maximum = std::max<std::int64_t>(total_bytes, 1);
    const std::int64_t factor = (maximum + INT_MAX - 1) / INT_MAX;
    const std::int64_t value = std::clamp<std::int64_t>(done_bytes, 0, maximum);
    return {static_cast<int>(maximum / factor), static_cast<int>(value / factor)};
}

QStringList end_of_run_lines(const CopyStats& stats, bool checked_standard, bool checked_hash,
                             const std::optional<fs::path>& report_path) {
    // The heading's order sets precedence: a disk that stopped answering outranks a cancellation,
    // which outranks a normal end.
    QStringList lines{
        stats.disk_gone != GoneSide::none ? QStringLiteral("=== ARCHIVAGE ARRÊTÉ : UN DISQUE NE RÉPOND PLUS ===")
        : stats.cancelled                 ? QStringLiteral("=== ARCHIVAGE ANNULÉ ===")
                                          : QStringLiteral("=== FIN DE L’ARCHIVAGE ==="),
        QStringLiteral("Copiés ou mis à jour : %1").arg(stats.copied),
        QStringLiteral("Supprimés de la destination : %1").arg(stats.deleted),
        QStringLiteral("Ignorés (trop volumineux pour le disque) : %1").arg(stats.skipped),
        QStringLiteral("Fichiers vérifiés : %1").arg(stats.verified),
        QStringLiteral("Vérification après copie : %1").arg(yes_no(checked_standard)),
        QStringLiteral("Contrôle renforcé SHA-256 : %1").arg(yes_no(checked_hash)),
        QStringLiteral("Erreurs de vérification : %1").arg(stats.verify_failed),
        QStringLiteral("Erreurs : %1").arg(stats.failed),
    };
    // The report line appears only when a report path is given.
    if (report_path) lines.append(QStringLiteral("Rapport : %1").arg(to_qstring(visible_path(*report_path))));
    return lines;
}

// The skipped and unreached lines appear only when nonzero, unlike the end-of-run log, which
// always lists the skipped count.
QString counters_text(const CopyStats& stats) {
    // clang-format off
    QString text = QStringLiteral("Copiés ou mis à jour : %1\nSupprimés de la destination : %2\nFichiers vérifiés : %3\nErreurs de vérification : %4\nErreurs : %5")
        .arg(QString::number(stats.copied), QString::number(stats.deleted), QString::number(stats.verified),
             QString::number(stats.verify_failed), QString::number(stats.failed));
    // clang-format on
    if (stats.skipped != 0) text += QStringLiteral("\nIgnorés (plus de 4 Go) : %1").arg(stats.skipped);
    if (stats.not_reached != 0) text += QStringLiteral("\nNon traités (disque injoignable) : %1").arg(stats.not_reached);
    return text;
}

// The flag is false only for the clean end. A cancellation wins over errors, and a report that
// could not be written counts as an error even with no failed file.
FinalBox final_box(const CopyStats& stats, const QString& counters) {
    // A report asked for and not written is named: its absence is no oversight.
    const QString report =
        stats.report_error
            ? QStringLiteral("\n\nLe rapport n’a pas pu être écrit : %1").arg(to_qstring(*stats.report_error))
            : QString();
    // clang-format off
    if (stats.cancelled) {
        return {true, QStringLiteral("Archivage annulé.\n\nLa destination est incomplète, mais aucun fichier n’y est abîmé. Relancez l’analyse pour reprendre là où vous vous êtes arrêté.\n\n") + counters + report};
    }
    if (stats.failed != 0 || stats.report_error) {
        return {true, QStringLiteral("Archivage terminé AVEC DES ERREURS.\n\nConsultez le journal avant de considérer cette sauvegarde comme complète.\n\n") + counters + report};
    }
    // clang-format on
    return {false, QStringLiteral("Archivage terminé sans erreur.\n\n") + counters};
}

QString contribution_sentence() {
    // clang-format off
    return QStringLiteral("\n\nTessarel vous est utile ? Vous pouvez soutenir Morvane Labs avec le bouton « ♥ Soutenir », en haut de la fenêtre.");
    // clang-format on
}

// Due on every tenth successful backup (10, 20, …), never at 0, and only when a donation link is
// set.
bool contribution_due(std::int64_t successful_backups, const QString& donation_url) {
    return successful_backups > 0 && successful_backups % 10 == 0 && !donation_url.isEmpty();
}



// The changed root and the reason are appended after the advice to analyse again.
QString roots_changed_text(const fs::path& root, std::string_view reason) {
    // clang-format off
    return QStringLiteral("La source ou la destination n’est plus le dossier examiné par l’analyse (disque débranché ou démonté, dossier remplacé ?) : relancez l’analyse avant de lancer l’archivage.\n\n%1 : %2")
        .arg(to_qstring(shown(root)), to_qstring(std::string(reason)));
    // clang-format on
}

// The lock file's path and the reason follow the reassurance that nothing was copied or deleted.
QString lock_unavailable_text(const fs::path& lock_file, std::string_view reason) {
    // clang-format off
    return QStringLiteral("Le verrou de la destination ne peut pas être créé : l’archivage n’a pas été lancé, et aucun fichier n’a été copié ni supprimé. Vérifiez que vous pouvez écrire dans ce dossier (disque en lecture seule, droits d’accès ?).\n\n%1 : %2")
        .arg(to_qstring(shown(lock_file)), to_qstring(std::string(reason)));
    // clang-format on
}

// Any value other than source names the destination. The stopped root, its reason and the
// unreached count are followed by the counters given.
QString disk_gone_box(const CopyStats& stats, const QString& counters) {
    const QString who =
        stats.disk_gone == GoneSide::source ? QStringLiteral("La source") : QStringLiteral("La destination");
    // clang-format off
    return QStringLiteral("%1 ne répond plus : l’archivage a été arrêté.\n\n%2 : %3\n\nRien de ce qui était déjà en place dans la destination n’a été endommagé. %4 fichier(s) n’ont pas été traités. Vérifiez que le disque est branché (ou le partage accessible), puis relancez l’analyse.\n\n")
        .arg(who, to_qstring(shown(stats.gone_root)), to_qstring(stats.gone_reason), QString::number(stats.not_reached)) + counters;
    // clang-format on
}

// The same choice of side as disk_gone_box, as a short status sentence.
QString disk_gone_summary(const CopyStats& stats) {
    return stats.disk_gone == GoneSide::source
               ? QStringLiteral("Archivage arrêté : la source ne répond plus. Relancez l’analyse une fois le disque rebranché.")
               : QStringLiteral(
                     "Archivage arrêté : la destination ne répond plus. Relancez l’analyse une fois le disque rebranché.");
}
