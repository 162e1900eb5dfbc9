/*
 * Builds the French texts of the version-keeping option, along with the sentences and the question
 * that mention kept versions. The day word comes from versions_days_word. The folder name is the
 * core's VERSIONS_FOLDER_NAME converted from UTF-8, so each text names the same folder the core
 * writes to.
 */
#include "versions_texts.hpp"

#include "analysis_rules.hpp"

#include <tessarel_core.hpp>

namespace {

QString days_text(int days) { return QStringLiteral("%1 %2").arg(days).arg(versions_days_word(days)); }

// The versions folder's name as the destination shows it.
QString versions_folder_text() {
    return QString::fromUtf8(tessarel_core::VERSIONS_FOLDER_NAME.data(),
                             static_cast<qsizetype>(tessarel_core::VERSIONS_FOLDER_NAME.size()));
}

}  // namespace

QString versions_option_text(int days) {
    QString text = QStringLiteral("Conserver les versions remplacées ou supprimées pendant %1 jours").arg(days);
    // The line ends on "jours", so for one day chop(1) removes its final 's' and the line reads "…
    // pendant 1 jour".
    if (days == 1) text.chop(1);  // "1 jour"
    return text;
}

QString versions_days_word(int days) { return days == 1 ? QStringLiteral("jour") : QStringLiteral("jours"); }

QString versions_kept_sentence(int days, bool deletions, bool updates) {
    // With both kinds of change, a single sentence covers them. For 3 days it ends "… seront
    // conservés 3 jours dans le dossier … de la destination.". With neither kind, the empty result
    // lets a caller leave the sentence out.
    QString what;
    if (deletions && updates)
        what =
            QStringLiteral("Les fichiers supprimés et les anciennes versions des fichiers mis à jour seront conservés");
    else if (deletions)
        what = QStringLiteral("Les fichiers supprimés seront conservés");
    else if (updates)
        what = QStringLiteral("Les anciennes versions des fichiers mis à jour seront conservées");
    else
        return {};
    return QStringLiteral("%1 %2 dans le dossier %3 de la destination.")
        .arg(what, days_text(days), versions_folder_text());
}

QString versions_space_question(std::int64_t needed_bytes, std::uint64_t free_space, std::int64_t runs,
                                std::int64_t bytes) {
    // clang-format off
    return QStringLiteral("Espace insuffisant dans la destination.\n\nNécessaire : %1\nDisponible : %2\n\nLe dossier %3 de la destination contient les versions conservées de %4 archivage(s) (%5). Supprimer les plus anciennes, une par une, jusqu’à ce que l’archivage tienne ?")
        .arg(size_text(needed_bytes), size_text(free_space), versions_folder_text(), QString::number(runs), size_text(bytes));
    // clang-format on
}
